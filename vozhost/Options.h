#pragma once

// vozhost's command line: the options of both modes, the headless steps, the usage text and the
// exit statuses. Plain functions of their arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vozhost {

struct HeadlessStep {
    enum class Kind {
        kLogin,       // OnHostMessage("loginsystem", "loginsuccess")
        kLogout,      // ExecuteCommand("logout")
        kWaitTree,    // pump until the tree has an item
        kWaitUpdate,  // pump until a WM_GAMELIST_UPDATED has been delivered
        kWaitLogin,   // pump until the trace shows "cookie-login" and "lobby-login"
        kSelect,      // select the item at path
        kClick,       // the tree's click notification
        kNavigate,    // the tree's navigation event on the selection
        kRefresh,     // press the row button of the item at path
        kSleep,       // pump for a while
    };
    Kind kind = Kind::kLogin;
    std::string path;    // kSelect, kRefresh (UTF-8 label path)
    double seconds = 0;  // the waits and kSleep
    std::string text;    // the step as given, for messages
};

struct HostOptions {
    bool headless = false;
    bool json = false;
    bool help = false;
    std::string config;
    std::string component;            // empty: DefaultComponentPath()
    std::vector<HeadlessStep> steps;  // empty: login, wait-tree 10, wait-login 10
    // How often the embedded demo service publishes a new game list on its own (0: never);
    // unset: the mode's default. Only without --config.
    std::optional<std::int64_t> publishEvery;
};

// The longest --publish-every, in seconds (a day).
inline constexpr std::int64_t kMaxPublishEverySeconds = 24 * 60 * 60;

// Seconds a wait step takes when the step gives none.
inline constexpr double kDefaultWaitSeconds = 10;

// Exit statuses of vozhost.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // configuration, library, panel or a step failed
inline constexpr int kExitUsage = 2;    // bad command line; no terminal for the interactive mode

// Parses one step text: "login", "wait-tree 5", "select TOP 10/Entry" (the first blank ends the
// step's name; the rest is its argument). False with a reason in *error for an unknown step,
// a missing path, or seconds that are not a number >= 0.
bool ParseStep(const std::string& text, HeadlessStep* step, std::string* error);

// Parses the command line (without the program name). A step's argument may be part of the
// --step value ("--step 'select A/B'") or the next argument ("--step select A/B"). Options
// take their value as the next argument or after '=' (--config=FILE). False with a reason in
// *error for an unknown option, a missing value, a bad step, --json or --step without
// --headless, a --publish-every that is not a whole number of seconds from 0 to a day, or
// --publish-every with --config (it applies to the embedded demo service, which --config
// replaces).
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* options,
                      std::string* error);

// The usage text.
std::string HostUsage();

}  // namespace vozhost
