/*
 * Parses vozdesk's command line and scripted steps, runs each step against a DesktopHost, and
 * renders the final report. ParseDesktopOptions turns arguments into DesktopOptions and calls
 * ParseDesktopStep for each --step; only wait-page and screenshot are parsed here, and every other
 * name goes to vozhost's headless step parser as a kHost step. StepRunner::Run carries out one
 * step, pumping the host's main loop for waits and driving the panel tree for select, click,
 * navigate and refresh. It keeps a login trace mark and an update count between calls, so
 * wait-login and wait-update depend on the steps before them. ReportToJson and WriteReportText
 * present the same DesktopReport as JSON or as text.
 */
#include "desktop/DesktopSteps.h"

#include <cmath>
#include <cstdlib>
#include <ostream>

#include "desktop/DesktopHost.h"

namespace vozdesk {
namespace {

using HostKind = vozhost::HeadlessStep::Kind;

constexpr const char* kWaitPageName = "wait-page";
constexpr const char* kScreenshotName = "screenshot";

// Rounds to the nearest millisecond, so 0.0004 s waits 0 ms and 2.5 s waits 2500 ms.
std::chrono::milliseconds Milliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

// Sets the reason only when the caller asked for one and always returns false, so a failing path
// can simply return Fail(...).
bool Fail(std::string* error, std::string message) {
    if (error != nullptr) {
        *error = std::move(message);
    }
    return false;
}

// Whether a step of that name takes an argument: "NAME 1" is a step then (a path or seconds),
// while a step without one refuses any argument.
bool TakesArgument(const std::string& name) {
    // Probes by parsing a dummy argument "1". wait-page accepts it as seconds and screenshot as a
    // file name; vozhost's parser decides for every other name, and its reason is discarded.
    DesktopStep probe;
    return ParseDesktopStep(name + " 1", &probe, nullptr);
}

// One line (indent -1), and invalid UTF-8 in strings is replaced instead of throwing, so a trace
// event with bad text cannot abort the report.
std::string Dump(const nlohmann::ordered_json& value, int indent = -1) {
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

bool ParseDesktopStep(const std::string& text, DesktopStep* step, std::string* error) {
    // The name is the text up to the first blank, and the argument is what follows the run of
    // blanks. For example, "screenshot   a.png" gives the file "a.png"; trailing blanks stay in
    // the argument.
    const std::size_t blank = text.find(' ');
    const std::string name = text.substr(0, blank);
    std::string argument;
    if (blank != std::string::npos) {
        const std::size_t start = text.find_first_not_of(' ', blank);
        argument = start == std::string::npos ? std::string() : text.substr(start);
    }
    // The step is built in a local and moved into *step only on success, so a failed parse leaves
    // *step untouched.
    DesktopStep parsed;
    parsed.text = text;
    if (name == kWaitPageName) {
        parsed.kind = DesktopStep::Kind::kWaitPage;
        // The same seconds as vozhost's waits: its parser reads them.
        vozhost::HeadlessStep seconds;
        std::string reason;
        // The seconds are checked by rewriting the step as a sleep: "wait-page 3" parses as "sleep
        // 3", and a bare "wait-page" as "sleep", which takes the sleep step's default. The
        // parser's own reason is replaced by one that names wait-page.
        if (!vozhost::ParseStep("sleep" + (argument.empty() ? "" : " " + argument), &seconds,
                                &reason)) {
            return Fail(error, "step \"" + name + "\" needs seconds (a number >= 0), not \"" +
                                   argument + "\"");
        }
        parsed.seconds = seconds.seconds;
    } else if (name == kScreenshotName) {
        if (argument.empty()) {
            return Fail(error, "step \"" + name + "\" needs a file (PNG)");
        }
        parsed.kind = DesktopStep::Kind::kScreenshot;
        parsed.file = argument;
    } else {
        parsed.kind = DesktopStep::Kind::kHost;
        // Any other name, known or not, is handed to vozhost's parser, which fills parsed.host and
        // writes its own reason into error.
        if (!vozhost::ParseStep(text, &parsed.host, error)) {
            return false;
        }
    }
    *step = std::move(parsed);
    return true;
}

bool ParseDesktopOptions(const std::vector<std::string>& args, DesktopOptions* options,
                         std::string* error) {
    DesktopOptions parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        std::optional<std::string> inlineValue;
        // Only arguments starting with "--" may carry an inline value. "--config=a.ini" splits
        // into "--config" and "a.ini", while "-h=x" stays whole and is rejected as unknown.
        if (option.rfind("--", 0) == 0) {
            const std::size_t equals = option.find('=');
            if (equals != std::string::npos) {
                inlineValue = option.substr(equals + 1);
                option.resize(equals);
            }
        }
        // Uses the inline value when there is one. Otherwise it consumes the next argument and
        // advances i, even one starting with "--", so in "--config --json" the text "--json"
        // becomes the file.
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
        // Flags refuse an inline value, so "--json=1" falls through to the unknown-option error.
        auto noValue = [&] { return !inlineValue.has_value(); };

        if (option == "--json" && noValue()) {
            parsed.json = true;
        } else if ((option == "--help" || option == "-h") && noValue()) {
            parsed.help = true;
        } else if (option == "--config") {
            if (!value(&parsed.config) || parsed.config.empty()) {
                return Fail(error, "--config needs a file");
            }
        } else if (option == "--component") {
            if (!value(&parsed.component) || parsed.component.empty()) {
                return Fail(error, "--component needs a library path");
            }
        } else if (option == "--publish-every") {
            std::string text;
            // Allowing digits only excludes signs and fractions, so "-5" and "1.5" fail. The
            // six-digit limit keeps stoll from throwing or overflowing before the comparison with
            // kMaxPublishEverySeconds.
            if (!value(&text) || text.empty() || text.size() > 6 ||
                text.find_first_not_of("0123456789") != std::string::npos ||
                std::stoll(text) > vozhost::kMaxPublishEverySeconds) {
                return Fail(error, "--publish-every needs a whole number of seconds from 0 to " +
                                       std::to_string(vozhost::kMaxPublishEverySeconds));
            }
            parsed.publishEvery = std::stoll(text);
        } else if (option == "--step") {
            std::string text;
            if (!value(&text) || text.empty()) {
                return Fail(error, "--step needs a step");
            }
            // "--step select A/B": the step's argument is the next command-line argument.
            if (!inlineValue && text.find(' ') == std::string::npos && TakesArgument(text) &&
                i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                text += ' ' + args[++i];
            }
            DesktopStep step;
            if (!ParseDesktopStep(text, &step, error)) {
                return false;
            }
            parsed.steps.push_back(std::move(step));
        } else {
            return Fail(error, "unknown option \"" + args[i] + "\"");
        }
    }
    // This is checked after the loop, so the order of --config and --publish-every on the command
    // line does not matter.
    if (parsed.publishEvery && !parsed.config.empty()) {
        return Fail(error, "--publish-every applies to the embedded demo service, not to --config");
    }
    *options = std::move(parsed);
    return true;
}

// The key and step lists here describe behaviour that lives in DesktopHost and StepRunner::Run, so
// they need to change together.
std::string DesktopUsage() {
    return "usage: vozdesk [--config FILE] [--publish-every SECONDS] [--component PATH] [--json]\n"
           "       vozdesk [options] --step STEP [--step STEP]...\n"
           "       vozdesk --help\n"
           "\n"
           "vozdesk is the desktop host of the guild panel component (GTK 3, WebKitGTK): it loads\n"
           "the component library with dlopen, shows its panel in a window beside a web pane that\n"
           "opens the entries the panel picks, and a status area fed by the component's trace.\n"
           "It needs a display; without one, try: xvfb-run -a vozdesk ...\n"
           "\n"
           "Without --config it runs the demo: the stand-in lobby service in this process on a\n"
           "free loopback port (every entry of the demo catalogue opens a page it serves), and "
           "the\n"
           "demo data directory ($XDG_DATA_HOME/vozudevuz-demo, or ~/.local/share/vozudevuz-demo)\n"
           "with the host configuration host.ini (rewritten on every start).\n"
           "\n"
           "Window: Log in, Log out, Refresh TOP 10 and Quit in the tool bar.\n"
           "  Up/Down     select an entry          Left/Right  fold and unfold a category\n"
           "  Enter       open the selected entry  (a double click opens it too)\n"
           "  F5          press the refresh button of \"TOP 10\"; with the demo service, a new\n"
           "              edition of the game list is published first when none is waiting\n"
           "  Ctrl+Q      quit (the panel is destroyed and the component released first)\n"
           "\n"
           "options:\n"
           "  --config FILE            a host configuration (INI, section [basesystem]: userid,\n"
           "                           passwordrc6, datapath, exepath, zed_izezuriro,\n"
           "                           lobbyserver); no embedded service\n"
           "  --publish-every SECONDS  the demo service publishes a new edition of the game list\n"
           "                           every SECONDS seconds; 0 never (default 20, 0 with steps)\n"
           "  --component PATH         the component library (default: $VOZ_COMPONENT, else\n"
           "                           libVozudevuzIredavizo.so beside vozdesk)\n"
           "  --step STEP              a scripted step, repeatable, run in order; vozdesk then\n"
           "                           exits: login, logout, wait-tree S, wait-update S,\n"
           "                           wait-login S, select PATH, click, navigate, refresh PATH,\n"
           "                           sleep S, wait-page S (the latest page has loaded),\n"
           "                           screenshot FILE (the window as PNG)\n"
           "                           (PATH is a tree label path such as \"TOP 10/Entry\"; S is\n"
           "                           seconds, 10 when left out)\n"
           "  --json                   at exit, write one JSON report to standard output: the\n"
           "                           tree, the host commands, message boxes, the trace, and\n"
           "                           the page shown (\"page\": url, title)\n"
           "  --help                   this text\n"
           "\n"
           "Without steps vozdesk logs in and runs until it is closed; with steps (and no --json)\n"
           "it prints a readable report.\n"
           "\n"
           "exit status: 0 done, 1 no display, a configuration, the library, the panel or a step\n"
           "failed, 2 a bad command line\n";
}

bool StepRunner::Run(const DesktopStep& step, std::string* error) {
    // A wait-page step succeeds even when the page has not finished by the deadline. Every wait
    // step below returns true the same way, and only wait-update looks at PumpUntil's result.
    if (step.kind == DesktopStep::Kind::kWaitPage) {
        host_.PumpUntil([this] { return host_.Web().LastNavigationFinished(); },
                        Milliseconds(step.seconds));
        return true;
    }
    if (step.kind == DesktopStep::Kind::kScreenshot) {
        return host_.Screenshot(step.file, error);
    }
    const vozhost::HeadlessStep& s = step.host;
    // The tree is read before the switch only to check that a panel exists. It is read again after
    // Settle, because running the loop can change which dialog is the newest panel.
    DesktopTree* tree = host_.Tree();
    switch (s.kind) {
        case HostKind::kLogin:
            // Records how many trace events exist before this login, so a later wait-login counts
            // only cookie and lobby logins traced after it.
            loginTraceMark_ = trace_.Events().size();
            host_.LogIn();
            return true;
        case HostKind::kLogout:
            host_.LogOut();
            return true;
        case HostKind::kWaitTree:
            host_.PumpUntil(
                [this] {
                    DesktopTree* t = host_.Tree();
                    return t != nullptr && t->ItemCount() > 0;
                },
                Milliseconds(s.seconds));
            return true;
        case HostKind::kWaitUpdate: {
            // Each wait-update waits for one more update than the previous one saw.
            const bool updated = host_.PumpUntil(
                [this] { return host_.Ui().RoutedCount(WM_GAMELIST_UPDATED) > updatesSeen_; },
                Milliseconds(s.seconds));
            if (updated) {
                updatesSeen_ = host_.Ui().RoutedCount(WM_GAMELIST_UPDATED);
            }
            return true;
        }
        case HostKind::kWaitLogin:
            host_.PumpUntil(
                [this] {
                    // Both logins must appear after the mark, in either order.
                    return trace_.Count("cookie-login", loginTraceMark_) > 0 &&
                           trace_.Count("lobby-login", loginTraceMark_) > 0;
                },
                Milliseconds(s.seconds));
            return true;
        case HostKind::kSleep:
            // The condition never holds, so the loop runs for the full time unless a quit is
            // requested.
            host_.PumpUntil([] { return false; }, Milliseconds(s.seconds));
            return true;
        case HostKind::kSelect:
        case HostKind::kClick:
        case HostKind::kNavigate:
        case HostKind::kRefresh:
            break;
    }
    // The remaining kinds need the panel's tree, and a missing panel fails here before the loop is
    // run.
    if (tree == nullptr) {
        return Fail(error, "there is no panel tree");
    }
    // Lets pending layout and delivered messages run first, as a user's gesture would find a
    // window that has caught up.
    host_.Settle();
    tree = host_.Tree();
    if (tree == nullptr) {
        return Fail(error, "there is no panel tree");
    }
    // click and navigate act on the current selection and take no path.
    if (s.kind == HostKind::kClick) {
        tree->Click();
        return true;
    }
    if (s.kind == HostKind::kNavigate) {
        tree->ActivateSelectedRow();
        return true;
    }
    const TreeItem item = tree->FindPath(s.path);
    // FindPath returns 0 when no item matches the label path.
    if (item == 0) {
        return Fail(error, "no tree item \"" + s.path + "\"");
    }
    if (s.kind == HostKind::kSelect) {
        tree->Select(item);
        return true;
    }
    // refresh presses the button of the row found by its path. This differs from
    // DesktopHost::RefreshTop, which takes the first row that has a button.
    if (!tree->HasButton(item)) {
        return Fail(error, "tree item \"" + s.path + "\" has no button");
    }
    tree->PressButton(item);
    return true;
}

nlohmann::ordered_json ReportToJson(const DesktopReport& report) {
    nlohmann::ordered_json commands = nlohmann::ordered_json::array();
    for (const vozhost::HostCommandRecord& c : report.commands) {
        commands.push_back(
            {{"target", c.target}, {"command", c.command}, {"argument", c.argument}});
    }
    nlohmann::ordered_json boxes = nlohmann::ordered_json::array();
    for (const vozhost::MessageBoxRecord& box : report.messageBoxes) {
        boxes.push_back({{"text", box.text}, {"caption", box.caption}});
    }
    // The page object always has url and title, which may be empty; error is added only when one
    // was recorded.
    nlohmann::ordered_json page = {{"url", report.pageUrl}, {"title", report.pageTitle}};
    if (!report.pageError.empty()) {
        page["error"] = report.pageError;
    }
    // ordered_json keeps the keys in this insertion order: tree, commands, messageBoxes, trace,
    // page.
    return {{"tree", vozhost::TreeToJson(report.tree)},
            {"commands", std::move(commands)},
            {"messageBoxes", std::move(boxes)},
            {"trace", report.trace},
            {"page", std::move(page)}};
}

void WriteReportText(const DesktopReport& report, std::ostream& out) {
    // Every section prints this line when it is empty, so each heading is followed by at least one
    // indented line.
    const char* kNone = "    (none)\n";
    out << "tree:\n";
    const std::string tree = vozhost::TreeToText(report.tree, 1);
    out << (tree.empty() ? kNone : tree);
    out << "commands:\n";
    for (const vozhost::HostCommandRecord& c : report.commands) {
        out << "    " << c.target << ' ' << c.command << ' ' << c.argument << '\n';
    }
    if (report.commands.empty()) {
        out << kNone;
    }
    out << "message boxes:\n";
    for (const vozhost::MessageBoxRecord& box : report.messageBoxes) {
        // A box without a caption prints only its text, with no leading ": ".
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
    out << "page:\n";
    // Whether there is a page is judged by its URL alone, so a title or error without a URL is not
    // printed.
    if (report.pageUrl.empty()) {
        out << kNone;
    } else {
        out << "    " << report.pageUrl << "\n    title: " << report.pageTitle << '\n';
        if (!report.pageError.empty()) {
            out << "    error: " << report.pageError << '\n';
        }
    }
}

}  // namespace vozdesk
