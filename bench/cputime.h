#pragma once

#include <sys/resource.h>
#include <time.h>

// CPU time the process itself has used so far (user and system, its children not counted),
// in seconds; `system` (when given) gets the part spent in the kernel.
inline double ProcessCpuSeconds(double* system = nullptr) {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return 0.0;
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    if (system)
        *system = seconds(usage.ru_stime);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time the calling thread has used so far, in seconds.
inline double ThreadCpuSeconds() {
    timespec t{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0)
        return 0.0;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
