/*
 * Tests the terminal front end's standalone helpers: column counting, fitting and wrapping of
 * UTF-8 text, flattening a tree snapshot into visible rows and their text, scrolling, the status
 * board built from trace events and service lines, and the screen layout. Each helper is called
 * directly with literal inputs. The status board tests feed events in the order a session produces
 * them and read the board back through Lines, looking lines up by label.
 */
#include "vozhost/TerminalUi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vozhost::StatusLine;
using vozhost::Tone;

const std::string kDou = "\xE6\x96\x97";       // 斗
const std::string kDi = "\xE5\x9C\xB0";        // 地
const std::string kZhu = "\xE4\xB8\xBB";       // 主
const std::string kEllipsis = "\xE2\x80\xA6";  // …

TEST(TerminalText, FitsToColumnsWithoutSplittingWideCharacters) {
    const std::string game = kDou + kDi + kZhu;  // six columns
    // Wide characters count two columns; each control character, and each byte that is not part of
    // a valid sequence, counts one and is shown as ?. When the text does not fit, FitToWidth keeps
    // as many whole characters as leave one column for the ellipsis: TOP 10 in 3 columns keeps TO,
    // and the three wide characters in 5 columns keep two (4 columns).
    struct Case {
        std::string text;
        int width;
        int columns;  // DisplayWidth(text)
        std::string fitted;
    } cases[] = {
        {"abc", 5, 3, "abc"},
        {"TOP 10", 3, 6, "TO" + kEllipsis},
        {game, 6, 6, game},
        {game, 5, 6, kDou + kDi + kEllipsis},
        {game, 4, 6, kDou + kEllipsis},      // the second character would need columns 3 and 4
        {"a\x1b[2J\nb", 20, 7, "a?[2J?b"},   // no escape sequence reaches the terminal
        {"x\xFFy\xE6\x96", 10, 5, "x?y??"},  // invalid and cut-off sequences
        {"abc", 0, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.width));
        EXPECT_EQ(vozhost::DisplayWidth(c.text), c.columns);
        EXPECT_EQ(vozhost::FitToWidth(c.text, c.width), c.fitted);
    }
}

TEST(TerminalText, WrapsAtBlanksAndSplitsWordsLongerThanALine) {
    // Lines break at blanks, which are dropped; a word longer than a line starts a new line and is
    // cut at the width, so abcdefghij in 4 gives abcd, efgh, ij. Two-column characters in 5
    // columns fit two per line, leaving a column unused. A tab is shown as ?, and empty text gives
    // no lines.
    struct Case {
        std::string text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"uniqueid U10001, vemtaid V10001", 16, {"uniqueid U10001,", "vemtaid V10001"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"ab cdefghij", 4, {"ab", "cdef", "ghij"}},
        {kDou + kDi + kZhu + kDou + kDi + kZhu, 5, {kDou + kDi, kZhu + kDou, kDi + kZhu}},
        {"ok\tdone", 20, {"ok?done"}},
        {"", 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.width));
        EXPECT_EQ(vozhost::WrapToWidth(c.text, c.width), c.lines);
    }
}

// Fills only the handle, label and images; the tests set the flags and children afterwards.
vozhost::TreeNodeSnapshot Node(TreeItem item, std::string label, std::int32_t image,
                               std::int32_t selectedImage) {
    vozhost::TreeNodeSnapshot node;
    node.item = item;
    node.label = std::move(label);
    node.image = image;
    node.selectedImage = selectedImage;
    return node;
}

