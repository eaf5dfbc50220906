#pragma once

#include <string>

namespace voz {

// The user's private temporary directory, ending with a separator: "$TMPDIR/vozudevuz-<uid>/"
// (or under /tmp), created with mode 0700 on first use. On Windows the temporary directory is
// the user's own; a shared /tmp is not, so files are never put there directly. When the
// directory exists but is not a directory of this user's with no access for others, a fresh
// private directory is made instead (mkdtemp). When neither can be had the result is empty:
// callers then put nothing in a temporary directory at all (no downloads), rather than use a
// directory others can read or replace. Thread-safe; the answer is computed once.
const std::string& PrivateTempDirectory();

// Whether path (ANSI) is a directory itself (not a symbolic link to one) owned by this user;
// one that others may access is narrowed to mode 0700 first. False when it is not, or cannot be
// narrowed.
bool EnsurePrivateDirectory(const std::string& path);

}  // namespace voz
