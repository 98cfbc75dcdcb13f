/*
 * Does the type-independent work of the growable arrays: checking the wanted size and getting
 * storage from, and returning it to, the libraries' allocator.
 */
#include "options/GrowArray.h"

#include "base/AVUtilStubs.h"

namespace corvane {

void CheckArrayGrowth(size_t ElementSize, int64_t Wanted) {
    // For 8-byte elements the quotient is 268435455, so 268435454 is the largest accepted count.
    if (Wanted >= static_cast<int64_t>(0x7FFFFFFF / ElementSize)) throw EArrayError("Array too big.");
}

void* AllocArrayStorage(size_t Bytes) {
    void* Storage = av::av_malloc ? av::av_malloc(Bytes) : nullptr;
    if (!Storage) throw EArrayError("Could not alloc buffer.");
    return Storage;
}

void FreeArrayStorage(void* Storage) {
    if (Storage) av::av_free(Storage);
}

}  // namespace corvane
