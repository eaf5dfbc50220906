/*
 * Decodes UTF-8 one character at a time and rebuilds the text. Each well-formed character that is
 * not a control character keeps its bytes unchanged. Each control character, and each byte where
 * decoding fails, is written as a single '?'.
 */
#include "host/PrintableText.h"

namespace vozhost {

char32_t NextCharacter(std::string_view text, std::size_t* at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(*at);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++*at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++*at;
        return kInvalidCharacter;
    }
    if (*at + length > text.size()) {
        ++*at;
        return kInvalidCharacter;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(*at + i);
        if ((next & 0xC0) != 0x80) {
            ++*at;
            return kInvalidCharacter;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates. C0 80 decodes to 0, which is
    // below the two-byte minimum 0x80, so it is invalid. A lead byte of F5 passes the four-byte
    // mask but gives at least 0x140000.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++*at;
        return kInvalidCharacter;
    }
    *at += length;
    return value;
}

bool IsControlCharacter(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

std::string PrintableText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t start = at;
        const char32_t c = NextCharacter(utf8, &at);
        if (c == kInvalidCharacter || IsControlCharacter(c)) {
            out.push_back('?');
        } else {
            // Copies the original bytes rather than re-encoding c, so a line break between a and b
            // becomes a?b, and é keeps its two bytes.
            out.append(utf8.substr(start, at - start));
        }
    }
    return out;
}

}  // namespace vozhost
