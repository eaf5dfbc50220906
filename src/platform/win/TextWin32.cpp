// The code-page conversions over the system's own functions (the Windows build). The ANSI code
// page is the process's (GetACP): on the systems the component serves that is 936, GBK.
#include "platform/Text.h"

#include <windows.h>

#include <climits>

namespace voz {
namespace {

bool IsAscii(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// Converts 8-bit text of codePage to UTF-16. Invalid sequences become U+FFFD, as the system
// does without MB_ERR_INVALID_CHARS; the caller turns those into "?" on the way back.
std::wstring ToWide(UINT codePage, std::string_view text) {
    std::wstring out;
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return out;
    }
    const int length = static_cast<int>(text.size());
    const int needed = ::MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) {
        return out;
    }
    out.resize(static_cast<std::size_t>(needed));
    ::MultiByteToWideChar(codePage, 0, text.data(), length, out.data(), needed);
    return out;
}

// Converts UTF-16 to 8-bit text of codePage; a character the code page cannot hold becomes "?"
// (the system's default character for the ANSI code pages; UTF-8 holds every character).
std::string FromWide(UINT codePage, std::wstring_view text) {
    std::wstring single;
    if (codePage != CP_UTF8) {
        // The system writes one "?" per UTF-16 unit, so a character beyond the basic plane
        // (which no ANSI code page of ours holds) would become two; it becomes one here.
        single.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const wchar_t c = text[i];
            const bool high = c >= 0xD800 && c <= 0xDBFF;
            if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                ++i;
            }
            single.push_back(c >= 0xD800 && c <= 0xDFFF ? L'?' : c);
        }
        text = single;
    }
    std::string out;
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return out;
    }
    const int length = static_cast<int>(text.size());
    const int needed =
        ::WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return out;
    }
    out.resize(static_cast<std::size_t>(needed));
    ::WideCharToMultiByte(codePage, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
    return out;
}

std::wstring_view AsWide(std::u16string_view text) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return {reinterpret_cast<const wchar_t*>(text.data()), text.size()};
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
    if (IsAscii(ansi)) {
        return std::string(ansi);
    }
    return FromWide(CP_UTF8, ToWide(CP_ACP, ansi));
}

std::string Utf8ToAnsi(std::string_view utf8) {
    if (IsAscii(utf8)) {
        return std::string(utf8);
    }
    return FromWide(CP_ACP, ToWide(CP_UTF8, utf8));
}

std::u16string AnsiToUtf16(std::string_view ansi) {
    const std::wstring wide = ToWide(CP_ACP, ansi);
    return std::u16string(wide.begin(), wide.end());
}

std::string Utf16ToAnsi(std::u16string_view utf16) {
    return FromWide(CP_ACP, AsWide(utf16));
}

std::wstring AnsiToWide(std::string_view ansi) {
    return ToWide(CP_ACP, ansi);
}

std::string WideToAnsi(std::wstring_view wide) {
    return FromWide(CP_ACP, wide);
}

}  // namespace voz
