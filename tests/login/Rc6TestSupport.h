#pragma once

// Shared by the RC6 tests: byte strings from hex, a cipher keyed with given bytes, and the
// RC6 paper's test vectors (128-, 192- and 256-bit keys).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "login/Rc6Cipher.h"

namespace voztest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes FromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// A cipher under key; the key being accepted is checked as part of the calling test.
inline CRc6Cipher KeyedCipher(const Bytes& key) {
    CRc6Cipher cipher;
    EXPECT_TRUE(cipher.SetKey(key.data(), static_cast<std::int32_t>(key.size())));
    return cipher;
}

struct Rc6Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Source: RC6 paper test vectors.
inline constexpr Rc6Vector kRc6PaperVectors[] = {
    {"00000000000000000000000000000000", "00000000000000000000000000000000",
     "8fc3a53656b1f778c129df4e9848a41e"},
    {"0123456789abcdef0112233445566778", "02132435465768798a9bacbdcedfe0f1",
     "524e192f4715c6231f51f6367ea43f18"},
    {"000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "6cd61bcb190b30384e8a3f168690ae82"},
    {"0123456789abcdef0112233445566778899aabbccddeeff0", "02132435465768798a9bacbdcedfe0f1",
     "688329d019e505041e52e92af95291d4"},
    {"0000000000000000000000000000000000000000000000000000000000000000",
     "00000000000000000000000000000000", "8f5fbd0510d15fa893fa3fda6e857ec2"},
    {"0123456789abcdef0112233445566778899aabbccddeeff01032547698badcfe",
     "02132435465768798a9bacbdcedfe0f1", "c8241816f0d7e48920ad16a1674e5d48"},
};

}  // namespace voztest
