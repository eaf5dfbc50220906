// The login's text codecs on arbitrary text, with the buffer sizes also taken from the input:
// UrlDecode into a buffer of exactly dstSize + 1 bytes, EncodePasscode into exactly outSize
// bytes, so that the address sanitizer sees any write past what the caller gave.
//
// Properties checked besides memory safety:
// - UrlDecode writes what a plain reading of its rules gives, cut at dstSize, with a terminator
//   after it, and nothing at all for a count of 0 or less; UrlDecode(UrlEncode(s)) is s;
// - DecodeMaskedHex(EncodeMaskedHex(b)) is b for any bytes, and a decoded all-hex text encodes
//   back to itself (upper case);
// - EncodePasscode succeeds exactly when the key has 19 characters, the text is not empty and
//   outSize reaches the documented size; it leaves out untouched otherwise; a passcode is
//   written in the alphabet and decodes back to the text; DecodePasscode only accepts what
//   EncodePasscode makes (re-encoding gives the same passcode).

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "login/Passcode.h"

namespace {

constexpr char kFill = '\x7E';

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// UrlDecode's rules, read plainly, without the output limit.
std::string ReferenceUrlDecode(std::string_view src) {
    std::string out;
    for (std::size_t i = 0; i < src.size(); ++i) {
        if (src[i] == '+') {
            out.push_back(' ');
        } else if (src[i] == '%' && i + 2 < src.size() && IsHexDigit(src[i + 1]) &&
                   IsHexDigit(src[i + 2])) {
            out.push_back(static_cast<char>(HexValue(src[i + 1]) * 16 + HexValue(src[i + 2])));
            i += 2;
        } else {
            out.push_back(src[i]);
        }
    }
    return out;
}

bool Untouched(const char* buffer, std::size_t size) {
    return AllEqual(buffer, size, static_cast<unsigned char>(kFill));
}

void CheckUrlDecode(std::string_view text, std::int32_t srcLen, std::int32_t dstSize) {
    // The source holds exactly the text; srcLen never claims more than that.
    const std::unique_ptr<char[]> src = ExactCopy<char>(text.data(), text.size());
    const std::size_t dstBytes = dstSize > 0 ? static_cast<std::size_t>(dstSize) + 1 : 0;
    const std::unique_ptr<char[]> dst(new char[dstBytes]);
    std::memset(dst.get(), kFill, dstBytes);

    const std::int32_t count = voz::UrlDecode(src.get(), srcLen, dst.get(), dstSize);
    if (srcLen <= 0 || dstSize <= 0) {
        FUZZ_CHECK(count == 0);
        FUZZ_CHECK(Untouched(dst.get(), dstBytes));
        return;
    }
    const std::string expected = ReferenceUrlDecode(text.substr(0, srcLen));
    FUZZ_CHECK(count == static_cast<std::int32_t>(
                            std::min(expected.size(), static_cast<std::size_t>(dstSize))));
    FUZZ_CHECK(std::memcmp(dst.get(), expected.data(), static_cast<std::size_t>(count)) == 0);
    FUZZ_CHECK(dst[count] == '\0');
    FUZZ_CHECK(Untouched(dst.get() + count + 1, dstBytes - static_cast<std::size_t>(count) - 1));
}

void CheckUrlRoundTrip(const std::string& text) {
    const std::string encoded = voz::UrlEncode(text.c_str());
    const std::size_t length = std::strlen(text.c_str());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        kept += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    FUZZ_CHECK(encoded.size() == kept + 3 * (length - kept));
    if (encoded.empty()) {
        return;
    }
    const auto size = static_cast<std::int32_t>(encoded.size());
    const std::unique_ptr<char[]> decoded(new char[encoded.size() + 1]);
    FUZZ_CHECK(voz::UrlDecode(encoded.data(), size, decoded.get(), size) ==
               static_cast<std::int32_t>(length));
    FUZZ_CHECK(std::memcmp(decoded.get(), text.data(), length) == 0);
}

void CheckMaskedHex(const std::string& bytes) {
    const std::string encoded = voz::EncodeMaskedHex(bytes);
    FUZZ_CHECK(encoded.size() == 2 * bytes.size());
    FUZZ_CHECK(voz::DecodeMaskedHex(encoded.c_str()) == bytes);

    const std::string decoded = voz::DecodeMaskedHex(bytes.c_str());
    const std::string_view text(bytes.c_str());
    FUZZ_CHECK(decoded.size() <= text.size() / 2);
    bool allHex = true;
    for (char c : text) {
        allHex = allHex && IsHexDigit(c);
    }
    if (allHex) {
        // Pairs of hex digits never read as negative, so every even-length text decodes.
        FUZZ_CHECK(decoded.size() * 2 == (text.size() % 2 == 0 ? text.size() : 0));
        std::string upper(text);
        for (char& c : upper) {
            if (c >= 'a' && c <= 'f') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        FUZZ_CHECK(text.size() % 2 != 0 || voz::EncodeMaskedHex(decoded) == upper);
    }
}

void CheckPasscode(const std::string& key, const std::string& text, std::int32_t outSize) {
    const std::size_t outBytes = outSize > 0 ? static_cast<std::size_t>(outSize) : 0;
    const std::unique_ptr<char[]> out(new char[outBytes]);
    std::memset(out.get(), kFill, outBytes);

    const std::size_t length = std::strlen(text.c_str());
    const bool keyUsable = std::strlen(key.c_str()) == voz::kPasscodeKeyLength;
    const bool fits =
        static_cast<std::int64_t>(outSize) >= (3 * static_cast<std::int64_t>(length) + 3) / 2 + 1;
    const std::int32_t result = voz::EncodePasscode(key.c_str(), text.c_str(), out.get(), outSize);
    FUZZ_CHECK(result == (keyUsable && length > 0 && fits ? 1 : 0));
    if (result == 0) {
        FUZZ_CHECK(Untouched(out.get(), outBytes));
        return;
    }
    const void* end = std::memchr(out.get(), '\0', outBytes);
    FUZZ_CHECK(end != nullptr);
    const std::string passcode(out.get());
    for (char c : passcode) {
        FUZZ_CHECK(c != '\0' && std::strchr(voz::kPasscodeAlphabet, c) != nullptr);
    }
    // EncodePasscode reads the key up to its terminator.
    const std::optional<std::string> decoded = voz::DecodePasscode(key.c_str(), passcode);
    FUZZ_CHECK(decoded.has_value());
    FUZZ_CHECK(*decoded == std::string_view(text.c_str()));

    if (key == voz::kPasscodeKey) {
        FUZZ_CHECK(voz::MakePasscode(text) == (length <= 172 ? passcode : std::string()));
    }
}

void CheckDecodePasscode(const std::string& key, const std::string& passcode) {
    const std::optional<std::string> password = voz::DecodePasscode(key, passcode);
    if (key.size() != voz::kPasscodeKeyLength) {
        FUZZ_CHECK(!password.has_value());
        return;
    }
    if (!password.has_value()) {
        return;
    }
    FUZZ_CHECK(!password->empty());
    FUZZ_CHECK(password->find('\0') == std::string::npos);
    if (key.find('\0') != std::string::npos) {
        return;  // EncodePasscode reads the key up to a terminator
    }
    const std::int32_t size = static_cast<std::int32_t>(2 * password->size() + 8);
    const std::unique_ptr<char[]> again(new char[static_cast<std::size_t>(size)]);
    FUZZ_CHECK(voz::EncodePasscode(key.c_str(), password->c_str(), again.get(), size) == 1);
    FUZZ_CHECK(passcode == again.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const auto bound = static_cast<std::int32_t>(std::min<std::size_t>(size, 1 << 20));
    const std::uint8_t flags = provider.ConsumeIntegral<std::uint8_t>();
    const std::int32_t srcLen = provider.ConsumeIntegralInRange<std::int32_t>(-1, bound);
    const std::int32_t dstSize = provider.ConsumeIntegralInRange<std::int32_t>(-1, bound + 1);
    const std::int32_t outSize = provider.ConsumeIntegralInRange<std::int32_t>(-1, 2 * bound + 4);
    std::string key = voz::kPasscodeKey;
    if ((flags & 1) != 0) {
        // A key of the input's choosing, usually of the right length.
        const std::size_t keyLength =
            (flags & 2) != 0 ? (flags >> 2) % 24 : voz::kPasscodeKeyLength;
        key = provider.ConsumeBytesAsString(keyLength);
    }
    const std::string text = provider.ConsumeRemainingBytesAsString();

    CheckUrlDecode(text, std::min(srcLen, static_cast<std::int32_t>(text.size())), dstSize);
    CheckUrlRoundTrip(text);
    CheckMaskedHex(text);
    CheckPasscode(key, text, outSize);
    CheckDecodePasscode(key, text);
    FUZZ_CHECK(voz::UrlEncode(nullptr).empty());
    FUZZ_CHECK(voz::DecodeMaskedHex(nullptr).empty());
    return 0;
}
