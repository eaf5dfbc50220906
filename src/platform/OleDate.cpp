/*
 * Parses date and time texts into OLE day counts, and gives the current local time as one. A
 * bounded cursor reads digits, separators and blanks; ReadDate and ReadTime check ranges;
 * DaysFromCivil turns a calendar date into a day number, and its value for 1899-12-30 is
 * subtracted to make day 0. For a negative day the time of day is subtracted, not added, so the
 * fraction still counts forward from the day's start.
 */
#include "platform/OleDate.h"

#include <algorithm>
#include <ctime>

#include <cmath>
#include <cstdint>

namespace voz {

namespace {

// Year bounds that ReadDate enforces; the four-digit cap in ReadNumber alone would already stop at
// 9999.
constexpr int kMinYear = 100;
constexpr int kMaxYear = 9999;
constexpr double kSecondsPerDay = 86400.0;

// A cursor over the text; every read is bounded by the end.
class CCursor {
public:
    explicit CCursor(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ == text_.size(); }

    void SkipBlanks() {
        while (pos_ < text_.size() && IsBlank(text_[pos_])) {
            ++pos_;
        }
    }

    // Reads between minDigits and maxDigits decimal digits (as many as there are, up to the
    // maximum). False when fewer than minDigits are there; the cursor is then unchanged.
    bool ReadNumber(int minDigits, int maxDigits, int* value) {
        // At most maxDigits digits are read (four here), so result cannot overflow an int.
        std::size_t start = pos_;
        int result = 0;
        while (pos_ < text_.size() && pos_ - start < static_cast<std::size_t>(maxDigits) &&
               IsDigit(text_[pos_])) {
            result = result * 10 + (text_[pos_] - '0');
            ++pos_;
        }
        if (pos_ - start < static_cast<std::size_t>(minDigits)) {
            pos_ = start;
            return false;
        }
        *value = result;
        return true;
    }

    bool Accept(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // True when the next character is c (not consumed).
    bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    std::size_t Position() const { return pos_; }
    void Rewind(std::size_t pos) { pos_ = pos; }

private:
    static bool IsBlank(char c) { return c == ' ' || c == '\t'; }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    std::string_view text_;
    std::size_t pos_ = 0;
};

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12; ReadDate checks the month before it asks for the day count.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date (the civil-calendar algorithm of
// era-based day counting).
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
    // Worked case, 1970-01-01: year becomes 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra
    // 135080, and 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// "YYYY-MM-DD" or "YYYY/MM/DD" (one separator throughout).
bool ReadDate(CCursor& cursor, int* year, int* month, int* day) {
    if (!cursor.ReadNumber(1, 4, year)) {
        return false;
    }
    // The first separator fixes the second, so "2020-01/02" fails; with neither character present,
    // Accept('/') fails.
    char separator = cursor.Peek('-') ? '-' : '/';
    if (!cursor.Accept(separator) || !cursor.ReadNumber(1, 2, month) || !cursor.Accept(separator) ||
        !cursor.ReadNumber(1, 2, day)) {
        return false;
    }
    return *year >= kMinYear && *year <= kMaxYear && *month >= 1 && *month <= 12 && *day >= 1 &&
           *day <= DaysInMonth(*year, *month);
}

// "HH:MM" or "HH:MM:SS".
bool ReadTime(CCursor& cursor, int* seconds) {
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!cursor.ReadNumber(1, 2, &hour) || !cursor.Accept(':') ||
        !cursor.ReadNumber(2, 2, &minute)) {
        return false;
    }
    // Seconds are optional, but a second colon must be followed by exactly two digits.
    if (cursor.Accept(':') && !cursor.ReadNumber(2, 2, &second)) {
        return false;
    }
    // ReadNumber lets the hour reach 99, so the range is checked only here.
    if (hour >= 24 || minute >= 60 || second >= 60) {
        return false;
    }
    *seconds = hour * 3600 + minute * 60 + second;
    return true;
}

}  // namespace

bool ParseOleDate(std::string_view text, double* days) {
    CCursor cursor(text);
    cursor.SkipBlanks();

    // A time alone starts with one or two digits and a colon; anything else must be a date.
    std::int64_t dayNumber = 0;
    int seconds = 0;
    const std::size_t start = cursor.Position();
    int ignored = 0;
    // "12:30" reads "12" and sees a colon, so it is a time; "2020-01-02" reads "20" and sees '2',
    // so it is a date. The cursor is then rewound because the digits were consumed.
    bool timeOnly = cursor.ReadNumber(1, 2, &ignored) && cursor.Peek(':');
    cursor.Rewind(start);
    if (timeOnly) {
        if (!ReadTime(cursor, &seconds)) {
            return false;
        }
    } else {
        int year = 0;
        int month = 0;
        int day = 0;
        if (!ReadDate(cursor, &year, &month, &day)) {
            return false;
        }
        // Relative to 1899-12-30: that date gives 0, 1899-12-29 gives -1, 1900-01-01 gives 2.
        dayNumber = DaysFromCivil(year, month, day) - DaysFromCivil(1899, 12, 30);
        const std::size_t afterDate = cursor.Position();
        cursor.SkipBlanks();
        // A time after the date needs at least one blank before it; trailing blanks alone read no
        // time, and "2020-01-0212:00" fails at the end check below.
        if (cursor.Position() != afterDate && !cursor.AtEnd()) {
            if (!ReadTime(cursor, &seconds)) {
                return false;
            }
        }
    }
    cursor.SkipBlanks();
    if (!cursor.AtEnd()) {
        return false;
    }

    const double fraction = seconds / kSecondsPerDay;
    // Example: day -1 at 06:00 gives -1 - 0.25 = -1.25, the header's negative form.
    const double value = dayNumber < 0 ? static_cast<double>(dayNumber) - fraction
                                       : static_cast<double>(dayNumber) + fraction;
    if (days != nullptr) {
        *days = value;
    }
    return true;
}

double LinearOleDate(double d) {
    if (d >= 0) {
        return d;
    }
    const double c = std::ceil(d);
    // Example: d = -1.25 gives c = -1 and -1 - (-0.25) = -0.75, between -1 (00:00 that day) and 0.
    return c - (d - c);
}

double CurrentOleDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    if (localtime_s(&local, &now) != 0) {
        // 0 stands for 1899-12-30 00:00 when the local time cannot be had.
        return 0;
    }
#else
    if (localtime_r(&now, &local) == nullptr) {
        return 0;
    }
#endif
    const std::int64_t day = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) -
                             DaysFromCivil(1899, 12, 30);
    // A leap second (tm_sec 60) is counted as 59, so the fraction stays inside the current minute.
    const int seconds = local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
    return static_cast<double>(day) + seconds / 86400.0;
}

}  // namespace voz
