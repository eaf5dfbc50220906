// The lobbyd program as a user runs it: its options, make-password, and serving until SIGTERM.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>

#include "lobby/LobbyService.h"
#include "lobby/LobbyTestSupport.h"
#include "login/Passcode.h"
#include "login/Rc6Cipher.h"
#include "platform/Text.h"

extern char** environ;

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string LobbydPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "lobbyd").string();
}

// A running lobbyd with its standard output on a pipe and its standard error in a file.
class Lobbyd {
public:
    Lobbyd(const std::vector<std::string>& args, const std::string& errorFile) {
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
        std::vector<std::string> all = {LobbydPath()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
    }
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
        std::string line;
        char c;
        while (read(out_, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        return line;
    }

    std::string ReadRest() {
        std::string rest;
        char buffer[4096];
        ssize_t n;
        while ((n = read(out_, buffer, sizeof buffer)) > 0) {
            rest.append(buffer, static_cast<std::size_t>(n));
        }
        return rest;
    }

    void Signal(int signal) { kill(pid_, signal); }

    // The exit code, or -1 when it did not exit normally.
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

struct ProgramRun {
    int exitCode;
    std::string out;
    std::string err;
};

ProgramRun RunLobbyd(const std::vector<std::string>& args) {
    lobbytest::ScratchDirectory dir;
    Lobbyd program(args, dir.File("stderr"));
    EXPECT_TRUE(program.Started());
    ProgramRun run;
    run.out = program.ReadRest();
    run.exitCode = program.Wait();
    std::ifstream err(dir.File("stderr"));
    run.err.assign(std::istreambuf_iterator<char>(err), {});
    return run;
}

std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

class LobbydProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(LobbydPath())) {
            GTEST_SKIP() << "lobbyd is not built beside the test";
        }
    }
};

TEST_F(LobbydProgram, MakePasswordPrintsAValueThatDecryptsToTheGbkPassword) {
    for (const std::string& password :
         {std::string("demo-password"), std::string("密码"), std::string("--help")}) {
        SCOPED_TRACE(password);
        const ProgramRun run = RunLobbyd({"make-password", password});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        ASSERT_FALSE(run.out.empty());
        ASSERT_EQ(run.out.back(), '\n');
        const auto bytes = FromHex(run.out.substr(0, run.out.size() - 1));
        EXPECT_EQ(DecryptStoredPassword(bytes.data(), bytes.size()), voz::Utf8ToAnsi(password));
    }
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
        {{"make-password"}, "exactly one argument"},
        {{"make-password", std::string(1025, 'p')}, "at most 1024"},
        {{"make-password", ""}, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProgramRun run = RunLobbyd(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(LobbydProgram, ReportsAnUnusableUserStore) {
    const ProgramRun run = RunLobbyd({"--port", "0", "--users", "/nonexistent/users.json"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("/nonexistent/users.json"));
}

TEST_F(LobbydProgram, ServesLoginsUntilTerminated) {
    lobbytest::ScratchDirectory dir;
    Lobbyd program({"--port", "0", "--users", std::string(VOZ_SOURCE_DIR) + "/demo/users.json"},
                   dir.File("stderr"));
    ASSERT_TRUE(program.Started());
    const std::string first = program.ReadLine();
    const std::string prefix = "lobbyd listening on http://127.0.0.1:";
    ASSERT_EQ(first.substr(0, prefix.size()), prefix);
    const std::string port = first.substr(prefix.size());
    ASSERT_FALSE(port.empty());
    ASSERT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << first;

    httplib::Client client("127.0.0.1", std::stoi(port));
    auto reply =
        client.Post(vozlobby::kLobbyLoginPath, lobbytest::LoginBody("10001", "demo-password"),
                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply);
    EXPECT_THAT(reply->body, HasSubstr("result=succ&gender="));

    program.Signal(SIGTERM);
    const std::string rest = program.ReadRest();
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_THAT(rest, HasSubstr("POST /lobby/lobbyloginEx.asp 200 userid=10001 result=succ"));
    EXPECT_THAT(rest, HasSubstr("stopping (SIGTERM)"));
    EXPECT_THAT(rest, Not(HasSubstr("demo-password")));
    EXPECT_THAT(rest, Not(HasSubstr(MakePasscode("demo-password"))));
}

}  // namespace
