#include "login/Rc6Cipher.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr std::uint32_t kP32 = 0xB7E15163;
constexpr std::uint32_t kQ32 = 0x9E3779B9;
constexpr int kMaxKeyWords = CRc6Cipher::kMaxKeyLength / 4;

std::uint32_t LoadLittleEndian(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void StoreLittleEndian(std::uint32_t value, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

// Rotations by the low five bits of a word, as the cipher defines them.
std::uint32_t RotateLeft(std::uint32_t value, std::uint32_t amount) {
    return std::rotl(value, static_cast<int>(amount & 31));
}

std::uint32_t RotateRight(std::uint32_t value, std::uint32_t amount) {
    return std::rotr(value, static_cast<int>(amount & 31));
}

// The quadratic mixing function f(x) = x * (2x + 1) rotated left by lg(32) = 5.
std::uint32_t Mix(std::uint32_t x) {
    return RotateLeft(x * (2 * x + 1), 5);
}

}  // namespace

bool CRc6Cipher::SetKey(const std::uint8_t* key, std::int32_t keyLength) {
    if (key == nullptr || keyLength < 4 || keyLength > kMaxKeyLength || keyLength % 4 != 0) {
        return false;
    }
    const int keyWords = keyLength / 4;
    std::array<std::uint32_t, kMaxKeyWords> words{};
    for (int i = 0; i < keyWords; ++i) {
        words[i] = LoadLittleEndian(key + 4 * i);
    }

    roundKeys_[0] = kP32;
    for (int i = 1; i < kRoundKeyCount; ++i) {
        roundKeys_[i] = roundKeys_[i - 1] + kQ32;
    }

    std::uint32_t a = 0;
    std::uint32_t b = 0;
    int i = 0;
    int j = 0;
    const int steps = 3 * std::max(keyWords, kRoundKeyCount);
    for (int s = 0; s < steps; ++s) {
        a = roundKeys_[i] = RotateLeft(roundKeys_[i] + a + b, 3);
        b = words[j] = RotateLeft(words[j] + a + b, a + b);
        i = (i + 1) % kRoundKeyCount;
        j = (j + 1) % keyWords;
    }
    return true;
}

void CRc6Cipher::EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const {
    std::uint32_t a = LoadLittleEndian(in);
    std::uint32_t b = LoadLittleEndian(in + 4);
    std::uint32_t c = LoadLittleEndian(in + 8);
    std::uint32_t d = LoadLittleEndian(in + 12);

    b += roundKeys_[0];
    d += roundKeys_[1];
    for (int round = 1; round <= kRounds; ++round) {
        const std::uint32_t t = Mix(b);
        const std::uint32_t u = Mix(d);
        a = RotateLeft(a ^ t, u) + roundKeys_[2 * round];
        c = RotateLeft(c ^ u, t) + roundKeys_[2 * round + 1];
        const std::uint32_t oldA = a;
        a = b;
        b = c;
        c = d;
        d = oldA;
    }
    a += roundKeys_[2 * kRounds + 2];
    c += roundKeys_[2 * kRounds + 3];

    StoreLittleEndian(a, out);
    StoreLittleEndian(b, out + 4);
    StoreLittleEndian(c, out + 8);
    StoreLittleEndian(d, out + 12);
}

void CRc6Cipher::DecryptBlock(const std::uint8_t* in, std::uint8_t* out) const {
    std::uint32_t a = LoadLittleEndian(in);
    std::uint32_t b = LoadLittleEndian(in + 4);
    std::uint32_t c = LoadLittleEndian(in + 8);
    std::uint32_t d = LoadLittleEndian(in + 12);

    c -= roundKeys_[2 * kRounds + 3];
    a -= roundKeys_[2 * kRounds + 2];
    for (int round = kRounds; round >= 1; --round) {
        const std::uint32_t oldD = d;
        d = c;
        c = b;
        b = a;
        a = oldD;
        const std::uint32_t u = Mix(d);
        const std::uint32_t t = Mix(b);
        c = RotateRight(c - roundKeys_[2 * round + 1], t) ^ u;
        a = RotateRight(a - roundKeys_[2 * round], u) ^ t;
    }
    d -= roundKeys_[1];
    b -= roundKeys_[0];

    StoreLittleEndian(a, out);
    StoreLittleEndian(b, out + 4);
    StoreLittleEndian(c, out + 8);
    StoreLittleEndian(d, out + 12);
}

bool CRc6Cipher::Decrypt(const std::uint8_t* in, std::int32_t inLength, std::uint8_t* out,
                         std::int32_t& outLength) const {
    const std::int64_t required =
        inLength <= 0
            ? inLength
            : (static_cast<std::int64_t>(inLength) + kBlockSize - 1) / kBlockSize * kBlockSize;
    if (outLength < required) {
        return false;
    }
    outLength = 0;
    if (inLength <= 0) {
        return true;
    }
    while (outLength < inLength) {
        const std::int32_t left = inLength - outLength;
        if (left >= kBlockSize) {
            DecryptBlock(in + outLength, out + outLength);
        } else {
            std::uint8_t last[kBlockSize] = {};
            std::memcpy(last, in + outLength, static_cast<std::size_t>(left));
            DecryptBlock(last, out + outLength);
        }
        outLength += kBlockSize;
    }
    return true;
}

namespace voz {

std::string DecryptStoredPassword(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length == 0 || length > kStoredPasswordMaxLength) {
        return {};
    }
    CRc6Cipher cipher;
    cipher.SetKey(reinterpret_cast<const std::uint8_t*>(kStoredPasswordKey),
                  kStoredPasswordKeyLength);
    // One byte more than the longest plaintext, so that the text always ends.
    std::array<std::uint8_t, kStoredPasswordMaxLength + 1> plain{};
    std::int32_t plainLength = kStoredPasswordMaxLength;
    cipher.Decrypt(data, static_cast<std::int32_t>(length), plain.data(), plainLength);
    return std::string(reinterpret_cast<const char*>(plain.data()));
}

std::optional<std::vector<std::uint8_t>> EncryptStoredPassword(std::string_view password) {
    if (password.size() > kStoredPasswordMaxLength ||
        password.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t withTerminator = std::min(password.size() + 1, kStoredPasswordMaxLength);
    const std::size_t length = (withTerminator + CRc6Cipher::kBlockSize - 1) /
                               CRc6Cipher::kBlockSize * CRc6Cipher::kBlockSize;
    std::vector<std::uint8_t> value(length, 0);
    if (!password.empty()) {
        std::memcpy(value.data(), password.data(), password.size());
    }

    CRc6Cipher cipher;
    cipher.SetKey(reinterpret_cast<const std::uint8_t*>(kStoredPasswordKey),
                  kStoredPasswordKeyLength);
    for (std::size_t offset = 0; offset < length; offset += CRc6Cipher::kBlockSize) {
        cipher.EncryptBlock(value.data() + offset, value.data() + offset);
    }
    return value;
}

}  // namespace voz
