// Processor time of the calling thread, for benchmarks: other work on the
// machine counts less than it would in wall-clock time.
#pragma once

#include <time.h>

namespace sim {

inline double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

} // namespace sim
