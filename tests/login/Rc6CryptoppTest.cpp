// CRc6Cipher checked against an independent implementation of the same cipher: Crypto++'s RC6
// (RC6-32/20/b, 16-byte blocks of four little-endian words), on random keys of every length the
// stored password and the published vectors use, and random data, in both directions.

#include <cryptopp/modes.h>
#include <cryptopp/rc6.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "login/Rc6Cipher.h"
#include "login/Rc6TestSupport.h"

namespace {

using voztest::Bytes;
using voztest::FromHex;
using voztest::KeyedCipher;
using voztest::kRc6PaperVectors;

Bytes RandomBytes(std::mt19937& random, std::size_t length) {
    Bytes out(length);
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(random());
    }
    return out;
}

// Crypto++ in ECB mode over whole blocks.
Bytes ReferenceEncrypt(const Bytes& key, const Bytes& plain) {
    CryptoPP::ECB_Mode<CryptoPP::RC6>::Encryption cipher(key.data(), key.size());
    Bytes out(plain.size());
    cipher.ProcessData(out.data(), plain.data(), plain.size());
    return out;
}

Bytes ReferenceDecrypt(const Bytes& key, const Bytes& encrypted) {
    CryptoPP::ECB_Mode<CryptoPP::RC6>::Decryption cipher(key.data(), key.size());
    Bytes out(encrypted.size());
    cipher.ProcessData(out.data(), encrypted.data(), encrypted.size());
    return out;
}

// Before it serves as a reference: Crypto++ reproduces the RC6 paper's test vectors, so it is
// the same variant with the same byte order as ours.
TEST(Rc6AgainstCryptopp, ReferenceReproducesPublishedTestVectors) {
    for (const auto& c : kRc6PaperVectors) {
        SCOPED_TRACE(c.key);
        const Bytes key = FromHex(c.key);
        EXPECT_EQ(ReferenceEncrypt(key, FromHex(c.plain)), FromHex(c.cipher));
        EXPECT_EQ(ReferenceDecrypt(key, FromHex(c.cipher)), FromHex(c.plain));
    }
}

// Random keys of 128, 192 and 256 bits and random single blocks: our block operations give
// Crypto++'s results in both directions, and each undoes the other's.
TEST(Rc6AgainstCryptopp, BlocksMatchOnRandomKeysAndData) {
    std::mt19937 random(0x52433621u);
    for (std::size_t keyLength : {16u, 24u, 32u}) {
        for (int round = 0; round < 100; ++round) {
            const Bytes key = RandomBytes(random, keyLength);
            const Bytes block = RandomBytes(random, 16);
            SCOPED_TRACE("key length " + std::to_string(keyLength) + ", case " +
                         std::to_string(round));
            const CRc6Cipher ours = KeyedCipher(key);

            Bytes encrypted(16);
            ours.EncryptBlock(block.data(), encrypted.data());
            EXPECT_EQ(encrypted, ReferenceEncrypt(key, block));

            Bytes decrypted(16);
            ours.DecryptBlock(block.data(), decrypted.data());
            EXPECT_EQ(decrypted, ReferenceDecrypt(key, block));

            // Across implementations: what Crypto++ encrypts, we decrypt, and the reverse.
            const Bytes theirs = ReferenceEncrypt(key, block);
            ours.DecryptBlock(theirs.data(), decrypted.data());
            EXPECT_EQ(decrypted, block);
            EXPECT_EQ(ReferenceDecrypt(key, encrypted), block);
        }
    }
}

// Decrypt over buffers of random lengths (whole blocks and a partial last block, which is
// completed with zero bytes) with random 192-bit keys: the same bytes as Crypto++'s ECB
// decryption of the zero-padded buffer.
TEST(Rc6AgainstCryptopp, BufferDecryptionMatchesEcbOfZeroPaddedInput) {
    std::mt19937 random(0x0ECB0192u);
    for (int round = 0; round < 200; ++round) {
        const Bytes key = RandomBytes(random, 24);
        const std::size_t length = 1 + random() % 300;
        const Bytes data = RandomBytes(random, length);
        SCOPED_TRACE("case " + std::to_string(round) + ", length " + std::to_string(length));

        Bytes padded = data;
        padded.resize((length + 15) / 16 * 16, 0);
        Bytes out(padded.size() + 16, 0xAA);
        std::int32_t outLength = static_cast<std::int32_t>(out.size());
        ASSERT_TRUE(KeyedCipher(key).Decrypt(data.data(), static_cast<std::int32_t>(length),
                                             out.data(), outLength));
        ASSERT_EQ(outLength, static_cast<std::int32_t>(padded.size()));
        out.resize(padded.size());
        EXPECT_EQ(out, ReferenceDecrypt(key, padded));
    }
}

// The stored password: values that Crypto++ makes with the stored-password key decrypt to the
// password, and the values we make decrypt under Crypto++ to the password and its zero fill.
TEST(Rc6AgainstCryptopp, StoredPasswordsCrossBetweenImplementations) {
    const Bytes key(voz::kStoredPasswordKey,
                    voz::kStoredPasswordKey + voz::kStoredPasswordKeyLength);
    std::mt19937 random(0x50A55u);
    for (std::size_t length : {1u, 7u, 15u, 16u, 17u, 31u, 32u, 100u, 1023u}) {
        std::string password(length, ' ');
        for (char& c : password) {
            c = static_cast<char>('!' + random() % 94);
        }
        SCOPED_TRACE("length " + std::to_string(length));
        Bytes plain(password.begin(), password.end());
        plain.resize((length + 1 + 15) / 16 * 16, 0);

        const Bytes theirs = ReferenceEncrypt(key, plain);
        EXPECT_EQ(voz::DecryptStoredPassword(theirs.data(), theirs.size()), password);

        const auto ours = voz::EncryptStoredPassword(password);
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(*ours, theirs);
        EXPECT_EQ(ReferenceDecrypt(key, *ours), plain);
    }
}

}  // namespace
