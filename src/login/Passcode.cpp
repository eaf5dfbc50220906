/*
 * Makes and reads back the login passcode, and handles the text codings around it. EncodePasscode
 * XORs the password with a repeating key and appends a 7-bit checksum XORed with the next key
 * byte. It then writes the block with ToPasscodeAlphabet. DecodePasscode reverses each step and
 * checks the checksum. UrlEncode and UrlDecode handle percent escapes, and EncodeMaskedHex and
 * DecodeMaskedHex write each byte as two hex digits XORed with kFieldMask.
 */
#include "login/Passcode.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <new>

#include "login/NumberPrefix.h"
#include "platform/Text.h"

namespace voz {

namespace {

constexpr std::uint8_t kChecksumMask = 0x7F;

// Writes bytes in the passcode alphabet with the bit grouping of Base64: three bytes give four
// characters, most significant bits first; a final one or two bytes give two or three
// characters, their missing low bits zero. No padding.
std::string ToPasscodeAlphabet(std::string_view bytes) {
    std::string out;
    // Four characters for every three bytes, rounded up: 4 bytes give (16+2)/3 = 6, which is 4
    // characters for the first three bytes and 2 for the last one.
    out.reserve((bytes.size() * 4 + 2) / 3);
    auto put = [&out](unsigned value) { out.push_back(kPasscodeAlphabet[value & 0x3F]); };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned group = static_cast<unsigned>(static_cast<std::uint8_t>(bytes[i])) << 16 |
                               static_cast<unsigned>(static_cast<std::uint8_t>(bytes[i + 1])) << 8 |
                               static_cast<std::uint8_t>(bytes[i + 2]);
        // Example: bytes 0x01 0x02 0x03 form 0x010203, whose four 6-bit values are 0, 16, 8 and 3.
        put(group >> 18);
        put(group >> 12);
        put(group >> 6);
        put(group);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned b0 = static_cast<std::uint8_t>(bytes[i]);
        put(b0 >> 2);
        put((b0 & 0x03) << 4);
    } else if (rest == 2) {
        const unsigned b0 = static_cast<std::uint8_t>(bytes[i]);
        const unsigned b1 = static_cast<std::uint8_t>(bytes[i + 1]);
        put(b0 >> 2);
        put((b0 & 0x03) << 4 | b1 >> 4);
        put((b1 & 0x0F) << 2);
    }
    return out;
}

// The 6-bit value of a passcode character, or -1 for a character outside the alphabet.
int PasscodeDigitValue(char c) {
    // A zero byte is refused before strchr, which would otherwise match the alphabet's terminator
    // and give an index past the alphabet.
    const char* found = c == '\0' ? nullptr : std::strchr(kPasscodeAlphabet, c);
    return found == nullptr ? -1 : static_cast<int>(found - kPasscodeAlphabet);
}

// The inverse of ToPasscodeAlphabet; nullopt for text it can never produce.
std::optional<std::string> FromPasscodeAlphabet(std::string_view text) {
    // A length of 4n+1 leaves one final character of only 6 bits, too few for a byte, so
    // ToPasscodeAlphabet never produces such a length.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned accumulator = 0;
    int bits = 0;
    for (char c : text) {
        const int value = PasscodeDigitValue(c);
        if (value < 0) {
            return std::nullopt;
        }
        // The bits still pending never exceed 12, so the mask drops only bits that have already
        // been written out.
        accumulator = (accumulator << 6 | static_cast<unsigned>(value)) & 0xFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The byte is the 8 bits just above the bits still pending; the char cast drops any
            // bits higher up.
            out.push_back(static_cast<char>(accumulator >> bits));
        }
    }
    // The bits left over are the zero fill of the last character.
    if ((accumulator & ((1u << bits) - 1)) != 0) {
        // A last character with set fill bits would never come from ToPasscodeAlphabet, so such
        // text is refused.
        return std::nullopt;
    }
    return out;
}

// Reads a short text the way strtol reads it with base 16, without the "0x" prefix: a prefix
// followed by no digit reads as 0 in both, and a two-character pair can hold nothing more.
long ReadHexNumber(std::string_view text) {
    bool negative = false;
    std::size_t i = SkipNumberPrefix(text, &negative);
    long value = 0;
    for (; i < text.size(); ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit == kNotHexDigit) {
            break;
        }
        value = value * 16 + digit;
    }
    return negative ? -value : value;
}

}  // namespace

