/*
 * Turns vozhost's command-line words into a HostOptions, and each step text into a HeadlessStep. A
 * table of step names, each tagged with the kind of argument it takes, drives both ParseStep and
 * the --step branch of ParseHostOptions, which uses it to decide whether to pull the following
 * word into the step. ParseHostOptions walks the arguments once into a local HostOptions and runs
 * the cross-option checks at the end. Only then does it move the result out, so on any failure
 * *options keeps what it held. Every failure goes through a small lambda that stores the message
 * only when error is non-null.
 */
#include "vozhost/Options.h"

#include <cmath>
#include <cstdlib>

namespace vozhost {
namespace {

using Kind = HeadlessStep::Kind;

// One row per step name. The argument kind decides both how ParseStep checks the rest of the text
// and whether --step pulls in the next command-line argument.
struct StepName {
    const char* name;
    Kind kind;
    enum class Argument { kNone, kPath, kSeconds } argument;
};

constexpr StepName kStepNames[] = {
    {"login", Kind::kLogin, StepName::Argument::kNone},
    {"logout", Kind::kLogout, StepName::Argument::kNone},
    {"wait-tree", Kind::kWaitTree, StepName::Argument::kSeconds},
    {"wait-update", Kind::kWaitUpdate, StepName::Argument::kSeconds},
    {"wait-login", Kind::kWaitLogin, StepName::Argument::kSeconds},
    {"select", Kind::kSelect, StepName::Argument::kPath},
    {"click", Kind::kClick, StepName::Argument::kNone},
    {"navigate", Kind::kNavigate, StepName::Argument::kNone},
    {"refresh", Kind::kRefresh, StepName::Argument::kPath},
    {"sleep", Kind::kSleep, StepName::Argument::kSeconds},
};

// Linear search by exact, case-sensitive name, so "Login" or "wait-tree 5" as a whole yield null.
const StepName* FindStep(const std::string& name) {
    for (const StepName& step : kStepNames) {
        if (name == step.name) {
            return &step;
        }
    }
    return nullptr;
}

// On failure *seconds is left untouched, which lets the caller preset a default.
bool ParseSeconds(const std::string& text, double* seconds) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // Rejects trailing text ("5s", "5 "), "inf" and "nan", and negatives ("-1"); "0.5" and "10"
    // pass.
    if (end != text.c_str() + text.size() || !std::isfinite(value) || value < 0) {
        return false;
    }
    *seconds = value;
    return true;
}

}  // namespace

// The name is everything before the first blank; the argument is the rest after any further
// blanks, with inner and trailing blanks kept. "select  TOP 10/Entry" gives "select" and "TOP
// 10/Entry". On failure *step is unchanged.
bool ParseStep(const std::string& text, HeadlessStep* step, std::string* error) {
    auto fail = [error](std::string message) {
        if (error != nullptr) {
            *error = std::move(message);
        }
        return false;
    };
    // Without a blank, substr(0, npos) takes the whole text as the name.
    std::size_t blank = text.find(' ');
    std::string name = text.substr(0, blank);
    std::string argument;
    if (blank != std::string::npos) {
        // Only blanks after the name ("login  ") leave the argument empty, so such a step still
        // passes.
        std::size_t start = text.find_first_not_of(' ', blank);
        argument = start == std::string::npos ? std::string() : text.substr(start);
    }
    const StepName* known = FindStep(name);
    if (known == nullptr) {
        return fail("unknown step \"" + text + "\"");
    }
    HeadlessStep parsed;
    parsed.kind = known->kind;
    // The unmodified text is kept for messages, extra blanks included.
    parsed.text = text;
    switch (known->argument) {
        case StepName::Argument::kNone:
            if (!argument.empty()) {
                return fail("step \"" + name + "\" takes no argument");
            }
            break;
        case StepName::Argument::kPath:
            if (argument.empty()) {
                return fail("step \"" + name + "\" needs a tree path (\"Category/Entry\")");
            }
            parsed.path = argument;
            break;
        case StepName::Argument::kSeconds:
            // The default is set before parsing, so "wait-tree" alone waits 10 seconds, and a
            // valid argument overwrites it.
            parsed.seconds = kDefaultWaitSeconds;
            if (!argument.empty() && !ParseSeconds(argument, &parsed.seconds)) {
                return fail("step \"" + name + "\" needs seconds (a number >= 0), not \"" +
                            argument + "\"");
            }
            break;
    }
    *step = std::move(parsed);
    return true;
}

