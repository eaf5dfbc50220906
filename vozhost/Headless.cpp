/*
 * Runs vozhost's scriptable mode. HeadlessMode plugs into RunHost, which calls Run while the panel
 * is up and TornDown after the teardown. Run hands each step in turn to a StepRunner and stops at
 * the first one that fails, then writes the tree to the report. TornDown writes the recorded
 * commands, message boxes and trace events. Across steps, StepRunner keeps the trace length at the
 * last login, from which wait-login counts, and the update count that the last wait-update saw.
 */
#include "vozhost/Headless.h"

#include <cmath>
#include <memory>

#include "host/HostKit.h"
#include "host/TraceCapture.h"
#include "vozhost/HostRun.h"
#include "vozhost/Report.h"

namespace vozhost {
namespace {

using Kind = HeadlessStep::Kind;

std::chrono::milliseconds Milliseconds(double seconds) {
    // Rounds to the nearest millisecond, e.g. 2.5 s gives 2500 ms and 0.0004 s gives 0.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

std::vector<HeadlessStep> DefaultSteps() {
    std::vector<HeadlessStep> steps;
    // Without given steps the script logs in, then waits up to ten seconds for the tree and up to
    // ten more for the login.
    for (const char* text : {"login", "wait-tree 10", "wait-login 10"}) {
        HeadlessStep step;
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
                // The trace size is taken before the message is sent, so that wait-login only
                // counts events from this login and not from an earlier one.
                loginTraceMark_ = trace_.Events().size();
                kit_.SendHostMessage("loginsystem", "loginsuccess");
                return true;
            case Kind::kLogout:
                kit_.ExecuteCommand("logout");
                return true;
            case Kind::kWaitTree:
                // Every wait step returns true whether its condition came true or the time ran
                // out, so a timeout never ends the run; the script just goes on.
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
                if (updated) {
                    // If the count was 3 when the wait ended, the next wait-update waits for a
                    // fourth update; after a timeout the mark stays where it was.
                    updatesSeen_ = kit_.UI().RoutedCount(WM_GAMELIST_UPDATED);
                }
                return true;
            }
            case Kind::kWaitLogin:
                kit_.PumpUntil(
                    [this] {
                        // Both login events must appear after the last login mark; one of them
                        // alone keeps the wait going.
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
                // The condition is never true, so this pumps messages for the full duration.
                kit_.PumpUntil([] { return false; }, Milliseconds(step.seconds));
                return true;
        }
        // Reached only for a kind value outside the enumeration.
        return false;
    }

private:
    HostKit& kit_;
    TraceCapture& trace_;
    std::size_t loginTraceMark_ = 0;
    std::uint64_t updatesSeen_ = 0;
};

// Runs the steps with the panel up and writes the report: the tree while the panel is still
// there, the rest after the teardown.
class HeadlessMode final : public HostMode {
public:
    HeadlessMode(const HostOptions& options, std::ostream& out, std::ostream& err)
        : steps_(options.steps.empty() ? DefaultSteps() : options.steps),
          err_(err),
          report_(MakeReportWriter(options.json ? ReportFormat::kJson : ReportFormat::kText, out)) {
    }

    // Publishing only when asked, so that a scripted run sees the lists it expects.
    std::chrono::seconds DefaultPublishEvery() const override { return std::chrono::seconds(0); }
    // Standard output holds only the report.
    std::ostream& Notices() override { return err_; }

    int Run(HostKit& kit, TraceCapture& trace, const HostRunContext&) override {
        int status = kExitOk;
        StepRunner runner(kit, trace);
        std::string error;
        for (const HeadlessStep& step : steps_) {
            // The runner fills error; the failing step's text and that error make up the one line
            // on err.
            if (!runner.Run(step, &error)) {
                err_ << "vozhost: step \"" << step.text << "\": " << error << '\n';
                status = kExitFailure;
                break;
            }
        }
        // The tree is written even after a failed step, while the panel still exists, since
        // RunHost destroys the panel after Run returns.
        report_->Tree(kit.Tree());
        return status;
    }

    void TornDown(HostKit& kit, TraceCapture& trace) override {
        report_->Records(kit.Commands(), kit.MessageBoxes(), trace.Events());
    }

private:
    std::vector<HeadlessStep> steps_;
    std::ostream& err_;
    std::unique_ptr<ReportWriter> report_;
};

}  // namespace

int RunHeadless(const HostOptions& options, std::ostream& out, std::ostream& err) {
    // Only RunHeadlessMode may start the demo; this entry point insists on a configuration file.
    if (options.config.empty()) {
        err << "vozhost: --config FILE is required\n";
        return kExitUsage;
    }
    return RunHeadlessMode(options, out, err);
}

int RunHeadlessMode(const HostOptions& options, std::ostream& out, std::ostream& err) {
    HeadlessMode mode(options, out, err);
    return RunHost(options, mode, err);
}

}  // namespace vozhost
