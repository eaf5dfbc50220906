/*
 * Checks CCompactText, the text type used for record fields, against std::string. The cases cover
 * exact round trips at lengths just under and just over kInlineCapacity, embedded NUL bytes, a
 * long address, copy and move, and replacing any text with any other. They also cover assigning a
 * text to itself or to part of itself, and string-like comparison and search. kTexts supplies
 * these lengths, and each test loops over all of them so every storage case is exercised.
 */
#include "catalogue/CompactText.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Lengths around the switch from inline to heap storage, and a long address.
const std::string kTexts[] = {
    "",
    "0",
    std::string(CCompactText::kInlineCapacity, 'a'),
    std::string(CCompactText::kInlineCapacity + 1, 'b'),
    std::string("a\0b", 3),
    std::string("\0\0\0\0\0\0\0\0\0", 9),
    "http://www.example.com/games/123456/index.html?with=a&long=query",
};

// c_str must stay NUL-terminated right after the last byte, even when the text itself contains
// NULs. A moved-from text must read as empty.
TEST(CompactText, KeepsEveryTextExactlyAcrossTheInlineLimit) {
    for (const std::string& text : kTexts) {
        SCOPED_TRACE(testing::PrintToString(text));
        CCompactText compact;
        compact = text;
        EXPECT_EQ(compact.size(), text.size());
        EXPECT_EQ(compact.empty(), text.empty());
        EXPECT_EQ(std::string_view(compact), text);
        EXPECT_EQ(std::string(compact), text);
        EXPECT_EQ(compact.c_str()[text.size()], '\0');
        EXPECT_TRUE(compact == text);
        EXPECT_TRUE(text == compact);

        CCompactText copy(compact);
        EXPECT_EQ(copy, compact);
        CCompactText moved(std::move(copy));
        EXPECT_EQ(moved.view(), text);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
    }
}

// Every pair from kTexts covers inline-to-heap, heap-to-inline and same-size replacement, first by
// copy and then by move.
TEST(CompactText, ReplacesEveryTextWithEveryOther) {
    for (const std::string& before : kTexts) {
        for (const std::string& after : kTexts) {
            SCOPED_TRACE(testing::PrintToString(before) + " -> " + testing::PrintToString(after));
            CCompactText target;
            target = before;
            CCompactText source;
            source = after;
            target = source;
            EXPECT_EQ(target.view(), after);
            EXPECT_EQ(source.view(), after);
            target = before;
            target = std::move(source);
            EXPECT_EQ(target.view(), after);
        }
    }
}

// Assigning a view of the text's own buffer, taken from its midpoint, must give that suffix. For a
// 9-byte text, 9/2 is 4, so the result is its last 5 bytes.
TEST(CompactText, AssigningItselfOrItsOwnPartKeepsTheText) {
    for (const std::string& text : kTexts) {
        SCOPED_TRACE(testing::PrintToString(text));
        CCompactText compact;
        compact = text;
        CCompactText& same = compact;
        compact = same;
        EXPECT_EQ(compact.view(), text);
        compact = std::move(same);
        EXPECT_EQ(compact.view(), text);
        compact = compact.view().substr(text.size() / 2);
        EXPECT_EQ(compact.view(), std::string_view(text).substr(text.size() / 2));
    }
}

// rfind with position 0 acts as a starts-with test: it returns 0 only when the text begins with
// the argument.
TEST(CompactText, ComparesAndSearchesLikeAString) {
    CCompactText a;
    a = "GameCode";
    CCompactText b;
    b = "GameCodeX";
    EXPECT_TRUE(a == "GameCode");
    EXPECT_FALSE(a == "GameCod");
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(std::string("GameCodeY") > b);
    EXPECT_EQ(b.find("Code"), 4u);
    EXPECT_EQ(b.find("none"), CCompactText::npos);
    EXPECT_EQ(b.rfind("Game", 0), 0u);
    EXPECT_EQ(a + "/x", "GameCode/x");
    std::ostringstream out;
    out << a;
    EXPECT_EQ(out.str(), "GameCode");
}

}  // namespace
