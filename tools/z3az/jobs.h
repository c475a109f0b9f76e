// The tool's threads: a budget of worker threads shared by everything that
// runs at once (the files of a batch, and the pieces of one texture inside
// each), and a progress line that several threads may update.
//
// The library starts no threads; it may be used on different images from
// different threads at once. All the threading of the tool is here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace z3az::cli {

// The processors this process may run on (sched_getaffinity), at least 1.
unsigned AvailableProcessors();

// Sets how many threads may work at once in all, the calling thread
// included (at least 1). Call before any ParallelFor.
void SetJobs(unsigned jobs);
unsigned Jobs();

// Runs work(0) ... work(count - 1), on the calling thread and on as many
// helper threads as the shared budget has free at the moment (none when
// another ParallelFor holds them all: nested calls then run in turn on
// their caller). The tasks must not depend on their order. Returns when all
// have run. The result is the failure of the lowest-numbered task that
// failed (negative HRESULT-style code), or 0: which tasks run on which
// thread never changes what is returned. Tasks after a failure still run.
int32_t ParallelFor(size_t count, const std::function<int32_t(size_t)>& work);

// One line of progress on standard error ("z3az: 3 of 16 files"), drawn
// only when standard error is a terminal and the tool is not quiet. Lines
// of messages from any thread go through Print, which clears the progress
// line, writes the message whole, and draws the line again, so that the
// terminal never shows two threads' text mixed.
class Progress {
public:
    Progress(size_t total, bool enabled);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // One more item finished.
    void Advance();
    // Writes one message line (a newline is added) to standard error.
    void Print(const char* line);
    // The process-wide progress line, when one exists (messages of code that
    // does not hold the object go through it); null otherwise.
    static Progress* Current();

private:
    friend void PrintLine(const char* format, ...);
    void PrintLocked(const char* line);
    void Draw();  // both with the output lock held
    size_t total;
    size_t done = 0;
    bool enabled;
    bool drawn = false;
};

// Writes a message line to standard error through the current progress
// line, or straight when there is none (clearing a status line first);
// printf-style.
void PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A status line ("z3az: making 13 mipmap levels") rewritten in place on
// standard error while one output is made, and cleared again; ignored while
// a Progress line counts the files of a batch.
void ShowStatus(const char* text);
void ClearStatus();

}  // namespace z3az::cli
