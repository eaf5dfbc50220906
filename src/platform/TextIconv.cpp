// The code-page conversions over iconv (the Linux build).
#include "platform/Text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace voz {
namespace {

// One conversion descriptor per direction and thread: iconv descriptors carry shift state and
// must not be shared between threads, and opening one per call is too slow for a parse that
// converts every attribute.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (Valid()) {
            iconv_close(cd_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts in, replacing each input character the target cannot hold (or that is invalid in
    // the source) with one "?" written in the target encoding. skipInvalid tells how many input
    // bytes make up the character at a position.
    template <typename SkipFn>
    std::string Convert(const char* in, size_t inLeft, std::string_view question, SkipFn skip) {
        std::string out;
        if (!Valid()) {
            return out;
        }
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        out.resize(inLeft * 2 + 16);
        char* src = const_cast<char*>(in);
        size_t used = 0;
        while (inLeft > 0) {
            char* dst = out.data() + used;
            size_t outLeft = out.size() - used;
            size_t rc = iconv(cd_, &src, &inLeft, &dst, &outLeft);
            used = out.size() - outLeft;
            if (rc != static_cast<size_t>(-1)) {
                break;
            }
            if (errno == E2BIG) {
                out.resize(out.size() * 2 + 16);
                continue;
            }
            // EILSEQ (not representable or invalid) or EINVAL (cut short at the end).
            size_t n =
                errno == EINVAL ? inLeft : skip(reinterpret_cast<unsigned char*>(src), inLeft);
            if (out.size() - used < question.size()) {
                out.resize(out.size() * 2 + 16);
            }
            std::memcpy(out.data() + used, question.data(), question.size());
            used += question.size();
            src += n;
            inLeft -= n;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        out.resize(used);
        return out;
    }

private:
    iconv_t cd_;
};

size_t Utf8CharLength(const unsigned char* p, size_t left) {
    size_t n = 1;
    if (p[0] >= 0xF0) {
        n = 4;
    } else if (p[0] >= 0xE0) {
        n = 3;
    } else if (p[0] >= 0xC0) {
        n = 2;
    }
    // Stop at the first byte that is not a continuation byte, so a broken sequence costs one "?"
    // and the next character is read normally.
    size_t i = 1;
    while (i < n && i < left && (p[i] & 0xC0) == 0x80) {
        ++i;
    }
    return i;
}

size_t AnsiCharLength(const unsigned char* p, size_t left) {
    return (IsAnsiLeadByte(p[0]) && left >= 2) ? 2 : 1;
}

size_t Utf16CharLength(const unsigned char* p, size_t left) {
    // Little-endian code units; a high surrogate takes its low surrogate with it.
    if (left >= 4 && p[1] >= 0xD8 && p[1] <= 0xDB) {
        return 4;
    }
    return left >= 2 ? 2 : left;
}

bool IsAscii(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

Converter& AnsiToUtf8Converter() {
    thread_local Converter c("UTF-8", kAnsiCodePage);
    return c;
}
Converter& Utf8ToAnsiConverter() {
    thread_local Converter c(kAnsiCodePage, "UTF-8");
    return c;
}
Converter& AnsiToUtf16Converter() {
    thread_local Converter c("UTF-16LE", kAnsiCodePage);
    return c;
}
Converter& Utf16ToAnsiConverter() {
    thread_local Converter c(kAnsiCodePage, "UTF-16LE");
    return c;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
    if (IsAscii(ansi)) {
        return std::string(ansi);
    }
    return AnsiToUtf8Converter().Convert(ansi.data(), ansi.size(), "?", AnsiCharLength);
}

std::string Utf8ToAnsi(std::string_view utf8) {
    if (IsAscii(utf8)) {
        return std::string(utf8);
    }
    return Utf8ToAnsiConverter().Convert(utf8.data(), utf8.size(), "?", Utf8CharLength);
}

std::u16string AnsiToUtf16(std::string_view ansi) {
    std::u16string out;
    if (IsAscii(ansi)) {
        out.assign(ansi.begin(), ansi.end());
        return out;
    }
    static const char kQuestion16[] = {'?', 0};
    std::string bytes = AnsiToUtf16Converter().Convert(
        ansi.data(), ansi.size(), std::string_view(kQuestion16, 2), AnsiCharLength);
    out.resize(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return out;
}

std::string Utf16ToAnsi(std::u16string_view utf16) {
    std::string bytes;
    bytes.reserve(utf16.size() * 2);
    bool ascii = true;
    for (char16_t c : utf16) {
        ascii = ascii && c < 0x80;
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    if (ascii) {
        return std::string(utf16.begin(), utf16.end());
    }
    return Utf16ToAnsiConverter().Convert(bytes.data(), bytes.size(), "?", Utf16CharLength);
}

}  // namespace voz
