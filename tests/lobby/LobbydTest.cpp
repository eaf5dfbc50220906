// The lobbyd program as a user runs it: its options, make-password, and serving until SIGTERM.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "lobby/LobbyService.h"
#include "lobby/LobbyTestSupport.h"
#include "login/Passcode.h"
#include "login/Rc6Cipher.h"
#include "platform/Text.h"

// Passed to posix_spawn so that lobbyd runs with the test's own environment.
extern char** environ;

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Resolves the running test executable through /proc/self/exe and expects the lobbyd binary in the
// same directory, so the test works from any working directory.
std::string LobbydPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "lobbyd").string();
}

// A running lobbyd with its standard input read from a file (or a terminal), its standard
// output on a pipe and its standard error in a file.
class Lobbyd {
public:
    // If the pipe cannot be made, pid_ stays -1 and Started() reports false. Otherwise the child
    // gets the pipe's write end as standard output and the error file, truncated and created with
    // mode 0600, as standard error. Its input is opened with O_NOCTTY, so a terminal passed in
    // does not become lobbyd's controlling terminal.
    Lobbyd(const std::vector<std::string>& args, const std::string& errorFile,
           const std::string& inputFile = "/dev/null") {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputFile.c_str(),
                                         O_RDWR | O_NOCTTY, 0);
        std::vector<std::string> all = {LobbydPath()};
        all.insert(all.end(), args.begin(), args.end());
        // argv points into the strings of all, so all must stay alive until posix_spawn has
        // returned.
        std::vector<char*> argv;
        for (std::string& arg : all) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // posix_spawn reports failure through its return value, not through pid_, so pid_ is reset
        // by hand.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end is closed so that reads on out_ reach end-of-file
        // once lobbyd exits, instead of blocking forever.
        close(out[1]);
        out_ = out[0];
    }
    // A lobbyd still running is killed with SIGKILL and reaped. Tests that already called Wait
    // have pid_ at -1, so this step is skipped for them.
    ~Lobbyd() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (out_ >= 0) {
            close(out_);
        }
    }

    bool Started() const { return pid_ > 0; }

    // The next line of standard output ("" at its end).
    std::string ReadLine() {
        // Reads one byte at a time so nothing past the newline is consumed, leaving it for
        // ReadRest. An empty line and end-of-file both give "".
        std::string line;
        char c;
        while (read(out_, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        return line;
    }

    // Blocks until lobbyd's standard output closes, which in these tests means until it exits.
    std::string ReadRest() {
        std::string rest;
        char buffer[4096];
        ssize_t n;
        while ((n = read(out_, buffer, sizeof buffer)) > 0) {
            rest.append(buffer, static_cast<std::size_t>(n));
        }
        return rest;
    }

    // Only meaningful while Started() is true and before Wait.
    void Signal(int signal) { kill(pid_, signal); }

    // The exit code, or -1 when it did not exit normally.
    int Wait() {
        // Waits for the child without a timeout. Clearing pid_ keeps the destructor from killing
        // the process afterwards. A death by signal maps to -1.
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// One finished run: exit code plus everything lobbyd wrote to standard output and standard error.
struct ProgramRun {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs lobbyd to its end with input on its standard input.
ProgramRun RunLobbyd(const std::vector<std::string>& args, const std::string& input = "") {
    // The scratch directory holds both the input file and the error file, and removes them when
    // the run returns.
    lobbytest::ScratchDirectory dir;
    // Input is given as a regular file, so lobbyd never sees a terminal. Empty input gives an
    // empty file.
    dir.Replace("stdin", input);
    Lobbyd program(args, dir.File("stderr"), dir.File("stdin"));
    EXPECT_TRUE(program.Started());
    ProgramRun run;
    // Standard output is drained before waiting, so lobbyd cannot block on a full pipe while the
    // test blocks in waitpid.
    run.out = program.ReadRest();
    run.exitCode = program.Wait();
    // The error file is read only after the process has exited, so all of its output is there.
    std::ifstream err(dir.File("stderr"));
    run.err.assign(std::istreambuf_iterator<char>(err), {});
    return run;
}

// Turns each pair of hex digits into one byte, for example "0aff" into {0x0a, 0xff}. A trailing
// odd digit is dropped, and a non-hex pair makes std::stoi throw.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

class LobbydProgram : public ::testing::Test {
protected:
    // Skips, rather than fails, every test when the lobbyd binary is missing.
    void SetUp() override {
        if (!std::filesystem::exists(LobbydPath())) {
            GTEST_SKIP() << "lobbyd is not built beside the test";
        }
    }
};

TEST_F(LobbydProgram, MakePasswordPrintsAValueThatDecryptsToTheGbkPassword) {
    // Covers ASCII, Chinese text compared against its GBK form via Utf8ToAnsi, and "--help", which
    // must be taken as the password and not as an option.
    for (const std::string& password :
         {std::string("demo-password"), std::string("密码"), std::string("--help")}) {
        SCOPED_TRACE(password);
        const ProgramRun run = RunLobbyd({"make-password", password});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        ASSERT_FALSE(run.out.empty());
        ASSERT_EQ(run.out.back(), '\n');
        // The output is the hex value followed by exactly one newline. The newline is stripped
        // before decoding.
        const auto bytes = FromHex(run.out.substr(0, run.out.size() - 1));
        EXPECT_EQ(voz::DecryptStoredPassword(bytes.data(), bytes.size()),
                  voz::Utf8ToAnsi(password));
    }
}

TEST_F(LobbydProgram, MakePasswordReadsOneLineFromStandardInputWithoutAnArgument) {
    const struct Case {
        const char* name;
        std::string input;
        std::string password;  // UTF-8
    } cases[] = {
        {"a line", "demo-password\n", "demo-password"},
        {"Chinese", "密码\n", "密码"},
        {"no line break at the end", "no-newline", "no-newline"},
        {"a CRLF line", "crlf-line\r\n", "crlf-line"},
        {"only the first line", "first\nsecond\n", "first"},
        {"blanks kept", " spaced out \n", " spaced out "},
        {"looks like an option", "--help\n", "--help"},
        {"the longest password", std::string(1024, 'p') + "\n", std::string(1024, 'p')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunLobbyd({"make-password"}, c.input);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "") << "no prompt when the input is not a terminal";
        ASSERT_FALSE(run.out.empty());
        ASSERT_EQ(run.out.back(), '\n');
        const auto bytes = FromHex(run.out.substr(0, run.out.size() - 1));
        EXPECT_EQ(voz::DecryptStoredPassword(bytes.data(), bytes.size()),
                  voz::Utf8ToAnsi(c.password));
        // Both ways of supplying the password must print identical hex, so the same password
        // always gives the same value.
        EXPECT_EQ(run.out, RunLobbyd({"make-password", c.password}).out)
            << "the same value as with the password as an argument";
    }

    // Two separate limits are checked: a 5000-byte line fails as too long to read, while 1025
    // bytes is read but is one past the 1024 allowed for a stored password.
    const struct Failure {
        const char* name;
        std::string input;
        const char* message;
    } failures[] = {
        {"nothing", "", "standard input is empty"},
        {"an empty line", "\n", "empty"},
        {"a line too long", std::string(5000, 'p') + "\n", "longer than"},
        {"too long for a stored password", std::string(1025, 'p') + "\n", "at most 1024"},
    };
    for (const Failure& c : failures) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunLobbyd({"make-password"}, c.input);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_THAT(run.err, HasSubstr(c.message));
        // Exactly one newline means each error is reported as a single line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// The terminal's settings as seen from the test's own handle on it.
std::optional<termios> TerminalSettings(int fd) {
    // Returns nullopt when fd is not a terminal or cannot be queried.
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        return std::nullopt;
    }
    return settings;
}

TEST_F(LobbydProgram, MakePasswordTurnsEchoOffWhileReadingFromATerminal) {
    // grantpt and unlockpt must both succeed before the slave side named by ptsname can be opened.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0) {
            close(master);
        }
        GTEST_SKIP() << "no pseudo-terminal available";
    }
    // ptsname returns a static buffer, so its contents are copied at once.
    const std::string terminalName = ptsname(master);
    // The test's own handle keeps the terminal open and shows its settings.
    const int terminal = open(terminalName.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_TRUE(TerminalSettings(terminal));
    ASSERT_NE(TerminalSettings(terminal)->c_lflag & ECHO, 0u) << "echo is on to begin with";

    lobbytest::ScratchDirectory dir;
    // lobbyd reads from the slave side as its standard input, while its prompt goes to the error
    // file.
    Lobbyd program({"make-password"}, dir.File("stderr"), terminalName);
    ASSERT_TRUE(program.Started());
    // Bounded wait until lobbyd has turned echo off, which it does before reading.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 5 ms for up to 10 seconds and stops as soon as lobbyd has cleared ECHO. Writing
    // before that point could let the password be echoed.
    while ((TerminalSettings(terminal)->c_lflag & ECHO) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(TerminalSettings(terminal)->c_lflag & ECHO, 0u) << "echo off while reading";

    const std::string typed = "terminal-password\n";
    // Bytes written to the master arrive as typed input on lobbyd's terminal.
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    const std::string out = program.ReadRest();
    EXPECT_EQ(program.Wait(), 0);
    ASSERT_FALSE(out.empty());
    const auto bytes = FromHex(out.substr(0, out.size() - 1));
    EXPECT_EQ(voz::DecryptStoredPassword(bytes.data(), bytes.size()), "terminal-password");
    // lobbyd must restore the settings before exiting, so ECHO is set again.
    EXPECT_NE(TerminalSettings(terminal)->c_lflag & ECHO, 0u) << "echo is back on afterwards";

    // What the terminal showed: no password.
    std::string shown;
    // A zero timeout reads only what is already buffered on the master, which is whatever the
    // terminal displayed.
    pollfd entry{master, POLLIN, 0};
    char buffer[256];
    while (poll(&entry, 1, 0) > 0) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_THAT(shown, Not(HasSubstr("terminal-password")));
    std::ifstream err(dir.File("stderr"));
    // The prompt goes to standard error, so standard output carries only the hex value.
    EXPECT_THAT(std::string(std::istreambuf_iterator<char>(err), {}), HasSubstr("Password:"));
    close(terminal);
    close(master);
}

TEST_F(LobbydProgram, RefusesBadArgumentsWithOneLineAndExitCode2) {
    const struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"stray"}, "unexpected argument stray"},
        {{"--port"}, "--port needs a value"},
        {{"--port", "70000"}, "--port must be"},
        {{"--port=-1"}, "--port must be"},
        {{"--publish-every", "soon"}, "--publish-every must be"},
        {{"--gamelist-path", "gamelist.xml"}, "must start with"},
        {{"make-password", "a", "b"}, "at most one argument"},
        {{"make-password"}, "standard input is empty"},
        {{"make-password", std::string(1025, 'p')}, "at most 1024"},
        {{"make-password", ""}, "empty"},
    };
    for (const Case& c : cases) {
        // Only the first argument is traced, which is enough to tell the cases apart.
        SCOPED_TRACE(c.args[0]);
        const ProgramRun run = RunLobbyd(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(LobbydProgram, ReportsAnUnusableUserStore) {
    // A user store that cannot be used exits with 1, not 2, so it is kept apart from argument
    // errors. The message must name the path.
    const ProgramRun run = RunLobbyd({"--port", "0", "--users", "/nonexistent/users.json"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("/nonexistent/users.json"));
}

TEST_F(LobbydProgram, ServesLoginsUntilTerminated) {
    lobbytest::ScratchDirectory dir;
    // Port 0 lets the system choose a free port, which lobbyd announces on its first line of
    // output.
    Lobbyd program({"--port", "0", "--users", std::string(VOZ_SOURCE_DIR) + "/demo/users.json"},
                   dir.File("stderr"));
    ASSERT_TRUE(program.Started());
    const std::string first = program.ReadLine();
    const std::string prefix = "lobbyd listening on http://127.0.0.1:";
    ASSERT_EQ(first.substr(0, prefix.size()), prefix);
    const std::string port = first.substr(prefix.size());
    ASSERT_FALSE(port.empty());
    // The rest of that line must be nothing but digits, so std::stoi below gets a clean port
    // number.
    ASSERT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << first;

    httplib::Client client("127.0.0.1", std::stoi(port));
    auto reply =
        client.Post(vozlobby::kLobbyLoginPath, lobbytest::LoginBody("10001", "demo-password"),
                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply);
    EXPECT_THAT(reply->body, HasSubstr("result=succ&gender="));

    // After SIGTERM, reading to end-of-file collects the request log and the shutdown line, and
    // lobbyd must then exit with 0.
    program.Signal(SIGTERM);
    const std::string rest = program.ReadRest();
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_THAT(rest, HasSubstr("POST /lobby/lobbyloginEx.asp 200 userid=10001 result=succ"));
    EXPECT_THAT(rest, HasSubstr("stopping (SIGTERM)"));
    // Neither the plain password nor the passcode derived from it may appear in the log.
    EXPECT_THAT(rest, Not(HasSubstr("demo-password")));
    EXPECT_THAT(rest, Not(HasSubstr(voz::MakePasscode("demo-password"))));
}

}  // namespace
