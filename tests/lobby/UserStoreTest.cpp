/*
 * Checks that a JSON user store is read into LobbyUser records, and that the password helper
 * writes text the decryptor can read back. ParseUserStore takes JSON text and LoadUserStore a file
 * path. Both fill a vector and an error string, and when they refuse a store the tests require the
 * error to name the cause and the vector to keep what it held before. MakePasswordRc6Hex turns a
 * UTF-8 password into upper-case hex, which FromHex turns back into bytes for
 * voz::DecryptStoredPassword, so each round trip ends in the password's GBK form. When it refuses
 * a password, the output string must also stay as it was.
 */
#include "lobby/UserStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lobby/StoredPassword.h"
#include "login/Rc6Cipher.h"
#include "platform/Text.h"

namespace vozlobby {
namespace {

using ::testing::HasSubstr;

// Turns each pair of hex digits into one byte, so "0A1B" gives {0x0A, 0x1B}. The loop runs only
// while a full pair remains, so an odd last digit is dropped.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

TEST(UserStore, ReadsTheDemoStore) {
    std::vector<LobbyUser> users;
    std::string error;
    // The path is built from VOZ_SOURCE_DIR rather than from the working directory.
    ASSERT_TRUE(LoadUserStore(std::string(VOZ_SOURCE_DIR) + "/demo/users.json", &users, &error))
        << error;
    ASSERT_GE(users.size(), 2u);
    const LobbyUser& demo = users[0];
    EXPECT_EQ(demo.userId, 10001);
    EXPECT_EQ(demo.password, "demo-password");
    // Ten characters fit a date such as "1990-05-07" and nineteen a time such as "2008-01-02
    // 03:04:05", the forms used in the next test.
    EXPECT_EQ(demo.birthday.size(), 10u);
    EXPECT_EQ(demo.enrollTime.size(), 19u);
    EXPECT_TRUE(demo.cookies.empty());
}

TEST(UserStore, ReadsEveryFieldAndConvertsTextToGbk) {
    std::vector<LobbyUser> users;
    std::string error;
    ASSERT_TRUE(ParseUserStore(R"({"users": [
        {"userid": 5, "password": "密码", "gender": 1, "uniqueid": "名", "vemtaid": "V",
         "birthday": "1990-05-07", "enrolltime": "2008-01-02 03:04:05", "avatar": "1|2",
         "isfilled": true, "bnewfcmuser": true, "cookies": ["k=值"]},
        {"userid": 9223372036854775807, "password": "p"}]})",
                               &users, &error))
        << error;
    ASSERT_EQ(users.size(), 2u);
    // The password's GBK bytes are spelled out here, while uniqueId and the cookie are compared
    // with voz::Utf8ToAnsi of the same JSON text.
    EXPECT_EQ(users[0].password, "\xC3\xDC\xC2\xEB");
    EXPECT_EQ(users[0].gender, 1);
    EXPECT_EQ(users[0].uniqueId, voz::Utf8ToAnsi("名"));
    EXPECT_EQ(users[0].avatar, "1|2");
    EXPECT_TRUE(users[0].isFilled);
    EXPECT_TRUE(users[0].newFcmUser);
    ASSERT_EQ(users[0].cookies.size(), 1u);
    EXPECT_EQ(users[0].cookies[0], voz::Utf8ToAnsi("k=值"));
    // The largest int64 is accepted; one more, 9223372036854775808, is refused below as too large.
    EXPECT_EQ(users[1].userId, INT64_MAX);
    // Fields left out of an entry come back as zero and false.
    EXPECT_EQ(users[1].gender, 0);
    EXPECT_FALSE(users[1].isFilled);
}