TEST(TreeRows, ShowTheChildrenOfExpandedItemsWithMarksGlyphsAndTheRefreshButton) {
    auto top = Node(11, "TOP 10", 5, 4);
    top.button = true;
    top.expanded = true;
    top.selected = true;
    top.children = {Node(12, kDou + kDi + kZhu, 3, 3), Node(13, "Go", 3, 3)};
    auto hot = Node(21, "Hot", 5, 4);
    hot.children = {Node(22, "Hidden", 3, 3)};  // collapsed: not shown
    auto empty = Node(31, "Empty", 5, 4);
    empty.expanded = true;

    // Only children of expanded nodes become rows: Hot is collapsed, so its child is skipped, and
    // Empty is expanded but has none, giving 5 rows.
    std::vector<vozhost::TreeRow> rows = vozhost::VisibleTreeRows({top, hot, empty});
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(vozhost::SelectedRow(rows), 0);
    EXPECT_EQ(rows[1].item, 12u);
    // Each row records its parent handle and a slash-joined label path from the top level.
    EXPECT_EQ(rows[1].parent, 11u);
    EXPECT_EQ(rows[1].path, "TOP 10/" + kDou + kDi + kZhu);
    EXPECT_EQ(rows[2].path, "TOP 10/Go");
    EXPECT_EQ(rows[3].path, "Hot");

    // Rows with children start with [-] when expanded and [+] when collapsed, and other rows start
    // with four spaces; children are indented four more. The glyph comes from the image, or from
    // the selected image on a selected row, and a row with a button ends with the refresh mark.
    const std::vector<std::string> texts = {
        "[-] \u25A1 TOP 10 [\u27F3]",  // selected: the category's selected image
        "        \u2197 " + kDou + kDi + kZhu,
        "        \u2197 Go",
        "[+] \u25A3 Hot",
        "    \u25A3 Empty",  // nothing to expand
    };
    ASSERT_EQ(texts.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(vozhost::TreeRowText(rows[i]), texts[i]);
    }
    // SelectedRow returns -1 when no row passed in is selected.
    EXPECT_EQ(vozhost::SelectedRow({rows[1], rows[3]}), -1);
}

TEST(TreeRows, ScrollingKeepsTheSelectedRowInView) {
    // ScrollFor returns the first row to show: a row above the view becomes the first, and a row
    // below becomes the last, so 25 with 10 visible gives 25 - 10 + 1 = 16. Without a selection
    // the scroll is only clamped to 0 .. count - visible, here 20, and when everything fits the
    // result is 0.
    struct Case {
        int row, scroll, visible, count, expected;
    } cases[] = {
        {0, 5, 10, 30, 0},     // above the view
        {25, 0, 10, 30, 16},   // below the view
        {12, 10, 10, 30, 10},  // already visible: no move
        {-1, 25, 10, 30, 20},  // no selection: only kept within the rows
        {-1, 3, 10, 5, 0},     // everything fits
        {3, 0, 0, 10, 3},      // no room at all still shows the selected row first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + " from " + std::to_string(c.scroll));
        EXPECT_EQ(vozhost::ScrollFor(c.row, c.scroll, c.visible, c.count), c.expected);
    }
}

// Returns a pointer into lines, or null when no line has the label; it stays valid only as long as
// that vector, which for a temporary from Lines() means the end of the full expression.
const StatusLine* Find(const std::vector<StatusLine>& lines, const std::string& label) {
    for (const StatusLine& line : lines) {
        if (line.label == label) {
            return &line;
        }
    }
    return nullptr;
}

// parse throws on malformed JSON, so a typo in a literal fails the test.
nlohmann::ordered_json Event(const char* json) {
    return nlohmann::ordered_json::parse(json);
}

TEST(StatusBoard, ShowsTheLoginResultsAndTheAccount) {
    vozhost::StatusBoard board;
    // Right after login the cookie step is shown as in progress.
    board.Feed(Event(R"({"event":"login","ms":1})"), "10:00:00");
    EXPECT_EQ(Find(board.Lines(), "Cookie login")->tone, Tone::kBusy);

    board.Feed(Event(R"({"event":"cookie-login","success":true,"cookies":2,"total":2,
                         "reason":""})"),
               "10:00:01");
    board.Feed(Event(R"({"event":"lobby-login","state":3,"error":"","gender":1,
                         "uniqueid":"U10001","vemtaid":"V10001","birthday":"1990-05-07",
                         "enrolltime":"2008-01-02 03:04:05","filled":1,"newFcmUser":0})"),
               "10:00:01");
    std::vector<StatusLine> lines = board.Lines();
    // The Session line keeps the login event's time, not the times of later events.
    EXPECT_EQ(Find(lines, "Session")->text, "logged in at 10:00:00");
    // The received and held counts come from the event's cookies and total fields.
    EXPECT_EQ(Find(lines, "Cookie login")->text, "ok, 2 cookies received (2 held)");
    EXPECT_EQ(Find(lines, "Cookie login")->tone, Tone::kGood);
    EXPECT_EQ(Find(lines, "Lobby login")->text, "ok (state 3)");
    ASSERT_NE(Find(lines, "Account"), nullptr);
    // The Account line joins the lobby fields in a fixed order, and filled 1 reads as profile
    // filled.
    EXPECT_EQ(Find(lines, "Account")->text,
              "uniqueid U10001, vemtaid V10001, gender 1, born 1990-05-07, enrolled "
              "2008-01-02 03:04:05, profile filled");

    // A failed login again: the error text (Chinese, as the service words it) and no account.
    board.Feed(Event(R"({"event":"logout"})"), "10:01:00");
    board.Feed(Event(R"({"event":"login"})"), "10:02:00");
    board.Feed(Event(R"({"event":"cookie-login","success":false,"cookies":0,"total":2,
                         "reason":"post failed"})"),
               "10:02:01");
    board.Feed(Event(R"({"event":"lobby-login","state":4,"error":"\u5bc6\u78bc\u932f\u8aa4"})"),
               "10:02:01");
    lines = board.Lines();
    // The cookie failure shows the event's reason and still the total held.
    EXPECT_EQ(Find(lines, "Cookie login")->text, "failed: post failed (2 held)");
    EXPECT_EQ(Find(lines, "Cookie login")->tone, Tone::kBad);
    // The lobby error text is appended after the state.
    EXPECT_EQ(Find(lines, "Lobby login")->text, "failed (state 4): \u5bc6\u78bc\u932f\u8aa4");
    EXPECT_EQ(Find(lines, "Lobby login")->tone, Tone::kBad);
    // The Account line from the earlier session is gone.
    EXPECT_EQ(Find(lines, "Account"), nullptr);
}

