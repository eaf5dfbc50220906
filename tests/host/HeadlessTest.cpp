/*
 * Tests how the headless host parses its command line and how it runs a script of steps against
 * the fake component library. ParseHostOptions turns the arguments into HostOptions, which holds a
 * list of HeadlessStep entries. The fixture writes a per-process configuration file and builds
 * arguments that point at it and at the fake component beside the test program. It hands the
 * parsed options to RunHeadless and captures standard and error output in string streams. The
 * tests check the JSON or text report, the exit status, and that each failure gives exactly one
 * error line starting with "vozhost:".
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "vozhost/Headless.h"
#include "host/HostKit.h"

namespace {

using vozhost::HostOptions;
using vozhost::ParseHostOptions;
using Kind = vozhost::HeadlessStep::Kind;

const std::string kGamesUtf8 = "\xE6\xB8\xB8\xE6\x88\x8F";  // 游戏
const std::string kChessUtf8 = "\xE8\xB1\xA1\xE6\xA3\x8B";  // 象棋

// A step can come as one argument holding name and value ("wait-tree 2.5", "--step=refresh TOP
// 10") or as separate arguments ("select", "TOP 10/Entry 1"). Both spellings must yield the same
// steps, and options also accept the "--name=value" form.
TEST(HostOptions, ParsesOptionsAndStepsInBothForms) {
    HostOptions options;
    std::string error;
    ASSERT_TRUE(ParseHostOptions(
        {"--headless", "--config", "a.ini", "--json", "--step", "login", "--step", "wait-tree 2.5",
         "--step", "select", "TOP 10/Entry 1", "--step=refresh TOP 10", "--step", "wait-update",
         "--step", "sleep", "0", "--component=x.so"},
        &options, &error))
        << error;
    EXPECT_TRUE(options.headless);
    EXPECT_TRUE(options.json);
    EXPECT_EQ(options.config, "a.ini");
    EXPECT_EQ(options.component, "x.so");
    ASSERT_EQ(options.steps.size(), 6u);
    EXPECT_EQ(options.steps[0].kind, Kind::kLogin);
    EXPECT_EQ(options.steps[1].kind, Kind::kWaitTree);
    EXPECT_DOUBLE_EQ(options.steps[1].seconds, 2.5);
    EXPECT_EQ(options.steps[2].kind, Kind::kSelect);
    EXPECT_EQ(options.steps[2].path, "TOP 10/Entry 1");
    EXPECT_EQ(options.steps[3].kind, Kind::kRefresh);
    EXPECT_EQ(options.steps[3].path, "TOP 10");
    EXPECT_EQ(options.steps[4].kind, Kind::kWaitUpdate);
    // A wait step given no seconds falls back to kDefaultWaitSeconds.
    EXPECT_DOUBLE_EQ(options.steps[4].seconds, vozhost::kDefaultWaitSeconds);
    EXPECT_EQ(options.steps[5].kind, Kind::kSleep);
    // Zero is an accepted duration, while a negative one is refused in the next test.
    EXPECT_DOUBLE_EQ(options.steps[5].seconds, 0);
}

// A value that is empty ("--config=") or followed by another option ("select --json") counts as
// missing.
TEST(HostOptions, RefusesBadOptionsAndSteps) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--headles"}, "unknown option \"--headles\""},
        {{"--config"}, "--config needs a file"},
        {{"--config="}, "--config needs a file"},
        {{"--json=yes"}, "unknown option"},
        {{"--step", "jump"}, "unknown step \"jump\""},
        {{"--step", "select"}, "step \"select\" needs a tree path"},
        {{"--step", "select", "--json"}, "step \"select\" needs a tree path"},
        {{"--step", "wait-tree -1"}, "step \"wait-tree\" needs seconds"},
        {{"--step", "sleep", "soon"}, "step \"sleep\" needs seconds"},
        {{"--step", "login now"}, "step \"login\" takes no argument"},
        {{"extra"}, "unknown option \"extra\""},
    };
    for (const Case& c : cases) {
        // Names the case by its first one or two arguments, e.g. "--step select".
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        HostOptions options;
        std::string error;
        EXPECT_FALSE(ParseHostOptions(c.args, &options, &error));
        // rfind(prefix, 0) == 0 checks only that the error starts with the expected text, so
        // trailing detail may vary.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

// The directory name carries the process id, so concurrent runs of the test binary do not share
// files. Its host.ini supplies the user id 10001 that appears later in the message box text.
class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vozhost-headless-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "host.ini") << "[basesystem]\nuserid=10001\ndatapath=./data/\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Both streams are cleared first, so a test that runs several times only inspects the latest
    // output. A parse failure is reported, but RunHeadless is still called.
    int Run(std::vector<std::string> args) {
        HostOptions options;
        std::string error;
        EXPECT_TRUE(ParseHostOptions(args, &options, &error)) << error;
        out_.str("");
        err_.str("");
        return vozhost::RunHeadless(options, out_, err_);
    }
    // Each step becomes its own "--step" argument, so a step with a value must be one string such
    // as "wait-login 10".
    std::vector<std::string> Args(std::vector<std::string> steps) {
        std::vector<std::string> args{"--headless", "--config", (dir_ / "host.ini").string(),
                                      "--component",
                                      vozhost::ProgramDirectory() + "libvoz_fake_component.so"};
        for (std::string& step : steps) {
            args.push_back("--step");
            args.push_back(std::move(step));
        }
        return args;
    }

    std::filesystem::path dir_;
    std::ostringstream out_;
    std::ostringstream err_;
};

// An event without an "event" field contributes an empty string, which keeps positions aligned
// with the trace.
std::vector<std::string> EventNames(const nlohmann::json& trace) {
    std::vector<std::string> names;
    for (const nlohmann::json& event : trace) {
        names.push_back(event.value("event", ""));
    }
    return names;
}

// Drives the fake component through login, its asynchronous list update, selection, click,
// navigation, the "TOP 10" button and logout. It then compares the report's tree, commands,
// message boxes and trace field by field.
TEST_F(HeadlessTest, RunsTheStepsAndReportsEverythingAsJson) {
    std::vector<std::string> args =
        Args({"login", "wait-login 10", "wait-update 10", "select " + kGamesUtf8 + "/" + kChessUtf8,
              "click", "navigate", "refresh TOP 10", "logout", "sleep 0"});
    args.push_back("--json");
    ASSERT_EQ(Run(args), vozhost::kExitOk) << err_.str();
    EXPECT_EQ(err_.str(), "");

    nlohmann::json report = nlohmann::json::parse(out_.str());
    const nlohmann::json& tree = report.at("tree");
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].at("label"), "TOP 10");
    EXPECT_EQ(tree[0].at("data"), 1);
    EXPECT_EQ(tree[0].at("image"), 5);
    EXPECT_EQ(tree[0].at("selectedImage"), 4);
    EXPECT_EQ(tree[0].at("button"), true);
    EXPECT_EQ(tree[0].at("expanded"), true);
    EXPECT_EQ(tree[0].at("children")[0].at("label"), "Entry 2");  // refilled by the update
    EXPECT_EQ(tree[1].at("label"), kGamesUtf8);
    EXPECT_EQ(tree[1].at("children")[0].at("selected"), true);

    EXPECT_EQ(report.at("commands"),
              nlohmann::json::parse(R"([{"target": "webctrl", "command": "Navigate",
                                         "argument": "http://example.test/21"}])"));
    ASSERT_EQ(report.at("messageBoxes").size(), 1u);
    EXPECT_EQ(report.at("messageBoxes")[0].at("text"), "\xE7\x99\xBB\xE5\xBD\x95 10001");
    // The whole list is compared, so any extra, missing or reordered event fails the test.
    EXPECT_EQ(EventNames(report.at("trace")),
              (std::vector<std::string>{"cookie-login", "lobby-login", "reload", "click",
                                        "refresh-request", "command"}));
}

// With no steps the run still logs in and waits. The text report indents by four spaces per level,
// marks an expanded item "[-]", and appends "#" and the item data. It prints trace events as JSON
// text.
TEST_F(HeadlessTest, RunsLoginAndTheWaitsByDefaultAndPrintsText) {
    ASSERT_EQ(Run(Args({})), vozhost::kExitOk) << err_.str();
    const std::string text = out_.str();
    EXPECT_NE(text.find("tree:\n    [-] TOP 10  #1  (button)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("        " + kChessUtf8 + "  #21\n"), std::string::npos) << text;
    EXPECT_NE(text.find("commands:\n    (none)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"event\":\"lobby-login\""), std::string::npos) << text;
}

// "reports" separates failures before anything runs, which print no report, from a step failing
// mid-run, where the report is still printed.
TEST_F(HeadlessTest, FailsWithOneClearLineForWhatCannotRun) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* error;
        bool reports;  // whether the report is printed anyway
    } cases[] = {
        {"missing configuration",
         {"--headless", "--config", (dir_ / "none.ini").string()},
         vozhost::kExitFailure,
         "vozhost: cannot read configuration",
         false},
        {"no configuration given",
         {"--headless"},
         vozhost::kExitUsage,
         "vozhost: --config FILE is required",
         false},
        {"library that does not load",
         {"--headless", "--config", (dir_ / "host.ini").string(), "--component",
          (dir_ / "none.so").string()},
         vozhost::kExitFailure,
         "vozhost: cannot load the component library",
         false},
        {"step that cannot run", Args({"login", "select Nowhere/Else", "logout"}),
         vozhost::kExitFailure, "vozhost: step \"select Nowhere/Else\": no tree item", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run(c.args), c.status);
        std::string err = err_.str();
        EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
        // A count of one newline enforces a single-line error.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(out_.str().find("tree:") != std::string::npos, c.reports) << out_.str();
    }

    // A file that reads but holds a bad value reports its file name and line number.
    std::ofstream(dir_ / "bad.ini") << "[basesystem]\npasswordrc6=xyz\n";
    EXPECT_EQ(Run({"--headless", "--config", (dir_ / "bad.ini").string()}), vozhost::kExitFailure);
    EXPECT_NE(err_.str().find("bad.ini: line 2"), std::string::npos) << err_.str();
}

}  // namespace
