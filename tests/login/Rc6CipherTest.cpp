/*
 * Tests CRc6Cipher, a 16-byte block cipher built by KeyedCipher, and the stored-password helpers
 * built on it. EncryptBlock and DecryptBlock each handle one block. Decrypt runs DecryptBlock over
 * a buffer with no chaining, zero-fills a partial last block and checks the caller's capacity.
 * EncryptStoredPassword zero-pads a password to whole blocks of at most 1024 bytes.
 * DecryptStoredPassword decrypts under kStoredPasswordKey and keeps the text before the first zero
 * byte.
 */
#include "login/Rc6Cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "login/Rc6TestSupport.h"

namespace voz {
namespace {

using voztest::Bytes;
using voztest::FromHex;
using voztest::KeyedCipher;
using voztest::kRc6PaperVectors;

// Writes two lower-case hex digits per byte, matching the spelling of the vector strings.
std::string ToHex(const Bytes& bytes) {
    std::string out;
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

CRc6Cipher StoredPasswordCipher() {
    return KeyedCipher(Bytes(kStoredPasswordKey, kStoredPasswordKey + kStoredPasswordKeyLength));
}

// Encrypts each whole 16-byte block in place, on its own. A trailing partial block would stay
// plain, so callers pass whole blocks.
Bytes EncryptBlocks(const CRc6Cipher& cipher, Bytes plain) {
    for (std::size_t offset = 0; offset + 16 <= plain.size(); offset += 16) {
        cipher.EncryptBlock(plain.data() + offset, plain.data() + offset);
    }
    return plain;
}

// Source: RC6 paper test vectors (128-, 192- and 256-bit keys).
TEST(Rc6Cipher, ReproducesPublishedTestVectors) {
    for (const auto& c : kRc6PaperVectors) {
        SCOPED_TRACE(c.key);
        // Each vector is checked both ways: encrypting the plaintext and decrypting the
        // ciphertext.
        const CRc6Cipher cipher = KeyedCipher(FromHex(c.key));
        const Bytes plain = FromHex(c.plain);
        Bytes out(16);
        cipher.EncryptBlock(plain.data(), out.data());
        EXPECT_EQ(ToHex(out), c.cipher);
        const Bytes encrypted = FromHex(c.cipher);
        cipher.DecryptBlock(encrypted.data(), out.data());
        EXPECT_EQ(ToHex(out), c.plain);
    }
}

TEST(Rc6Cipher, RoundTripsRandomBlocksUnderEveryKeyLength) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    // Covers every whole-word key length from 4 up to kMaxKeyLength, in steps of four bytes.
    for (int keyLength = 4; keyLength <= CRc6Cipher::kMaxKeyLength; keyLength += 4) {
        SCOPED_TRACE(keyLength);
        Bytes key(static_cast<std::size_t>(keyLength));
        for (auto& b : key)
            b = static_cast<std::uint8_t>(byte(random));
        const CRc6Cipher cipher = KeyedCipher(key);
        for (int round = 0; round < 20; ++round) {
            Bytes plain(16);
            for (auto& b : plain)
                b = static_cast<std::uint8_t>(byte(random));
            Bytes encrypted(16);
            Bytes decrypted(16);
            cipher.EncryptBlock(plain.data(), encrypted.data());
            EXPECT_NE(encrypted, plain);
            cipher.DecryptBlock(encrypted.data(), decrypted.data());
            EXPECT_EQ(decrypted, plain);
        }
    }
}

TEST(Rc6Cipher, SetKeyRefusesLengthsOutsideWholeWordsOfFourToThirtyTwoBytes) {
    const Bytes key = FromHex("0123456789abcdef0112233445566778");
    CRc6Cipher cipher = KeyedCipher(key);
    const Bytes plain(16, 0);
    Bytes before(16);
    cipher.EncryptBlock(plain.data(), before.data());

    // Forty bytes, so every positive length tried stays inside readable memory.
    const Bytes longKey(40, 1);
    for (std::int32_t length : {0, 3, 5, 23, 36, -4}) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(cipher.SetKey(longKey.data(), length));
    }
    EXPECT_FALSE(cipher.SetKey(nullptr, 16));
    Bytes after(16);
    cipher.EncryptBlock(plain.data(), after.data());
    EXPECT_EQ(after, before) << "a refused key leaves the round keys alone";
}

TEST(Rc6Cipher, DecryptWorksBlockByBlockWithoutChaining) {
    const CRc6Cipher cipher = StoredPasswordCipher();
    Bytes block(16, 0);
    cipher.EncryptBlock(FromHex("000102030405060708090a0b0c0d0e0f").data(), block.data());
    Bytes twice = block;
    // Two copies of the same ciphertext block: under chaining, the second would decrypt to
    // something else.
    twice.insert(twice.end(), block.begin(), block.end());

    Bytes out(32, 0xEE);
    std::int32_t outLength = 32;
    ASSERT_TRUE(cipher.Decrypt(twice.data(), 32, out.data(), outLength));
    EXPECT_EQ(outLength, 32);
    EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + 16)), "000102030405060708090a0b0c0d0e0f");
    // Equal halves show that each block decrypts alone.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(out.begin() + 16, out.end()));
}

