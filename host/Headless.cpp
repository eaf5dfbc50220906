/*
 * Parses the host's command line into HostOptions and runs the headless mode. Step texts such as
 * "wait-tree 5" are matched against a fixed name table that decides whether a step takes no
 * argument, a tree path or seconds. RunHeadless loads the configuration, creates the trace capture
 * before the kit loads the component, starts the panel, and runs the steps in order through
 * StepRunner until one fails. After the panel has been torn down it collects the tree, the host
 * commands, the message boxes and the trace events into a Report, then prints that report as JSON
 * or as text.
 */
#include "host/Headless.h"

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "host/HostKit.h"
#include "host/TraceCapture.h"

namespace vozhost {
namespace {

using Kind = HeadlessStep::Kind;

struct StepName {
    const char* name;
    Kind kind;
    enum class Argument { kNone, kPath, kSeconds } argument;
};

// The names are matched exactly and are case-sensitive; the argument kind decides how ParseStep
// treats the rest of the text.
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

const StepName* FindStep(const std::string& name) {
    for (const StepName& step : kStepNames) {
        if (name == step.name) {
            return &step;
        }
    }
    return nullptr;
}

// The whole text must be a finite number >= 0; trailing characters, "inf" and "nan" are refused.
// "2.5" is accepted, and "1e3" as well.
bool ParseSeconds(const std::string& text, double* seconds) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value) || value < 0) {
        return false;
    }
    *seconds = value;
    return true;
}

