#pragma once

#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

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

// CPU time another process (of this user) has used so far, in seconds, as /proc tells (Linux);
// `system` (when given) gets the part spent in the kernel. 0 when it cannot be read.
inline double OtherProcessCpuSeconds(pid_t pid, double* system = nullptr) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* file = std::fopen(path, "r");
    if (!file)
        return 0.0;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    // The command name (field 2) may hold spaces: the fields are counted after its ')'.
    const char* rest = read ? std::strrchr(line, ')') : nullptr;
    unsigned long user = 0, kernel = 0;
    if (!rest || std::sscanf(rest + 2,
                             "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                             &kernel) != 2)
        return 0.0;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    if (system)
        *system = double(kernel) / tick;
    return double(user + kernel) / tick;
}
