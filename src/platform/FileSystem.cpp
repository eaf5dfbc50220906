// The file-system services that need no system call, the same on every system.
#include "platform/FileSystem.h"

#include "platform/Text.h"

namespace voz {

std::size_t LastPathSeparator(std::string_view path) {
    // Walked character by character from the start: only there is it known which bytes begin a
    // character.
    std::size_t found = std::string_view::npos;
    std::size_t i = 0;
    while (i < path.size()) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (IsAnsiLeadByte(c) && i + 1 < path.size()) {
            i += 2;
            continue;
        }
        if (IsPathSeparator(path[i])) {
            found = i;
        }
        ++i;
    }
    return found;
}

namespace {

bool EndsWithSeparator(std::string_view text) {
    return !text.empty() && LastPathSeparator(text) == text.size() - 1;
}

}  // namespace

std::string PathJoin(std::string_view directory, std::string_view name) {
    std::string out(directory);
    const bool separated = EndsWithSeparator(out);
    if (!out.empty() && !separated && !name.empty() && !IsPathSeparator(name.front())) {
        out.push_back(kPathSeparator);
    }
    if (separated && !name.empty() && IsPathSeparator(name.front())) {
        name.remove_prefix(1);
    }
    out.append(name);
    return out;
}

}  // namespace voz
