#pragma once

// Small helpers shared by the transfer tests: a private scratch directory, file reading, a body
// of recognisable bytes and a deadline for calls that must not hang.

#include <chrono>
#include <cstddef>
#include <future>
#include <optional>
#include <string>

namespace voztest {

// A fresh directory that is removed with everything in it when the object goes.
class CScratchDirectory {
public:
    CScratchDirectory();
    ~CScratchDirectory();
    CScratchDirectory(const CScratchDirectory&) = delete;
    CScratchDirectory& operator=(const CScratchDirectory&) = delete;

    // The directory joined with name.
    std::string Path(const std::string& name) const;

private:
    std::string path_;
};

// The whole content of a file; nothing when it does not exist.
std::optional<std::string> ReadWholeFile(const std::string& path);

// size bytes in which no short stretch repeats (so a misplaced piece shows).
std::string PatternBody(std::size_t size, unsigned seed = 7);

// Runs call on another thread and waits at most limit for it; true when it returned in time.
// Used only to turn a hang into a failure, never to measure speed.
template <typename F>
bool ReturnsWithin(std::chrono::seconds limit, F&& call) {
    auto done = std::async(std::launch::async, std::forward<F>(call));
    return done.wait_for(limit) == std::future_status::ready;
}

}  // namespace voztest
