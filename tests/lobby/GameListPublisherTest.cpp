/*
 * Tests the parts that build a game-list edition: NextTimestamp picks the time an edition carries,
 * and MakeNextEdition rewrites raw list bytes. It sets that time on the timestamp elements
 * directly under the document element and reshuffles the Items of the "TOP 10" category. The local
 * time comes in as a fixed LocalDateTime and the shuffle draws from a seeded std::mt19937_64, so
 * every result is repeatable and can be compared exactly. ItemsBetween cuts a category's Items out
 * of the text without parsing, letting tests compare their order and their set before and after.
 * The refusal cases also check that a failed call leaves the output edition as it was.
 */
#include "lobby/GameListPublisher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace vozlobby {
namespace {

using ::testing::HasSubstr;

// The fields give the time that the tests expect as "2024-03-05 14:07:09".
constexpr LocalDateTime kNow{2024, 3, 5, 14, 7, 9};

// The table shows the rule. A previous time earlier than now, or one that cannot be read, gives
// now; otherwise the result is the previous time plus one second, carried over midnight, the
// year's end and the 2028 leap day. Other date forms are still read, with missing parts as zero:
// "2030/02/28 23:59" gives 23:59:01, and "2030-6-1" gives 00:00:01 on that day.
TEST(NextTimestamp, NeverGoesBackwardsNorRepeats) {
    const struct Case {
        const char* previous;
        const char* next;
    } cases[] = {
        {"2020-01-01 00:00:00", "2024-03-05 14:07:09"},
        {"2024-03-05 14:07:08", "2024-03-05 14:07:09"},
        {"2024-03-05 14:07:09", "2024-03-05 14:07:10"},
        {"2024-03-05 23:59:59", "2024-03-06 00:00:00"},
        {"2030-12-31 23:59:59", "2031-01-01 00:00:00"},
        {"2030/02/28 23:59", "2030-02-28 23:59:01"},
        {"2028-02-28 23:59:59", "2028-02-29 00:00:00"},
        {"2030-6-1", "2030-06-01 00:00:01"},
        {"", "2024-03-05 14:07:09"},
        {"not a date", "2024-03-05 14:07:09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.previous);
        EXPECT_EQ(NextTimestamp(c.previous, kNow), c.next);
    }
}

// Each Item ends at whichever comes first, "/>" or "</Item>", so an Item with content is kept
// whole. For unid 2, the next "/>" belongs to a later Item, so the end tag is the nearer one. A
// marker that is missing falls back to the category's end.
std::vector<std::string> ItemsBetween(const std::string& text, const std::string& from,
                                      const std::string& to) {
    const auto begin = text.find(from);
    const auto end = text.find(to, begin);
    std::vector<std::string> items;
    // The loop also stops when find returns npos, because npos is larger than any end.
    for (auto at = text.find("<Item", begin); at < end; at = text.find("<Item", at + 1)) {
        const auto close = text.find("/>", at);
        const auto endTag = text.find("</Item>", at);
        const auto stop = std::min(close == std::string::npos ? end : close + 2,
                                   endTag == std::string::npos ? end : endTag + 7);
        items.push_back(text.substr(at, stop - at));
    }
    return items;
}

// A GBK list with two-byte names, text between the Items that must stay in place, an Item with
// content, and a "TOP 10" category that is not directly under the document element.
const std::string kSource =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"
    "<!-- \xD3\xCE\xCF\xB7 <timestamp time=\"1999-01-01\"/> -->\r\n"
    "<organization>\r\n"
    "\t<timestamp\r\n\t\ttime = '2020-01-01 00:00:00' note=\"a>b\"/>\r\n"
    "\t<category name=\"TOP 10\" unid=\"1\">\r\n"
    "\t\t<Item unid=\"1\" name=\"\xD3\xCE\xCF\xB7\"/>\r\n"
    "\t\t<game unid=\"g\"><server NO=\"1\"/></game>\r\n"
    "\t\t<Item unid=\"2\" name=\"\x81\x5D\"></Item>\r\n"
    "\t\t<Item unid=\"3\" name=\"c\"><![CDATA[\x81\x5D]>]]></Item>\r\n"
    "\t\t<Item unid=\"4\" name=\"d\"/>\r\n"
    "\t</category>\r\n"
    "\t<category name=\"TOP 100\"><Item unid=\"5\"/><Item unid=\"6\"/></category>\r\n"
    "\t<wrapper><category name=\"TOP 10\"><Item unid=\"7\"/><Item unid=\"8\"/></category>"
    "</wrapper>\r\n"
    "</organization>\r\n";

// Every round reuses one generator and is made from kSource, so each edition is compared with the
// source's order and not with the previous round.
TEST(MakeNextEdition, ReshufflesTopTenItemsAndLeavesEverythingElseInPlace) {
    std::mt19937_64 random(1);
    const auto before = ItemsBetween(kSource, "name=\"TOP 10\"", "</category>");
    ASSERT_EQ(before.size(), 4u);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        GameListEdition edition;
        std::string error;
        ASSERT_TRUE(MakeNextEdition(kSource, kNow, random, &edition, &error)) << error;
        EXPECT_EQ(edition.time, "2024-03-05 14:07:09");
        EXPECT_EQ(edition.topItems, 4u);
        const std::string& out = edition.bytes;
        // The size holds because the new time has the same 19 characters as the old one and the
        // Items are only moved between slots.
        EXPECT_EQ(out.size(), kSource.size());

        auto after = ItemsBetween(out, "name=\"TOP 10\"", "</category>");
        EXPECT_NE(after, before);
        // The game between the first two Items stays there.
        const auto first = out.find(after[0]) + after[0].size();
        EXPECT_EQ(out.substr(first, out.find("<Item", first) - first),
                  "\r\n\t\t<game unid=\"g\"><server NO=\"1\"/></game>\r\n\t\t");
        std::vector<std::string> sortedBefore = before;
        std::sort(sortedBefore.begin(), sortedBefore.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, sortedBefore);

        // Only the time value and the "TOP 10" Items changed: cut out both and compare.
        auto mask = [](std::string text) {
            const auto begin = text.find("<Item", text.find("name=\"TOP 10\""));
            text.erase(begin, text.find("</category>", begin) - begin);
            text.replace(text.find("time = '") + 8, 19, "#");
            return text;
        };
        EXPECT_EQ(mask(out), mask(kSource));
        EXPECT_THAT(out, HasSubstr("time = '2024-03-05 14:07:09' note=\"a>b\"/>"));
        EXPECT_THAT(out, HasSubstr("<Item unid=\"5\"/><Item unid=\"6\"/>"));
        EXPECT_THAT(out, HasSubstr("<Item unid=\"7\"/><Item unid=\"8\"/>"));
        EXPECT_THAT(out, HasSubstr("<timestamp time=\"1999-01-01\"/> -->"));
    }
}

// With only two Items, every edition must swap them, so the shuffle never gives back the order it
// was handed. This is checked over eight rounds of one generator.
TEST(MakeNextEdition, ChangesTheOrderOfTwoItemsEveryTime) {
    const std::string source =
        "<organization><timestamp time=\"2020-01-01\"/>"
        "<category name=\"TOP 10\"><Item unid=\"1\"/><Item unid=\"2\"/></category>"
        "</organization>";
    std::mt19937_64 random(7);
    for (int round = 0; round < 8; ++round) {
        GameListEdition edition;
        ASSERT_TRUE(MakeNextEdition(source, kNow, random, &edition));
        EXPECT_THAT(edition.bytes, HasSubstr("<Item unid=\"2\"/><Item unid=\"1\"/>"));
    }
}

// The 2030 time held by the first timestamp is not carried forward. Both elements get the same
// value, and the second gains a time attribute it did not have.
TEST(MakeNextEdition, AddsAMissingTimeAndEditsEveryTopLevelTimestamp) {
    const std::string source =
        "<organization><timestamp time=\"2030-01-01 00:00:00\"/><timestamp/></organization>";
    std::mt19937_64 random(3);
    GameListEdition edition;
    ASSERT_TRUE(MakeNextEdition(source, kNow, random, &edition));
    // The last timestamp has no time, so the new one starts from now.
    EXPECT_EQ(edition.bytes,
              "<organization><timestamp time=\"2024-03-05 14:07:09\"/>"
              "<timestamp time=\"2024-03-05 14:07:09\"/></organization>");
}

// Each case pairs a source with a phrase the error text must contain. The UTF-16 source is built
// with an explicit length of 8 so that the zero bytes are kept in the string.
TEST(MakeNextEdition, RefusesWhatItCannotEdit) {
    const struct Case {
        const char* name;
        std::string source;
        const char* reason;
    } cases[] = {
        {"no timestamp", "<organization><category name=\"TOP 10\"/></organization>", "timestamp"},
        {"timestamp not under the document element",
         "<organization><x><timestamp time=\"1\"/></x></organization>", "timestamp"},
        {"unclosed element", "<organization><timestamp time=\"1\"/>", "not closed"},
        {"mismatched end tag", "<organization><timestamp time=\"1\"/></organisation>",
         "does not match"},
        {"unterminated comment", "<organization><!-- </organization>", "unterminated"},
        {"unquoted attribute", "<organization a=1><timestamp/></organization>", "unquoted"},
        {"two document elements", "<a/><organization><timestamp/></organization>", "more than one"},
        {"empty", "", "no document element"},
        {"UTF-16", std::string("<\0o\0/\0>\0", 8), "zero bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 random(1);
        GameListEdition edition;
        // The marker shows that a refused source writes nothing to the edition.
        edition.bytes = "untouched";
        std::string error;
        EXPECT_FALSE(MakeNextEdition(c.source, kNow, random, &edition, &error));
        EXPECT_THAT(error, HasSubstr(c.reason));
        EXPECT_EQ(edition.bytes, "untouched");
    }
}

TEST(MakeNextEdition, FindsTheCdataEndOnlyWhereAGbkCharacterStarts) {
    // "\x81\x5D" is one GBK character whose second byte is "]": a byte-wise scan would end the
    // CDATA section early and then find "]>" where it expects markup.
    const std::string source =
        "<?xml version=\"1.0\" encoding=\"gbk\"?><organization><timestamp time=\"\"/>"
        "<x><![CDATA[\x81\x5D]><y>]]></x></organization>";
    std::mt19937_64 random(1);
    GameListEdition edition;
    std::string error;
    ASSERT_TRUE(MakeNextEdition(source, kNow, random, &edition, &error)) << error;
    // The whole CDATA section comes out as it went in, including the "]>" right after the two-byte
    // character and the "<y>" that only looks like markup.
    EXPECT_THAT(edition.bytes, HasSubstr("<![CDATA[\x81\x5D]><y>]]>"));
}

}  // namespace
}  // namespace vozlobby
