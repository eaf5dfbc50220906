/*
 * Tests the splitting and key-value parsing helpers. SplitString cuts text at a delimiter, and
 * SplitPairs and ParseKeyValues cut each piece once more at a key separator. Every call first
 * clears its output, as the "stale" entries show, and returns how many items it kept.
 */
#include "login/KeyValues.h"

#include <gtest/gtest.h>

namespace voz {
namespace {

TEST(SplitString, KeepsEmptyPieces) {
    struct Case {
        const char* text;
        const char* delimiter;
        StringList pieces;
    } cases[] = {
        {"a&&b", "&", {"a", "", "b"}},
        {"&a", "&", {"", "a"}},
        {"a&", "&", {"a", ""}},
        {"abc", "&", {"abc"}},
        {"", "&", {}},
        {"&", "&", {"", ""}},
        {"x Set-Cookie: y Set-Cookie:", "Set-Cookie:", {"x ", " y ", ""}},
        {"aSeSet-b", "Set-", {"aSe", "b"}},
        {"abc", "", {"abc"}},
        // The second byte of a two-byte character is never a delimiter: 0x7C is "|".
        {"\xB1\x7C|2", "|", {"\xB1\x7C", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " on " + c.delimiter);
        StringList out = {"stale"};
        EXPECT_EQ(SplitString(c.text, out, c.delimiter, false), static_cast<int>(c.pieces.size()));
        EXPECT_EQ(out, c.pieces);
    }
}

TEST(SplitString, AnyOfRecordsWhichDelimiterMatched) {
    StringList out;
    StringList matched = {"stale"};
    // Each character of ",;" acts as its own delimiter, and matched gets one entry per cut, so
    // five pieces give four entries.
    EXPECT_EQ(SplitString("a,b;c,,d", out, ",;", true, &matched), 5);
    EXPECT_EQ(out, (StringList{"a", "b", "c", "", "d"}));
    EXPECT_EQ(matched, (StringList{",", ";", ",", ","}));

    // Without anyOf the whole delimiter must match, and matched stays empty.
    EXPECT_EQ(SplitString("a,b;c", out, ",;", false, &matched), 1);
    EXPECT_TRUE(matched.empty());
}

TEST(SplitPairs, DropsPiecesWithoutKeyOrValue) {
    PairList out = {{"stale", "x"}};
    EXPECT_EQ(SplitPairs("a=1&b==2&c=&=v&junk&&d=x=y", out, "&", "="), 3);
    // Only the first "=" separates key from value. Pieces with an empty key, an empty value or no
    // "=" are dropped, which leaves 3 of the 7 pieces.
    EXPECT_EQ(out, (PairList{{"a", "1"}, {"b", "=2"}, {"d", "x=y"}}));
}

TEST(KeyValueReply, ParsesTheServiceReply) {
    KeyValueMap map = {{"stale", "x"}};
    EXPECT_EQ(ParseKeyValues("Result=succ&cookies=x%3D1&flag=&=v&junk", map, true, "&", "="), 2);
    // Keys are lowered when asked, but values never are. "flag=" and "=v" are dropped.
    EXPECT_EQ(map, (KeyValueMap{{"cookies", "x%3D1"}, {"result", "succ"}}));
}

TEST(KeyValueReply, LaterPairsWinAndKeysKeepTheirCaseUnlessAsked) {
    KeyValueMap map;
    // With lowering, all three keys collide into one, and the last value wins.
    EXPECT_EQ(ParseKeyValues("Key=1&KEY=2&key=3", map, true), 1);
    EXPECT_EQ(map["key"], "3");

    EXPECT_EQ(ParseKeyValues("Key=1&KEY=2", map, false), 2);
    EXPECT_EQ(map["Key"], "1");
    EXPECT_EQ(map["KEY"], "2");

    // Only single-byte letters are lowered; a trail byte that looks like a letter stays.
    EXPECT_EQ(ParseKeyValues("\xC4\x41X=1", map, true), 1);
    // The map starts over on each call, so this single key is also the first one.
    EXPECT_EQ(map.begin()->first, "\xC4\x41x");
}

TEST(KeyValueReply, AbsentFieldReadsEmpty) {
    KeyValueMap map;
    ParseKeyValues("result=succ", map, true);
    // Reading a missing key gives an empty string.
    EXPECT_EQ(map["cookies"], "");
}

}  // namespace
}  // namespace voz
