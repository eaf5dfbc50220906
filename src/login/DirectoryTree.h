#pragma once

// Creation of a directory together with its missing parents, as the lobby login does for its
// reply cache directory. Paths are ANSI texts with "/" as separator. Thread-safe; never throws
// except std::bad_alloc. Whether a name exists is voz::PathExists (platform/FileSystem.h).

#include <cstdint>
#include <string_view>

// Access rights for the directories that CreateDirectoryTree creates (the process's umask still
// applies). Without them a directory gets the system's default rights.
struct STRU_SECURITY_ATTRIBUTES {
    std::uint32_t mode = 0700;
};

namespace voz {

// Creates path and every missing directory above it, outermost first, and returns 1 when path
// exists afterwards as far as the last creation tells: 1 when path already exists (nothing is
// created) or its own creation succeeds, 0 when that creation fails. A failed creation of an
// outer directory is not reported by itself (the inner one then fails). A missing path shorter
// than 3 characters gives 0. Relative paths are taken from the current directory; the root "/"
// is never created.
std::int32_t CreateDirectoryTree(std::string_view path,
                                 const STRU_SECURITY_ATTRIBUTES* attributes = nullptr);

}  // namespace voz
