// Helpers for tests that write real files: a scratch directory, reading
// files back, recording the platform's WriteFile calls, running programs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win_file.h"

namespace z3az::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

bool FileExists(const std::string& path);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Records every WriteFile call while it lives. With failFrom set to n, the
// nth call (1-based) and every later one fail without writing.
class WriteFileRecorder {
public:
    explicit WriteFileRecorder(size_t failFrom = 0);
    ~WriteFileRecorder();
    WriteFileRecorder(const WriteFileRecorder&) = delete;
    WriteFileRecorder& operator=(const WriteFileRecorder&) = delete;
    const std::vector<uint32_t>& lengths() const { return lengths_; }

private:
    static BOOL Hook(void* context, HANDLE file, const void* data, DWORD length);
    std::vector<uint32_t> lengths_;
    size_t failFrom_;
};

// Runs a shell command; returns its exit status and puts its standard
// output into output (when not null).
int RunCommand(const std::string& command, std::string* output = nullptr);

// Runs fn in a child process that cannot write where only root could (the
// child drops to user "nobody" when the tests run as root) and returns the
// child's exit status, or -1 when it could not be run.
int RunUnprivileged(const std::function<int()>& fn);

// The Python interpreter of the distribution (the one that has Pillow).
const char* DistributionPython();

// The command line that starts a program built by this project: the program
// itself, or in a cross build the emulator first (the build's
// CMAKE_CROSSCOMPILING_EMULATOR, for example qemu-aarch64, or qemu-x86_64
// for the x86-64-v3 build on a processor without AVX2). Programs of the
// host (ImageMagick, oiiotool, python3) are started as they are.
std::vector<std::string> BuiltProgramCommand(const std::string& program);

// The death-test style for tests that want each death test in a fresh
// process: "threadsafe" (the test program starts itself again), or "fast"
// (a plain fork) in a cross build, where the emulated program cannot start
// another program of the emulated processor without the emulator.
const char* FreshProcessDeathTestStyle();

}  // namespace z3az::test
