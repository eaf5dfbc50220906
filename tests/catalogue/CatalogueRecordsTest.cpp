#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/Vemta.h"

namespace {

// Every field is derived from the unid so that a found record can be checked field by field. An
// empty name falls back to "link " plus the unid; for example, Link("12") gets the name "link 12"
// and the color "FF0012".
CWebLink Link(const std::string& unid, const std::string& name = "") {
    CWebLink w;
    w.unid = unid;
    w.name = name.empty() ? "link " + unid : name;
    w.weblink = "http://www.example.com/" + unid;
    w.color = "FF00" + unid;
    w.Order = unid;
    return w;
}

// Each game gets exactly one server, whose unid is the game's unid plus "s". A copied game can
// then be checked for its nested server list.
CGame Game(const std::string& unid) {
    CGame g;
    g.unid = unid;
    g.Gamelist = "game " + unid;
    CServer s;
    s.unid = unid + "s";
    g.servers.AddTail(s);
    return g;
}

// Items become links and games become games, both in argument order. A category has no games
// unless they are given.
CCategory Category(const std::string& unid, const std::vector<std::string>& items,
                   const std::vector<std::string>& games = {}) {
    CCategory c;
    c.unid = unid;
    c.name = "category " + unid;
    for (const auto& i : items) {
        c.items.AddTail(Link(i));
    }
    for (const auto& g : games) {
        c.games.AddTail(Game(g));
    }
    return c;
}

// Reads each element as a copy through GetAt. It fails the calling test if any in-range index is
// refused.
std::string Unids(const CXmlNodeList<CWebLink>& list) {
    std::string out;
    for (int i = 0; i < list.GetCount(); ++i) {
        CWebLink w;
        EXPECT_TRUE(list.GetAt(i, w));
        out += w.unid + " ";
    }
    return out;
}

// GetAt writes to out only on success. The sentinel link must survive an empty list and every
// out-of-range index, including negatives and both int extremes.
TEST(GuardedList, GetAtOutsideTheListFailsAndLeavesOutAlone) {
    CXmlNodeList<CWebLink> list;
    CWebLink out = Link("sentinel");
    EXPECT_FALSE(list.GetAt(0, out));
    list.AddTail(Link("1"));
    list.AddTail(Link("2"));
    for (int index : {-1, 2, 3, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(list.GetAt(index, out));
        EXPECT_EQ(out.unid, "sentinel");
        EXPECT_EQ(out.weblink, "http://www.example.com/sentinel");
    }
    ASSERT_TRUE(list.GetAt(1, out));
    EXPECT_EQ(out.unid, "2");
    EXPECT_EQ(out.name, "link 2");
}

// Assignment here does not replace the target's elements. It appends copies of the source's
// elements after the target's own, so "a b" plus "c d e" gives "a b c d e ".
TEST(GuardedList, AssignmentAppendsCopiesInSourceOrder) {
    CXmlNodeList<CWebLink> target;
    target.AddTail(Link("a"));
    target.AddTail(Link("b"));
    CXmlNodeList<CWebLink> source;
    for (const char* unid : {"c", "d", "e"}) {
        source.AddTail(Link(unid));
    }
    target = source;
    EXPECT_EQ(Unids(target), "a b c d e ");
    EXPECT_EQ(Unids(source), "c d e ");

    // The copies are independent of the source.
    source.RemoveAll();
    EXPECT_EQ(target.GetCount(), 5);

    // A list assigned to itself holds each element twice.
    CXmlNodeList<CWebLink>& alias = target;
    target = alias;
    EXPECT_EQ(Unids(target), "a b c d e a b c d e ");

    target.RemoveAll();
    EXPECT_EQ(target.GetCount(), 0);
    // A second RemoveAll on an already empty list must leave the count at zero.
    target.RemoveAll();
    EXPECT_EQ(target.GetCount(), 0);
}

// GetAt copies into an existing record by assignment, and that assignment appends to the record's
// nested lists. Two reads of a category with 2 items and 1 game leave 4 items and 2 games, while a
// fresh record gets exactly 2 and 1.
TEST(GuardedList, GetAtIntoTheSameRecordTwiceAppendsToItsLists) {
    CXmlNodeList<CCategory> categories;
    categories.AddTail(Category("1", {"10", "11"}, {"20"}));
    CCategory reused;
    ASSERT_TRUE(categories.GetAt(0, reused));
    ASSERT_TRUE(categories.GetAt(0, reused));
    EXPECT_EQ(reused.items.GetCount(), 4);
    EXPECT_EQ(reused.games.GetCount(), 2);
    EXPECT_EQ(Unids(reused.items), "10 11 10 11 ");

    CCategory fresh;
    ASSERT_TRUE(categories.GetAt(0, fresh));
    EXPECT_EQ(fresh.items.GetCount(), 2);
    EXPECT_EQ(fresh.games.GetCount(), 1);
}

// Each class must report its own fixed code and start with an empty unid. The codes 1, 6, 8 and 10
// belong to none of these classes.
TEST(CatalogueRecords, EveryClassHasItsTypeCodeAndCopiesKeepIt) {
    struct Case {
        const char* name;
        std::unique_ptr<CComXmlNode> record;
        std::int32_t code;
    };
    Case cases[] = {
        {"CGameList", std::make_unique<CGameList>(), 0},
        {"CWebLink", std::make_unique<CWebLink>(), 2},
        {"CCategory", std::make_unique<CCategory>(), 3},
        {"CGame", std::make_unique<CGame>(), 4},
        {"CServer", std::make_unique<CServer>(), 5},
        {"CMyGame", std::make_unique<CMyGame>(), 7},
        {"CMobileCategory", std::make_unique<CMobileCategory>(), 9},
        {"CRegistentry", std::make_unique<CRegistentry>(), 11},
        {"CRecentGames", std::make_unique<CRecentGames>(), 12},
        {"CHashString", std::make_unique<CHashString>(), 13},
        {"CTimeStamp", std::make_unique<CTimeStamp>(), 14},
        {"CPingServer", std::make_unique<CPingServer>(), 15},
        {"CDownServer", std::make_unique<CDownServer>(), 16},
        {"CAvatar", std::make_unique<CAvatar>(), 17},
        {"CMyGameItem", std::make_unique<CMyGameItem>(), 18},
        {"CRecentItem", std::make_unique<CRecentItem>(), 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.record->TypeCode(), c.code);
        EXPECT_EQ(c.record->unid, "");
    }
    // Copy construction and assignment must both keep the category's code 3.
    CCategory category = Category("1", {"2"});
    CCategory copy(category);
    CCategory assigned;
    assigned = category;
    EXPECT_EQ(copy.TypeCode(), 3);
    EXPECT_EQ(assigned.TypeCode(), 3);
}

// Every text field of a default game, its embedded registentry and its server list must start
// empty. The registentry reports code 11, the same as a standalone CRegistentry.
TEST(CatalogueRecords, ADefaultGameIsEmpty) {
    CGame g;
    EXPECT_EQ(g.TypeCode(), 4);
    for (const CCompactText* text :
         {&g.unid,        &g.Gamelist, &g.GameEName,   &g.GameCode,    &g.GameVersion, &g.DownFile,
          &g.PatchURL,    &g.WebURL,   &g.HelpURL,     &g.ClubURL,     &g.ForumURL,    &g.BkColor,
          &g.color,       &g.IsExGame, &g.LoginRegexp, &g.RegErrorMsg, &g.WebIcon,     &g.StartMode,
          &g.IsForbidFCM, &g.UserNum,  &g.Flag,        &g.Order}) {
        EXPECT_EQ(*text, "");
    }
    EXPECT_EQ(g.registentry.TypeCode(), 11);
    EXPECT_EQ(g.registentry.unid, "");
    EXPECT_EQ(g.registentry.name, "");
    EXPECT_EQ(g.registentry.url, "");
    EXPECT_EQ(g.servers.GetCount(), 0);
}

// Copy construction gives an exact deep copy, nested games and servers included. Assignment into a
// record that already holds list elements appends to them and replaces only the texts: target
// items "90" plus source items "80 81" give "90 80 81 ".
TEST(CatalogueRecords, ACopyHoldsExactlyTheSourceAndAssignmentAddsToLists) {
    CGameList live;
    live.categories.AddTail(Category("1", {"10", "11"}, {"20"}));
    live.categories.AddTail(Category("2", {"12"}));

    CGameList copy(live);
    ASSERT_EQ(copy.categories.GetCount(), 2);
    CCategory first;
    ASSERT_TRUE(copy.categories.GetAt(0, first));
    EXPECT_EQ(first.name, "category 1");
    EXPECT_EQ(Unids(first.items), "10 11 ");
    CGame game;
    ASSERT_TRUE(first.games.GetAt(0, game));
    EXPECT_EQ(game.Gamelist, "game 20");
    EXPECT_EQ(game.servers.GetCount(), 1);

    // The live list changing afterwards does not change the copy.
    live.categories.AddTail(Category("3", {}));
    // Adding to and then clearing the live list must leave the copy with its two categories,
    // because the copy holds separate elements.
    live.categories.RemoveAll();
    EXPECT_EQ(copy.categories.GetCount(), 2);

    // Assignment to a record that already holds elements adds to them; texts are replaced.
    CCategory target = Category("9", {"90"});
    CCategory source = Category("8", {"80", "81"});
    target = source;
    EXPECT_EQ(target.unid, "8");
    EXPECT_EQ(target.name, "category 8");
    EXPECT_EQ(Unids(target.items), "90 80 81 ");
}

// FindNode over a catalogue given as categories of item and game unids.
struct FindCase {
    const char* name;
    std::vector<CCategory> categories;
    // The number searched for; FindNode matches it as plain decimal text against the unids.
    std::int32_t number;
    // Nonzero restricts the search to categories.
    std::int32_t categoriesOnly;
    // The expected return of FindNode: 1 for a match, 0 for none.
    std::int32_t result;
    std::int32_t typeCode;  // of the stored record; -1: out left untouched
    const char* unid;
    const char* label;
};

// The cases pin down the search order. Categories are visited in list order, and each category is
// checked before its own items, so whichever comes first wins. Games are never searched, and the
// first of duplicate unids is returned. The number is matched as decimal text, so 7 matches
// neither "07" nor "007", while -3 matches "-3". With categoriesOnly set, a matching category
// still returns 1, but out is not written.
TEST(FindNode, FindsTheFirstCategoryOrItemByTextualUnid) {
    const FindCase cases[] = {
        {"a category",
         {Category("1", {"2"}), Category("12", {"13", "14"}, {"15"})},
         12,
         0,
         1,
         3,
         "12",
         "category 12"},
        {"an item",
         {Category("1", {"11"}), Category("2", {"3", "12"})},
         12,
         0,
         1,
         2,
         "12",
         "link 12"},
        {"categories only skips items", {Category("1", {"12"})}, 12, 1, 0, -1, "", ""},
        {"categories only leaves out alone",
         {Category("1", {}), Category("12", {"5"})},
         12,
         1,
         1,
         -1,
         "",
         ""},
        {"a category before a later category's item",
         {Category("1", {}), Category("12", {})},
         12,
         0,
         1,
         3,
         "12",
         "category 12"},
        {"a category wins over a later item",
         {Category("12", {}), Category("2", {"12"})},
         12,
         0,
         1,
         3,
         "12",
         "category 12"},
        {"an item wins over a later category",
         {Category("1", {"12"}), Category("12", {})},
         12,
         0,
         1,
         2,
         "12",
         "link 12"},
        {"duplicates: the first one",
         {Category("1", {"12", "2", "12"})},
         12,
         0,
         1,
         2,
         "12",
         "link 12"},
        {"leading zero is other text", {Category("07", {"007"})}, 7, 0, 0, -1, "", ""},
        {"games are not searched", {Category("1", {}, {"12"})}, 12, 0, 0, -1, "", ""},
        {"negative numbers", {Category("1", {"-3"})}, -3, 0, 1, 2, "-3", "link -3"},
        {"no catalogue", {}, 0, 0, 0, -1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CVemta root;
        for (const auto& category : c.categories) {
            root.gameList.categories.AddTail(category);
        }
        // out starts at a local link so that an untouched result can be told apart from a newly
        // created record.
        CWebLink untouched;
        CComXmlNode* out = &untouched;
        EXPECT_EQ(root.FindNode(c.number, &out, c.categoriesOnly), c.result);
        if (c.typeCode < 0) {
            EXPECT_EQ(out, &untouched);
            continue;
        }
        ASSERT_NE(out, &untouched);
        // A found record is a new heap copy that the caller must delete; the unique_ptr takes that
        // ownership.
        std::unique_ptr<CComXmlNode> found(out);
        EXPECT_EQ(found->TypeCode(), c.typeCode);
        EXPECT_EQ(found->unid, c.unid);
        // The type code decides the cast: code 3 is a category, and any other record stored here
        // is a link.
        if (c.typeCode == CCategory::kTypeCode) {
            auto* category = static_cast<CCategory*>(found.get());
            EXPECT_EQ(category->name, c.label);
        } else {
            auto* link = static_cast<CWebLink*>(found.get());
            EXPECT_EQ(link->name, c.label);
            EXPECT_EQ(link->weblink, std::string("http://www.example.com/") + c.unid);
            EXPECT_EQ(link->color, std::string("FF00") + c.unid);
            EXPECT_EQ(link->Order, c.unid);
        }
    }
}

// A found category is a full copy, holding its item links, its game and that game's server.
TEST(FindNode, AFoundCategoryCarriesItsItemsAndGames) {
    CVemta root;
    root.gameList.categories.AddTail(Category("12", {"1", "2"}, {"3"}));
    CComXmlNode* out = nullptr;
    ASSERT_EQ(root.FindNode(12, &out, 0), 1);
    std::unique_ptr<CComXmlNode> found(out);
    ASSERT_EQ(found->TypeCode(), 3);
    auto* category = static_cast<CCategory*>(found.get());
    EXPECT_EQ(Unids(category->items), "1 2 ");
    ASSERT_EQ(category->games.GetCount(), 1);
    CGame game;
    ASSERT_TRUE(category->games.GetAt(0, game));
    EXPECT_EQ(game.servers.GetCount(), 1);
}

}  // namespace
