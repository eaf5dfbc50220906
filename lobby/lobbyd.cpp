// lobbyd: the stand-in lobby service as a program, and the maker of "passwordrc6" values.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "lobby/LobbyService.h"
#include "lobby/StoredPassword.h"
#include "platform/FileSystem.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kDefaultPort = 8780;
constexpr long kMaxPublishEvery = 24 * 60 * 60;

constexpr char kUsage[] =
    "Usage:\n"
    "  lobbyd [--host H] [--port P] [--users FILE] [--gamelist FILE]\n"
    "         [--gamelist-path PATH] [--publish-every SECONDS]\n"
    "  lobbyd make-password PASSWORD\n"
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
    "\n"
    "The log shows one line per request (method, path, status, user id, result); passwords,\n"
    "passcodes and cookies are never shown.\n";

int UsageError(const std::string& message) {
    std::fprintf(stderr, "lobbyd: %s (see lobbyd --help)\n", message.c_str());
    return kExitUsage;
}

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

void PrintLine(const std::string& line) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::printf("%s %s\n", stamp, line.c_str());
    std::fflush(stdout);
}

int MakePassword(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        return UsageError("make-password takes exactly one argument, the password");
    }
    std::string hex;
    std::string error;
    if (!vozlobby::MakePasswordRc6Hex(args[1], &hex, &error)) {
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
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        const bool takesValue = name == "--host" || name == "--port" || name == "--users" ||
                                name == "--gamelist" || name == "--gamelist-path" ||
                                name == "--publish-every";
        if (!takesValue) {
            return UsageError(name.rfind("-", 0) == 0 ? "unknown option " + name
                                                      : "unexpected argument " + name);
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                return UsageError(name + " needs a value");
            }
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

    vozlobby::LobbyService service(options);
    std::string error;
    if (!usersFile.empty() && !service.LoadUsers(usersFile, &error)) {
        std::fprintf(stderr, "lobbyd: %s\n", error.c_str());
        return kExitFailure;
    }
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
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    if (!service.Start(host, static_cast<int>(port), &error)) {
        std::fprintf(stderr, "lobbyd: %s\n", error.c_str());
        return kExitFailure;
    }
    std::printf("lobbyd listening on %s\n", service.BaseUrl().c_str());
    std::printf(
        "lobbyd: %zu users; game list %s at %s%s\n", service.UserCount(),
        options.gameListFile.empty() ? "(none)" : options.gameListFile.c_str(),
        service.GameListUrl().c_str(),
        options.publishEvery.count() > 0
            ? (", new edition every " + std::to_string(options.publishEvery.count()) + " s").c_str()
            : "");
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    PrintLine(std::string("stopping (") + (received == SIGINT ? "SIGINT" : "SIGTERM") + ")");
    service.Stop();
    return 0;
}

}  // namespace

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
