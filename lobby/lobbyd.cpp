// lobbyd: the stand-in lobby service as a program, and the maker of "passwordrc6" values.

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lobby/LobbyService.h"
#include "lobby/StoredPassword.h"
#include "platform/FileSystem.h"

namespace {

// Exit codes: 1 when the user store cannot be loaded or the service cannot start, 2 for a refused
// command line or password input; every successful path returns 0.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kDefaultPort = 8780;
// 24 * 60 * 60 = 86400 seconds, one day: the largest --publish-every that is accepted.
constexpr long kMaxPublishEvery = 24 * 60 * 60;
// A password read from standard input: one line, at most this long with its line break (a
// stored password is at most 1024 bytes in GBK, which UTF-8 may need half as much again for).
constexpr std::size_t kMaxPasswordLine = 4096;

constexpr char kUsage[] =
    "Usage:\n"
    "  lobbyd [--host H] [--port P] [--users FILE] [--gamelist FILE]\n"
    "         [--gamelist-path PATH] [--publish-every SECONDS]\n"
    "  lobbyd make-password [PASSWORD]\n"
    "  lobbyd --help\n"
    "\n"
    "Runs the stand-in lobby service until interrupted (Ctrl-C or SIGTERM): it answers the\n"
    "component's cookie login (POST /lobby/CookieMaker.asp) and lobby login\n"
    "(POST /lobby/lobbyloginEx.asp) from a user store, and serves the game list.\n"
    "\n"
    "  --host H                 address to listen on (default 127.0.0.1)\n"
    "  --port P                 port to listen on; 0 takes a free one (default 8780)\n"
    "  --users FILE             user store, JSON (see demo/users.json); without it every\n"
    "                           login fails as an unknown user\n"
    "  --gamelist FILE          game-list file to serve, re-read whenever it changes\n"
    "  --gamelist-path PATH     path the game list is served at (default /gamelist.xml)\n"
    "  --publish-every SECONDS  publish a new edition of the game list every SECONDS seconds:\n"
    "                           a later timestamp and the \"TOP 10\" entries reshuffled (the\n"
    "                           file itself is left alone; 0, the default, never)\n"
    "\n"
    "make-password prints the \"passwordrc6\" value of a host configuration for PASSWORD (given\n"
    "in UTF-8, stored in GBK, at most 1024 bytes): the RC6-encrypted password in hexadecimal.\n"
    "Without PASSWORD it reads one line from standard input (its line break removed), without\n"
    "echoing it when that is a terminal; this keeps the password out of the shell's history\n"
    "and the process list:  printf '%s\\n' 'demo-password' | lobbyd make-password\n"
    "\n"
    "The log shows one line per request (method, path, status, user id, result); passwords,\n"
    "passcodes and cookies are never shown.\n";

// Reports a command-line mistake on standard error and returns the usage exit code, so a caller
// can return its result directly.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "lobbyd: %s (see lobbyd --help)\n", message.c_str());
    return kExitUsage;
}

// Accepts only plain decimal digits (no sign, space or "+"), at most 12 of them; leading zeros are
// allowed, so "0080" gives 80. On any refusal *out is left unchanged; e.g. "65536" with high 65535
// fails and port keeps its earlier value.
bool ParseNumber(std::string_view text, long low, long high, long* out) {
    if (text.empty() || text.size() > 12) {
        return false;
    }
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) {
        return false;
    }
    *out = value;
    return true;
}

// The log sink handed to the service as options.log: each line gets the local time as "HH:MM:SS"
// (8 characters, well within stamp), and stdout is flushed so lines show at once even when it is a
// pipe or a file. localtime_r fills local rather than the shared buffer that localtime uses.
void PrintLine(const std::string& line) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::printf("%s %s\n", stamp, line.c_str());
    std::fflush(stdout);
}

// The terminal settings to put back when a signal ends the program while echo is off.
struct termios gSavedTerminal;
// Set only while echo is actually off, so the handler restores the terminal only then; it is a
// volatile sig_atomic_t because the signal handler reads it.
volatile sig_atomic_t gTerminalChanged = 0;

