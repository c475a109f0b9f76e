/*
 * Holds the tool's process-wide threading state: a thread budget that SetJobs sets and ParallelFor
 * draws from, and one mutex that serialises every write to standard error. ParallelFor takes
 * whatever helper threads the budget has spare and runs tasks from a shared atomic counter on them
 * and on the caller. Afterwards it returns the threads, so a nested call gets only threads that no
 * outer call holds. Progress registers itself as the current line. PrintLine, ShowStatus and
 * ClearStatus consult it under the same lock, which clears a status line before any message or
 * progress line is drawn.
 */
#include "jobs.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace z3az::cli {

namespace {

// Starts at 1, with spareThreads at 0, so before SetJobs every ParallelFor runs on its caller
// alone.
std::atomic<unsigned> totalJobs{1};
// Helper threads that may still be started (the budget less those running).
std::atomic<int> spareThreads{0};

std::mutex outputLock;  // one writer of standard error at a time
Progress* current = nullptr;
bool statusShown = false;

void ClearStatusLocked() {
    if (!statusShown) return;
    // A carriage return followed by the erase-to-end-of-line escape wipes the line in place.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    statusShown = false;
}

// Takes up to `wanted` threads from the budget; returns how many it got.
int TakeThreads(int wanted) {
    int spare = spareThreads.load();
    // On failure compare_exchange_weak reloads spare, so the loop retries with the current value
    // until it wins or the budget is empty.
    while (spare > 0) {
        const int taken = spare < wanted ? spare : wanted;
        if (spareThreads.compare_exchange_weak(spare, spare - taken)) return taken;
    }
    return 0;
}

}  // namespace

unsigned AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return unsigned(count);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? unsigned(online) : 1;
}

void SetJobs(unsigned jobs) {
    if (jobs == 0) jobs = 1;
    totalJobs.store(jobs);
    // The calling thread always works too, so the budget holds one helper fewer than jobs.
    spareThreads.store(int(jobs) - 1);
}

unsigned Jobs() { return totalJobs.load(); }

int32_t ParallelFor(size_t count, const std::function<int32_t(size_t)>& work) {
    if (count == 0) return 0;
    std::atomic<size_t> next{0};
    // The lowest failing index and its code.
    std::mutex failureLock;
    size_t failedAt = count;
    int32_t failure = 0;
    auto run = [&] {
        // Each thread claims one index at a time from the shared counter and stops at the first
        // claimed value of count or more.
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            const int32_t result = work(i);
            if (result < 0) {
                std::lock_guard<std::mutex> hold(failureLock);
                // Keeping only the lowest failing index makes the result independent of which
                // thread finishes first.
                if (i < failedAt) {
                    failedAt = i;
                    failure = result;
                }
            }
        }
    };
    // At most count - 1 helpers are wanted, because the caller takes a share, and the number is
    // capped at 65536. For example, count 1 wants none and count 5 wants 4.
    const int wanted = count - 1 > size_t(1) << 16 ? 1 << 16 : int(count - 1);
    const int taken = wanted > 0 ? TakeThreads(wanted) : 0;
    std::vector<std::thread> helpers;
    int started = 0;
    try {
        helpers.reserve(size_t(taken));
        for (; started < taken; ++started) helpers.emplace_back(run);
    } catch (const std::system_error&) {
        // Fewer threads than hoped: the caller and those started do it all.
    } catch (const std::bad_alloc&) {
    }
    // Threads taken but never started go back at once; the started ones go back only after they
    // have been joined.
    spareThreads.fetch_add(taken - started);
    // The caller works alongside the helpers instead of waiting idle.
    run();
    for (std::thread& helper : helpers) helper.join();
    spareThreads.fetch_add(started);
    return failure;
}

// Drawing happens only on a terminal. Any status line is cleared before this object registers, and
// from then on ShowStatus is ignored.
Progress::Progress(size_t total_, bool enabled_) : total(total_), enabled(enabled_ && isatty(STDERR_FILENO)) {
    std::lock_guard<std::mutex> hold(outputLock);
    ClearStatusLocked();
    current = this;
    Draw();
}

Progress::~Progress() {
    std::lock_guard<std::mutex> hold(outputLock);
    // drawn stays false for a disabled line, so a quiet or non-terminal run writes nothing here.
    if (drawn) std::fputs("\r\033[K", stderr);
    current = nullptr;
}

Progress* Progress::Current() { return current; }

void Progress::Advance() {
    std::lock_guard<std::mutex> hold(outputLock);
    ++done;
    Draw();
}

void Progress::Print(const char* line) {
    std::lock_guard<std::mutex> hold(outputLock);
    PrintLocked(line);
}

void Progress::PrintLocked(const char* line) {
    // The progress line is cleared before the message and redrawn after it, so the message stands
    // on its own line above the count.
    if (drawn) std::fputs("\r\033[K", stderr);
    drawn = false;
    std::fprintf(stderr, "%s\n", line);
    Draw();
}

void Progress::Draw() {
    if (!enabled) return;
    std::fprintf(stderr, "\r\033[Kz3az: %zu of %zu files", done, total);
    std::fflush(stderr);
    drawn = true;
}

void PrintLine(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // The message is formatted before the lock is taken. Anything beyond 1023 characters is cut
    // off by vsnprintf.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(outputLock);
    ClearStatusLocked();
    if (current) current->PrintLocked(line);
    else std::fprintf(stderr, "%s\n", line);
}

void ShowStatus(const char* text) {
    std::lock_guard<std::mutex> hold(outputLock);
    // While a Progress exists it owns the line, and status text would only overwrite it.
    if (current) return;
    std::fprintf(stderr, "\rz3az: %s\033[K", text);
    std::fflush(stderr);
    statusShown = true;
}

void ClearStatus() {
    std::lock_guard<std::mutex> hold(outputLock);
    ClearStatusLocked();
}

}  // namespace z3az::cli
