// Counts every heap allocation of the process, the media libraries' included
// (their av_malloc ends in posix_memalign, which the program replaces).
#pragma once

#include <cstdint>

namespace corvane::bench {

int64_t AllocationCount();

}  // namespace corvane::bench
