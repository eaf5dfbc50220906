// The account-record parse of the lobby login's reply, and the date fields it reads, on
// arbitrary text.
//
// Properties checked besides memory safety:
// - ParseUserInfo returns 0 or 1; succeeded, userId and password are never touched; a success
//   leaves the error text alone; a failure sets it, and leaves the record unchanged (or, for a
//   malformed avatar, the avatar unchanged); every text field ends with a zero byte; the flags
//   are 0 or 1 and the times carry no day of week and no milliseconds;
// - ParseDateTime and ParseDate agree with the C library's decimal conversion of the fixed
//   positions (saturated to 32 bits) and give the default for texts that are too short.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "login/UserInfo.h"

namespace {

constexpr std::uint8_t kSentinel = 0xA5;
// At most this many "&"-separated pieces are also read as dates, to keep an input cheap.
constexpr int kMaxDatePieces = 16;

// atoi of a counted text, saturated to 32 bits instead of overflowing.
std::int32_t ReferenceAtoi(std::string_view text) {
    const std::string copy(text);
    const long long value = std::strtoll(copy.c_str(), nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<std::int32_t>(value);
}

bool IsDefault(const DateTimeFields& fields) {
    return fields.year == 2003 && fields.month == 1 && fields.day == 1 && fields.hour == 0 &&
           fields.minute == 0 && fields.second == 0;
}

void CheckDates(std::string_view text) {
    DateTimeFields full;
    full.ParseDateTime(text);
    if (text.size() < 19) {
        FUZZ_CHECK(IsDefault(full));
    } else {
        FUZZ_CHECK(full.year == ReferenceAtoi(text.substr(0, 4)));
        FUZZ_CHECK(full.month == ReferenceAtoi(text.substr(5, 2)));
        FUZZ_CHECK(full.day == ReferenceAtoi(text.substr(8, 2)));
        FUZZ_CHECK(full.hour == ReferenceAtoi(text.substr(11, 2)));
        FUZZ_CHECK(full.minute == ReferenceAtoi(text.substr(14, 2)));
        FUZZ_CHECK(full.second == ReferenceAtoi(text.substr(17, 2)));
    }

    DateTimeFields date;
    date.year = 1;
    date.hour = 7;
    date.ParseDate(text);
    FUZZ_CHECK(date.hour == 0 && date.minute == 0 && date.second == 0);
    const std::size_t first = text.find('-');
    const std::size_t second = first == std::string_view::npos ? first : text.find('-', first + 1);
    if (text.size() < 10 || second == std::string_view::npos) {
        FUZZ_CHECK(IsDefault(date));
    } else {
        FUZZ_CHECK(date.year == ReferenceAtoi(text.substr(0, 4)));
        FUZZ_CHECK(date.month == ReferenceAtoi(text.substr(first + 1, second - first)));
        FUZZ_CHECK(date.day == ReferenceAtoi(text.substr(second + 1)));
    }

    STRU_SYSTEM_TIME time;
    std::memset(&time, kSentinel, sizeof time);
    full.ToSystemTime(time);
    FUZZ_CHECK(time.year == static_cast<std::uint16_t>(full.year));
    FUZZ_CHECK(time.second == static_cast<std::uint16_t>(full.second));
    FUZZ_CHECK(time.dayOfWeek == 0 && time.milliseconds == 0);
}

template <std::size_t N>
bool Terminated(const char (&field)[N]) {
    return field[N - 1] == '\0';
}

void CheckUserInfo(std::string_view text) {
    STRU_USER_INFO record;
    std::memset(&record, kSentinel, sizeof record);
    const STRU_USER_INFO before = record;
    const std::string untouched = "untouched";
    std::string errorText = untouched;

    const std::int32_t result = voz::ParseUserInfo(text, record, errorText);
    FUZZ_CHECK(result == 0 || result == 1);
    FUZZ_CHECK(record.succeeded == before.succeeded);
    FUZZ_CHECK(std::memcmp(record.userId, before.userId, sizeof record.userId) == 0);
    FUZZ_CHECK(std::memcmp(record.password, before.password, sizeof record.password) == 0);

    const bool avatarRefused = result == 0 && errorText == voz::kErrorAvatarData;
    if (result == 1) {
        FUZZ_CHECK(errorText == untouched);
    } else {
        FUZZ_CHECK(errorText != untouched && !errorText.empty());
        if (!avatarRefused) {
            FUZZ_CHECK(std::memcmp(&record, &before, sizeof record) == 0);
            return;
        }
        FUZZ_CHECK(std::memcmp(record.avatar, before.avatar, sizeof record.avatar) == 0);
    }
    FUZZ_CHECK(Terminated(record.vemtaId));
    FUZZ_CHECK(Terminated(record.uniqueId));
    FUZZ_CHECK(Terminated(record.passcode));
    FUZZ_CHECK(record.gender == 0 || record.gender == 1);
    FUZZ_CHECK(record.filled == 0 || record.filled == 1);
    FUZZ_CHECK(record.newFcmUser == 0 || record.newFcmUser == 1);
    FUZZ_CHECK(record.birthday.dayOfWeek == 0 && record.birthday.milliseconds == 0);
    FUZZ_CHECK(record.enrollTime.dayOfWeek == 0 && record.enrollTime.milliseconds == 0);
    FUZZ_CHECK(record.birthday.hour == 0 && record.birthday.minute == 0 &&
               record.birthday.second == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckUserInfo(text);
    CheckDates(text);

    // The reply's values are where dates are read from.
    int pieces = 0;
    for (std::size_t start = 0; start <= text.size() && pieces < kMaxDatePieces; ++pieces) {
        const std::size_t end = std::min(text.find('&', start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        CheckDates(piece.substr(std::min(piece.find('=') + 1, piece.size())));
        start = end + 1;
    }
    return 0;
}