// Options may come in any order and repeat; a later --config, --component or --publish-every
// overwrites an earlier one, and steps accumulate in command-line order.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* options,
                      std::string* error) {
    auto fail = [error](std::string message) {
        if (error != nullptr) {
            *error = std::move(message);
        }
        return false;
    };
    HostOptions parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        std::optional<std::string> inlineValue;
        // Only "--" options are split, at the first '=': "--config=a=b" gives the value "a=b",
        // while "-h=x" stays whole and is rejected as unknown.
        if (option.rfind("--", 0) == 0) {
            std::size_t equals = option.find('=');
            if (equals != std::string::npos) {
                inlineValue = option.substr(equals + 1);
                option.resize(equals);
            }
        }
        // An inline value wins; otherwise the next argument is consumed by advancing i, so the
        // loop never treats it as an option. A next argument starting with "--" is still taken,
        // e.g. "--config --json" sets config to "--json".
        auto value = [&](std::string* out) {
            if (inlineValue) {
                *out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                return false;
            }
            *out = args[++i];
            return true;
        };
        // Flags refuse an '=' value: "--headless=1" falls through to the unknown-option failure,
        // which quotes the full argument.
        auto noValue = [&] { return !inlineValue.has_value(); };

        if (option == "--headless" && noValue()) {
            parsed.headless = true;
        } else if (option == "--json" && noValue()) {
            parsed.json = true;
        } else if ((option == "--help" || option == "-h") && noValue()) {
            parsed.help = true;
        } else if (option == "--config") {
            // The empty check also catches "--config=" and an empty quoted argument.
            if (!value(&parsed.config) || parsed.config.empty()) {
                return fail("--config needs a file");
            }
        } else if (option == "--component") {
            if (!value(&parsed.component) || parsed.component.empty()) {
                return fail("--component needs a library path");
            }
        } else if (option == "--publish-every") {
            std::string text;
            // Digits only, so signs, blanks and decimals fail. At most six digits keeps the value
            // well within stoll's range before the comparison. "86400" passes; "86401" and
            // "1000000" fail.
            if (!value(&text) || text.empty() || text.size() > 6 ||
                text.find_first_not_of("0123456789") != std::string::npos ||
                std::stoll(text) > kMaxPublishEverySeconds) {
                return fail("--publish-every needs a whole number of seconds from 0 to " +
                            std::to_string(kMaxPublishEverySeconds));
            }
            // Stored even for 0, so the optional counts as given for the --config check below.
            parsed.publishEvery = std::stoll(text);
        } else if (option == "--step") {
            std::string text;
            if (!value(&text) || text.empty()) {
                return fail("--step needs a step");
            }
            // "--step select A/B": the step's argument is the next command-line argument.
            const StepName* known = FindStep(text);
            if (known != nullptr && known->argument != StepName::Argument::kNone && !inlineValue &&
                i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                // Only one argument is joined, so an unquoted "select TOP 10/Entry" leaves
                // "10/Entry" as an unknown option.
                text += ' ' + args[++i];
            }
            HeadlessStep step;
            std::string stepError;
            if (!ParseStep(text, &step, &stepError)) {
                return fail(stepError);
            }
            parsed.steps.push_back(std::move(step));
        } else {
            // Quotes the argument as given, including any "=value".
            return fail("unknown option \"" + args[i] + "\"");
        }
    }
    // Checked after the loop so order does not matter: "--json --headless" is accepted. When both
    // --json and steps lack --headless, --json is named.
    if (!parsed.headless && (parsed.json || !parsed.steps.empty())) {
        return fail(std::string(parsed.json ? "--json" : "--step") + " needs --headless");
    }
    // Any set value, even 0, conflicts with --config.
    if (parsed.publishEvery && !parsed.config.empty()) {
        return fail("--publish-every applies to the embedded demo service, not to --config");
    }
    *options = std::move(parsed);
    return true;
}

// The defaults in this text (10-second waits, 20-second publishing, the exit statuses, the step
// names) are written out by hand. They must be changed together with kDefaultWaitSeconds,
// kInteractivePublishEvery, the kExit constants and kStepNames.
std::string HostUsage() {
    return "usage: vozhost [--config FILE] [--publish-every SECONDS] [--component PATH]\n"
           "       vozhost --headless [--config FILE] [--json] [--step STEP]...\n"
           "               [--publish-every SECONDS] [--component PATH]\n"
           "       vozhost --help\n"
           "\n"
           "vozhost is the reference host of the guild panel component: it loads the component\n"
           "library with dlopen, creates its panel, logs in and shows what the component does.\n"
           "\n"
           "Without --config it runs the demo: the stand-in lobby service in this process on a\n"
           "free loopback port, serving the users of demo/users.json and the demo game list, and\n"
           "a demo data directory ($XDG_DATA_HOME/vozudevuz-demo, or\n"
           "~/.local/share/vozudevuz-demo; kept between runs) with the host configuration\n"
           "host.ini that points the component at the service (rewritten on every start).\n"
           "\n"
           "Interactive mode (the default; needs a terminal): the panel's tree on the left, the\n"
           "web pane and a status board fed by the component's trace on the right.\n"
           "  Up/Down    select a tree row          Left/Right  collapse/expand\n"
           "  Enter      navigate to the selected entry (the host's web pane shows its address)\n"
           "  r          press the refresh button of \"TOP 10\" (on that row or one of its\n"
           "             entries); with the demo service, a new edition of the game list is\n"
           "             published first when none is waiting\n"
           "  l          log out                    i           log in again\n"
           "  q          quit\n"
           "\n"
           "options:\n"
           "  --config FILE            a host configuration (INI, section [basesystem]: userid,\n"
           "                           passwordrc6, datapath, exepath, zed_izezuriro,\n"
           "                           lobbyserver); no embedded service\n"
           "  --publish-every SECONDS  the demo service publishes a new edition of the game list\n"
           "                           (later timestamp, \"TOP 10\" reshuffled) every SECONDS\n"
           "                           seconds; 0 never (default 20 interactive, 0 headless);\n"
           "                           not with --config\n"
           "  --component PATH         the component library (default: $VOZ_COMPONENT, else\n"
           "                           libVozudevuzIredavizo.so beside vozhost)\n"
           "  --headless               scriptable mode: run the steps, print a report, exit\n"
           "  --json                   print the headless report as one JSON object\n"
           "  --step STEP              a headless step, repeatable, run in order:\n"
           "                           login, logout, wait-tree S, wait-update S, wait-login S,\n"
           "                           select PATH, click, navigate, refresh PATH, sleep S\n"
           "                           (PATH is a tree label path such as \"TOP 10/Entry\"; S is\n"
           "                           seconds, 10 when left out)\n"
           "                           without steps: login, wait-tree 10, wait-login 10\n"
           "  --help                   this text\n"
           "\n"
           "exit status: 0 done, 1 a configuration, the library, the panel or a step failed,\n"
           "2 a bad command line or (interactive mode) no terminal\n";
}

}  // namespace vozhost
