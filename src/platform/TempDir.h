#pragma once

#include <string>

namespace voz {

// The user's private temporary directory, ending with a separator: "$TMPDIR/vozudevuz-<uid>/"
// (or under /tmp), created with mode 0700 on first use. On Windows the temporary directory is
// the user's own; a shared /tmp is not, so files are never put there directly. When the
// directory exists but is not a directory of this user's with no access for others, a fresh
// private directory is made instead (mkdtemp). Thread-safe; the answer is computed once.
const std::string& PrivateTempDirectory();

}  // namespace voz