TEST(StatusBoard, FollowsTheCatalogueUpdaterAndTheService) {
    // The argument is the catalogue URL whose downloads drive the Download line.
    vozhost::StatusBoard board("http://127.0.0.1:9/gamelist.xml");
    board.Feed(Event(R"({"event":"login"})"), "10:00:00");
    board.Feed(Event(R"({"event":"catalogue-load","path":"/home/u/demo/program/Zivaruved.xml",
                         "result":1,"categories":5,"entries":20})"),
               "10:00:00");
    // The lobby login's reply download is not the updater's.
    board.Feed(Event(R"({"event":"download","status":17,"state":3,"bytes":0,
                         "url":"http://127.0.0.1:9/lobby/lobbyloginEx.asp"})"),
               "10:00:01");
    // The Download line is still busy, since the only download so far was for another URL.
    EXPECT_EQ(Find(board.Lines(), "Download")->tone, Tone::kBusy);

    board.Feed(Event(R"({"event":"download","status":11,"state":2,"bytes":7487,
                         "url":"http://127.0.0.1:9/gamelist.xml"})"),
               "10:00:01");
    board.Feed(Event(R"({"event":"install","result":0,"reason":"newer"})"), "10:00:01");
    board.Feed(Event(R"({"event":"reload","result":1,"path":"/d/Zivaruved.xml"})"), "10:00:01");
    board.Feed(Event(R"({"event":"tree-refill","branch":"all"})"), "10:00:02");
    board.ServiceLine(
        "published the game list, timestamp 2026-12-12 10:00:20, 10 TOP 10 entries "
        "reshuffled",
        "10:00:20");
    board.ServiceLine("GET /gamelist.xml 200 7487 bytes", "10:00:21");
    std::vector<StatusLine> lines = board.Lines();
    // The catalogue path is shortened to its last two components.
    EXPECT_EQ(Find(lines, "Catalogue")->text, "program/Zivaruved.xml: 5 categories, 20 entries");
    EXPECT_EQ(Find(lines, "Download")->text, "complete at 10:00:01, 7487 bytes");
    // Install result 0 reads as installed and result 1, later, as kept the local list; the reason
    // follows in parentheses.
    EXPECT_EQ(Find(lines, "Install")->text, "installed at 10:00:01 (newer)");
    // Branch all is shown as the whole tree, and a named branch by its name.
    EXPECT_EQ(Find(lines, "Last update")->text, "10:00:02, whole tree refilled");
    // A service line starting with the publishing phrase becomes the Published line with the rest
    // of its text after the time; a request line becomes Last request, prefixed by its time.
    EXPECT_EQ(Find(lines, "Published")->text,
              "10:00:20, timestamp 2026-12-12 10:00:20, 10 TOP 10 entries reshuffled");
    EXPECT_EQ(Find(lines, "Last request")->text, "10:00:21 GET /gamelist.xml 200 7487 bytes");

    board.Feed(Event(R"({"event":"refresh-request","category":"TOP 10"})"), "10:01:00");
    board.Feed(Event(R"({"event":"download","status":17,"bytes":0,
                         "url":"http://127.0.0.1:9/gamelist.xml"})"),
               "10:01:01");
    board.Feed(Event(R"({"event":"install","result":1,"reason":"not newer"})"), "10:01:01");
    board.Feed(Event(R"({"event":"tree-refill","branch":"TOP 10"})"), "10:01:02");
    board.ServiceLine("publishing the game list failed: cannot read the game-list file x",
                      "10:01:03");
    lines = board.Lines();
    EXPECT_EQ(Find(lines, "Refresh")->text, "TOP 10 requested at 10:01:00");
    // Status 17 is shown as cannot connect, with the URL, and marks the line bad.
    EXPECT_EQ(Find(lines, "Download")->text,
              "cannot connect (status 17) at 10:01:01, http://127.0.0.1:9/gamelist.xml");
    EXPECT_EQ(Find(lines, "Download")->tone, Tone::kBad);
    EXPECT_EQ(Find(lines, "Install")->text, "kept the local list at 10:01:01 (not newer)");
    EXPECT_EQ(Find(lines, "Last update")->text, "10:01:02, TOP 10 refilled");
    // A service line reporting a failed publish turns the Published line bad.
    EXPECT_EQ(Find(lines, "Published")->tone, Tone::kBad);

    // Events with fields of the wrong type change nothing they cannot read, and never throw.
    board.Feed(Event(R"({"event":"download","status":"x","url":7})"), "10:02:00");
    board.Feed(Event(R"({"event":"lobby-login","state":null,"uniqueid":3})"), "10:02:00");
    board.Feed(Event(R"({"no":"event"})"), "10:02:00");
    // The download event with a string status and a numeric url leaves the line exactly as the
    // status-17 event set it.
    EXPECT_EQ(Find(board.Lines(), "Download")->text,
              "cannot connect (status 17) at 10:01:01, http://127.0.0.1:9/gamelist.xml");
}

