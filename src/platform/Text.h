#pragma once

// Conversions between the component's 8-bit text and the encodings of the world around it.
//
// Inside the component every text is 8-bit in the ANSI code page, which on the systems the
// component serves is GBK (code page 936). Text is converted only at the edges: file names to
// UTF-8 for the operating system, XML strings between the parser's UTF-8 and GBK, and display
// text for a UTF-8 terminal. A character that the target encoding cannot hold becomes one "?",
// as the Windows conversion functions do.
//
// All functions are thread-safe and never throw for bad input.

#include <string>
#include <string_view>

namespace voz {

// The iconv name of the ANSI code page. Named once; every 8-bit text of the component is in it.
inline constexpr const char* kAnsiCodePage = "GBK";

std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);
std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view utf16);

#if defined(_WIN32)
// The same conversions in the form the system's wide-character calls take (wchar_t is UTF-16
// there), for file names and other texts handed to the system.
std::wstring AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::wstring_view wide);
#endif

// True when byte c starts a two-byte character of the ANSI code page.
constexpr bool IsAnsiLeadByte(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

// Lower-cases the single-byte ASCII letters of an ANSI text, leaving both bytes of every
// two-byte character untouched (a trail byte may look like an ASCII letter).
std::string AnsiToLower(std::string_view text);

// Compares two ANSI texts ignoring the case of single-byte ASCII letters.
bool AnsiEqualsIgnoreCase(std::string_view a, std::string_view b);

// True for the C library's white space: blank, tab, line feed, vertical tab, form feed, return.
constexpr bool IsAsciiBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// text without the white space (IsAsciiBlank) at its start and end.
constexpr std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsAsciiBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsAsciiBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace voz