std::int32_t EncodePasscode(const char* key, const char* text, char* out, std::int32_t outSize) {
    // The key must have exactly kPasscodeKeyLength characters, because the XOR cycles through that
    // many positions.
    if (key == nullptr || std::strlen(key) != kPasscodeKeyLength) {
        return 0;
    }
    if (text == nullptr || text[0] == '\0') {
        return 0;
    }
    const std::size_t length = std::strlen(text);
    // needed is at least the passcode length plus its terminator. For example, 2 password bytes
    // give a 3-byte block, which is 4 characters plus a terminator, and needed = (6+3)/2+1 = 5.
    const std::int64_t needed = (3 * static_cast<std::int64_t>(length) + 3) / 2 + 1;
    if (out == nullptr || outSize < needed) {
        return 0;
    }
    try {
        // The scrambled block may hold zero bytes; it is counted, never scanned for a terminator.
        std::string block(length + 1, '\0');
        std::uint8_t sum = 0;
        std::size_t k = 0;
        for (std::size_t i = 0; i < length; ++i) {
            block[i] = static_cast<char>(text[i] ^ key[k]);
            // k wraps at the key length; after the loop it indexes the key byte that masks the
            // checksum.
            k = (k + 1) % kPasscodeKeyLength;
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(text[i]));
        }
        // The checksum is the low 7 bits of the byte sum of the plain password. For example, bytes
        // summing to 0x1A5 wrap to 0xA5 and give 0x25.
        block[length] =
            static_cast<char>((sum & kChecksumMask) ^ static_cast<std::uint8_t>(key[k]));

        const std::string passcode = ToPasscodeAlphabet(block);
        if (passcode.size() >= static_cast<std::size_t>(outSize)) {
            return 0;
        }
        std::memcpy(out, passcode.c_str(), passcode.size() + 1);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

std::string MakePasscode(std::string_view password) {
    const std::string text(password.substr(0, password.find('\0')));
    std::array<char, kPasscodeBufferSize> buffer{};
    // The return value is not tested: on failure the buffer stays zeroed and the result is empty.
    EncodePasscode(kPasscodeKey, text.c_str(), buffer.data(), kPasscodeBufferSize);
    return std::string(buffer.data());
}

std::optional<std::string> DecodePasscode(std::string_view key, std::string_view passcode) {
    if (key.size() != kPasscodeKeyLength) {
        return std::nullopt;
    }
    std::optional<std::string> block = FromPasscodeAlphabet(passcode);
    // A block must hold at least one password byte and the checksum byte; shorter blocks are
    // refused.
    if (!block || block->size() < 2) {
        return std::nullopt;
    }
    const std::size_t length = block->size() - 1;
    std::string password(length, '\0');
    std::uint8_t sum = 0;
    std::size_t k = 0;
    for (std::size_t i = 0; i < length; ++i) {
        password[i] = static_cast<char>((*block)[i] ^ key[k]);
        // A zero byte could never have come from EncodePasscode, which reads the password only up
        // to its first zero byte.
        if (password[i] == '\0') {
            return std::nullopt;
        }
        k = (k + 1) % kPasscodeKeyLength;
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(password[i]));
    }
    const std::uint8_t checksum =
        static_cast<std::uint8_t>((*block)[length]) ^ static_cast<std::uint8_t>(key[k]);
    if (checksum != (sum & kChecksumMask)) {
        return std::nullopt;
    }
    return password;
}

std::string UrlEncode(const char* text) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    static constexpr char kUpperHex[] = "0123456789ABCDEF";
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // Only ASCII letters and digits stay as they are. Everything else, spaces and the bytes of
        // two-byte characters included, becomes %XX in upper-case hex, e.g. a space gives %20.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kUpperHex[c >> 4]);
            out.push_back(kUpperHex[c & 0x0F]);
        }
    }
    return out;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return kNotHexDigit;
}

std::int32_t UrlDecode(const char* src, std::int32_t srcLen, char* dst, std::int32_t dstSize) {
    if (src == nullptr || dst == nullptr || srcLen <= 0 || dstSize <= 0) {
        return 0;
    }
    std::int32_t i = 0;
    std::int32_t count = 0;
    while (i < srcLen && count < dstSize) {
        const char c = src[i];
        // A '+' reads as a space; a '%' that is not followed by two hex digits is copied as it
        // stands.
        if (c == '+') {
            dst[count++] = ' ';
        } else if (c == '%' && i + 2 < srcLen && HexDigitValue(src[i + 1]) != kNotHexDigit &&
                   HexDigitValue(src[i + 2]) != kNotHexDigit) {
            dst[count++] =
                static_cast<char>(HexDigitValue(src[i + 1]) * 16 + HexDigitValue(src[i + 2]));
            i += 2;
        } else {
            dst[count++] = c;
        }
        ++i;
    }
    dst[count] = '\0';
    return count;
}

std::string DecodeMaskedHex(const char* text) {
    if (text == nullptr) {
        return {};
    }
    // A two-byte character of the ANSI code page is one character; a lead byte at the very end
    // stands alone.
    const std::string_view all(text);
    auto characterWidth = [&all](std::size_t i) -> std::size_t {
        return voz::IsAnsiLeadByte(static_cast<unsigned char>(all[i])) && i + 1 < all.size() ? 2
                                                                                             : 1;
    };
    std::size_t characterCount = 0;
    for (std::size_t i = 0; i < all.size(); i += characterWidth(i)) {
        ++characterCount;
    }
    if (characterCount % 2 != 0) {
        return {};
    }

    std::string out;
    out.reserve(characterCount / 2);
    std::size_t i = 0;
    while (i < all.size()) {
        const std::size_t pairStart = i;
        i += characterWidth(i);
        i += characterWidth(i);
        // Each pair of characters (each one or two bytes) is read as a hex number, e.g. "4A" gives
        // 0x4A before the mask is removed.
        const long number = ReadHexNumber(all.substr(pairStart, i - pairStart));
        const auto masked = static_cast<unsigned long>(number ^ kFieldMask);
        // A value that does not fit in a byte after unmasking makes the whole text decode to
        // empty.
        if (masked > 0xFF) {
            return {};
        }
        out.push_back(static_cast<char>(masked));
    }
    return out;
}

std::string EncodeMaskedHex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char b : bytes) {
        char pair[3];
        // %02X always writes two upper-case digits, so each byte gives exactly two characters and
        // the output is twice the input's length.
        std::snprintf(pair, sizeof pair, "%02X",
                      static_cast<unsigned>(static_cast<std::uint8_t>(b) ^ kFieldMask));
        out.append(pair, 2);
    }
    return out;
}

}  // namespace voz
