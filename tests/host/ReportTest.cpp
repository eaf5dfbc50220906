/*
 * Checks that the report writer renders a tree and three kinds of host records either as one JSON
 * document or as indented text, and that outside texts cannot break the text layout. The fixture
 * registers a window and gives it a tree model holding the sample category plus a hostile label,
 * and it fills records with line breaks, escape bytes and invalid UTF-8. Write runs
 * MakeReportWriter over an ostringstream, calls Tree only when a tree is wanted, then calls
 * Records. The JSON output is compared byte for byte with a whole document dumped by nlohmann, and
 * the text output with literal lines.
 */
#include "vozhost/Report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host/HostUI.h"
#include "host/SampleTree.h"
#include <vozudevuz/VozWin.h>

namespace {

using Json = nlohmann::ordered_json;
using vozhost::HostCommandRecord;
using vozhost::MessageBoxRecord;
using vozhost::ReportFormat;

// A tree, and records holding outside texts: control characters, a forged report line, bytes
// that are not UTF-8.
class ReportTest : public ::testing::Test {
protected:
    ReportTest()
        : window_(vozhost::NewWindowHandle()),
          tree_(vozhost::UiThread(), window_, 0x50010000, HostRect{}) {
        // Registered with the same style as the model so the vozwin side knows the window; the
        // destructor unregisters it again after each test.
        vozwin::RegisterWindow(window_, 0x50010000);
        voztest::AddTopTen(tree_);
        tree_.InsertItem("Line\r\ncommands:", 5, 4, 0, kTreeInsertLast, "c", 0, 0);

        commands_ = {{"webctrl", "Navigate", "http://example.test/11"},
                     {"webctrl", "Navigate", "http://a\r\n    webctrl Navigate http://evil"}};
        boxes_ = {{"text \x1b[31m", "caption\n"}, {"no caption", ""}};
        trace_ = {Json{{"event", "login"}, {"ms", 5}},
                  Json{{"event", "click"}, {"selected", "x\xC2\x9B" "2J"}},
                  Json{{"event", "download"}, {"url", "bad \xFF byte"}, {"nested", {{"n", 1}}}}};
    }
    ~ReportTest() override { vozwin::UnregisterWindow(window_); }

    std::string Write(ReportFormat format, bool withTree) {
        std::ostringstream out;
        std::unique_ptr<vozhost::ReportWriter> report = vozhost::MakeReportWriter(format, out);
        if (withTree) {
            // Without a tree the JSON report still holds an empty tree array, and the text report
            // shows (none) under tree:.
            report->Tree(&tree_);
        }
        report->Records(commands_, boxes_, trace_);
        return out.str();
    }

    WindowHandle window_;
    vozhost::TreeModel tree_;
    std::vector<HostCommandRecord> commands_;
    std::vector<MessageBoxRecord> boxes_;
    std::vector<Json> trace_;
};

// The report as vozhost wrote it before it streamed: one document, dumped whole.
std::string DumpedDocument(const Json& tree, const std::vector<HostCommandRecord>& commands,
                           const std::vector<MessageBoxRecord>& boxes,
                           const std::vector<Json>& trace) {
    Json commandArray = Json::array();
    for (const HostCommandRecord& c : commands) {
        commandArray.push_back(
            {{"target", c.target}, {"command", c.command}, {"argument", c.argument}});
    }
    Json boxArray = Json::array();
    for (const MessageBoxRecord& box : boxes) {
        boxArray.push_back({{"text", box.text}, {"caption", box.caption}});
    }
    Json document = {{"tree", tree},
                     {"commands", std::move(commandArray)},
                     {"messageBoxes", std::move(boxArray)},
                     {"trace", trace}};
    // Indent 2, no ASCII escaping, and the replace error handler, which turns the invalid byte
    // into U+FFFD instead of throwing; the writer's output ends with one newline, so one is
    // appended.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + '\n';
}

TEST_F(ReportTest, JsonIsTheWholeDocumentDumpedAsBefore) {
    EXPECT_EQ(Write(ReportFormat::kJson, true),
              DumpedDocument(vozhost::TreeToJson(tree_.Snapshot()), commands_, boxes_, trace_));
    // No panel: the tree is empty, the records are still there.
    EXPECT_EQ(Write(ReportFormat::kJson, false),
              DumpedDocument(Json::array(), commands_, boxes_, trace_));
    // With every record list empty the sections are still written, as empty arrays in the same key
    // order.
    commands_.clear();
    boxes_.clear();
    trace_.clear();
    EXPECT_EQ(Write(ReportFormat::kJson, false),
              "{\n  \"tree\": [],\n  \"commands\": [],\n  \"messageBoxes\": [],\n  \"trace\": []\n}\n");
}

TEST_F(ReportTest, TextShowsEveryOutsideTextOnItsOwnLineWithControlCharactersReplaced) {
    // Each tree level adds four spaces, and a row without children gets four spaces instead of a
    // [-] marker; data follows as #N. Line breaks, escapes and the two-byte sequence before 2J
    // each become a single ?. A box shows caption, colon and text, or only the text when the
    // caption is empty. Trace entries are compact JSON, one per line.
    const std::string expected =
        "tree:\n"
        "    [-] TOP 10  #1  (button)\n"
        "            \xE6\xB8\xB8\xE6\x88\x8F  #11  (selected)\n"
        "        Line??commands:  #0\n"
        "commands:\n"
        "    webctrl Navigate http://example.test/11\n"
        "    webctrl Navigate http://a??    webctrl Navigate http://evil\n"
        "message boxes:\n"
        "    caption?: text ?[31m\n"
        "    no caption\n"
        "trace:\n"
        "    {\"event\":\"login\",\"ms\":5}\n"
        "    {\"event\":\"click\",\"selected\":\"x?2J\"}\n"
        "    {\"event\":\"download\",\"url\":\"bad \xEF\xBF\xBD byte\",\"nested\":{\"n\":1}}\n";
    EXPECT_EQ(Write(ReportFormat::kText, true), expected);

    commands_.clear();
    boxes_.clear();
    trace_.clear();
    EXPECT_EQ(Write(ReportFormat::kText, false),
              "tree:\n    (none)\ncommands:\n    (none)\nmessage boxes:\n    (none)\n"
              "trace:\n    (none)\n");
}

}  // namespace