std::chrono::milliseconds Milliseconds(double seconds) {
    // Rounded to the nearest millisecond, so 2.5 gives 2500 ms and 0.0004 gives 0 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

std::vector<HeadlessStep> DefaultSteps() {
    std::vector<HeadlessStep> steps;
    for (const char* text : {"login", "wait-tree 10", "wait-login 10"}) {
        HeadlessStep step;
        // These texts are known to parse, so neither the result nor an error is collected.
        ParseStep(text, &step, nullptr);
        steps.push_back(step);
    }
    return steps;
}

// Runs the steps on a kit whose panel exists; stops at the first step that cannot run.
class StepRunner {
public:
    StepRunner(HostKit& kit, TraceCapture& trace) : kit_(kit), trace_(trace) {}

    bool Run(const HeadlessStep& step, std::string* error) {
        switch (step.kind) {
            case Kind::kLogin:
                // Records how many trace events exist now, so that wait-login counts only the
                // events that follow this login.
                loginTraceMark_ = trace_.Events().size();
                kit_.SendHostMessage("loginsystem", "loginsuccess");
                return true;
            case Kind::kLogout:
                kit_.ExecuteCommand("logout");
                return true;
            case Kind::kWaitTree:
                // The result is not checked: a timeout still returns true and the run moves on to
                // the next step.
                kit_.PumpUntil(
                    [this] {
                        TreeModel* tree = kit_.Tree();
                        return tree != nullptr && tree->ItemCount() > 0;
                    },
                    Milliseconds(step.seconds));
                return true;
            case Kind::kWaitUpdate: {
                // Each wait-update waits for one more update than the previous one saw.
                bool updated = kit_.PumpUntil(
                    [this] { return kit_.UI().RoutedCount(WM_GAMELIST_UPDATED) > updatesSeen_; },
                    Milliseconds(step.seconds));
                // The baseline moves only when an update arrived, so after a timeout the next
                // wait-update still waits for the same update.
                if (updated) {
                    updatesSeen_ = kit_.UI().RoutedCount(WM_GAMELIST_UPDATED);
                }
                return true;
            }
            case Kind::kWaitLogin:
                kit_.PumpUntil(
                    [this] {
                        // Both login events must have appeared since the last login step's mark;
                        // before any login the mark is 0 and the whole trace counts.
                        return trace_.Count("cookie-login", loginTraceMark_) > 0 &&
                               trace_.Count("lobby-login", loginTraceMark_) > 0;
                    },
                    Milliseconds(step.seconds));
                return true;
            case Kind::kSelect:
                return kit_.SelectItem(step.path, error);
            case Kind::kClick:
                return kit_.ClickTree(error);
            case Kind::kNavigate:
                return kit_.NavigateSelection(error);
            case Kind::kRefresh:
                return kit_.PressItemButton(step.path, error);
            case Kind::kSleep:
                // The predicate never holds, so this pumps messages for the whole duration.
                kit_.PumpUntil([] { return false; }, Milliseconds(step.seconds));
                return true;
        }
        // Reached only for a kind outside the enumerators listed above.
        return false;
    }

private:
    HostKit& kit_;
    TraceCapture& trace_;
    std::size_t loginTraceMark_ = 0;
    std::uint64_t updatesSeen_ = 0;
};

struct Report {
    std::vector<TreeNodeSnapshot> tree;
    std::vector<HostCommandRecord> commands;
    std::vector<MessageBoxRecord> messageBoxes;
    std::vector<nlohmann::ordered_json> trace;
};

std::string Dump(const nlohmann::ordered_json& value, int indent = -1) {
    // Indent -1 gives a single compact line. The replace handler puts U+FFFD in place of invalid
    // UTF-8 instead of throwing.
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void WriteJson(const Report& report, std::ostream& out) {
    nlohmann::ordered_json commands = nlohmann::ordered_json::array();
    for (const HostCommandRecord& c : report.commands) {
        commands.push_back(
            {{"target", c.target}, {"command", c.command}, {"argument", c.argument}});
    }
    nlohmann::ordered_json boxes = nlohmann::ordered_json::array();
    for (const MessageBoxRecord& box : report.messageBoxes) {
        boxes.push_back({{"text", box.text}, {"caption", box.caption}});
    }
    // ordered_json keeps keys in insertion order, so the report always lists tree, commands,
    // messageBoxes and trace in that order.
    nlohmann::ordered_json document = {{"tree", TreeToJson(report.tree)},
                                       {"commands", std::move(commands)},
                                       {"messageBoxes", std::move(boxes)},
                                       {"trace", report.trace}};
    out << Dump(document, 2) << '\n';
}

void WriteText(const Report& report, std::ostream& out) {
    // Printed under any section that has no entries, so every heading always has at least one line
    // under it.
    const char* kNone = "    (none)\n";
    out << "tree:\n";
    std::string tree = TreeToText(report.tree, 1);
    out << (tree.empty() ? kNone : tree);
    out << "commands:\n";
    for (const HostCommandRecord& c : report.commands) {
        out << "    " << c.target << ' ' << c.command << ' ' << c.argument << '\n';
    }
    if (report.commands.empty()) {
        out << kNone;
    }
    out << "message boxes:\n";
    for (const MessageBoxRecord& box : report.messageBoxes) {
        // The ": " separator appears only when there is a caption.
        out << "    " << box.caption << (box.caption.empty() ? "" : ": ") << box.text << '\n';
    }
    if (report.messageBoxes.empty()) {
        out << kNone;
    }
    out << "trace:\n";
    for (const nlohmann::ordered_json& event : report.trace) {
        out << "    " << Dump(event) << '\n';
    }
    if (report.trace.empty()) {
        out << kNone;
    }
}

}  // namespace

bool ParseStep(const std::string& text, HeadlessStep* step, std::string* error) {
    auto fail = [error](std::string message) {
        if (error != nullptr) {
            *error = std::move(message);
        }
        return false;
    };
    // The name is everything before the first space; the argument starts at the next non-space
    // character and keeps any trailing blanks. For example "wait-tree   5" gives "wait-tree" and
    // "5", while "wait-tree " gives an empty argument and so the default wait.
    std::size_t blank = text.find(' ');
    std::string name = text.substr(0, blank);
    std::string argument;
    if (blank != std::string::npos) {
        std::size_t start = text.find_first_not_of(' ', blank);
        argument = start == std::string::npos ? std::string() : text.substr(start);
    }
    const StepName* known = FindStep(name);
    if (known == nullptr) {
        // The message quotes the whole text, not only the name.
        return fail("unknown step \"" + text + "\"");
    }
    HeadlessStep parsed;
    parsed.kind = known->kind;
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
            // The default applies whenever no argument follows, for example "sleep" alone.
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
        // Only "--" options may carry "=value"; for example "--config=a.ini" splits into
        // "--config" and "a.ini", while "-h=x" stays whole and is unknown.
        if (option.rfind("--", 0) == 0) {
            std::size_t equals = option.find('=');
            if (equals != std::string::npos) {
                inlineValue = option.substr(equals + 1);
                option.resize(equals);
            }
        }
        // Takes the inline value if there is one, else consumes the next argument (advancing i),
        // whatever it looks like.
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
        // A flag given with "=value", such as "--json=1", fails this test and ends up as an
        // unknown option.
        auto noValue = [&] { return !inlineValue.has_value(); };

        if (option == "--headless" && noValue()) {
            parsed.headless = true;
        } else if (option == "--json" && noValue()) {
            parsed.json = true;
        } else if ((option == "--help" || option == "-h") && noValue()) {
            parsed.help = true;
        } else if (option == "--config") {
            if (!value(&parsed.config) || parsed.config.empty()) {
                return fail("--config needs a file");
            }
        } else if (option == "--component") {
            if (!value(&parsed.component) || parsed.component.empty()) {
                return fail("--component needs a library path");
            }
        } else if (option == "--publish-every") {
            std::string text;
            // At most six digits keeps stoll far from overflow before the comparison with the
            // maximum; signs, blanks and an empty text are refused.
            if (!value(&text) || text.empty() || text.size() > 6 ||
                text.find_first_not_of("0123456789") != std::string::npos ||
                std::stoll(text) > kMaxPublishEverySeconds) {
                return fail("--publish-every needs a whole number of seconds from 0 to " +
                            std::to_string(kMaxPublishEverySeconds));
            }
            parsed.publishEvery = std::stoll(text);
        } else if (option == "--step") {
            std::string text;
            if (!value(&text) || text.empty()) {
                return fail("--step needs a step");
            }
            // "--step select A/B": the step's argument is the next command-line argument.
            const StepName* known = FindStep(text);
            // Only for a step name that takes an argument, given without "=", whose next argument
            // does not start with "--". So "--step wait-tree --json" keeps the default seconds,
            // and "--step=select A/B" is parsed from the inline text alone.
            if (known != nullptr && known->argument != StepName::Argument::kNone && !inlineValue &&
                i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                text += ' ' + args[++i];
            }
            HeadlessStep step;
            std::string stepError;
            if (!ParseStep(text, &step, &stepError)) {
                return fail(stepError);
            }
            parsed.steps.push_back(std::move(step));
        } else {
            return fail("unknown option \"" + args[i] + "\"");
        }
    }
    // These checks run after the loop, so the order of the options does not matter. The message
    // names --json when it was given, otherwise --step.
    if (!parsed.headless && (parsed.json || !parsed.steps.empty())) {
        return fail(std::string(parsed.json ? "--json" : "--step") + " needs --headless");
    }
    // The embedded demo service is not used with --config, so a publish interval cannot go with
    // it.
    if (parsed.publishEvery && !parsed.config.empty()) {
        return fail("--publish-every applies to the embedded demo service, not to --config");
    }
    *options = std::move(parsed);
    return true;
}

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

