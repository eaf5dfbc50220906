/*
 * Runs one vozdesk session on the calling thread. It initialises GTK, then either starts an
 * embedded demo environment (when no configuration path is given) or uses the named configuration,
 * and loads the host configuration from it. A DesktopHost is started and shown, then driven either
 * by the scripted steps or by an interactive gtk_main session. StopSignals turns SIGINT, SIGTERM
 * and SIGHUP into a quit request on the main loop, and remembers one that arrives before any host
 * is watched. The report collects the tree snapshot, commands, message boxes and web page state
 * inside the host's scope, and the trace after it; it is then written as JSON or as text.
 */
#include "desktop/DesktopApp.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <ostream>

#include "desktop/DesktopHost.h"
#include "host/DemoSetup.h"

namespace vozdesk {
namespace {

// How often the demo service publishes a new game list in a session with the user.
constexpr std::int64_t kSessionPublishEverySeconds = 20;

// SIGINT, SIGTERM and SIGHUP end the session as Quit does, whenever they come: before the
// window exists they stop the run before it starts.
class StopSignals {
public:
    // Each signal gets a GLib unix signal source on the default main context, so OnSignal runs
    // from the main loop rather than in signal context; the ids are kept for removal.
    StopSignals() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sources_[i] = g_unix_signal_add(kSignals[i], &StopSignals::OnSignal, this);
        }
    }
    // Every source is removed here, so OnSignal can never run with this pointing at a destroyed
    // object.
    ~StopSignals() {
        for (guint source : sources_) {
            g_source_remove(source);
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Watch(nullptr) detaches the host. A signal that came before the host was watched makes the
    // new host quit at once, so a run stopped early never enters its steps or gtk_main.
    void Watch(DesktopHost* host) {
        host_ = host;
        if (requested_ && host_ != nullptr) {
            host_->RequestQuit();
        }
    }
    bool Requested() const { return requested_; }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

    // Returning G_SOURCE_CONTINUE keeps later signals caught; with no host watched, only the
    // request is recorded.
    static gboolean OnSignal(gpointer data) {
        auto* self = static_cast<StopSignals*>(data);
        self->requested_ = true;
        if (self->host_ != nullptr) {
            self->host_->RequestQuit();
        }
        return G_SOURCE_CONTINUE;
    }

    // One zero-initialised source id per entry of kSignals.
    guint sources_[std::size(kSignals)]{};
    DesktopHost* host_ = nullptr;
    bool requested_ = false;
};

// Explains a failed gtk_init_check. When both DISPLAY and WAYLAND_DISPLAY are unset or empty there
// is no display at all; otherwise it names DISPLAY's value when that variable is set, else
// WAYLAND_DISPLAY's.
std::string NoDisplayReason() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
        return "there is no display (DISPLAY is not set)";
    }
    return std::string("cannot open the display ") + (display != nullptr ? display : wayland);
}

}  // namespace

