#pragma once

// Checks of the properties a fuzz target asserts beyond the sanitizers' own: a failed check
// prints what was expected and where, then aborts, which libFuzzer reports as a crash and saves
// the input that caused it.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#define FUZZ_CHECK(condition)                                                          \
    do {                                                                               \
        if (!(condition)) {                                                            \
            std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, \
                         #condition);                                                  \
            std::abort();                                                              \
        }                                                                              \
    } while (false)

// A heap copy of exactly size bytes at data, so that the sanitizer catches a read past them.
template <typename T>
std::unique_ptr<T[]> ExactCopy(const void* data, std::size_t size) {
    static_assert(sizeof(T) == 1, "a copy of bytes");
    std::unique_ptr<T[]> copy(new T[size]);
    if (size > 0) {
        std::memcpy(copy.get(), data, size);
    }
    return copy;
}

// True when each of the size bytes at buffer is fill (a buffer nothing has written to).
inline bool AllEqual(const void* buffer, std::size_t size, unsigned char fill) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != fill) {
            return false;
        }
    }
    return true;
}
