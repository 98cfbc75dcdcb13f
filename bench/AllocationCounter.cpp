/*
 * Replaces the process's malloc family with wrappers that raise one shared atomic counter and pass
 * the request on to glibc's internal entry points. A benchmark reads the counter before and after
 * its work; failed requests count too, since the counter moves first.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {
std::atomic<int64_t> Count{0};
void Counted() {
    Count.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

namespace corvane::bench {
int64_t AllocationCount() {
    return Count.load(std::memory_order_relaxed);
}
}  // namespace corvane::bench

// The C library's allocator behind a counter; free stays the C library's.
extern "C" {
void* malloc(size_t Size) {
    Counted();
    return __libc_malloc(Size);
}
void* calloc(size_t Count, size_t Size) {
    // The parameter Count hides the counter of the same name here, so the increment must go
    // through Counted().
    Counted();
    return __libc_calloc(Count, Size);
}
void* realloc(void* Old, size_t Size) {
    Counted();
    return __libc_realloc(Old, Size);
}
void* memalign(size_t Alignment, size_t Size) {
    Counted();
    return __libc_memalign(Alignment, Size);
}
void* aligned_alloc(size_t Alignment, size_t Size) {
    Counted();
    return __libc_memalign(Alignment, Size);
}
int posix_memalign(void** Result, size_t Alignment, size_t Size) {
    Counted();
    void* P = __libc_memalign(Alignment, Size);
    if (!P) return ENOMEM;
    *Result = P;
    return 0;
}
}