int RunHeadless(const HostOptions& options, std::ostream& out, std::ostream& err) {
    // Headless mode needs an explicit configuration file; a missing one is a usage error
    // (kExitUsage), not a failure.
    if (options.config.empty()) {
        err << "vozhost: --config FILE is required\n";
        return kExitUsage;
    }
    std::string error;
    std::optional<HostConfig> config = HostConfig::LoadFile(options.config, &error);
    if (!config) {
        err << "vozhost: " << error << '\n';
        return kExitFailure;
    }

    // The trace must point at its file before the component library is loaded.
    TraceCapture trace;
    Report report;
    int status = kExitOk;
    {
        HostKit kit(std::move(*config));
        const PanelStart start = StartPanel(kit, options.component, &error);
        // Any start other than ready is reported. A library that did not load ends at once without
        // a report; a missing panel still produces one, with an empty tree and failure status.
        if (start != PanelStart::kReady) {
            err << "vozhost: " << error << '\n';
        }
        if (start == PanelStart::kNotLoaded) {
            return kExitFailure;
        }
        if (start == PanelStart::kNoPanel) {
            status = kExitFailure;
        } else {
            StepRunner runner(kit, trace);
            const std::vector<HeadlessStep> steps =
                options.steps.empty() ? DefaultSteps() : options.steps;
            for (const HeadlessStep& step : steps) {
                if (!runner.Run(step, &error)) {
                    err << "vozhost: step \"" << step.text << "\": " << error << '\n';
                    status = kExitFailure;
                    break;
                }
            }
            // The tree is taken even after a failed step, so the report shows the state at that
            // point.
            if (TreeModel* tree = kit.Tree()) {
                report.tree = tree->Snapshot();
            }
        }
        // The panel is destroyed first, then pumped so the messages that causes are handled, then
        // the component is released. Only after that are commands and message boxes copied, so
        // those raised during teardown are included.
        kit.DestroyPanel();
        kit.Pump();
        kit.ReleaseComponent();
        report.commands = kit.Commands();
        report.messageBoxes = kit.MessageBoxes();
    }
    // Read after the kit's scope has closed, so trace events from teardown are in the report too.
    report.trace = trace.Events();

    if (options.json) {
        WriteJson(report, out);
    } else {
        WriteText(report, out);
    }
    out.flush();
    return status;
}

}  // namespace vozhost
