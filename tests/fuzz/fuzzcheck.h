#pragma once

#include <cstdio>
#include <cstdlib>

// An invariant of a fuzz target: when it does not hold, print where and stop, so that libFuzzer
// keeps the input that broke it.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "invariant failed at %s:%d: %s\n", __FILE__, __LINE__,        \
                         #condition);                                                          \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
