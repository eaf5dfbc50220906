#pragma once

// vozdesk's command line, its scripted steps and its report.
//
// The steps are vozhost's (host/Headless.h: login, logout, wait-tree S, wait-update S,
// wait-login S, select PATH, click, navigate, refresh PATH, sleep S), performed on the window as
// the user would (a selection shows in the tree, navigate activates the selected row, refresh
// presses the row's button), and two of the desktop's own:
//   wait-page S        waits until the web pane has finished loading the latest navigation (its
//                      page or its error page)
//   screenshot FILE    saves the whole window as a PNG file
// Waits never fail: a wait that runs out lets the next step run, as in vozhost.
//
// The report holds what vozhost's holds ("tree", "commands", "messageBoxes", "trace") and
// "page": {"url", "title"} of what the web pane shows, with "error" when that is an error page.
//
// UI thread only.

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vozhost/Options.h"
#include "host/HostKit.h"
#include "host/TraceCapture.h"
#include "host/TreeModel.h"

namespace vozdesk {

class DesktopHost;

struct DesktopStep {
    enum class Kind {
        kHost,        // one of vozhost's steps
        kWaitPage,    // until the latest navigation's page has loaded
        kScreenshot,  // the window as a PNG file
    };
    Kind kind = Kind::kHost;
    vozhost::HeadlessStep host;  // kHost
    double seconds = 0;          // kWaitPage
    std::string file;            // kScreenshot
    std::string text;            // the step as given
};

// Parses one step; false with a reason in *error for an unknown step or a bad argument.
bool ParseDesktopStep(const std::string& text, DesktopStep* step, std::string* error);

struct DesktopOptions {
    bool json = false;
    bool help = false;
    std::string config;
    std::string component;  // empty: vozhost::DefaultComponentPath() beside vozdesk
    std::vector<DesktopStep> steps;
    // How often the embedded demo service publishes a new game list on its own (0: never);
    // unset: every 20 s without steps, never with steps. Not with --config.
    std::optional<std::int64_t> publishEvery;
};

// Parses the command line (without the program name): --config FILE, --component PATH,
// --publish-every SECONDS, --step STEP (repeatable; "--step select A/B" takes the next argument
// as the step's argument when the step needs one), --json, --help; values also as --opt=value.
// False with a reason in *error for an unknown option, a missing value, a bad step, or
// --publish-every that is not 0 to a day or comes with --config.
bool ParseDesktopOptions(const std::vector<std::string>& args, DesktopOptions* options,
                         std::string* error);

std::string DesktopUsage();

// Runs steps on a host whose panel exists; stops at the first step that cannot run.
class StepRunner {
public:
    StepRunner(DesktopHost& host, vozhost::TraceCapture& trace) : host_(host), trace_(trace) {}
    // False, with a reason in *error, when the step could not run (no tree, no such item, no
    // button, a screenshot that could not be written).
    bool Run(const DesktopStep& step, std::string* error);

private:
    DesktopHost& host_;
    vozhost::TraceCapture& trace_;
    std::size_t loginTraceMark_ = 0;
    std::uint64_t updatesSeen_ = 0;
};

struct DesktopReport {
    std::vector<vozhost::TreeNodeSnapshot> tree;
    std::vector<vozhost::HostCommandRecord> commands;
    std::vector<vozhost::MessageBoxRecord> messageBoxes;
    std::vector<nlohmann::ordered_json> trace;
    std::string pageUrl;
    std::string pageTitle;
    std::string pageError;
};

nlohmann::ordered_json ReportToJson(const DesktopReport& report);
// The readable report: vozhost's sections, then the page.
void WriteReportText(const DesktopReport& report, std::ostream& out);

}  // namespace vozdesk
