#pragma once

// The account record that the lobby login fills from the service's reply, and the parse of that
// reply ("UserInfo.txt"): key/value text such as
// "result=succ&gender=1&uniqueid=...&birthday=1990-05-07&enrolltime=2008-01-02 03:04:05&...",
// or "result=fail&reason=101" with a reason code that becomes a Chinese error text.
//
// Every text here is 8-bit in the ANSI code page (GBK), the error texts included. The functions
// are free functions without state: thread-safe on distinct records; they throw only
// std::bad_alloc.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

// A calendar time in the layout of the system's time record: eight unsigned 16-bit fields.
struct STRU_SYSTEM_TIME {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t dayOfWeek = 0;  // always 0: the reply carries no day of week
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
};

// A date and time as the reply writes it, read field by field with atoi. Every parse that
// cannot read its text leaves the default, 2003-01-01 00:00:00.
struct DateTimeFields {
    std::int32_t year = 2003;
    std::int32_t month = 1;
    std::int32_t day = 1;
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::int32_t second = 0;

    void SetDefaultDateTime();

    // "YYYY-MM-DD hh:mm:ss": each field is atoi of its fixed positions (0-3, 5-6, 8-9, 11-12,
    // 14-15, 17-18); the characters between play no part. A text shorter than 19 characters
    // gives the default.
    void ParseDateTime(std::string_view text);

    // "YYYY-M-D" with one- or two-digit month and day: year is atoi of the first four
    // characters, month atoi after the first "-", day atoi after the second. Starts from the
    // default; a text shorter than 10 characters or without two "-" leaves it. Hour, minute and
    // second are 0.
    void ParseDate(std::string_view text);

    // Copies the fields, each truncated to 16 bits; day of week and milliseconds become 0.
    void ToSystemTime(STRU_SYSTEM_TIME& out) const;
};

inline constexpr std::size_t kIdFieldSize = 64;
inline constexpr std::size_t kPasscodeFieldSize = 256;
inline constexpr std::size_t kAvatarFieldCount = 26;

// The account record. Plain data; STRU_USER_INFO{} is the all-zero record.
struct STRU_USER_INFO {
    std::int32_t succeeded = 0;  // 1 when the reply was read and accepted
    char userId[kIdFieldSize] = {};
    char vemtaId[kIdFieldSize] = {};  // "vemtaid"
    char password[kIdFieldSize] = {};
    char uniqueId[kIdFieldSize] = {};              // "uniqueid"
    char passcode[kPasscodeFieldSize] = {};        // "enpasscode", unmasked
    std::int32_t gender = 0;                       // 1 when "gender" is the number 1
    STRU_SYSTEM_TIME birthday;                     // "birthday"
    STRU_SYSTEM_TIME enrollTime;                   // "enrolltime"
    std::uint16_t avatar[kAvatarFieldCount] = {};  // "avatar"
    std::int32_t filled = 0;                       // "isfilled" is "true"
    std::int32_t newFcmUser = 0;                   // "bnewfcmuser" is "true"
};
static_assert(std::is_trivially_copyable_v<STRU_USER_INFO>);

namespace voz {

// Copies text up to its first zero byte into a fixed field: at most N - 1 bytes, the rest of
// the field zero, so the field always ends with a terminator.
template <std::size_t N>
void CopyTextField(char (&field)[N], std::string_view text) {
    static_assert(N > 0);
    const std::size_t length = std::min(text.find('\0'), std::min(text.size(), N - 1));
    if (length > 0) {
        std::memcpy(field, text.data(), length);
    }
    std::memset(field + length, 0, N - length);
}

// The avatar of a reply that sends none: 26 numbers.
inline constexpr char kAvatarDefault[] = "0|0|0|0|1|1|1|1|0|1|0|0|1|0|0|0|1|0|0|0|0|0|0|0|0|0";

// Error texts of the lobby login, GBK-encoded.
// 用户不存在 (reason 5)
inline constexpr char kErrorUserNotFound[] = "\xD3\xC3\xBB\xA7\xB2\xBB\xB4\xE6\xD4\xDA";
// 密码错误 (reason 101)
inline constexpr char kErrorWrongPassword[] = "\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3";
// 连接HASH/DB失败 (reason 1004)
inline constexpr char kErrorHashDbConnection[] =
    "\xC1\xAC\xBD\xD3"
    "HASH/DB"
    "\xCA\xA7\xB0\xDC";
// 短时间登入多次 (reason 1002)
inline constexpr char kErrorTooManyLogins[] =
    "\xB6\xCC\xCA\xB1\xBC\xE4\xB5\xC7\xC8\xEB\xB6\xE0\xB4\xCE";
// 密码输入错误 (reason 1001)
inline constexpr char kErrorPasswordInput[] = "\xC3\xDC\xC2\xEB\xCA\xE4\xC8\xEB\xB4\xED\xCE\xF3";
// 未知错误 (reason 1000)
inline constexpr char kErrorUnknown[] = "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3";
// 服务器错误 (any other reason, which follows it directly)
inline constexpr char kErrorServerPrefix[] = "\xB7\xFE\xCE\xF1\xC6\xF7\xB4\xED\xCE\xF3";
// Avatar数据错误 (the reply's avatar is not 26 numbers)
inline constexpr char kErrorAvatarData[] = "Avatar\xCA\xFD\xBE\xDD\xB4\xED\xCE\xF3";
// 网络超时！ (the reply could not be downloaded)
inline constexpr char kErrorNetworkTimeout[] = "\xCD\xF8\xC2\xE7\xB3\xAC\xCA\xB1\xA3\xA1";

// The error text of a failure reason: "5" 用户不存在, "101" 密码错误, "1004" 连接HASH/DB失败,
// "1002" 短时间登入多次, "1001" 密码输入错误, "1000" 未知错误 (exact, case-sensitive), anything
// else 服务器错误 followed by the reason itself.
std::string LoginReasonText(std::string_view reason);

// Parses a reply into record. The text ends at its first zero byte. Keys are matched ignoring
// case, and an absent field reads as the empty string.
//
// When "result" is "succ" (ignoring case): fills gender, uniqueId, vemtaId, passcode (from
// "enpasscode", unmasked; cut at its first zero byte), birthday, enrollTime, filled and
// newFcmUser, and the avatar when "avatar" (kAvatarDefault when empty) holds exactly 26
// "|"-separated numbers. Returns 1; returns 0 and sets errorText to kErrorAvatarData, the avatar
// left unchanged, when the avatar is malformed.
//
// Otherwise sets errorText to LoginReasonText("reason") and returns 0, the record unchanged.
// succeeded, userId and password are never touched; errorText is set only on a failure.
std::int32_t ParseUserInfo(std::string_view text, STRU_USER_INFO& record, std::string& errorText);

// Replies larger than this are refused as unreadable.
inline constexpr std::size_t kMaxUserInfoFileSize = 1 << 20;

// ParseUserInfo of the reply file at path (an ANSI path). Returns 0, record and errorText
// unchanged, when the file cannot be opened or read, is no regular file, or is larger than
// kMaxUserInfoFileSize.
std::int32_t ParseUserInfoFile(std::string_view path, STRU_USER_INFO& record,
                               std::string& errorText);

}  // namespace voz
