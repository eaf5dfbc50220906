/*
 * Checks vozhost::PrintableText on one table of cases: C0 controls, DEL and C1 controls become
 * '?', invalid UTF-8 becomes '?', and all other characters, multi-byte ones included, pass through
 * unchanged.
 */
#include "host/PrintableText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PrintableText, ReplacesControlCharactersAndInvalidBytesAndKeepsTheRest) {
    const std::string kGame = "\xE6\xB8\xB8\xE6\x88\x8F";  // 游戏
    const std::string kEmoji = "\xF0\x9F\x8E\xAE";         // U+1F3AE, four bytes
    struct Case {
        const char* what;
        std::string text;
        std::string printable;
    } cases[] = {
        {"plain ASCII", "TOP 10/Entry 1 ~", "TOP 10/Entry 1 ~"},
        {"wide and four-byte characters", kGame + kEmoji, kGame + kEmoji},
        {"CR LF forging a line", "Evil\r\n    webctrl Navigate http://evil",
         "Evil??    webctrl Navigate http://evil"},
        {"escape sequence", "a\x1b[2Jb", "a?[2Jb"},
        {"tab, bell, NUL", std::string("t\tb\ax\0y", 7), "t?b?x?y"},
        {"DEL", "x\x7Fy", "x?y"},
        {"C1 control U+009B (CSI)", "x\xC2\x9B" "2Jy", "x?2Jy"},
        {"U+00A0 is no control", "x\xC2\xA0y", "x\xC2\xA0y"},
        {"a byte that starts nothing", "x\xFFy", "x?y"},
        {"a cut-off sequence at the end", "x\xE6\x96", "x??"},
        {"a continuation byte alone", "x\x80y", "x?y"},
        {"an overlong '/'", "x\xC0\xAFy", "x??y"},
        {"a surrogate", "x\xED\xA0\x80y", "x???y"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vozhost::PrintableText(c.text), c.printable);
    }
}

}  // namespace