// The handler EchoOff installs: it puts the saved settings back, resets the signal to its default
// action and raises it again. The handled signal is blocked while the handler runs, so the raised
// one takes its default effect (ending the process, or stopping it for SIGTSTP) once the handler
// returns.
void RestoreTerminalAndDie(int signal) {
    if (gTerminalChanged != 0) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

// Turns echo off on the terminal on standard input for its lifetime; the typed line break
// still shows (ECHONL), so the next output starts on a line of its own. Signals that end the
// program put the echo back first.
class EchoOff {
public:
    // If the terminal settings cannot be read, nothing is changed and active_ stays false, so the
    // destructor does nothing. The handlers go in before echo is turned off, so a signal cannot
    // arrive while echo is off and no restoring handler is in place.
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0) {
            return;
        }
        struct sigaction restore {};
        restore.sa_handler = RestoreTerminalAndDie;
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], &restore, &previous_[i]);
        }
        struct termios quiet = gSavedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        // The flag is raised before tcsetattr, so a signal during the call still restores the
        // terminal. On failure it is lowered again, but active_ still becomes true so that the
        // destructor puts the previous handlers back.
        gTerminalChanged = 1;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
            gTerminalChanged = 0;
        }
        active_ = true;
    }
    // The terminal is restored before the old handlers return, so a signal in between finds the
    // flag at 0 and simply takes its default action.
    ~EchoOff() {
        if (!active_) {
            return;
        }
        if (gTerminalChanged != 0) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
            gTerminalChanged = 0;
        }
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], &previous_[i], nullptr);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
    // One saved handler for each entry of kSignals, in the same order.
    struct sigaction previous_[std::size(kSignals)] {};
    bool active_ = false;
};

// Reads the password from standard input: the bytes up to the first line break or the end of
// the input, without the line break ("\n" or "\r\n"). On failure returns false with a one-line
// reason in *error; *password is unchanged.
bool ReadPasswordLine(std::string* password, std::string* error) {
    // EchoOff is used only for a terminal, since piped input is not echoed. The prompt goes to
    // stderr, so stdout carries nothing but the hexadecimal value.
    std::optional<EchoOff> echoOff;
    if (isatty(STDIN_FILENO) != 0) {
        std::fputs("Password: ", stderr);
        std::fflush(stderr);
        echoOff.emplace();
    }
    std::string line;
    bool ended = false;
    bool readAny = false;
    // Reads one byte at a time so nothing past the line break is consumed. The loop ends once more
    // than kMaxPasswordLine bytes have been collected without a break, and that case is reported
    // as too long. EINTR from a signal whose handler returns just retries.
    while (line.size() <= kMaxPasswordLine) {
        char c = 0;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // n == 0 is the end of the input: a last line without a line break is accepted as it is.
        if (n <= 0) {
            ended = n == 0;
            if (n < 0) {
                *error = std::string("cannot read standard input: ") + std::strerror(errno);
                return false;
            }
            break;
        }
        readAny = true;
        if (c == '\n') {
            ended = true;
            break;
        }
        line.push_back(c);
    }
    // Only input with no bytes at all fails here; a bare "\n" gives an empty password, which is
    // left to MakePasswordRc6Hex to judge.
    if (!readAny) {
        *error = "no password given, and standard input is empty";
        return false;
    }
    if (!ended) {
        *error = "the line on standard input is longer than " + std::to_string(kMaxPasswordLine) +
                 " bytes";
        return false;
    }
    // Removes one trailing "\r" so "\r\n" line ends work; e.g. "secret\r\n" yields "secret".
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    *password = std::move(line);
    return true;
}

// args[0] is "make-password" itself, so a size of 2 means the password was given on the command
// line; it is then taken as it is, even when it starts with "-".
int MakePassword(const std::vector<std::string>& args) {
    if (args.size() > 2) {
        return UsageError("make-password takes at most one argument, the password");
    }
    std::string password;
    std::string error;
    if (args.size() == 2) {
        password = args[1];
    } else if (!ReadPasswordLine(&password, &error)) {
        std::fprintf(stderr, "lobbyd: make-password: %s\n", error.c_str());
        return kExitUsage;
    }
    std::string hex;
    // The conversion, the length and GBK checks and the encryption are all done by
    // MakePasswordRc6Hex; any failure there exits with the usage code.
    if (!vozlobby::MakePasswordRc6Hex(password, &hex, &error)) {
        std::fprintf(stderr, "lobbyd: make-password: %s\n", error.c_str());
        return kExitUsage;
    }
    std::printf("%s\n", hex.c_str());
    return 0;
}

