#pragma once

// The passcode that stands in for the password in both lobby login requests, and the small text
// codecs used around it: URL escaping of request parameters, URL unescaping of the cookie text,
// and the masked hexadecimal form of the "enpasscode" reply field.
//
// A passcode is the password scrambled with a fixed 19-character key, followed by a 7-bit
// checksum byte, written in a 64-character alphabet with the bit grouping of Base64 and no
// padding. The lobby service decodes it and checks the checksum (DecodePasscode).
//
// All functions are free functions without state: thread-safe. EncodePasscode never throws;
// the others throw only std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voz {

// The key that both logins scramble the password with.
inline constexpr char kPasscodeKey[] = "k7m20qzr4wbnexplcty";
inline constexpr std::size_t kPasscodeKeyLength = 19;

// The buffer both logins give EncodePasscode: passwords of 1 to 172 bytes fit.
inline constexpr std::int32_t kPasscodeBufferSize = 260;

// The 64 characters a passcode is written in; a 6-bit value v is the character at position v.
inline constexpr char kPasscodeAlphabet[] =
    "0123456789-_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The byte that every byte of the "enpasscode" reply field is XORed with. The lobby service
// masks with the same byte (EncodeMaskedHex), so it is defined here once for both.
inline constexpr std::uint8_t kFieldMask = 0x5C;

// What HexDigitValue answers for a character that is no hexadecimal digit. No digit value can
// equal it.
inline constexpr int kNotHexDigit = 48;

// Writes the passcode of text (zero-terminated) with key into out (outSize bytes) and returns 1.
// Returns 0 when key is null or not exactly 19 characters long, when text is null or empty, or
// when out cannot hold the passcode: out must have at least (3 * L + 3) / 2 + 1 bytes for a
// text of L bytes. After a failure out is left untouched.
std::int32_t EncodePasscode(const char* key, const char* text, char* out, std::int32_t outSize);

// The passcode of a password with the passcode key, made the way both logins make it (a
// 260-byte buffer): the empty string when the password is empty or longer than 172 bytes.
// The password ends at its first zero byte.
std::string MakePasscode(std::string_view password);

// The inverse of EncodePasscode, for the lobby service and tests: the password that passcode was
// made from with key. Empty (nullopt) when key is not 19 characters long, when passcode holds a
// character outside the alphabet, has a length no passcode can have, carries bits that the
// encoder always leaves zero, or when its checksum does not match or the password it holds is
// empty or contains a zero byte.
std::optional<std::string> DecodePasscode(std::string_view key, std::string_view passcode);

// Escapes a request parameter: ASCII letters and digits stay, every other byte up to the
// terminator becomes "%XX" (upper-case hexadecimal). Null or empty text gives "".
std::string UrlEncode(const char* text);

// 0-9, a-f and A-F give their values 0 to 15; any other character gives kNotHexDigit.
int HexDigitValue(char c);

// Unescapes srcLen bytes of src into dst: "+" becomes a blank, "%XX" with two hexadecimal digits
// inside src becomes that byte, every other byte (a "%" without two digits after it included)
// is copied. Stops when dstSize bytes are written, writes a zero byte after them and returns
// their count. dst must therefore hold dstSize + 1 bytes. Null pointers or a count of 0 or less
// return 0 and write nothing.
std::int32_t UrlDecode(const char* src, std::int32_t srcLen, char* dst, std::int32_t dstSize);

// Turns the masked hexadecimal text of the "enpasscode" reply field back into bytes: each pair
// of characters is read as a base-16 number (leading blanks, an optional sign, then digits up to
// the first non-digit; no digits read as 0) and XORed with kFieldMask. Two-byte characters of
// the ANSI code page count as one character. The result may contain zero bytes. An odd number
// of characters, or a pair that reads as a negative number, gives the empty string.
std::string DecodeMaskedHex(const char* text);

// The inverse of DecodeMaskedHex, for the lobby service and tests: every byte XORed with
// kFieldMask, written as two upper-case hexadecimal digits.
std::string EncodeMaskedHex(std::string_view bytes);

}  // namespace voz
