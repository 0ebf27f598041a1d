#pragma once

#include <cstdio>
#include <string>
#include <string_view>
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

// The process's peak resident set starts again from what it holds now.
inline void resetPeakResidentSet() {
    if (auto* clear = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
}

// A figure of /proc/self/status in MiB ("VmHWM", the peak resident set since the last reset, or
// "VmRSS", the resident set now).
inline double statusMebibytes(const char* name) {
    double value = 0;
    if (auto* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::string prefix = std::string(name) + ":";
        while (std::fgets(line, sizeof line, status)) {
            long kilobytes = 0;
            if (std::string_view(line).starts_with(prefix) &&
                std::sscanf(line + prefix.size(), "%ld", &kilobytes) == 1) {
                value = static_cast<double>(kilobytes) / 1024;
            }
        }
        std::fclose(status);
    }
    return value;
}

inline double peakResidentMebibytes() {
    return statusMebibytes("VmHWM");
}

} // namespace oriel::bench