int Serve(const std::vector<std::string>& args) {
    std::string host = "127.0.0.1";
    long port = kDefaultPort;
    std::string usersFile;
    vozlobby::LobbyOptions options;
    options.log = PrintLine;

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        // Options come as "--name value" or "--name=value". The split on "=" applies only to
        // arguments starting with "--", so "--host=" yields an empty value, which --host then
        // refuses. An option may repeat, and the last value wins.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        const bool takesValue = name == "--host" || name == "--port" || name == "--users" ||
                                name == "--gamelist" || name == "--gamelist-path" ||
                                name == "--publish-every";
        // Every other name is refused: one starting with "-" as an unknown option, any other word
        // as a stray argument.
        if (!takesValue) {
            return UsageError(name.rfind("-", 0) == 0 ? "unknown option " + name
                                                      : "unexpected argument " + name);
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                return UsageError(name + " needs a value");
            }
            // The next argument is taken as the value even when it looks like an option; e.g.
            // "--users --port" reads a store file named "--port".
            value = args[++i];
        }
        if (name == "--host") {
            if (value.empty()) {
                return UsageError("--host needs an address");
            }
            host = value;
        } else if (name == "--port") {
            if (!ParseNumber(value, 0, 65535, &port)) {
                return UsageError("--port must be a number from 0 to 65535, not \"" + value + "\"");
            }
        } else if (name == "--users") {
            // An empty value leaves usersFile empty, so no store is loaded, as if --users were not
            // given.
            usersFile = value;
        } else if (name == "--gamelist") {
            options.gameListFile = value;
        } else if (name == "--gamelist-path") {
            if (value.empty() || value[0] != '/') {
                return UsageError("--gamelist-path must start with \"/\"");
            }
            options.gameListPath = value;
        } else {
            long seconds = 0;
            if (!ParseNumber(value, 0, kMaxPublishEvery, &seconds)) {
                return UsageError("--publish-every must be a number of seconds from 0 to " +
                                  std::to_string(kMaxPublishEvery));
            }
            options.publishEvery = std::chrono::seconds(seconds);
        }
    }

    // Users are loaded before Start, so a bad store ends the program before anything listens.
    vozlobby::LobbyService service(options);
    std::string error;
    if (!usersFile.empty() && !service.LoadUsers(usersFile, &error)) {
        std::fprintf(stderr, "lobbyd: %s\n", error.c_str());
        return kExitFailure;
    }
    // A missing game-list file only produces a warning; the service starts anyway.
    if (!options.gameListFile.empty() && !voz::PathExists(options.gameListFile)) {
        std::fprintf(stderr,
                     "lobbyd: warning: the game-list file %s does not exist; %s answers 404 "
                     "until it does\n",
                     options.gameListFile.c_str(), options.gameListPath.c_str());
    }

    // The service's threads inherit this mask, so the signals reach only the sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The mask must be set before service.Start, because only threads created after this call
    // inherit it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    if (!service.Start(host, static_cast<int>(port), &error)) {
        std::fprintf(stderr, "lobbyd: %s\n", error.c_str());
        return kExitFailure;
    }
    std::printf("lobbyd listening on %s\n", service.BaseUrl().c_str());
    // The temporary string built for the publish suffix lives until the end of the full printf
    // expression, so its c_str() stays valid for the call.
    std::printf(
        "lobbyd: %zu users; game list %s at %s%s\n", service.UserCount(),
        options.gameListFile.empty() ? "(none)" : options.gameListFile.c_str(),
        service.GameListUrl().c_str(),
        options.publishEvery.count() > 0
            ? (", new edition every " + std::to_string(options.publishEvery.count()) + " s").c_str()
            : "");
    std::fflush(stdout);

    int received = 0;
    // sigwait returns only for SIGINT or SIGTERM, the two signals in the set, so received names
    // one of them; the service is then stopped and the program exits with 0.
    sigwait(&signals, &received);
    PrintLine(std::string("stopping (") + (received == SIGINT ? "SIGINT" : "SIGTERM") + ")");
    service.Stop();
    return 0;
}

}  // namespace

// "--help" or "-h" anywhere among the arguments, even in the place of an option's value, prints
// the usage and exits 0 before anything is parsed.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The password itself may look like an option, so make-password comes first.
    if (!args.empty() && args[0] == "make-password") {
        return MakePassword(args);
    }
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    return Serve(args);
}