int RunDesktop(const DesktopOptions& options, std::ostream& out, std::ostream& err) {
    // The trace must point at its file before any thread runs (GTK's own included) and before
    // the component library is loaded; it outlives the component.
    vozhost::TraceCapture trace;
    g_set_prgname("vozdesk");
    if (!gtk_init_check(nullptr, nullptr)) {
        err << "vozdesk: " << NoDisplayReason()
            << "; vozdesk shows a window. Without a screen, try it under a virtual one: "
               "xvfb-run -a vozdesk ...\n";
        return vozhost::kExitFailure;
    }

    StopSignals signals;
    // Any step makes the run scripted, which changes the default publish interval to 0 and
    // replaces gtk_main with the step loop.
    const bool scripted = !options.steps.empty();
    ServiceLog serviceLog;  // outlives the demo service, whose threads write to it
    std::unique_ptr<vozhost::DemoEnvironment> demo;
    DesktopSetup setup;
    std::string configPath = options.config;
    std::string error;
    // With no configuration given, the demo environment supplies both the service and the
    // configuration file read below.
    if (configPath.empty()) {
        demo = std::make_unique<vozhost::DemoEnvironment>();
        vozhost::DemoOptions demoOptions;
        // An explicit option wins; otherwise a scripted run publishes only on refresh (0) and a
        // session every 20 s, which the service note then reports as every 20 s.
        demoOptions.publishEvery = std::chrono::seconds(
            options.publishEvery.value_or(scripted ? 0 : kSessionPublishEverySeconds));
        // The lambda holds serviceLog by reference, which is why serviceLog is declared before
        // demo.
        demoOptions.log = [&serviceLog](const std::string& line) { serviceLog.Add(line); };
        if (!demo->Start(demoOptions, &error)) {
            err << "vozdesk: " << error << '\n';
            return vozhost::kExitFailure;
        }
        configPath = demo->ConfigPath();
        const std::string base = demo->Service().BaseUrl();
        err << "vozdesk: demo lobby service at " << base << "; demo data in "
            << demo->DataDirectory() << (demo->Reused() ? " (kept from an earlier run)" : " (new)")
            << '\n';
        setup.title = "demo service " + base;
        setup.demo = demo.get();
        setup.serviceLog = &serviceLog;
        setup.serviceNote = "demo service at " + base +
                            (demoOptions.publishEvery.count() > 0
                                 ? ", publishes a new game list every " +
                                       std::to_string(demoOptions.publishEvery.count()) + " s"
                                 : ", publishes only for a refresh");
    } else {
        setup.title = "configuration " + configPath;
        setup.serviceNote = "none embedded (the configuration names the lobby service)";
    }
    // In the demo branch configPath now names the demo's own configuration, so both branches load
    // the same way here.
    std::optional<vozhost::HostConfig> config = vozhost::HostConfig::LoadFile(configPath, &error);
    if (!config) {
        err << "vozdesk: " << error << '\n';
        return vozhost::kExitFailure;
    }

    int status = vozhost::kExitOk;
    DesktopReport report;
    {
        // The host lives only inside this block, so its destructor has run before the trace's
        // events are read below.
        DesktopHost host(std::move(*config), trace, setup);
        const vozhost::PanelStart start = host.Start(
            options.component.empty() ? vozhost::DefaultComponentPath() : options.component,
            &error);
        if (start != vozhost::PanelStart::kReady) {
            err << "vozdesk: " << error << '\n';
            status = vozhost::kExitFailure;
        }
        // kNoPanel does not return here: the status is already 1, but the host is still shut down
        // and a report is written.
        if (start == vozhost::PanelStart::kNotLoaded) {
            return status;  // nothing ran: no report, as with vozhost
        }
        signals.Watch(&host);
        if (start == vozhost::PanelStart::kReady) {
            host.Show();
            if (scripted) {
                StepRunner runner(host, trace);
                for (const DesktopStep& step : options.steps) {
                    // Checked before each step, so a signal or Quit during one step stops the
                    // steps that follow it.
                    if (host.QuitRequested()) {
                        break;
                    }
                    if (!runner.Run(step, &error)) {
                        err << "vozdesk: step \"" << step.text << "\": " << error << '\n';
                        status = vozhost::kExitFailure;
                        break;
                    }
                }
            } else if (!host.QuitRequested()) {
                // Logs in first, then runs the loop until RequestQuit calls gtk_main_quit.
                host.LogIn();
                gtk_main();
            }
            // The snapshot is taken while the panel still exists, before Shutdown destroys it.
            if (DesktopTree* tree = host.Tree()) {
                report.tree = tree->Snapshot();
            }
        }
        // The panel goes through the component's site and the component is released (its
        // workers joined), then the demo service's threads end; the window goes last.
        host.Shutdown();
        // Detaching before the host leaves scope keeps a later signal from reaching a destroyed
        // host.
        signals.Watch(nullptr);
        if (demo != nullptr) {
            demo->Stop();
        }
        // Read after Shutdown, so the report includes whatever the component did while it was
        // being released.
        report.commands = host.Service().Commands();
        report.messageBoxes = host.MessageBoxes();
        report.pageUrl = host.Web().Uri();
        report.pageTitle = host.Web().Title();
        report.pageError = host.Web().LoadError();
    }
    report.trace = trace.Events();

    if (options.json) {
        // Invalid UTF-8 in the report is replaced instead of making dump throw; an interactive run
        // without --json writes no report.
        out << ReportToJson(report).dump(2, ' ', false,
                                         nlohmann::ordered_json::error_handler_t::replace)
            << '\n';
    } else if (scripted) {
        WriteReportText(report, out);
    }
    out.flush();
    return status;
}

}  // namespace vozdesk
