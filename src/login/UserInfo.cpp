#include "login/UserInfo.h"

#include <climits>

#include "login/KeyValues.h"
#include "login/NumberPrefix.h"
#include "login/Passcode.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace {

constexpr char kDefaultDateTimeFields[] = "2003-01-01 00:00:00";
constexpr std::size_t kDateTimeLength = sizeof kDefaultDateTimeFields - 1;
constexpr std::size_t kMinDateLength = 10;

// The C library's atoi on a counted text: leading blanks, an optional sign, then decimal digits
// up to the first non-digit; 0 when there are none. Saturates instead of overflowing.
std::int32_t Atoi(std::string_view text) {
    bool negative = false;
    std::size_t i = voz::SkipNumberPrefix(text, &negative);
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<std::int64_t>(INT_MAX) + 1) {
            value = static_cast<std::int64_t>(INT_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<std::int32_t>(value);
}

std::string_view Field(std::string_view text, std::size_t position, std::size_t length) {
    return text.substr(position, length);
}

bool IsTrue(const std::string& value) {
    return voz::AnsiEqualsIgnoreCase(value, "true");
}

}  // namespace

void DateTimeFields::SetDefaultDateTime() {
    *this = DateTimeFields{};
}

void DateTimeFields::ParseDateTime(std::string_view text) {
    if (text.size() < kDateTimeLength) {
        SetDefaultDateTime();
        return;
    }
    year = Atoi(Field(text, 0, 4));
    month = Atoi(Field(text, 5, 2));
    day = Atoi(Field(text, 8, 2));
    hour = Atoi(Field(text, 11, 2));
    minute = Atoi(Field(text, 14, 2));
    second = Atoi(Field(text, 17, 2));
}

void DateTimeFields::ParseDate(std::string_view text) {
    SetDefaultDateTime();
    if (text.size() < kMinDateLength) {
        return;
    }
    const std::size_t firstDash = text.find('-');
    if (firstDash == std::string_view::npos) {
        return;
    }
    const std::size_t secondDash = text.find('-', firstDash + 1);
    if (secondDash == std::string_view::npos) {
        return;
    }
    year = Atoi(Field(text, 0, 4));
    month = Atoi(text.substr(firstDash + 1, secondDash - firstDash));
    day = Atoi(text.substr(secondDash + 1));
}

void DateTimeFields::ToSystemTime(STRU_SYSTEM_TIME& out) const {
    out.year = static_cast<std::uint16_t>(year);
    out.month = static_cast<std::uint16_t>(month);
    out.dayOfWeek = 0;
    out.day = static_cast<std::uint16_t>(day);
    out.hour = static_cast<std::uint16_t>(hour);
    out.minute = static_cast<std::uint16_t>(minute);
    out.second = static_cast<std::uint16_t>(second);
    out.milliseconds = 0;
}

namespace voz {

std::string LoginReasonText(std::string_view reason) {
    static constexpr struct {
        const char* reason;
        const char* text;
    } kReasons[] = {
        {"5", kErrorUserNotFound},        {"101", kErrorWrongPassword},
        {"1004", kErrorHashDbConnection}, {"1002", kErrorTooManyLogins},
        {"1001", kErrorPasswordInput},    {"1000", kErrorUnknown},
    };
    for (const auto& entry : kReasons) {
        if (reason == entry.reason) {
            return entry.text;
        }
    }
    return std::string(kErrorServerPrefix).append(reason);
}

std::int32_t ParseUserInfo(std::string_view text, STRU_USER_INFO& record, std::string& errorText) {
    voz::KeyValueMap reply;
    ParseKeyValues(text.substr(0, text.find('\0')), reply, true, "&", "=");

    if (!voz::AnsiEqualsIgnoreCase(reply["result"], "succ")) {
        errorText = LoginReasonText(reply["reason"]);
        return 0;
    }

    record.gender = Atoi(reply["gender"]) == 1 ? 1 : 0;
    CopyTextField(record.uniqueId, reply["uniqueid"]);
    CopyTextField(record.vemtaId, reply["vemtaid"]);
    CopyTextField(record.passcode, DecodeMaskedHex(reply["enpasscode"].c_str()));

    DateTimeFields date;
    date.SetDefaultDateTime();
    date.ParseDate(reply["birthday"]);
    date.ToSystemTime(record.birthday);
    date.ParseDateTime(reply["enrolltime"]);
    date.ToSystemTime(record.enrollTime);

    std::int32_t result = 0;
    std::string& avatar = reply["avatar"];
    if (avatar.empty()) {
        avatar = kAvatarDefault;
    }
    StringList numbers;
    if (SplitString(avatar, numbers, "|", false) == static_cast<std::int32_t>(kAvatarFieldCount)) {
        for (std::size_t i = 0; i < kAvatarFieldCount; ++i) {
            record.avatar[i] = static_cast<std::uint16_t>(Atoi(numbers[i]));
        }
        result = 1;
    } else {
        errorText = kErrorAvatarData;
    }

    record.filled = IsTrue(reply["isfilled"]) ? 1 : 0;
    record.newFcmUser = IsTrue(reply["bnewfcmuser"]) ? 1 : 0;
    return result;
}

std::int32_t ParseUserInfoFile(std::string_view path, STRU_USER_INFO& record,
                               std::string& errorText) {
    std::string text;
    if (!ReadSmallFile(path, kMaxUserInfoFileSize, &text)) {
        return 0;
    }
    return ParseUserInfo(text, record, errorText);
}

}  // namespace voz
