// The vozhost program as a user runs it: the headless demo, its command line, and the terminal
// interface driven through tmux.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/HostKit.h"
#include "host/ProgramRunner.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kDouDiZhu = "\xE6\x96\x97\xE5\x9C\xB0\xE4\xB8\xBB";  // 斗地主, first of TOP 10

std::string Vozhost() {
    return vozhost::ProgramDirectory() + "vozhost";
}

// A fresh home for each test, so the demo data directory starts empty.
class VozhostProgram : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::temp_directory_path() / ("vozhost-program-" + std::to_string(::getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_);
    }
    void TearDown() override { fs::remove_all(home_); }

    std::vector<std::string> Environment() const {
        return voztest::EnvironmentWith({{"HOME", home_.string()},
                                         {"XDG_DATA_HOME", (home_ / "share").string()},
                                         {"VOZ_TRACE", std::nullopt},
                                         {"VOZ_COMPONENT", std::nullopt}});
    }
    voztest::ProgramResult Run(const std::vector<std::string>& args) {
        return voztest::RunProgram(Vozhost(), args, Environment());
    }

    fs::path home_;
};

std::vector<nlohmann::json> EventsNamed(const nlohmann::json& report, const std::string& name) {
    std::vector<nlohmann::json> events;
    for (const nlohmann::json& event : report.at("trace")) {
        if (event.value("event", "") == name) {
            events.push_back(event);
        }
    }
    return events;
}

TEST_F(VozhostProgram, HeadlessDemoLogsInAndShowsTheTree) {
    voztest::ProgramResult result = Run({"--headless", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find((home_ / "share" / "vozudevuz-demo").string()), std::string::npos)
        << "says where the demo data is: " << result.err;
    nlohmann::json report = nlohmann::json::parse(result.out);

    const nlohmann::json& tree = report.at("tree");
    ASSERT_FALSE(tree.empty());
    EXPECT_EQ(tree[0].at("label"), "TOP 10");
    EXPECT_EQ(tree[0].at("button"), true);
    EXPECT_EQ(tree[0].at("children").size(), 10u);

    std::vector<nlohmann::json> lobby = EventsNamed(report, "lobby-login");
    ASSERT_EQ(lobby.size(), 1u) << report.at("trace").dump();
    EXPECT_EQ(lobby[0].value("state", 0), 3) << lobby[0].dump();
    EXPECT_EQ(lobby[0].value("uniqueid", ""), "U10001");
    std::vector<nlohmann::json> cookies = EventsNamed(report, "cookie-login");
    ASSERT_EQ(cookies.size(), 1u) << report.at("trace").dump();
    EXPECT_TRUE(cookies[0].value("success", false)) << cookies[0].dump();
    EXPECT_GE(cookies[0].value("cookies", 0), 1) << cookies[0].dump();
}

TEST_F(VozhostProgram, HeadlessDemoNavigatesToTheSelectedEntry) {
    voztest::ProgramResult result =
        Run({"--headless", "--json", "--step", "login", "--step", "wait-update 20", "--step",
             "select TOP 10/" + kDouDiZhu, "--step", "navigate"});
    ASSERT_EQ(result.status, 0) << result.err;
    nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(EventsNamed(report, "install").at(0).value("result", -1), 0)
        << "the served list was installed";
    // The entry's page on the demo service, whose address the program names on standard error.
    const std::string kServiceAt = "demo lobby service at ";
    const std::size_t at = result.err.find(kServiceAt);
    ASSERT_NE(at, std::string::npos) << result.err;
    const std::size_t start = at + kServiceAt.size();
    const std::string service = result.err.substr(start, result.err.find(';', start) - start);
    EXPECT_EQ(report.at("commands"),
              nlohmann::json::array({{{"target", "webctrl"},
                                      {"command", "Navigate"},
                                      {"argument", service + "/pages/top10/101.html"}}}));
}

// The lines of a text, split where a terminal starts a line: at LF and at CR.
std::vector<std::string> TerminalLines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

TEST_F(VozhostProgram, HeadlessTextReportKeepsALabelWithLineBreaksOnItsOwnLine) {
    // A catalogue label holding CR LF and what would read as a host command of the report.
    fs::create_directories(home_ / "data");
    std::ofstream(home_ / "data" / "Zivaruved.xml")
        << "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<organization>\n"
           "  <category unid=\"1\" name=\"TOP 10\" IsSaveState=\"1\" color=\"\" UserNum=\"5\">\n"
           "    <Item unid=\"101\" name=\"Evil&#13;&#10;commands:&#13;&#10;    webctrl Navigate "
           "http://evil\" weblink=\"http://www.example.com/1.html\" color=\"\"/>\n"
           "  </category>\n  <timestamp time=\"2026-12-01 08:00:00\"/>\n</organization>\n";
    // Nothing listens on port 1 of the loopback: the logins and the download fail at once.
    std::ofstream(home_ / "host.ini") << "[basesystem]\nuserid=10001\ndatapath=./data/\n"
                                         "exepath=./data/\n"
                                         "zed_izezuriro=http://127.0.0.1:1/gamelist.xml\n"
                                         "lobbyserver=http://127.0.0.1:1\n";
    voztest::ProgramResult result = Run({"--headless", "--config", (home_ / "host.ini").string(),
                                         "--step", "login", "--step", "wait-tree 20"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\n            Evil??commands:??    webctrl Navigate http://evil  #101\n"),
              std::string::npos)
        << result.out;
    int commandSections = 0;
    for (const std::string& line : TerminalLines(result.out)) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("    webctrl", 0), std::string::npos);
        commandSections += line == "commands:" ? 1 : 0;
    }
    EXPECT_EQ(commandSections, 1) << result.out;
    EXPECT_NE(result.out.find("commands:\n    (none)\n"), std::string::npos) << result.out;
}

