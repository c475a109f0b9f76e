/*
 * Test helpers built on POSIX calls. ScratchDir makes a private directory with mkdtemp and deletes
 * it recursively when it is destroyed. A few small functions read, write and stat files, and
 * WriteFileRecorder installs itself as the platform's WriteFile hook for its lifetime, logging
 * each length. RunCommand and RunUnprivileged run a shell command or a function in a child process
 * and reduce the result to an exit status. When Z3AZ_TEST_EMULATOR is defined, BuiltProgramCommand
 * puts the emulator's words in front of a program.
 */
#include "support/file_helpers.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace z3az::test {

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp rewrites the six X's in place, so the
    // template is copied into a writable, NUL-terminated buffer.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/z3az-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // If mkdtemp fails, path_ stays empty; the destructor then has nothing to remove, and File()
    // yields paths under "/".
    if (mkdtemp(buf.data())) path_ = buf.data();
}

ScratchDir::~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // Owner permissions are added first so that remove_all can enter a directory a test made
    // read-only. Errors go to ec, so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

WriteFileRecorder::WriteFileRecorder(size_t failFrom) : failFrom_(failFrom) { SetWriteFileHook(&Hook, this); }

WriteFileRecorder::~WriteFileRecorder() { SetWriteFileHook(nullptr, nullptr); }

BOOL WriteFileRecorder::Hook(void* context, HANDLE, const void*, DWORD length) {
    auto* self = static_cast<WriteFileRecorder*>(context);
    self->lengths_.push_back(length);
    // The length is recorded even for a call that fails. With failFrom 3, the first two calls see
    // a size of 1 and 2 and succeed, and the third sees 3 and fails. failFrom 0 never fails.
    return self->failFrom_ == 0 || self->lengths_.size() < self->failFrom_;
}

int RunCommand(const std::string& command, std::string* output) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        if (output) output->append(buf, n);
    }
    const int status = pclose(p);
    // A command ended by a signal reports -1, the same as a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunUnprivileged(const std::function<int()>& fn) {
    // Flushing before fork keeps stdio buffers from being written out by both processes.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (geteuid() == 0) {
            // The group is changed before the user because, once setuid has dropped root, setgid
            // to another group is no longer permitted. If either call fails, the child exits with
            // 250.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(250);
        }
        // _exit skips the parent's atexit handlers and stdio flushing. Only the low 8 bits of fn's
        // result survive as the exit status.
        _exit(fn() & 0xFF);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* DistributionPython() { return "/usr/bin/python3"; }

const char* FreshProcessDeathTestStyle() {
#ifdef Z3AZ_TEST_EMULATOR
    // An emulator macro that is defined but empty counts as no emulator.
    if (Z3AZ_TEST_EMULATOR[0] != '\0') return "fast";
#endif
    return "threadsafe";
}

std::vector<std::string> BuiltProgramCommand(const std::string& program) {
    std::vector<std::string> command;
#ifdef Z3AZ_TEST_EMULATOR
    // The emulator's words, separated by '|' ("qemu-x86_64|-cpu|max").
    const std::string words = Z3AZ_TEST_EMULATOR;
    // Empty words between adjacent '|' are skipped, so "a||b" gives "a" and "b", followed by the
    // program.
    for (size_t start = 0; start < words.size();) {
        size_t end = words.find('|', start);
        if (end == std::string::npos) end = words.size();
        if (end > start) command.push_back(words.substr(start, end - start));
        start = end + 1;
    }
#endif
    command.push_back(program);
    return command;
}

}  // namespace z3az::test
