#pragma once

#include <sys/resource.h>

namespace oriel::bench {

// The CPU time (user and system) spent so far by the process, or by the calling thread with
// RUSAGE_THREAD.
inline double cpuSeconds(int who = RUSAGE_SELF) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The peak resident set of the process so far, in kilobytes.
inline long maxResidentKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace oriel::bench
