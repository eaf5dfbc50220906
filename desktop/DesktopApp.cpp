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

gboolean OnStopSignal(gpointer data) {
    static_cast<DesktopHost*>(data)->RequestQuit();
    return G_SOURCE_CONTINUE;
}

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

    const bool scripted = !options.steps.empty();
    ServiceLog serviceLog;  // outlives the demo service, whose threads write to it
    std::unique_ptr<vozhost::DemoEnvironment> demo;
    DesktopSetup setup;
    std::string configPath = options.config;
    std::string error;
    if (configPath.empty()) {
        demo = std::make_unique<vozhost::DemoEnvironment>();
        vozhost::DemoOptions demoOptions;
        demoOptions.publishEvery = std::chrono::seconds(
            options.publishEvery.value_or(scripted ? 0 : kSessionPublishEverySeconds));
        demoOptions.log = [&serviceLog](const std::string& line) { serviceLog.Add(line); };
        if (!demo->Start(demoOptions, &error)) {
            err << "vozdesk: " << error << '\n';
            return vozhost::kExitFailure;
        }
        configPath = demo->ConfigPath();
        const std::string base = demo->Service().BaseUrl();
        err << "vozdesk: demo lobby service at " << base << "; demo data in "
            << demo->DataDirectory()
            << (demo->Reused() ? " (kept from an earlier run)" : " (new)") << '\n';
        setup.title = "demo service " + base;
        setup.demo = demo.get();
        setup.serviceLog = &serviceLog;
        setup.serviceNote =
            "demo service at " + base +
            (demoOptions.publishEvery.count() > 0
                 ? ", publishes a new game list every " +
                       std::to_string(demoOptions.publishEvery.count()) + " s"
                 : ", publishes only for a refresh");
    } else {
        setup.title = "configuration " + configPath;
        setup.serviceNote = "none embedded (the configuration names the lobby service)";
    }
    std::optional<vozhost::HostConfig> config = vozhost::HostConfig::LoadFile(configPath, &error);
    if (!config) {
        err << "vozdesk: " << error << '\n';
        return vozhost::kExitFailure;
    }

    int status = vozhost::kExitOk;
    DesktopReport report;
    {
        DesktopHost host(std::move(*config), trace, setup);
        const vozhost::PanelStart start = host.Start(
            options.component.empty() ? vozhost::DefaultComponentPath() : options.component,
            &error);
        if (start != vozhost::PanelStart::kReady) {
            err << "vozdesk: " << error << '\n';
            status = vozhost::kExitFailure;
        }
        if (start == vozhost::PanelStart::kReady) {
            host.Show();
            const guint signals[] = {g_unix_signal_add(SIGINT, OnStopSignal, &host),
                                     g_unix_signal_add(SIGTERM, OnStopSignal, &host),
                                     g_unix_signal_add(SIGHUP, OnStopSignal, &host)};
            if (scripted) {
                StepRunner runner(host, trace);
                for (const DesktopStep& step : options.steps) {
                    if (host.QuitRequested()) {
                        break;
                    }
                    if (!runner.Run(step, &error)) {
                        err << "vozdesk: step \"" << step.text << "\": " << error << '\n';
                        status = vozhost::kExitFailure;
                        break;
                    }
                }
            } else {
                host.LogIn();
                gtk_main();
            }
            for (guint source : signals) {
                g_source_remove(source);
            }
            if (DesktopTree* tree = host.Tree()) {
                report.tree = tree->Snapshot();
            }
        }
        // The panel goes through the component's site and the component is released (its
        // workers joined), then the demo service's threads end; the window goes last.
        host.Shutdown();
        if (demo != nullptr) {
            demo->Stop();
        }
        report.commands = host.Service().Commands();
        report.messageBoxes = host.MessageBoxes();
        report.pageUrl = host.Web().Uri();
        report.pageTitle = host.Web().Title();
        report.pageError = host.Web().LoadError();
    }
    report.trace = trace.Events();

    if (options.json) {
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
