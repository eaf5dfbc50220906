// The RC6 decryption of stored passwords on ciphertexts of any length, with the key and the
// output capacity also taken from the input. Input and output live in heap buffers of exactly
// the sizes the caller claims, so the address sanitizer sees a read or write past them.
//
// Properties checked besides memory safety:
// - SetKey accepts exactly the whole-word lengths from 4 to 32 bytes and a refusal changes
//   nothing;
// - Decrypt succeeds exactly when the capacity holds the length rounded up to whole blocks, then
//   writes that many bytes, which encrypt back to the input completed with zero bytes; a refusal
//   writes nothing and leaves the length alone;
// - EncryptBlock and DecryptBlock undo each other, also in place;
// - a stored password decrypts to text of at most 1024 bytes without zero bytes, and
//   EncryptStoredPassword / DecryptStoredPassword round-trip.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "login/Rc6Cipher.h"

namespace {

constexpr std::uint8_t kFill = 0xE7;
constexpr std::int32_t kBlock = CRc6Cipher::kBlockSize;

bool Untouched(const std::uint8_t* buffer, std::size_t size) {
    return AllEqual(buffer, size, kFill);
}

void CheckKey(CRc6Cipher& cipher, const std::vector<std::uint8_t>& key) {
    const auto length = static_cast<std::int32_t>(key.size());
    const bool valid = length >= 4 && length <= 32 && length % 4 == 0;
    const auto exact = ExactCopy<std::uint8_t>(key.data(), key.size());

    const std::uint8_t probe[kBlock] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::uint8_t before[kBlock];
    cipher.EncryptBlock(probe, before);
    const bool keyed = cipher.SetKey(exact.get(), length);
    FUZZ_CHECK(keyed == valid);
    if (!keyed) {
        std::uint8_t after[kBlock];
        cipher.EncryptBlock(probe, after);
        FUZZ_CHECK(std::memcmp(before, after, kBlock) == 0);
    }
    FUZZ_CHECK(!cipher.SetKey(nullptr, 16));
}

void CheckBlocks(const CRc6Cipher& cipher, const std::vector<std::uint8_t>& data) {
    for (std::size_t offset = 0; offset + kBlock <= data.size() && offset < 16 * kBlock;
         offset += kBlock) {
        std::uint8_t block[kBlock];
        std::memcpy(block, data.data() + offset, kBlock);
        std::uint8_t encrypted[kBlock];
        std::uint8_t decrypted[kBlock];
        cipher.EncryptBlock(block, encrypted);
        cipher.DecryptBlock(encrypted, decrypted);
        FUZZ_CHECK(std::memcmp(block, decrypted, kBlock) == 0);
        // In place, and the other way round.
        cipher.DecryptBlock(block, block);
        cipher.EncryptBlock(block, block);
        FUZZ_CHECK(std::memcmp(block, data.data() + offset, kBlock) == 0);
    }
}

void CheckDecrypt(const CRc6Cipher& cipher, const std::vector<std::uint8_t>& data,
                  std::int32_t capacity) {
    const auto in = ExactCopy<std::uint8_t>(data.data(), data.size());
    const auto inLength = static_cast<std::int32_t>(data.size());
    const std::int32_t rounded = (inLength + kBlock - 1) / kBlock * kBlock;
    const std::size_t outBytes = capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
    const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[outBytes]);
    std::memset(out.get(), kFill, outBytes);

    std::int32_t outLength = capacity;
    const bool decrypted = cipher.Decrypt(in.get(), inLength, out.get(), outLength);
    FUZZ_CHECK(decrypted == (capacity >= rounded));
    if (!decrypted) {
        FUZZ_CHECK(outLength == capacity);
        FUZZ_CHECK(Untouched(out.get(), outBytes));
        return;
    }
    FUZZ_CHECK(outLength == rounded);
    FUZZ_CHECK(Untouched(out.get() + rounded, outBytes - static_cast<std::size_t>(rounded)));
    for (std::int32_t offset = 0; offset < rounded; offset += kBlock) {
        std::uint8_t expected[kBlock] = {};
        std::memcpy(expected, data.data() + offset,
                    static_cast<std::size_t>(std::min(kBlock, inLength - offset)));
        std::uint8_t encrypted[kBlock];
        cipher.EncryptBlock(out.get() + offset, encrypted);
        FUZZ_CHECK(std::memcmp(encrypted, expected, kBlock) == 0);
    }

    // A negative length is nothing to decrypt.
    std::int32_t none = capacity;
    FUZZ_CHECK(cipher.Decrypt(in.get(), -inLength - 1, out.get(), none) ==
               (capacity >= -inLength - 1));
}

void CheckStoredPassword(const std::vector<std::uint8_t>& data) {
    const auto in = ExactCopy<std::uint8_t>(data.data(), data.size());
    const std::string password = voz::DecryptStoredPassword(in.get(), data.size());
    if (data.empty() || data.size() > voz::kStoredPasswordMaxLength) {
        FUZZ_CHECK(password.empty());
    }
    FUZZ_CHECK(password.size() <= voz::kStoredPasswordMaxLength);
    FUZZ_CHECK(password.find('\0') == std::string::npos);
    FUZZ_CHECK(voz::DecryptStoredPassword(nullptr, data.size()).empty());

    // The input read as a password goes through the store and back.
    std::string text(data.begin(), data.end());
    text.resize(std::min(text.find('\0'), std::min(text.size(), voz::kStoredPasswordMaxLength)));
    const std::optional<std::vector<std::uint8_t>> stored = voz::EncryptStoredPassword(text);
    FUZZ_CHECK(stored.has_value());
    // The password and at least one zero byte (none for 1024 bytes), in whole blocks.
    const std::size_t withTerminator = std::min(text.size() + 1, voz::kStoredPasswordMaxLength);
    FUZZ_CHECK(stored->size() == (withTerminator + kBlock - 1) / kBlock * kBlock);
    const auto exact = ExactCopy<std::uint8_t>(stored->data(), stored->size());
    FUZZ_CHECK(voz::DecryptStoredPassword(exact.get(), stored->size()) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::uint8_t flags = provider.ConsumeIntegral<std::uint8_t>();
    // Usually a key the cipher takes; sometimes any length, which it must refuse or take.
    const std::size_t keyLength =
        (flags & 1) != 0 ? (flags >> 1) % 37 : 4 * (1 + ((flags >> 1) & 7));
    const auto capacity =
        provider.ConsumeIntegralInRange<std::int32_t>(-1, static_cast<std::int32_t>(size) + 32);
    const std::vector<std::uint8_t> key = provider.ConsumeBytes<std::uint8_t>(keyLength);
    const std::vector<std::uint8_t> text = provider.ConsumeRemainingBytes<std::uint8_t>();

    CRc6Cipher cipher;
    CheckKey(cipher, key);
    CheckBlocks(cipher, text);
    CheckDecrypt(cipher, text, capacity);
    CheckStoredPassword(text);
    return 0;
}