TEST(UserStore, RefusesStoresItCouldNotServe) {
    // 173 bytes is one past the 172-byte limit that the expected error names.
    const std::string longPassword(173, 'p');
    const struct Case {
        const char* name;
        std::string json;
        const char* reason;
    } cases[] = {
        {"not JSON", "{", "not valid JSON"},
        {"no users list", R"({"people": []})", "\"users\" list"},
        {"entry not an object", R"({"users": [5]})", "not an object"},
        {"unknown field", R"({"users": [{"userid": 1, "password": "p", "pasword": "q"}]})",
         "unknown field \"pasword\""},
        {"no password", R"({"users": [{"userid": 1}]})", "required"},
        {"userid as text", R"({"users": [{"userid": "1", "password": "p"}]})", "integer"},
        {"userid 0", R"({"users": [{"userid": 0, "password": "p"}]})", "at least 1"},
        {"userid too large", R"({"users": [{"userid": 9223372036854775808, "password": "p"}]})",
         "too large"},
        {"duplicate userid",
         R"({"users": [{"userid": 1, "password": "p"}, {"userid": 1, "password": "q"}]})", "twice"},
        {"empty password", R"({"users": [{"userid": 1, "password": ""}]})", "empty"},
        {"password beyond 172 bytes",
         R"({"users": [{"userid": 1, "password": ")" + longPassword + "\"}]}", "172"},
        {"password outside GBK", R"({"users": [{"userid": 1, "password": "p😀"}]})", "GBK"},
        {"password with a zero", R"({"users": [{"userid": 1, "password": "a\u0000b"}]})", "zero"},
        {"ampersand in a field", R"({"users": [{"userid": 1, "password": "p", "vemtaid": "a&b"}]})",
         "vemtaid"},
        {"flag as text", R"({"users": [{"userid": 1, "password": "p", "isfilled": "yes"}]})",
         "isfilled"},
        {"blank cookie", R"({"users": [{"userid": 1, "password": "p", "cookies": [" "]}]})",
         "blank"},
        {"cookie holding the separator",
         R"({"users": [{"userid": 1, "password": "p", "cookies": ["a Set-Cookie: b"]}]})",
         "Set-Cookie:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The vector starts with one element so that a refused store can be seen to leave it as it
        // was.
        std::vector<LobbyUser> users(1);
        std::string error;
        EXPECT_FALSE(ParseUserStore(c.json, &users, &error));
        EXPECT_THAT(error, HasSubstr(c.reason));
        EXPECT_EQ(users.size(), 1u) << "left unchanged";
    }
}

TEST(UserStore, NamesTheFileItCannotRead) {
    std::vector<LobbyUser> users;
    std::string error;
    EXPECT_FALSE(LoadUserStore("/nonexistent/users.json", &users, &error));
    EXPECT_THAT(error, HasSubstr("/nonexistent/users.json"));
}

TEST(StoredPassword, DecryptsBackToTheGbkPassword) {
    const struct Case {
        const char* name;
        std::string utf8;
        std::string gbk;
    } cases[] = {
        {"ASCII", "demo-password", "demo-password"},
        {"Chinese", "密码", "\xC3\xDC\xC2\xEB"},
        {"exactly one block", std::string(16, 'x'), std::string(16, 'x')},
        {"1024 bytes", std::string(1024, 'y'), std::string(1024, 'y')},
        {"512 Chinese characters",
         [] {
             // 512 characters of two GBK bytes each give 1024 bytes, the same length as the ASCII
             // case; the 513 characters in the next test give 1026 and are refused.
             std::string s;
             for (int i = 0; i < 512; ++i)
                 s += "码";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 512; ++i)
                 s += "\xC2\xEB";
             return s;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string hex;
        std::string error;
        ASSERT_TRUE(MakePasswordRc6Hex(c.utf8, &hex, &error)) << error;
        // The hex is upper case only.
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        const auto bytes = FromHex(hex);
        // The ciphertext comes in whole 16-byte blocks.
        EXPECT_EQ(bytes.size() % 16, 0u);
        EXPECT_EQ(voz::DecryptStoredPassword(bytes.data(), bytes.size()), c.gbk);
    }
}

TEST(StoredPassword, RefusesWhatCannotBeStored) {
    std::string manyChinese;
    for (int i = 0; i < 513; ++i) {
        manyChinese += "码";
    }
    const struct Case {
        const char* name;
        std::string utf8;
        const char* reason;
    } cases[] = {
        {"empty", "", "empty"},
        {"1025 bytes", std::string(1025, 'y'), "1024"},
        {"1026 GBK bytes from 513 characters", manyChinese, "1024"},
        {"outside GBK", "p😀", "GBK"},
        {"not UTF-8", "p\xFF", "GBK"},
        {"zero character", std::string("a\0b", 3), "zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset so that the check at the end can show a refused password writes nothing into hex.
        std::string hex = "untouched";
        std::string error;
        EXPECT_FALSE(MakePasswordRc6Hex(c.utf8, &hex, &error));
        EXPECT_THAT(error, HasSubstr(c.reason));
        EXPECT_EQ(hex, "untouched");
    }
}

}  // namespace
}  // namespace vozlobby
