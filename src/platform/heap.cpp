#include "platform/heap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace z3az {
namespace {
// Process-wide; atomic, as the library may allocate on several threads at
// once. The fault injection counts allocations of the whole process, which
// is what a single-threaded test needs.
std::atomic<unsigned long> g_count{0};
std::atomic<unsigned long> g_failAt{0};
std::atomic<bool> g_failFrom{false};

// Counts one allocation; true when it is to fail.
bool CountAndFail() {
    const unsigned long n = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
    const unsigned long failAt = g_failAt.load(std::memory_order_relaxed);
    return failAt != 0 && (n == failAt || (g_failFrom.load(std::memory_order_relaxed) && n > failAt));
}
}  // namespace

void* Allocate(size_t bytes) {
    if (CountAndFail()) return nullptr;
    return std::malloc(bytes ? bytes : 1);
}

void* AllocateArray(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        g_count.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    return Allocate(count * size);
}

void* Reallocate(void* p, size_t bytes) {
    if (CountAndFail()) return nullptr;
    return std::realloc(p, bytes ? bytes : 1);
}

void Free(void* p) { std::free(p); }

void FailAllocationAt(unsigned long n) {
    g_failAt.store(n ? g_count.load(std::memory_order_relaxed) + n : 0, std::memory_order_relaxed);
    g_failFrom.store(false, std::memory_order_relaxed);
}

void FailAllocationsFrom(unsigned long n) {
    g_failAt.store(n ? g_count.load(std::memory_order_relaxed) + n : 0, std::memory_order_relaxed);
    g_failFrom.store(n != 0, std::memory_order_relaxed);
}

unsigned long AllocationCount() { return g_count.load(std::memory_order_relaxed); }

void ResetAllocationCount() {
    g_count.store(0, std::memory_order_relaxed);
    g_failAt.store(0, std::memory_order_relaxed);
    g_failFrom.store(false, std::memory_order_relaxed);
}

}  // namespace z3az
