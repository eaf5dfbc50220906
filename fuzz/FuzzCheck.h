#pragma once

// Checks of the properties a fuzz target asserts beyond the sanitizers' own: a failed check
// prints what was expected and where, then aborts, which libFuzzer reports as a crash and saves
// the input that caused it.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                          \
    do {                                                                               \
        if (!(condition)) {                                                            \
            std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, \
                         #condition);                                                  \
            std::abort();                                                              \
        }                                                                              \
    } while (false)
