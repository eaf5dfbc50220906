/*
 * Tests ParseOleDate and LinearOleDate. Accepted date and time forms are checked against OLE
 * Automation day counts, including dates before the epoch, and rejected text is shown to leave the
 * output untouched. The linear form is checked against worked values and for keeping parsed times
 * in order across day 0.
 */
#include "platform/OleDate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Expected values are OLE Automation day counts: 1899-12-30 is day 0, 2000-01-01 is day 36526,
// 1900-01-01 is day 2.
TEST(OleDate, ParsesTheTimestampFormsOfTheGameList) {
    // Each case is day count plus hours over 24. For example, "2000/01/01 06:00:00" is 36526 +
    // 6/24 = 36526.25. Surrounding blanks and tabs are accepted.
    struct Case {
        const char* text;
        double days;
    } cases[] = {
        {"2000-01-01", 36526.0},
        {"2000/01/01", 36526.0},
        {"2000-01-01 12:00:00", 36526.5},
        {"2000/01/01 06:00:00", 36526.25},
        {"2000-1-1 6:00:00", 36526.25},
        {"2000/1/1 6:00", 36526.25},
        {"2000-01-01 00:00:01", 36526.0 + 1.0 / 86400},
        {"2000-01-01 23:59:59", 36526.0 + 86399.0 / 86400},
        {"  2000-01-01 12:00:00\t", 36526.5},
        {"2000-01-01\t 12:00", 36526.5},
        {"1900-01-01", 2.0},
        {"1899-12-30", 0.0},
        {"1899-12-30 06:00", 0.25},
        {"2000-02-29", 36585.0},  // leap year (divisible by 400)
        {"2024-02-29", 45351.0},  // leap year
        {"2026-03-01 08:30", 46082.0 + 8.5 / 24},
        {"9999-12-31", 2958465.0},  // the last day OLE dates hold
        {"06:00", 0.25},            // a time alone is a time on day 0
        {"18:00:00", 0.75},
        {"6:00", 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The sentinel is overwritten on success, so a parse that returns true without writing the
        // output would fail the EXPECT_NEAR.
        double days = -12345;
        ASSERT_TRUE(voz::ParseOleDate(c.text, &days));
        EXPECT_NEAR(days, c.days, 1e-9);
    }
}

// Before the epoch, the whole part counts days backwards while the fraction still adds its time.
// So 1899-12-29 06:00 is -1 - 0.25 = -1.25, and 1899-12-28 18:00 is -2 - 0.75 = -2.75.
TEST(OleDate, DatesBeforeTheEpochCountDaysBackAndTimeForward) {
    struct Case {
        const char* text;
        double days;
    } cases[] = {
        {"1899-12-29", -1.0},           {"1899-12-29 06:00", -1.25},  // not 1899-12-28 18:00
        {"1899-12-28 18:00:00", -2.75}, {"1800-01-01", -36522.0},
        {"0100-01-01", -657434.0},  // the first day OLE dates hold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double days = 0;
        ASSERT_TRUE(voz::ParseOleDate(c.text, &days));
        EXPECT_NEAR(days, c.days, 1e-9);
    }
}

// Each rejected text must leave the 42 sentinel unchanged, so a parse that fails after writing a
// partial result is caught.
TEST(OleDate, RefusesAnythingElseAndLeavesTheOutputAlone) {
    const char* cases[] = {
        "",
        "   ",
        "tomorrow",
        "2026-13-01",
        "2026-00-10",
        "2026-02-30",
        "2025-02-29",  // not a leap year
        "1900-02-29",  // divisible by 100, not by 400
        "2026-04-31",
        "2026-01-00",
        "2026-1-1 25:00:00",
        "2026-01-01 24:00",
        "2026-01-01 12:60",
        "2026-01-01 12:00:60",
        "2026-01-01 12:5",  // minutes have two digits
        "2026-01-01 12",
        "2026-01-01 12:00:",
        "2026-01-01x",
        "2026-01-01 12:00:00 junk",
        "2026-01-01T12:00:00",
        "2026-01/01",  // mixed separators
        "2026.01.01",
        "99-01-01",  // year below 100
        "10000-01-01",
        "2026-001-01",
        "2026-01-01 -1:00",
        "+2026-01-01",
        "12:00 2026-01-01",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(std::string("\"") + text + "\"");
        double days = 42;
        EXPECT_FALSE(voz::ParseOleDate(text, &days));
        EXPECT_EQ(days, 42);
    }
    double days = 42;
    // The view's length of 11 includes the trailing zero byte, which must count as trailing junk.
    EXPECT_FALSE(voz::ParseOleDate(std::string_view("2026-01-01\0", 11), &days))
        << "an embedded zero byte is junk, not an end";
    // A null output pointer is accepted, and the call still reports whether the text is valid.
    EXPECT_TRUE(voz::ParseOleDate("2026-01-01", nullptr)) << "validation only";
}

// Non-negative values map to themselves. A negative value keeps its whole day and turns its
// fraction forward: -1.25 becomes -1 + 0.25 = -0.75, and -2.75 becomes -2 + 0.75 = -1.25.
TEST(OleDate, LinearFormOrdersDatesAcrossTheEpoch) {
    struct Case {
        double ole;
        double linear;
    } cases[] = {
        {36526.5, 36526.5}, {0.25, 0.25},   {0.0, 0.0},
        {-1.0, -1.0},       {-1.25, -0.75},  // 1899-12-29 06:00 is a quarter day after 1899-12-29
                                             // 00:00
        {-2.75, -1.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ole);
        EXPECT_DOUBLE_EQ(voz::LinearOleDate(c.ole), c.linear);
    }

    // Parsed dates in time order stay in order after the mapping.
    const char* ordered[] = {"1899-12-28 18:00", "1899-12-29", "1899-12-29 06:00",
                             "1899-12-29 23:00", "1899-12-30", "1899-12-30 01:00",
                             "2026-01-01"};
    // The starting value lies below any mapped date, so the first comparison always passes.
    double previous = -1e9;
    for (const char* text : ordered) {
        SCOPED_TRACE(text);
        double days = 0;
        ASSERT_TRUE(voz::ParseOleDate(text, &days));
        EXPECT_GT(voz::LinearOleDate(days), previous);
        previous = voz::LinearOleDate(days);
    }
}

}  // namespace
