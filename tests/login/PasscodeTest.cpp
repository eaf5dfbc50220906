/*
 * Tests the passcode codec and the URL and hex helpers beside it. EncodePasscode XORs each
 * password byte with a byte of the 19-character key and appends a checksum byte. It then writes
 * the bytes six bits per character from kPasscodeAlphabet, so three bytes become four characters.
 * MakePasscode wraps the buffer call into a std::string. DecodePasscode reverses it and returns
 * nullopt for anything the encoder could not produce. UrlEncode and UrlDecode handle percent
 * escapes, and HexDigitValue reads one hex digit. DecodeMaskedHex undoes EncodeMaskedHex, which
 * writes each byte XORed with kFieldMask as two hex digits.
 */
#include "login/Passcode.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace voz {
namespace {

// Any byte the encoder writes changes this fill, even a lone terminating zero, so Untouched shows
// that a refusal wrote nothing at all.
constexpr char kSentinel = '\x5A';

std::array<char, kPasscodeBufferSize> SentinelBuffer() {
    std::array<char, kPasscodeBufferSize> buffer;
    buffer.fill(kSentinel);
    return buffer;
}

bool Untouched(const std::array<char, kPasscodeBufferSize>& buffer) {
    for (char c : buffer) {
        if (c != kSentinel) {
            return false;
        }
    }
    return true;
}

TEST(EncodePasscode, RefusesBadArgumentsWithoutWritingAnything) {
    // A 172-byte password is the longest accepted (see the length test below), so one byte more
    // must be refused.
    const std::string longText(173, 'p');
    struct Case {
        const char* name;
        const char* key;
        const char* text;
        std::int32_t outSize;
    } cases[] = {
        {"18-character key", "k7n96smb8wklvudezc", "secret", kPasscodeBufferSize},
        {"20-character key", "k7p76hpo1vdkztzhntgl", "secret", kPasscodeBufferSize},
        {"null key", nullptr, "secret", kPasscodeBufferSize},
        {"null text", kPasscodeKey, nullptr, kPasscodeBufferSize},
        {"empty text", kPasscodeKey, "", kPasscodeBufferSize},
        {"173-byte text", kPasscodeKey, longText.c_str(), kPasscodeBufferSize},
        // One byte needs (3 + 3) / 2 + 1 = 4 bytes although its passcode has only 3 characters.
        {"one byte, 3-byte buffer", kPasscodeKey, "x", 3},
        {"negative size", kPasscodeKey, "x", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = SentinelBuffer();
        EXPECT_EQ(EncodePasscode(c.key, c.text, out.data(), c.outSize), 0);
        EXPECT_TRUE(Untouched(out));
    }
}

TEST(EncodePasscode, KnownPasscodes) {
    struct Case {
        const char* text;
        const char* passcode;
    } cases[] = {
        // "k" XOR key[0] is a zero byte; the checksum 0x6B XOR key[1] ("7") is 0x5C.
        {"k", "05K"},
        // Scrambled 0A 55 0E, checksum (0x126 & 0x7F) XOR "2" = 0x14: one full group, one byte.
        {"abc", "2zic50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto out = SentinelBuffer();
        ASSERT_EQ(EncodePasscode(kPasscodeKey, c.text, out.data(), kPasscodeBufferSize), 1);
        EXPECT_STREQ(out.data(), c.passcode);
    }
}

TEST(EncodePasscode, PasscodeLengthFollowsThePasswordLength) {
    struct Case {
        std::size_t passwordLength;
        std::size_t passcodeLength;
    } cases[] = {{1, 3}, {2, 4}, {3, 6}, {4, 7}, {171, 230}, {172, 231}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passwordLength);
        const std::string password(c.passwordLength, 'q');
        auto out = SentinelBuffer();
        ASSERT_EQ(EncodePasscode(kPasscodeKey, password.c_str(), out.data(), kPasscodeBufferSize),
                  1);
        EXPECT_EQ(std::strlen(out.data()), c.passcodeLength);
        // MakePasscode must give the same string as the buffer-based call.
        EXPECT_EQ(MakePasscode(password), out.data());
    }
    // Where the buffer call refuses, MakePasscode yields an empty string.
    EXPECT_EQ(MakePasscode(std::string(173, 'q')), "");
    EXPECT_EQ(MakePasscode(""), "");
}

TEST(EncodePasscode, KeyWrapsAfterNineteenBytes) {
    // The key followed by its own first character scrambles to twenty zero bytes, which only
    // happens when the twentieth byte uses key position 0 again.
    const std::string password = std::string(kPasscodeKey) + kPasscodeKey[0];
    const std::string passcode = MakePasscode(password);
    // Twenty zero bytes carry 160 bits, and 26 characters cover the first 156 of them, so all 26
    // are the character that zero bits map to, "0".
    EXPECT_EQ(passcode.substr(0, 26), std::string(26, '0'));
    // "x" and key[0] "k" differ in their high four bits, which fall inside those first 156 bits,
    // so the prefix cannot be all "0".
    EXPECT_NE(MakePasscode(std::string(kPasscodeKey) + 'x').substr(0, 26), std::string(26, '0'));
}

TEST(EncodePasscode, RoundTripsRandomPasswords) {
    // The fixed seed makes every run draw the same 300 passwords.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> length(1, 172);
    // Zero is left out of the byte range because it would end the C string, and the decoder
    // refuses a zero password byte.
    std::uniform_int_distribution<int> byte(1, 255);
    std::bernoulli_distribution keyByte(0.25);
    for (int round = 0; round < 300; ++round) {
        std::string password(static_cast<std::size_t>(length(random)), '\0');
        for (std::size_t i = 0; i < password.size(); ++i) {
            // A byte equal to its key byte scrambles to zero inside the block.
            password[i] = keyByte(random) ? kPasscodeKey[i % kPasscodeKeyLength]
                                          : static_cast<char>(byte(random));
        }
        SCOPED_TRACE(round);
        const std::string passcode = MakePasscode(password);
        // Applies the same length rule as above, here on random lengths from 1 to 172.
        ASSERT_EQ(passcode.size(), (4 * (password.size() + 1) + 2) / 3);
        EXPECT_EQ(passcode.find_first_not_of(kPasscodeAlphabet), std::string::npos);
        EXPECT_EQ(DecodePasscode(kPasscodeKey, passcode), password);
    }
}

TEST(DecodePasscode, RefusesWhatTheEncoderNeverMakes) {
    const std::string good = MakePasscode("secret");
    ASSERT_EQ(DecodePasscode(kPasscodeKey, good), "secret");
    std::string flipped = good;
    flipped[0] = flipped[0] == 'a' ? 'b' : 'a';
    struct Case {
        const char* name;
        std::string key;
        std::string passcode;
    } cases[] = {
        {"checksum mismatch", kPasscodeKey, flipped},
        {"other key", "0123456789abcdefghi", good},
        {"short key", "k7n96smb8wklvudezc", good},
        {"character outside the alphabet", kPasscodeKey, good.substr(0, 4) + "+" + good.substr(5)},
        {"length 4k+1", kPasscodeKey, good + "0"},
        {"low bits of the last character set", kPasscodeKey, "05L"},
        {"empty", kPasscodeKey, ""},
        {"block without password", kPasscodeKey, "00"},
        // Block 6B 37: the key's first two bytes, a zero password byte with a matching checksum.
        {"zero byte in the password", kPasscodeKey, "oNq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodePasscode(c.key, c.passcode), std::nullopt);
    }
}

TEST(UrlEncode, KeepsOnlyLettersAndDigits) {
    struct Case {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"a b", "a%20b"},
        {"\xC4", "%C4"},
        {"2.0.0.0", "2%2E0%2E0%2E0"},
        {"-_~.", "%2D%5F%7E%2E"},
        {"AZaz09", "AZaz09"},
        {"=&%+", "%3D%26%25%2B"},
        {"", ""},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "null" : c.text);
        EXPECT_EQ(UrlEncode(c.text), c.encoded);
    }
}

TEST(HexDigitValue, MarksNonDigits) {
    const std::string digits = "0123456789abcdefABCDEF";
    const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                          11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (std::size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(HexDigitValue(digits[i]), values[i]) << digits[i];
    }
    for (char c : std::string("gG/:@`% \xC4", 9)) {
        // Each character sits just outside a digit range: "/" and ":" around 0-9, "@" and "`"
        // before A and a, and "G" and "g" after F and f. A high byte is added too.
        EXPECT_EQ(HexDigitValue(c), kNotHexDigit) << int(c);
    }
    EXPECT_EQ(HexDigitValue('\0'), kNotHexDigit);
}

TEST(UrlDecode, DecodesAndStopsAtTheDestinationSize) {
    const std::string source = "a+b%41%zz%4";
    struct Case {
        std::string src;
        std::int32_t dstSize;
        std::string decoded;
    } cases[] = {
        {source, 11, "a bA%zz%4"}, {source, 3, "a b"},         {"x%41", 20, "xA"},
        {"%4", 20, "%4"},          {"%c4%C4", 20, "\xC4\xC4"}, {"%00z", 20, std::string("\0z", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src + " / " + std::to_string(c.dstSize));
        // Exactly dstSize + 1 bytes, so that a write past them is caught by the sanitizer.
        std::vector<char> dst(static_cast<std::size_t>(c.dstSize) + 1, '#');
        const std::int32_t written =
            UrlDecode(c.src.data(), static_cast<std::int32_t>(c.src.size()), dst.data(), c.dstSize);
        ASSERT_EQ(written, static_cast<std::int32_t>(c.decoded.size()));
        // "%00" yields a real zero byte inside the result, and the returned count includes it.
        EXPECT_EQ(std::string(dst.data(), written), c.decoded);
        // The returned count excludes the terminating zero. That zero is written right after the
        // last decoded byte, even when decoding stopped at dstSize.
        EXPECT_EQ(dst[written], '\0');
    }
}

TEST(UrlDecode, EscapeMustLieInsideTheSourceCount) {
    // "%41" cut to two bytes: the escape reaches past the count and is copied as it is.
    char dst[8];
    EXPECT_EQ(UrlDecode("%41", 2, dst, 7), 2);
    EXPECT_STREQ(dst, "%4");
}

TEST(UrlDecode, RefusesBadArgumentsWithoutWriting) {
    char dst[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(UrlDecode(nullptr, 3, dst, 3), 0);
    EXPECT_EQ(UrlDecode("abc", 3, nullptr, 3), 0);
    EXPECT_EQ(UrlDecode("abc", 0, dst, 3), 0);
    EXPECT_EQ(UrlDecode("abc", -1, dst, 3), 0);
    EXPECT_EQ(UrlDecode("abc", 3, dst, 0), 0);
    // No refused call touches dst, including one with a zero dstSize.
    EXPECT_EQ(std::string(dst, 4), "####");
}

TEST(DecodeMaskedHex, UnmasksPairs) {
    // Byte 0 encodes as "5C" below, so the mask is 0x5C. That is why "5C005C" decodes to zero,
    // 0x5C, zero.
    const char mask = static_cast<char>(kFieldMask);
    struct Case {
        const char* name;
        const char* text;
        std::string decoded;
    } cases[] = {
        {"empty", "", ""},
        {"odd count", "5C5", ""},
        {"negative pair", "-1", ""},
        {"negative pair after good ones", "5C-1", ""},
        {"no digits read as 0", "zz", std::string(1, mask)},
        {"leading blank", " 1", std::string(1, static_cast<char>(1 ^ kFieldMask))},
        {"plus sign", "+a", std::string(1, static_cast<char>(0x0A ^ kFieldMask))},
        {"digits stop at a non-digit", "1z", std::string(1, static_cast<char>(1 ^ kFieldMask))},
        {"zero bytes stay", "5C005C", std::string("\0\x5C\0", 3)},
        {"lower case", "3d", std::string(1, static_cast<char>(0x3D ^ kFieldMask))},
        // A two-byte character counts once: with "A" it makes one pair, which reads as 0.
        {"two-byte character pairs with one",
         "\xC4\xE3"
         "A",
         std::string(1, mask)},
        {"two-byte character alone", "\xC4\xE3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeMaskedHex(c.text), c.decoded);
    }
    EXPECT_EQ(DecodeMaskedHex(nullptr), "");
}

TEST(DecodeMaskedHex, InvertsEncodeMaskedHex) {
    std::string all;
    // All 256 byte values give 512 uppercase hex digits, two per byte.
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    const std::string encoded = EncodeMaskedHex(all);
    ASSERT_EQ(encoded.size(), 512u);
    EXPECT_EQ(encoded.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(encoded.substr(0, 2), "5C");
    EXPECT_EQ(DecodeMaskedHex(encoded.c_str()), all);
}

}  // namespace
}  // namespace voz
