/*
 * Tests ParseUserInfo, which reads a server reply of '&'-separated key=value pairs into a
 * STRU_USER_INFO record and an error text and returns 1 or 0, along with DateTimeFields, which
 * parses date texts and converts them to STRU_SYSTEM_TIME, and ParseUserInfoFile, which reads the
 * reply from a file. Per the expectations, keys and values match without regard to case, numbers
 * are read like atoi, and text fields are cut to their buffers. A date that does not fit its
 * pattern becomes 2003-01-01 00:00:00. Failure replies map reason codes to fixed error texts and
 * leave the record untouched.
 */
#include "login/UserInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "login/Passcode.h"
#include "platform/FileSystem.h"
#include "platform/TempDir.h"

namespace voz {
namespace {

// Expected calendar fields in the order ExpectTime compares them.
struct Ymdhms {
    int year, month, day, hour, minute, second;
};

// Besides the six fields, requires dayOfWeek and milliseconds to be zero, because ToSystemTime
// clears both (see ToSystemTimeTruncatesToSixteenBits).
void ExpectTime(const STRU_SYSTEM_TIME& t, Ymdhms expected) {
    EXPECT_EQ(t.year, expected.year);
    EXPECT_EQ(t.month, expected.month);
    EXPECT_EQ(t.day, expected.day);
    EXPECT_EQ(t.hour, expected.hour);
    EXPECT_EQ(t.minute, expected.minute);
    EXPECT_EQ(t.second, expected.second);
    EXPECT_EQ(t.dayOfWeek, 0);
    EXPECT_EQ(t.milliseconds, 0);
}

// Byte-wise comparison, so a change to any field, even one a test does not name, makes records
// differ.
bool SameRecord(const STRU_USER_INFO& a, const STRU_USER_INFO& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The reply has no avatar key, so the record must carry the default 26-entry avatar table. The
// passcode travels through EncodeMaskedHex and must come back decoded as "pc-1".
TEST(UserInfo, SuccessfulReplyFillsTheRecord) {
    const std::string reply =
        "result=succ&gender=1&uniqueid=U77&vemtaid=V88&birthday=1990-05-07"
        "&enrolltime=2008-01-02 03:04:05&isfilled=TRUE&bnewfcmuser=false&enpasscode=" +
        EncodeMaskedHex("pc-1");
    STRU_USER_INFO record{};
    // Preset so the test can show that a successful parse does not clear or overwrite it.
    std::string error = "earlier failure";
    ASSERT_EQ(ParseUserInfo(reply, record, error), 1);

    EXPECT_EQ(record.gender, 1);
    EXPECT_STREQ(record.uniqueId, "U77");
    EXPECT_STREQ(record.vemtaId, "V88");
    EXPECT_STREQ(record.passcode, "pc-1");
    ExpectTime(record.birthday, {1990, 5, 7, 0, 0, 0});
    ExpectTime(record.enrollTime, {2008, 1, 2, 3, 4, 5});
    const std::uint16_t defaultAvatar[26] = {0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0, 1,
                                             0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < kAvatarFieldCount; ++i) {
        EXPECT_EQ(record.avatar[i], defaultAvatar[i]) << i;
    }
    EXPECT_EQ(record.filled, 1);
    EXPECT_EQ(record.newFcmUser, 0);
    EXPECT_EQ(error, "earlier failure") << "a success leaves the error text alone";
    EXPECT_EQ(record.succeeded, 0) << "the caller decides what succeeded means";
}

// Known reason codes map to their own texts. Others, including "0101", which is matched as text
// and not as the number 101, get the server prefix followed by the raw reason. A missing reason
// gives the prefix alone. Any result other than "succ", even "succeeded" or an empty reply, is a
// failure, and the record stays all zero.
TEST(UserInfo, FailureReasonsBecomeErrorTexts) {
    struct Case {
        const char* reply;
        std::string error;
    } cases[] = {
        {"result=fail&reason=5", kErrorUserNotFound},
        {"result=fail&reason=101", kErrorWrongPassword},
        {"result=fail&reason=1004", kErrorHashDbConnection},
        {"result=fail&reason=1002", kErrorTooManyLogins},
        {"result=fail&reason=1001", kErrorPasswordInput},
        {"result=fail&reason=1000", kErrorUnknown},
        {"result=fail&reason=77", std::string(kErrorServerPrefix) + "77"},
        {"result=fail&reason=0101", std::string(kErrorServerPrefix) + "0101"},
        {"result=fail", kErrorServerPrefix},
        {"", kErrorServerPrefix},
        {"result=succeeded&gender=1", kErrorServerPrefix},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        STRU_USER_INFO record{};
        std::string error;
        EXPECT_EQ(ParseUserInfo(c.reply, record, error), 0);
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(SameRecord(record, STRU_USER_INFO{}));
    }
}

// Pins the error texts to fixed byte sequences, so a change of encoding in the source would show
// up here. The network-timeout text is checked only for its length of 10 bytes.
TEST(UserInfo, ErrorTextsAreGbkBytes) {
    EXPECT_EQ(std::string(kErrorWrongPassword), "\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3");
    EXPECT_EQ(std::string(kErrorHashDbConnection), "\xC1\xAC\xBD\xD3HASH/DB\xCA\xA7\xB0\xDC");
    EXPECT_EQ(std::strlen(kErrorNetworkTimeout), 10u);
}

// Lists of 3 and of 27 entries both fail, since only 26 are accepted. The remaining fields are
// still filled. The avatar stays all zero rather than taking the default table, and the absent
// enrolltime falls back to 2003-01-01.
TEST(UserInfo, MalformedAvatarFailsButFillsTheOtherFields) {
    for (const char* avatar : {"1|2|3",
                               "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|"
                               "22|23|24|25|26|27"}) {
        SCOPED_TRACE(avatar);
        const std::string reply = std::string(
                                      "result=succ&gender=1&uniqueid=U&vemtaid=V"
                                      "&birthday=1990-05-07&isfilled=true&avatar=") +
                                  avatar;
        STRU_USER_INFO record{};
        std::string error;
        EXPECT_EQ(ParseUserInfo(reply, record, error), 0);
        EXPECT_EQ(error, kErrorAvatarData);
        EXPECT_EQ(record.gender, 1);
        EXPECT_STREQ(record.uniqueId, "U");
        EXPECT_STREQ(record.vemtaId, "V");
        ExpectTime(record.birthday, {1990, 5, 7, 0, 0, 0});
        ExpectTime(record.enrollTime, {2003, 1, 1, 0, 0, 0});
        EXPECT_EQ(record.filled, 1);
        for (std::uint16_t a : record.avatar)
            EXPECT_EQ(a, 0);
    }
}

// The list is "70000|-1|7x| 3" followed by 4 through 25, which makes 26 entries. 70000 wraps to
// 70000 - 65536 = 4464, -1 becomes 0xFFFF, "7x" reads as 7, and the leading space in " 3" is
// skipped as atoi does.
TEST(UserInfo, AvatarNumbersAreReadWithAtoi) {
    std::string avatar = "70000|-1|7x| 3";
    for (int i = 4; i < 26; ++i)
        avatar += "|" + std::to_string(i);
    STRU_USER_INFO record{};
    std::string error;
    ASSERT_EQ(ParseUserInfo("result=succ&avatar=" + avatar, record, error), 1);
    EXPECT_EQ(record.avatar[0], 70000 % 65536);
    EXPECT_EQ(record.avatar[1], 0xFFFF);
    EXPECT_EQ(record.avatar[2], 7);
    EXPECT_EQ(record.avatar[3], 3);
    EXPECT_EQ(record.avatar[25], 25);
}

// Flags count only for the word true in any case, so "yes" and "1" give 0. Gender "01x" reads as
// 1, while 2 and an out-of-range number both give 0. A reply with only result=succ still succeeds
// with all three at 0.
TEST(UserInfo, FieldsAreReadLeniently) {
    struct Case {
        const char* reply;
        int gender;
        int filled;
        int newFcmUser;
    } cases[] = {
        {"Result=SUCC&Gender=1&IsFilled=True&bNewFcmUser=TRUE", 1, 1, 1},
        {"result=succ&gender=01x&isfilled=yes&bnewfcmuser=1", 1, 0, 0},
        {"result=succ&gender=2", 0, 0, 0},
        {"result=succ&gender=99999999999", 0, 0, 0},
        {"result=succ", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        STRU_USER_INFO record{};
        std::string error;
        EXPECT_EQ(ParseUserInfo(c.reply, record, error), 1);
        EXPECT_EQ(record.gender, c.gender);
        EXPECT_EQ(record.filled, c.filled);
        EXPECT_EQ(record.newFcmUser, c.newFcmUser);
    }
}

TEST(UserInfo, TextFieldsAreBounded) {
    const std::string longId(100, 'i');
    const std::string longPasscode(300, 'p');
    const std::string reply = "result=succ&uniqueid=" + longId + "&vemtaid=" + longId +
                              "&enpasscode=" + EncodeMaskedHex(longPasscode);
    // Filling with 0x7F instead of zero means each truncated field must write its own terminating
    // zero for the string comparisons to pass.
    STRU_USER_INFO record;
    std::memset(static_cast<void*>(&record), 0x7F, sizeof record);
    std::string error;
    ParseUserInfo(reply, record, error);
    // Identifiers keep at most 63 characters and the passcode at most 255, each followed by its
    // terminator.
    EXPECT_EQ(std::string(record.uniqueId), longId.substr(0, 63));
    EXPECT_EQ(std::string(record.vemtaId), longId.substr(0, 63));
    EXPECT_EQ(std::string(record.passcode), longPasscode.substr(0, 255));
}

// The decoded passcode is "ab\0cd". Only "ab" is kept, and index 3, which would hold 'c' if
// copying went past the zero, must be zero.
TEST(UserInfo, PasscodeEndsAtItsFirstZeroByte) {
    STRU_USER_INFO record{};
    std::string error;
    ParseUserInfo("result=succ&enpasscode=" + EncodeMaskedHex(std::string("ab\0cd", 5)), record,
                  error);
    EXPECT_STREQ(record.passcode, "ab");
    EXPECT_EQ(record.passcode[3], '\0') << "the rest of the field is cleared";
}

TEST(UserInfo, ReplyEndsAtItsFirstZeroByte) {
    STRU_USER_INFO record{};
    std::string error;
    // The reply is given an explicit length of 21 so that the embedded zero is part of it. Parsing
    // stops there, so the reply still succeeds but gender is never read.
    EXPECT_EQ(ParseUserInfo(std::string("result=succ\0&gender=1", 21), record, error), 1);
    EXPECT_EQ(record.gender, 0);
}

// ParseDate reads fixed positions YYYY-MM-DD and checks the '-' separators. A short form such as
// "1990-5-7" or a wrong separator yields the default instead of keeping the earlier value. Text
// after the day is ignored, "7x" reads as 7, and the time is always zero.
TEST(DateTimeFields, ParseDate) {
    struct Case {
        const char* text;
        Ymdhms expected;
    } cases[] = {
        {"1990-05-07", {1990, 5, 7, 0, 0, 0}},
        {"1990-12-7x", {1990, 12, 7, 0, 0, 0}},
        {"1990-05-07 12:34:56", {1990, 5, 7, 0, 0, 0}},
        {"1990/05/07", {2003, 1, 1, 0, 0, 0}},
        {"1990-5-7", {2003, 1, 1, 0, 0, 0}},
        {"1990-5-17", {2003, 1, 1, 0, 0, 0}},
        {"1990-05x07", {2003, 1, 1, 0, 0, 0}},
        {"", {2003, 1, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DateTimeFields date;
        date.ParseDateTime("1999-09-09 09:09:09");  // ParseDate starts from the default
        date.ParseDate(c.text);
        STRU_SYSTEM_TIME t;
        date.ToSystemTime(t);
        ExpectTime(t, c.expected);
    }
}

// ParseDateTime reads fixed positions but does not check separators. In "2008-1-2 3:4:5:00000",
// month is "1-" giving 1, day is " 3" giving 3, hour is "4:" giving 4, minute is ":0" giving 0 and
// second is "00" giving 0. Text shorter than the 19-character form gives the default.
TEST(DateTimeFields, ParseDateTime) {
    struct Case {
        const char* text;
        Ymdhms expected;
    } cases[] = {
        {"2008-01-02 03:04:05", {2008, 1, 2, 3, 4, 5}},
        {"2008x01x02T03x04x05 and more", {2008, 1, 2, 3, 4, 5}},
        {"2008-1-2 3:4:5:00000", {2008, 1, 3, 4, 0, 0}},
        {"2008-01-02 03:04", {2003, 1, 1, 0, 0, 0}},
        {"", {2003, 1, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DateTimeFields date;
        date.ParseDateTime("1999-09-09 09:09:09");
        date.ParseDateTime(c.text);
        STRU_SYSTEM_TIME t;
        date.ToSystemTime(t);
        ExpectTime(t, c.expected);
    }
}

// Each int is cut to 16 bits: 70000 becomes 4464 and -1 becomes 0xFFFF. The preset dayOfWeek and
// milliseconds are overwritten with zero.
TEST(DateTimeFields, ToSystemTimeTruncatesToSixteenBits) {
    DateTimeFields date;
    date.year = 70000;
    date.month = -1;
    STRU_SYSTEM_TIME t;
    t.dayOfWeek = 5;
    t.milliseconds = 9;
    date.ToSystemTime(t);
    EXPECT_EQ(t.year, 70000 % 65536);
    EXPECT_EQ(t.month, 0xFFFF);
    EXPECT_EQ(t.dayOfWeek, 0);
    EXPECT_EQ(t.milliseconds, 0);
}

// Each test gets a directory named after the process id under the private temporary directory. It
// is removed before creation and again on teardown, so leftovers from an earlier run cannot affect
// the result.
class UserInfoFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = PathJoin(PrivateTempDirectory(), "login-userinfo-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes content in binary mode so the file holds exactly those bytes, and returns the full
    // path.
    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = PathJoin(dir_, name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::string dir_;
};

TEST_F(UserInfoFile, ParsesTheReplyFile) {
    STRU_USER_INFO record{};
    std::string error;
    EXPECT_EQ(
        ParseUserInfoFile(Write("UserInfo.txt", "result=succ&gender=1&vemtaid=V"), record, error),
        1);
    EXPECT_EQ(record.gender, 1);
    EXPECT_STREQ(record.vemtaId, "V");

    // The same record is reused. A failing reply must still set the error text for the reason
    // code.
    EXPECT_EQ(ParseUserInfoFile(Write("fail.txt", "result=fail&reason=101"), record, error), 0);
    EXPECT_EQ(error, kErrorWrongPassword);
}

TEST_F(UserInfoFile, UnreadableFileLeavesErrorTextAndRecordAlone) {
    // Exceeds kMaxUserInfoFileSize by the length of its prefix. Its content would parse as a
    // wrong-password failure, so an untouched error text proves the file was never parsed.
    const std::string tooLarge =
        "result=fail&reason=101&pad=" + std::string(kMaxUserInfoFileSize, 'x');
    const std::string cases[] = {
        PathJoin(dir_, "missing.txt"),
        dir_,  // a directory
        Write("large.txt", tooLarge),
    };
    // A missing file, a directory and an oversized file all return 0 without writing the error
    // text or the record, unlike a reply that parses as a failure.
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        STRU_USER_INFO record{};
        std::string error = "unchanged";
        EXPECT_EQ(ParseUserInfoFile(path, record, error), 0);
        EXPECT_EQ(error, "unchanged");
        EXPECT_TRUE(SameRecord(record, STRU_USER_INFO{}));
    }
}

}  // namespace
}  // namespace voz
