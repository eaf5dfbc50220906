// The game tree (fill, TOP 10 refresh, refill) and web-pane navigation, on a real catalogue file
// parsed by the panel and a tree held by the host kit.

#include <filesystem>
#include <thread>

#include "platform/Text.h"

#include "catalogue/CatalogueFile.h"
#include "panel/PanelFixture.h"

namespace voztest {
namespace {

using namespace std::chrono_literals;
using LabelList = std::vector<std::string>;

// Items and games interleaved; a "TOP 10" look-alike in lower case and with a trailing blank; a
// category with no items; an item whose unid is not a number; two links sharing unid 40; an
// empty weblink; an item without a name (not inserted).
const char* const kCatalogue = R"(<?xml version="1.0" encoding="UTF-8"?>
<organization>
  <category unid="1" name="TOP 10">
    <Item unid="11" name="First" weblink="http://example.com/11"/>
    <game unid="90" Gamelist="Hidden game"/>
    <Item unid="12" name="Second" weblink="http://example.com/12?a=1&amp;b=2"/>
    <note unid="99" name="skipped"/>
    <Item unid="13" name="Third" weblink="http://example.com/13"/>
  </category>
  <category unid="2" name="top 10">
    <Item unid="21" name="Lower" weblink="http://example.com/21"/>
  </category>
  <category unid="3" name="TOP 10 ">
    <Item unid="31" name="Blank" weblink="http://example.com/31"/>
  </category>
  <category unid="4" name="Empty"/>
  <category unid="5" name="游戏">
    <Item unid="x7" name="NotANumber" weblink="http://example.com/x7"/>
    <Item unid="40" name="Twin A" weblink="http://example.com/40a"/>
    <Item unid="40" name="Twin B" weblink="http://example.com/40b"/>
    <Item unid="41" name="NoLink" weblink=""/>
    <Item unid="42" name="" weblink="http://example.com/42"/>
  </category>
  <category unid="6" name=""><Item unid="61" name="Orphan" weblink="http://example.com/61"/></category>
</organization>
)";

// Fixture helpers write the catalogue, start the panel, read tree labels, find rows by path and
// send navigation events.
class PanelTree : public PanelTest {
protected:
    // The catalogue is written before Login because the fill reads the file at login. The fallback
    // test depends on this when it writes its file between StartPanel and Login.
    void StartWithCatalogue(const char* xml = kCatalogue) {
        WriteCatalogue(xml);
        StartPanel();
        Login();
    }

    // Row text is held in the ANSI code page and converted to UTF-8, so expectations such as "游戏"
    // can be written as UTF-8 literals. Passing parent 0 lists the top-level rows.
    std::vector<std::string> Labels(TreeItem parent) {
        std::vector<std::string> labels;
        for (TreeItem item : Tree().Children(parent)) {
            labels.push_back(voz::AnsiToUtf8(Tree().GetItemText(item)));
        }
        return labels;
    }

    // EXPECT is used rather than ASSERT because gtest's ASSERT cannot appear in a function that
    // returns a value. A path that is not found records a failure and returns 0.
    TreeItem Item(const char* path) {
        TreeItem item = Tree().FindPath(path);
        EXPECT_NE(item, 0u) << path;
        return item;
    }