TEST(Rc6Cipher, DecryptChecksTheCapacityAndRoundsTheLengthUp) {
    const CRc6Cipher cipher = StoredPasswordCipher();
    const Bytes in(32, 0x11);
    // outLength goes in as the capacity and comes back as the decrypted length rounded up to whole
    // blocks (20 → 32, 1 → 16). When the rounded length exceeds the capacity, Decrypt fails,
    // writes nothing and leaves outLength at the capacity. A zero or negative length succeeds with
    // length 0.
    struct Case {
        const char* name;
        std::int32_t inLength;
        std::int32_t capacity;
        bool ok;
        std::int32_t outLength;
    } cases[] = {
        {"capacity 16, input 32", 32, 16, false, 16},
        {"capacity equals input", 32, 32, true, 32},
        {"empty input", 0, 32, true, 0},
        {"negative input", -5, 32, true, 0},
        {"partial block rounds up", 20, 32, true, 32},
        {"capacity too small for the rounded-up length", 20, 20, false, 20},
        {"one byte", 1, 16, true, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly capacity bytes, so that a write past them is caught by the sanitizer.
        Bytes out(static_cast<std::size_t>(c.capacity), 0xEE);
        std::int32_t outLength = c.capacity;
        EXPECT_EQ(cipher.Decrypt(in.data(), c.inLength, out.data(), outLength), c.ok);
        EXPECT_EQ(outLength, c.outLength);
        if (!c.ok) {
            EXPECT_EQ(out, Bytes(out.size(), 0xEE)) << "nothing written";
        }
    }
}

TEST(Rc6Cipher, PartialFinalBlockIsCompletedWithZeroBytes) {
    const CRc6Cipher cipher = StoredPasswordCipher();
    for (std::size_t length : {std::size_t{1}, std::size_t{15}, std::size_t{20}, std::size_t{31}}) {
        SCOPED_TRACE(length);
        Bytes in(length);  // exactly length bytes: a read past them is caught by the sanitizer
        for (std::size_t i = 0; i < length; ++i)
            in[i] = static_cast<std::uint8_t>(i * 7 + 1);
        Bytes padded = in;
        // Rounds up to a multiple of 16 with zero bytes (20 → 32), which is what Decrypt must see.
        padded.resize((length + 15) / 16 * 16, 0);

        Bytes out(32);
        std::int32_t outLength = 32;
        ASSERT_TRUE(
            cipher.Decrypt(in.data(), static_cast<std::int32_t>(length), out.data(), outLength));
        Bytes expected(padded.size());
        for (std::size_t offset = 0; offset < padded.size(); offset += 16) {
            // The expected output comes from decrypting the zero-filled copy one block at a time.
            cipher.DecryptBlock(padded.data() + offset, expected.data() + offset);
        }
        ASSERT_EQ(outLength, static_cast<std::int32_t>(padded.size()));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + outLength), expected);
    }
}

TEST(StoredPassword, DecryptsToTheTextBeforeTheFirstZeroByte) {
    const CRc6Cipher cipher = StoredPasswordCipher();
    Bytes fullBlocks(1024);
    for (std::size_t i = 0; i < fullBlocks.size(); ++i) {
        fullBlocks[i] = static_cast<std::uint8_t>('A' + i % 26);
    }
    Bytes zeroAtFive = {'a', 'b', 'c', 'd', 'e', 0,   'g', 'h',
                        'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'};
    zeroAtFive.insert(zeroAtFive.end(), 16, 'q');
    // A zero byte ends the password even in mid-block. 1024 bytes without one are returned whole,
    // while 1040 bytes give an empty string, as missing data does.
    struct Case {
        const char* name;
        Bytes stored;
        std::string password;
    } cases[] = {
        {"three characters",
         EncryptBlocks(cipher, {'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "abc"},
        {"zero at position 5", EncryptBlocks(cipher, zeroAtFive), "abcde"},
        {"1024 bytes without a zero", EncryptBlocks(cipher, fullBlocks),
         std::string(fullBlocks.begin(), fullBlocks.end())},
        {"1040 bytes", Bytes(1040, 0x41), ""},
        {"no data", Bytes{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecryptStoredPassword(c.stored.data(), c.stored.size()), c.password);
    }
    // A null pointer yields an empty string even with a nonzero length.
    EXPECT_EQ(DecryptStoredPassword(nullptr, 16), "");
}

TEST(StoredPassword, TruncatedValueIsNeverReadPastItsEnd) {
    const std::string password = "a password of thirty characters";
    const auto stored = EncryptStoredPassword(password);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 32u);
    // Cut inside the second block; the first block still decrypts to the first 16 characters,
    // the completed second one to whatever it gives.
    const Bytes truncated(stored->begin(), stored->begin() + 20);
    const std::string recovered = DecryptStoredPassword(truncated.data(), truncated.size());
    EXPECT_EQ(recovered.substr(0, 16), password.substr(0, 16));
    // Twenty bytes round up to two blocks, so at most 32 characters can come back.
    EXPECT_LE(recovered.size(), 32u);
}

TEST(StoredPassword, EncryptPadsToWholeBlocksAndRoundTrips) {
    std::string highBytes;
    for (int b = 0x80; b <= 0xFF; ++b)
        highBytes.push_back(static_cast<char>(b));
    // Padding adds zero bytes up to the next block boundary, or a whole block when the length is
    // already a multiple of 16 (16 → 32). The one exception is 1024 bytes, which get no zero, and
    // decryption then returns all 1024.
    struct Case {
        std::string password;
        std::size_t storedLength;
    } cases[] = {
        {"", 16},         {std::string(15, 'x'), 16},     {std::string(16, 'x'), 32},
        {highBytes, 144}, {std::string(1023, 'x'), 1024}, {std::string(1024, 'x'), 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password.size());
        const auto stored = EncryptStoredPassword(c.password);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->size(), c.storedLength);
        EXPECT_EQ(DecryptStoredPassword(stored->data(), stored->size()), c.password);
    }
    // More than 1024 bytes cannot be stored.
    EXPECT_EQ(EncryptStoredPassword(std::string(1025, 'x')), std::nullopt);
    // An embedded zero byte is refused, since decryption would stop at it.
    EXPECT_EQ(EncryptStoredPassword(std::string("a\0b", 3)), std::nullopt);
}

}  // namespace
}  // namespace voz