TEST_F(VozhostProgram, RefusesBadCommandLinesAndUnusableSetupsInOneLine) {
    const std::string missing = (home_ / "none.ini").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;
    } cases[] = {
        {{"--bogus"}, 2, "vozhost: unknown option \"--bogus\""},
        {{"--step", "login"}, 2, "vozhost: --step needs --headless"},
        {{"--publish-every", "soon"}, 2, "vozhost: --publish-every needs a whole number"},
        {{"--publish-every", "90000"}, 2, "vozhost: --publish-every needs a whole number"},
        {{"--publish-every=5", "--config", missing},
         2,
         "vozhost: --publish-every applies to the embedded demo service"},
        {{"--headless", "--config", missing}, 1, "vozhost: cannot read configuration"},
        {{"--headless", "--component", (home_ / "none.so").string()},
         1,
         "vozhost: cannot load the component library"},
        // Standard output is a file here.
        {{}, 2, "vozhost: standard output is not a terminal; use vozhost --headless"},
        {{"--config", missing}, 2, "vozhost: standard output is not a terminal"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& arg : c.args) {
            joined += arg + " ";
        }
        SCOPED_TRACE(joined);
        voztest::ProgramResult result = Run(c.args);
        EXPECT_EQ(result.status, c.status);
        // One line naming the failure, after the demo's whereabouts when the demo started.
        std::vector<std::string> lines;
        for (std::size_t at = 0, end; (end = result.err.find('\n', at)) != std::string::npos;
             at = end + 1) {
            lines.push_back(result.err.substr(at, end - at));
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(c.error, 0), 0u) << result.err;
        EXPECT_LE(lines.size(), 2u) << result.err;
        if (lines.size() == 2) {
            EXPECT_EQ(lines[0].rfind("vozhost: demo lobby service at http://127.0.0.1:", 0), 0u);
        }
        EXPECT_EQ(result.out, "");
    }

    voztest::ProgramResult help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--config", "--headless", "--json", "--step", "--publish-every",
                               "--component", "vozudevuz-demo"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
}

// ---------------------------------------------------------------------------------------------
// The terminal interface in tmux

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs a shell command and returns its standard output.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    ::pclose(pipe);
    return out;
}

