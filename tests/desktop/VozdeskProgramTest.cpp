// vozdesk as a user runs it: a scripted run of the demo with its report and screenshot, the
// command line, no display, and a session ended by a signal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "desktop/DesktopTestSupport.h"
#include "host/HostKit.h"
#include "host/ProgramRunner.h"

namespace {

using namespace desktoptest;

const std::string kDouDiZhu = "\xE6\x96\x97\xE5\x9C\xB0\xE4\xB8\xBB";  // 斗地主

// The binary is expected in the same directory as the running test program.
std::string Vozdesk() {
    return vozhost::ProgramDirectory() + "vozdesk";
}

class VozdeskProgram : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_DISPLAY(); }

    // Every run is limited to 60 seconds. An entry with no value in changes removes that variable
    // from the child's environment, which is how the no-display case drops DISPLAY and
    // WAYLAND_DISPLAY.
    voztest::ProgramResult Run(const std::vector<std::string>& args,
                               std::map<std::string, std::optional<std::string>> changes = {}) {
        return voztest::RunProgram(Vozdesk(), args, voztest::EnvironmentWith(changes),
                                   std::chrono::seconds(60));
    }
    // All files the tests write go under HOME.
    static std::string Home() { return std::getenv("HOME"); }
};

// Entries without an "event" key compare as an empty name and are skipped; at() throws if the
// report has no trace at all.
std::vector<nlohmann::json> EventsNamed(const nlohmann::json& report, const std::string& name) {
    std::vector<nlohmann::json> events;
    for (const nlohmann::json& event : report.at("trace")) {
        if (event.value("event", "") == name) {
            events.push_back(event);
        }
    }
    return events;
}

TEST_F(VozdeskProgram, AScriptedRunOpensTheEntryAndReportsThePageWithAScreenshot) {
    const std::string shot = Home() + "/shot.png";
    // The file path is given as a separate argument after the "screenshot" step.
    voztest::ProgramResult result =
        Run({"--json", "--step", "login", "--step", "wait-update 20", "--step",
             "select TOP 10/" + kDouDiZhu, "--step", "navigate", "--step", "wait-page 15", "--step",
             "screenshot", shot});
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json report = nlohmann::json::parse(result.out);
    for (const char* key : {"tree", "commands", "messageBoxes", "trace", "page"}) {
        EXPECT_TRUE(report.contains(key)) << key;
    }
    ASSERT_EQ(report.at("commands").size(), 1u);
    // The one command's argument is the address the opened page must report as its URL.
    const std::string address = report.at("commands")[0].at("argument");
    EXPECT_EQ(report.at("page").at("url"), address);
    EXPECT_EQ(report.at("page").at("title"), kDouDiZhu);
    EXPECT_FALSE(report.at("page").contains("error"));
    EXPECT_EQ(report.at("tree")[0].at("label"), "TOP 10");
    EXPECT_EQ(EventsNamed(report, "install").at(0).value("result", -1), 0);
    EXPECT_EQ(EventsNamed(report, "navigate").size(), 1u);

    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(shot.c_str(), &error);
    ASSERT_NE(image, nullptr) << (error != nullptr ? error->message : "");
    EXPECT_GE(gdk_pixbuf_get_width(image), 800);
    EXPECT_GE(gdk_pixbuf_get_height(image), 400);
    // At least 100 distinct colours rule out a blank or single-colour capture.
    EXPECT_GE(CountColours(image, 0, 0, gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image)),
              100u);
    g_object_unref(image);
}

TEST_F(VozdeskProgram, RefusesBadCommandLinesAndFailedStepsAndSaysWhatToDoWithoutADisplay) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> environment;
        int status;
        std::string error;
        bool report;  // a JSON report still comes out
    } cases[] = {
        {{"--bogus"}, {}, 2, "vozdesk: unknown option \"--bogus\"", false},
        {{"--step", "fly"}, {}, 2, "vozdesk: unknown step \"fly\"", false},
        {{"--step", "screenshot"}, {}, 2, "needs a file", false},
        {{"--step", "wait-page soon"}, {}, 2, "needs seconds", false},
        {{"--publish-every=5", "--config", Home() + "/none.ini"}, {}, 2, "not to --config", false},
        {{"--json", "--step", "select Nowhere/At all"},
         {},
         1,
         "vozdesk: step \"select Nowhere/At all\": no tree item \"Nowhere/At all\"",
         true},
        {{"--config", Home() + "/none.ini"}, {}, 1, "none.ini", false},
        {{"--step", "login"},
         {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
         1,
         "xvfb-run -a vozdesk",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        voztest::ProgramResult result = Run(c.args, c.environment);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        if (c.report) {
            EXPECT_TRUE(nlohmann::json::parse(result.out).contains("page")) << result.out;
        }
    }
    voztest::ProgramResult help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("wait-page S"), std::string::npos);
}

TEST_F(VozdeskProgram, ASignalEndsTheSessionCleanlyWithItsReport) {
    // The session has logged in and installed the served list once the demo's local catalogue
    // is there.
    const std::string installed = Home() + "/.local/share/vozudevuz-demo/data/Zivaruved.xml";
    ::unlink(installed.c_str());
    const std::string out = Home() + "/session.json";
    const std::string err = Home() + "/session.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, and output and errors go to files read after the child
    // is reaped.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program = Vozdesk();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--json"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (::access(installed.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const bool started = ::access(installed.c_str(), F_OK) == 0;
    ::kill(pid, SIGTERM);
    int status = 0;
    // Polls without blocking. If the child is still running 30 seconds after the deadline, it is
    // killed and reaped before the test fails.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline + 30s) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "vozdesk did not end after SIGTERM";
        }
        std::this_thread::sleep_for(20ms);
    }
    // Checked only after the child has been reaped, so a failed start still leaves no process
    // running.
    ASSERT_TRUE(started) << voztest::ReadWhole(err);
    // A normal exit with status 0 after SIGTERM means the program ended the session itself and did
    // not die from the signal.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal, not by itself";
    EXPECT_EQ(WEXITSTATUS(status), 0) << voztest::ReadWhole(err);
    const nlohmann::json report = nlohmann::json::parse(voztest::ReadWhole(out));
    EXPECT_EQ(EventsNamed(report, "login").size(), 1u) << "the session logs in by itself";
    EXPECT_FALSE(report.at("tree").empty());
}

}  // namespace
