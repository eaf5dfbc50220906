// The timestamp parser on arbitrary text.
//
// Properties checked besides memory safety:
// - validating (days null) and parsing agree, and a refusal leaves *days as it was;
// - an accepted value is finite and within the OLE date range (0100-01-01 00:00:00 to
//   9999-12-31 23:59:59);
// - the value is the date it says: turned back into "YYYY-MM-DD hh:mm:ss" by an independent
//   calendar conversion and parsed again, it gives exactly the same value.

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "FuzzCheck.h"
#include "platform/OleDate.h"

namespace {

constexpr double kSentinel = -12345.678;
constexpr double kFirstDay = -657434.0;  // 0100-01-01
constexpr double kLastDay = 2958465.0;   // 9999-12-31

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The proleptic Gregorian date of a day number counted from 1970-01-01 (the era-based inverse
// of the civil day count).
CivilDate CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto dayOfEra = static_cast<std::uint64_t>(z - era * 146097);
    const std::uint64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::uint64_t mp = (5 * dayOfYear + 2) / 153;
    const auto day = static_cast<unsigned>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
    return {year, month, day};
}

// 1899-12-30, the OLE epoch, counted from 1970-01-01.
constexpr std::int64_t kOleEpochFromUnix = -25569;

bool SameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    double days = kSentinel;
    const bool accepted = voz::ParseOleDate(text, &days);
    FUZZ_CHECK(accepted == voz::ParseOleDate(text, nullptr));
    if (!accepted) {
        FUZZ_CHECK(SameBits(days, kSentinel));
        return 0;
    }
    FUZZ_CHECK(std::isfinite(days));
    FUZZ_CHECK(days > kFirstDay - 1.0 && days < kLastDay + 1.0);

    // Negative values count the days back and the time forward; the linear form has the day
    // as its floor and the time of day as its fraction.
    const double linear = voz::LinearOleDate(days);
    FUZZ_CHECK(std::isfinite(linear));
    const double dayNumber = std::floor(linear);
    FUZZ_CHECK(dayNumber >= kFirstDay && dayNumber <= kLastDay);
    const long long seconds = std::llround((linear - dayNumber) * 86400.0);
    FUZZ_CHECK(seconds >= 0 && seconds < 86400);

    const CivilDate date = CivilFromDays(static_cast<std::int64_t>(dayNumber) + kOleEpochFromUnix);
    FUZZ_CHECK(date.year >= 100 && date.year <= 9999);
    char again[64];
    std::snprintf(again, sizeof again, "%04" PRId64 "-%02u-%02u %02lld:%02lld:%02lld", date.year,
                  date.month, date.day, seconds / 3600, seconds / 60 % 60, seconds % 60);
    double reparsed = kSentinel;
    FUZZ_CHECK(voz::ParseOleDate(again, &reparsed));
    FUZZ_CHECK(SameBits(reparsed, days));
    return 0;
}
