/*
 * Creates a directory together with any missing ancestors. It resolves the path to a full one,
 * then walks upward collecting the levels that do not exist. It then creates those levels from the
 * outermost to the innermost and returns 1 or 0.
 */
#include "login/DirectoryTree.h"

#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace voz {

namespace {

constexpr std::size_t kMinPathLength = 3;

bool CreateOneDirectory(const std::string& path, const STRU_SECURITY_ATTRIBUTES* attributes) {
    return attributes == nullptr ? CreateDirectoryAnsi(path)
                                 : CreateDirectoryAnsi(path, attributes->mode);
}

}  // namespace

std::int32_t CreateDirectoryTree(std::string_view path,
                                 const STRU_SECURITY_ATTRIBUTES* attributes) {
    if (voz::PathExists(path)) {
        return 1;
    }
    if (path.size() < kMinPathLength) {
        return 0;
    }
    std::string current = voz::FullPath(path);
    // Trailing separators are cut so that LastPathSeparator finds the parent boundary, as "a/b/"
    // becomes "a/b"; a one-character path such as "/" is kept.
    while (current.size() > 1 && voz::LastPathSeparator(current) == current.size() - 1) {
        current.pop_back();
    }

    // Innermost first; cutting stops at the root, which always exists.
    std::vector<std::string> missing;
    while (!current.empty() && !voz::PathExists(current)) {
        missing.push_back(current);
        const std::size_t cut = voz::LastPathSeparator(current);
        // A cut at 0 means the parent is the root (as for "/x"), so the walk stops rather than
        // resizing to empty.
        if (cut == std::string::npos || cut == 0) {
            break;
        }
        current.resize(cut);
    }

    bool created = true;
    // Reverse order creates each parent before its child.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        created = CreateOneDirectory(*it, attributes);
    }
    return created ? 1 : 0;
}

}  // namespace voz
