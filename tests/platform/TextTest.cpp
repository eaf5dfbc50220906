#include "platform/Text.h"

#include <gtest/gtest.h>

namespace {

// "游戏" (game) in GBK and UTF-8, and a character GBK cannot hold (U+1F600).
const std::string kGameGbk = "\xD3\xCE\xCF\xB7";
const std::string kGameUtf8 = "\xE6\xB8\xB8\xE6\x88\x8F";
const std::string kEmojiUtf8 = "\xF0\x9F\x98\x80";

TEST(AnsiText, RoundTripsBetweenGbkAndUtf8) {
    EXPECT_EQ(voz::AnsiToUtf8(kGameGbk), kGameUtf8);
    EXPECT_EQ(voz::Utf8ToAnsi(kGameUtf8), kGameGbk);
    EXPECT_EQ(voz::AnsiToUtf8("plain ascii"), "plain ascii");
    EXPECT_EQ(voz::Utf16ToAnsi(voz::AnsiToUtf16("a" + kGameGbk + "z")), "a" + kGameGbk + "z");
    EXPECT_EQ(voz::AnsiToUtf16(kGameGbk), u"\u6E38\u620F");
}

TEST(AnsiText, CharactersOutsideTheCodePageBecomeOneQuestionMarkEach) {
    struct Case {
        std::string utf8;
        std::string ansi;
    } cases[] = {
        {kEmojiUtf8, "?"},
        {"a" + kEmojiUtf8 + "b" + kEmojiUtf8, "a?b?"},
        {"x\xE6\xB8", "x?"},                // cut short at the end
        {"\xFFk", "?k"},                    // not UTF-8 at all
        {kGameUtf8 + kEmojiUtf8 + kGameUtf8, kGameGbk + "?" + kGameGbk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(voz::Utf8ToAnsi(c.utf8), c.ansi);
    }
    EXPECT_EQ(voz::Utf16ToAnsi(u"\U0001F600z"), "?z");
    EXPECT_EQ(voz::AnsiToUtf8("\x81"), "?");  // a lead byte without its trail byte
}

TEST(AnsiText, LowerCasingLeavesTrailBytesOfTwoByteCharactersAlone) {
    // 0x81 0x41 is one GBK character whose trail byte is the code of "A".
    EXPECT_EQ(voz::AnsiToLower("LogOut\x81" "A"), "logout\x81" "A");
    EXPECT_TRUE(voz::AnsiEqualsIgnoreCase("SUCC", "succ"));
    EXPECT_FALSE(voz::AnsiEqualsIgnoreCase("\x81" "A", "\x81" "a"));
    EXPECT_FALSE(voz::AnsiEqualsIgnoreCase("succ", "suc"));
}

}  // namespace