bool TmuxInstalled() {
    return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

// A tmux server of the test's own (its own socket, no user configuration), ended with the test.
class Tmux {
public:
    explicit Tmux(fs::path socket) : socket_(std::move(socket)) {}
    ~Tmux() { Command("kill-server"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    std::string Command(const std::string& arguments) const {
        return Shell("tmux -S " + Quote(socket_.string()) + " -f /dev/null " + arguments);
    }
    std::string Capture() const { return Command("capture-pane -p -t vozhost"); }
    void Keys(const std::string& keys) const { Command("send-keys -t vozhost " + keys); }

    // Polls the pane until it holds the text; false at the deadline.
    bool WaitFor(const std::string& text, std::chrono::seconds deadline = 60s) const {
        return WaitUntil(
            [&](const std::string& pane) { return pane.find(text) != std::string::npos; },
            deadline);
    }
    bool WaitUntil(const std::function<bool(const std::string&)>& condition,
                   std::chrono::seconds deadline = 60s) const {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            if (condition(Capture())) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

private:
    fs::path socket_;
};

// The tree's size as the panel caption shows it ("tree 366x560 px"); "" when not shown.
std::string TreeCaption(const std::string& pane) {
    std::size_t at = pane.find(" tree ");
    std::size_t end = pane.find(" px", at);
    return at == std::string::npos || end == std::string::npos ? "" : pane.substr(at, end - at);
}

TEST_F(VozhostProgram, TerminalShowsTheTreeNavigatesRefreshesAndQuitsCleanly) {
    if (!TmuxInstalled()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    const fs::path marker = home_ / "exit-status";
    const fs::path errors = home_ / "stderr";
    const std::string command = "env -u VOZ_TRACE -u VOZ_COMPONENT HOME=" + Quote(home_.string()) +
                                " XDG_DATA_HOME=" + Quote((home_ / "share").string()) +
                                " LANG=C.UTF-8 " + Quote(Vozhost()) + " --publish-every 0 2>" +
                                Quote(errors.string()) + "; echo $? > " +
                                Quote(marker.string() + ".new") + " && mv " +
                                Quote(marker.string() + ".new") + " " + Quote(marker.string());
    Tmux tmux(home_ / "tmux.sock");
    tmux.Command("new-session -d -s vozhost -x 120 -y 40 " + Quote(command));
    auto context = [&] { return tmux.Capture() + "\nstderr: " + voztest::ReadWhole(errors); };

    // The tree, once the login's download has been installed (no refill then races the keys).
    ASSERT_TRUE(tmux.WaitFor("whole tree refilled")) << context();
    std::string pane = tmux.Capture();
    EXPECT_NE(pane.find("[-] \u25A3 TOP 10 [\u27F3]"), std::string::npos) << pane;
    EXPECT_NE(pane.find(kDouDiZhu), std::string::npos) << pane;
    EXPECT_NE(pane.find("(nothing yet: select an entry and press Enter)"), std::string::npos);

    // Down to the first entry of "TOP 10", Enter: the web pane shows its address.
    tmux.Keys("Down Down Enter");
    // The entry's page on the demo service.
    ASSERT_TRUE(tmux.WaitUntil([](const std::string& now) {
        const std::string kStart = "Navigate http://127.0.0.1:";
        const std::size_t at = now.find(kStart);
        if (at == std::string::npos) {
            return false;
        }
        const std::size_t path = now.find_first_not_of("0123456789", at + kStart.size());
        return path != std::string::npos && path > at + kStart.size() &&
               now.compare(path, 13, "/pages/top10/") == 0;
    })) << context();

    // r on an entry of "TOP 10" presses its button; the branch is refilled with a new edition.
    tmux.Keys("r");
    ASSERT_TRUE(tmux.WaitFor("TOP 10 refilled")) << context();

    // A smaller terminal: the panel is laid out again and the component resizes its tree.
    const std::string before = TreeCaption(tmux.Capture());
    ASSERT_FALSE(before.empty()) << context();
    tmux.Command("resize-window -t vozhost -x 90 -y 30");
    ASSERT_TRUE(tmux.WaitUntil([&](const std::string& now) {
        std::string caption = TreeCaption(now);
        return !caption.empty() && caption != before;
    })) << before
        << "\n"
        << context();

    tmux.Keys("l");
    ASSERT_TRUE(tmux.WaitFor("logged out at")) << context();
    tmux.Keys("i");
    ASSERT_TRUE(tmux.WaitFor("Logged in again.")) << context();

    tmux.Keys("q");
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(fs::exists(marker)) << context();
    EXPECT_EQ(voztest::ReadWhole(marker.string()), "0\n") << voztest::ReadWhole(errors);
}

}  // namespace
