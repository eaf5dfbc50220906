#pragma once

// Dates as OLE Automation day counts: days since 1899-12-30 00:00, the time of day as the
// fraction. Dates before 1899-12-30 are negative in a particular way: the integer part counts
// the days back and the fraction is still added as a positive time of day, so -1.25 means
// 1899-12-29 06:00 (not 1899-12-28 18:00). Two such values are ordered correctly only after
// LinearOleDate.
//
// Thread-safe, never throw.

#include <string_view>

namespace voz {

// Parses the timestamp forms a game-list service publishes:
//   "YYYY-MM-DD", "YYYY/MM/DD", either followed by blanks and "HH:MM" or "HH:MM:SS",
//   and a time alone ("HH:MM" or "HH:MM:SS", which is a time on day 0, 1899-12-30).
// Month, day and hour may have one digit; minutes and seconds have two. Blanks (spaces, tabs)
// around the text are allowed. Ranges are checked: year 100 to 9999, month 1 to 12, the day
// within its month (Gregorian leap years), hour below 24, minute and second below 60.
// Returns false for anything else, leaving *days unchanged; days may be null to only validate.
bool ParseOleDate(std::string_view text, double* days);

// Maps an OLE day count onto a continuous time line, so that ordinary comparison of the results
// orders the dates: non-negative values are unchanged; for a negative d with c = ceil(d), the
// result is c - (d - c) (the time of day counted forward from the day's start).
double LinearOleDate(double d);

// The local time now as an OLE day count.
double CurrentOleDate();

}  // namespace voz
