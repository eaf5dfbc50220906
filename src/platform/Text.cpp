/*
 * Lower-cases ANSI text byte by byte, stepping over two-byte characters.
 */
#include "platform/Text.h"

namespace voz {

std::string AnsiToLower(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        // The trail byte is skipped, but a lead byte that ends the text is treated as a single
        // byte.
        if (IsAnsiLeadByte(c) && i + 1 < out.size()) {
            ++i;
        } else if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool AnsiEqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The sizes are compared first, which is enough because lowering never changes a length.
    return a.size() == b.size() && AnsiToLower(a) == AnsiToLower(b);
}

}  // namespace voz