TEST(ScreenLayout, TilesTheTerminalAndGivesThePanelItsPixels) {
    // At 120 by 40 the panel starts in column 0 on row 1 and the web area fills the rest of the
    // width beside it; the status area sits under the web area and ends on the panel's last row,
    // and the message and key lines take rows 38 and 39.
    vozhost::ScreenLayout layout = vozhost::LayOutScreen(120, 40);
    ASSERT_FALSE(layout.tooSmall);
    EXPECT_EQ(layout.panel.x, 0);
    EXPECT_EQ(layout.panel.y, 1);
    EXPECT_EQ(layout.panel.width + layout.web.width, 120);
    EXPECT_EQ(layout.web.x, layout.panel.width);
    EXPECT_EQ(layout.status.x, layout.web.x);
    EXPECT_EQ(layout.status.y, layout.web.y + layout.web.height);
    EXPECT_EQ(layout.status.y + layout.status.height, layout.panel.y + layout.panel.height);
    EXPECT_EQ(layout.message.y, 38);
    EXPECT_EQ(layout.keys.y, 39);

    // PanelPixels maps cells to pixels at 8 per column and 16 per row, leaving out a one-cell
    // border: left is (0 + 1) * 8 = 8, top is (1 + 1) * 16 = 32, and width and height each lose
    // two cells.
    HostRect pixels = vozhost::PanelPixels(layout.panel);
    EXPECT_EQ(pixels.left, 8);
    EXPECT_EQ(pixels.top, 32);
    EXPECT_EQ(pixels.right - pixels.left, (layout.panel.width - 2) * 8);
    EXPECT_EQ(pixels.bottom - pixels.top, (layout.panel.height - 2) * 16);

    // One column or line below the minimum is refused; the minimum itself must still leave a
    // usable status area and web width.
    EXPECT_TRUE(vozhost::LayOutScreen(vozhost::kMinColumns - 1, 40).tooSmall);
    EXPECT_TRUE(vozhost::LayOutScreen(120, vozhost::kMinLines - 1).tooSmall);
    vozhost::ScreenLayout smallest =
        vozhost::LayOutScreen(vozhost::kMinColumns, vozhost::kMinLines);
    ASSERT_FALSE(smallest.tooSmall);
    EXPECT_GE(smallest.status.height, 3) << "room for at least one status line";
    EXPECT_GE(smallest.web.width, 20);
}

}  // namespace