    // With a null path, the row that is already selected is navigated. A failed ASSERT only
    // returns from this helper, and the error from NavigateSelection is not checked.
    void Navigate(const char* path) {
        std::string error;
        if (path != nullptr) {
            ASSERT_TRUE(kit_->SelectItem(path, &error)) << error;
        }
        kit_->NavigateSelection(&error);
    }
};

// Rows keep document order. Games, unknown elements, nameless items and the nameless category with
// its items are left out. Item data carries the unid. Categories and links differ in images and
// skins, and only a category with children is expanded.
TEST_F(PanelTree, ShowsCategoriesAndTheirLinksInDocumentOrder) {
    StartWithCatalogue();
    EXPECT_EQ(Labels(0), (LabelList{"TOP 10", "top 10", "TOP 10 ", "Empty", "游戏"}))
        << "a category without a name is skipped with its entries";
    EXPECT_EQ(Labels(Item("TOP 10")), (LabelList{"First", "Second", "Third"}))
        << "games and unknown elements are not shown";
    EXPECT_EQ(Labels(Item("游戏")), (LabelList{"NotANumber", "Twin A", "Twin B", "NoLink"}));

    TreeItem top = Item("TOP 10");
    EXPECT_EQ(Tree().GetItemData(top), 1u);
    EXPECT_EQ(Tree().Image(top), 5);
    EXPECT_EQ(Tree().SelectedImage(top), 4);
    EXPECT_EQ(Tree().ItemSkin(top), "treectrl_gamelobby");
    TreeItem first = Item("TOP 10/First");
    EXPECT_EQ(Tree().GetItemData(first), 11u);
    EXPECT_EQ(Tree().Image(first), 3);
    EXPECT_EQ(Tree().SelectedImage(first), 3);
    EXPECT_EQ(Tree().ItemSkin(first), "treectrl_gamelobby_child");
    // "x7" does not parse as a number, so the row's data is 0.
    EXPECT_EQ(Tree().GetItemData(Item("游戏/NotANumber")), 0u);

    EXPECT_TRUE(Tree().IsExpanded(top));
    EXPECT_FALSE(Tree().IsExpanded(Item("Empty"))) << "nothing to expand";
}

// The match is exact: a lower-case name or a trailing blank gets no button, and an entry row never
// has one. The button's data carries the category unid 1.
TEST_F(PanelTree, OnlyTheCategoryNamedExactlyTopTenHasTheRefreshButton) {
    StartWithCatalogue();
    auto button = Tree().Button(Item("TOP 10"));
    ASSERT_TRUE(button.has_value());
    EXPECT_EQ(button->skin, "treectrl_gamelobby_refresh");
    EXPECT_EQ(button->data, 1u);
    for (const char* path : {"top 10", "TOP 10 ", "Empty", "TOP 10/First"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(Tree().Button(Item(path)).has_value());
    }
}

// The click sets the branch-only flag and requests a download. Instead of running a download, the
// test parses the new list, adopts it into the panel's document and posts the update message. Only
// the TOP 10 branch may be rebuilt.
TEST_F(PanelTree, RefreshClickThenUpdateRefillsOnlyTheTopTenBranch) {
    StartWithCatalogue();
    TreeItem top = Item("TOP 10");
    TreeItem lower = Item("top 10");
    TreeItem lowerChild = Item("top 10/Lower");
    Tree().Expand(lower, 1);  // collapse: the refill must not touch it
    std::vector<TreeItem> oldTopChildren = Tree().Children(top);

    std::string error;
    ASSERT_TRUE(kit_->PressItemButton("TOP 10", &error)) << error;
    EXPECT_TRUE(Panel().RefreshTopOnly());
    EXPECT_TRUE(Panel().Updater().IsDownloadRequested());

    // A newer list reorders TOP 10 and renames another category's entry.
    WriteCatalogue(R"(<?xml version="1.0"?><organization>
      <category unid="1" name="TOP 10">
        <Item unid="13" name="Third" weblink="http://example.com/13"/>
        <Item unid="11" name="First" weblink="http://example.com/11"/>
      </category>
      <category unid="2" name="top 10"><Item unid="21" name="Renamed" weblink="x"/></category>
    </organization>)");
    CGameXml fresh;
    // A result of 1 is what a successful parse returns here.
    ASSERT_EQ(voz::ParseCatalogueFile(fresh, DataPath() + "Zivaruved.xml"), 1);
    voz::AdoptParsedCatalogue(Panel().Document().Root(), fresh.Root());
    // The message is sent from another thread and the test pumps until the flag clears, so the
    // refill is shown to take effect through the host's pump.
    std::thread worker([&] { Bus().SendMsg(WM_GAMELIST_UPDATED, 0, 0, 0, kBusImmediate); });
    worker.join();
    ASSERT_TRUE(kit_->PumpUntil([&] { return !Panel().RefreshTopOnly(); }, 5s));

    EXPECT_EQ(Labels(top), (LabelList{"Third", "First"}));
    for (TreeItem old : oldTopChildren) {
        EXPECT_FALSE(Tree().Contains(old)) << "the branch's old children are gone";
    }
    EXPECT_TRUE(Tree().Contains(lowerChild)) << "other branches keep their items";
    EXPECT_EQ(Labels(lower), (LabelList{"Lower"}));
    EXPECT_FALSE(Tree().IsExpanded(lower)) << "and their expansion";
    // The top level still has its five rows even though the new list has two categories, because
    // only the TOP 10 branch was refilled.
    EXPECT_EQ(Labels(0).size(), 5u);

    // The next update without a refresh click refills everything.
    Bus().SendMsg(WM_GAMELIST_UPDATED, 0, 0, 0, kBusImmediate);
    // With no branch-only flag set, the update rebuilds the whole tree, which then matches the new
    // file.
    kit_->Pump();
    EXPECT_EQ(Labels(0), (LabelList{"TOP 10", "top 10"}));
    EXPECT_EQ(Labels(Item("top 10")), (LabelList{"Renamed"}));
}

// The handler is called directly with every row deleted, so no TOP 10 row exists. The flag must
// still clear, and the row count must stay the same.
TEST_F(PanelTree, RefreshRequestWithoutATopTenRowClearsTheFlagAndChangesNothing) {
    StartWithCatalogue();
    std::string error;
    ASSERT_TRUE(kit_->PressItemButton("TOP 10", &error)) << error;
    Tree().DeleteChildItems(0, 0);  // the host lost the row
    std::size_t before = Tree().ItemCount();
    LResult result = 0;
    Event()->OnWndMsg(WM_GAMELIST_UPDATED, 0, 0, &result);
    EXPECT_FALSE(Panel().RefreshTopOnly());
    EXPECT_EQ(Tree().ItemCount(), before);
}

TEST_F(PanelTree, RefreshClickOnAnEntryIsNotARefreshRequest) {
    StartWithCatalogue();
    // The updater is stopped first so that the download check afterwards reflects the click alone.
    Panel().Updater().StopForLogout();
    STRU_TREE_ITEM_EVENT event;
    event.item = Item("TOP 10/First");
    event.kind = kTreeEventButtonClicked;
    LResult result = 0;
    Event()->OnWndMsg(WM_TREE_ITEM_EVENT, reinterpret_cast<WParam>(&event), 0, &result);
    // A result of 1 shows the click was handled even though it starts no refresh.
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(Panel().RefreshTopOnly());
    EXPECT_FALSE(Panel().Updater().IsDownloadRequested());
}

// The link is sent with its XML escape decoded. The stored URL is emptied after sending, yet a
// second event with the same row still selected looks the address up again and sends it.
TEST_F(PanelTree, NavigationSendsTheAddressOnceAndEmptiesTheSelection) {
    StartWithCatalogue();
    Navigate("TOP 10/Second");
    auto commands = kit_->Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].target, "webctrl");
    EXPECT_EQ(commands[0].command, "Navigate");
    EXPECT_EQ(commands[0].argument, "http://example.com/12?a=1&b=2") << "exactly as listed";
    EXPECT_EQ(Panel().SelectedUrl(), "");

