#pragma once
// The start of a number as the C library's strtol and atoi read it: leading white space, then an
// optional sign.

#include <cstddef>
#include <string_view>

#include "platform/Text.h"

namespace voz {

// The position of the first digit candidate in text; *negative tells whether a '-' came before.
inline std::size_t SkipNumberPrefix(std::string_view text, bool* negative) {
    std::size_t i = 0;
    while (i < text.size() && voz::IsAsciiBlank(text[i])) {
        ++i;
    }
    *negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        *negative = text[i] == '-';
        ++i;
    }
    return i;
}

}  // namespace voz
