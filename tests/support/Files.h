#pragma once

// Reading and writing whole files in tests, and bodies of recognisable bytes.
//
// Plain functions of their arguments: thread-safe as far as the files they touch are the
// caller's own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voztest {

// The whole content of the file; empty when it cannot be read.
std::string ReadBytes(const std::string& path);
// The whole content of the file; nothing when it cannot be read (so that a test can tell a
// missing file from an empty one).
std::optional<std::string> ReadWholeFile(const std::string& path);

// Creates or truncates the file and writes bytes; false when it could not be written in full.
bool WriteBytes(const std::string& path, std::string_view bytes);
// Writes bytes beside path and renames the result over it, as a program replacing a file does:
// a reader sees the old content or the new one, never a part. False (path unchanged) on failure.
bool ReplaceBytes(const std::string& path, std::string_view bytes);

// The names of a directory's entries other than those in except, sorted, each followed by ';'
// ("a;b;"); empty when there are none. A directory that cannot be read gives a text saying so.
std::string ListDirectory(const std::string& directory,
                          const std::vector<std::string>& except = {});

// size random bytes from seed, in which no short stretch repeats (so a misplaced or repeated
// piece shows); the same seed gives the same bytes.
std::string PatternBody(std::size_t size, unsigned seed = 7);

}  // namespace voztest
