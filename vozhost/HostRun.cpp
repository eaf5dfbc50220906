/*
 * Carries out the one start-up and teardown sequence for both modes. The configuration comes from
 * --config or, in builds with the embedded demo, from a demo service started here. The kit lives
 * in its own block, which ends before the demo is stopped. Any failure before the mode's part
 * prints one line and returns kExitFailure.
 */
#include "vozhost/HostRun.h"

#include <memory>
#include <optional>

#if VOZ_HOST_HAS_DEMO
#include "host/DemoSetup.h"
#endif

namespace vozhost {

int RunHost(const HostOptions& options, HostMode& mode, std::ostream& err) {
    auto fail = [&err](const std::string& error) {
        err << "vozhost: " << error << '\n';
        return kExitFailure;
    };
    HostRunContext context;
    context.configPath = options.config;
#if VOZ_HOST_HAS_DEMO
    std::unique_ptr<DemoEnvironment> demo;  // stopped by its destructor on every early return
    if (context.configPath.empty()) {
        DemoOptions demoOptions;
        // An explicit --publish-every wins; otherwise the mode chooses, e.g. 0 seconds for the
        // headless mode.
        demoOptions.publishEvery = options.publishEvery
                                       ? std::chrono::seconds(*options.publishEvery)
                                       : mode.DefaultPublishEvery();
        demoOptions.log = mode.ServiceLogSink();
        demo = std::make_unique<DemoEnvironment>();
        std::string error;
        if (!demo->Start(demoOptions, &error)) {
            return fail(error);
        }
        context.configPath = demo->ConfigPath();
        context.demo = demo.get();
        context.publishEvery = demoOptions.publishEvery;
        mode.Notices() << "vozhost: demo lobby service at " << demo->Service().BaseUrl()
                       << "; demo data in " << demo->DataDirectory()
                       << (demo->Reused() ? " (kept from an earlier run)" : " (new)") << '\n';
        // Flushed at once so the line appears before anything that follows it.
        mode.Notices().flush();
    }
#else
    if (context.configPath.empty()) {
        return fail("--config FILE is needed: this build has no embedded demo service");
    }
#endif

    std::string error;
    std::optional<HostConfig> config = HostConfig::LoadFile(context.configPath, &error);
    if (!config) {
        return fail(error);
    }

    // The trace must point at its file before the component library is loaded, and stays until
    // the kit has released it.
    TraceCapture trace;
    int status = kExitOk;
    {
        // The trace is declared before the kit, so within this block the kit is destroyed first
        // and the trace outlives it.
        HostKit kit(std::move(*config));
        const PanelStart start = StartPanel(kit, options.component, &error);
        if (start == PanelStart::kNotLoaded) {
            return fail(error);
        }
        // A library that loaded but made no panel skips the mode's part: fail prints the error and
        // gives kExitFailure, yet the teardown below still runs.
        status = start == PanelStart::kReady ? mode.Run(kit, trace, context) : fail(error);
        // The panel is destroyed, its queued messages are delivered, and the component is released
        // in that order; only then does TornDown see the final records.
        kit.DestroyPanel();
        kit.Pump();
        kit.ReleaseComponent();
        mode.TornDown(kit, trace);
    }
#if VOZ_HOST_HAS_DEMO
    if (demo != nullptr) {
        demo->Stop();
    }
#endif
    return status;
}

}  // namespace vozhost