    Navigate(nullptr);
    ASSERT_EQ(kit_->Commands().size(), 2u) << "a second event looks the address up again";
    EXPECT_EQ(kit_->Commands()[1].argument, "http://example.com/12?a=1&b=2");
}

// The address comes from the row's data, not from the row itself. Twin B shares unid 40 with Twin
// A and so gets Twin A's link, and data 0 finds the first item whose unid is not a number. The
// result is 1 whenever a row is selected.
TEST_F(PanelTree, NavigationCases) {
    struct Case {
        const char* path;     // selected before the event (null: nothing selected)
        const char* address;  // expected command argument, null for no command
        LResult result;
    } cases[] = {
        {"游戏/Twin B", "http://example.com/40a", 1},     // same unid: the first link wins
        {"游戏/NotANumber", "http://example.com/x7", 1},  // data 0 finds the first non-number
        {"游戏/NoLink", nullptr, 1},                      // empty address: no command
        {"Empty", nullptr, 1},                            // a category is not a link
        {nullptr, nullptr, 0},                            // nothing selected
    };
    StartWithCatalogue();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(none)");
        // The commands are cleared for each case so that an earlier case's command cannot satisfy
        // a later one.
        kit_->Service().ClearCommands();
        Tree().Select(c.path ? Item(c.path) : 0);
        STRU_TREE_ITEM_EVENT event;
        event.kind = kTreeEventNavigate;
        // The -1 start value shows whether the handler wrote a result.
        LResult result = -1;
        Event()->OnWndMsg(WM_TREE_ITEM_EVENT, reinterpret_cast<WParam>(&event), 0, &result);
        EXPECT_EQ(result, c.result);
        auto commands = kit_->Commands();
        if (c.address == nullptr) {
            EXPECT_TRUE(commands.empty());
        } else {
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_EQ(commands[0].argument, c.address);
        }
    }
}

// A click on a link stores its URL, and a later click on a category does not replace it, so
// navigation still goes to the link.
TEST_F(PanelTree, ClickOnALinkThenOnACategoryNavigatesToTheLink) {
    StartWithCatalogue();
    std::string error;
    ASSERT_TRUE(kit_->SelectItem("TOP 10/Third", &error));
    ASSERT_TRUE(kit_->ClickTree(&error));
    EXPECT_EQ(Panel().SelectedUrl(), "http://example.com/13");
    ASSERT_TRUE(kit_->SelectItem("Empty", &error));
    ASSERT_TRUE(kit_->ClickTree(&error));
    EXPECT_EQ(Panel().SelectedUrl(), "http://example.com/13") << "a category leaves it in place";
    Navigate(nullptr);
    ASSERT_EQ(kit_->Commands().size(), 1u);
    EXPECT_EQ(kit_->Commands()[0].argument, "http://example.com/13");
}

TEST_F(PanelTree, MissingLocalCatalogueFallsBackToTheProgramDirectory) {
    StartPanel();
    // This is the exepath the fixture configured, DataPath() followed by "missing/". The directory
    // is created after StartPanel but before the login that reads the catalogue.
    std::string programDir = dataDir_->Path() + "/missing/";
    std::filesystem::create_directory(programDir);
    WriteBytes(
        programDir + "Zivaruved.xml",
        R"(<?xml version="1.0"?><organization><category unid="7" name="Fallback"/></organization>)");
    Login();
    EXPECT_EQ(Labels(0), (LabelList{"Fallback"}));
}

// A missing file and a malformed file both leave the tree empty. The second Login reads the
// catalogue again.
TEST_F(PanelTree, NoCatalogueAnywhereLeavesAnEmptyTree) {
    StartPanel();
    Login();
    EXPECT_EQ(Tree().ItemCount(), 0u);
    WriteCatalogue("<organization><broken></organization>");
    Login();
    EXPECT_EQ(Tree().ItemCount(), 0u);
}

}  // namespace
}  // namespace voztest
