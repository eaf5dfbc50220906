#pragma once

// A name service that never answers for one domain: any name ending in kHungDomain blocks in
// getaddrinfo until ReleaseHungLookups (or the end of the program); every other name resolves
// as usual. It replaces the C library's getaddrinfo for the whole test program (the program
// exports its own definition, which the dynamic linker prefers to the library's), so it also
// reaches the HTTP client inside a component loaded with dlopen.
//
// Thread-safe.

#include <chrono>
#include <cstddef>

namespace voztest {

inline constexpr const char* kHungDomain = ".hung.invalid";

// Lookups of hung names under way right now.
std::size_t HungLookups();
// Waits until at least count hung lookups are under way; false when timeout passed first.
bool WaitForHungLookups(std::size_t count, std::chrono::milliseconds timeout);
// Lets every hung lookup fail at once (as a name that does not exist), now and from now on, and
// waits until none is left inside getaddrinfo; false when timeout passed first.
bool ReleaseHungLookups(std::chrono::milliseconds timeout);

}  // namespace voztest
