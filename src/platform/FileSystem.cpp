// The file-system services that need no system call, the same on every system.
#include "platform/FileSystem.h"

#include "platform/Text.h"

namespace voz {
namespace {

// True when the text's last character is a separator. On Windows "\\" is also a possible second
// byte of a two-byte ANSI character, so the text is walked character by character.
bool EndsWithSeparator(std::string_view text) {
    if (text.empty() || !IsPathSeparator(text.back())) {
        return false;
    }
    std::size_t i = 0;
    std::size_t last = 0;
    while (i < text.size()) {
        last = i;
        i += IsAnsiLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
    }
    return last == text.size() - 1;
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
