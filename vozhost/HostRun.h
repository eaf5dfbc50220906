#pragma once

// The one sequence both modes of vozhost run, in the order the component needs it:
//   1. the configuration: the --config file, or else the embedded demo (DemoSetup.h) started and
//      its host.ini taken, with a line saying where it runs;
//   2. the trace capture, pointed at its file before the component library is loaded;
//   3. the host kit with that configuration;
//   4. the component library loaded and its panel created;
//   5. the mode's own part, with the panel up;
//   6. the teardown: the panel destroyed, what it queued delivered, the component released;
//      then the mode's last look at the kit, and the demo service stopped.
// A failure at 1 to 4 is one line "vozhost: ..." on err; after a library that loaded but made
// no panel, the mode's part is left out but the teardown still runs.
//
// Threads: the calling thread becomes the host kit's UI thread; every HostMode operation but
// the ServiceLogSink it hands out runs on it.

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "host/HostKit.h"
#include "host/TraceCapture.h"
#include "vozhost/Options.h"

namespace vozhost {

class DemoEnvironment;

// What the sequence tells a mode about the configuration it runs with.
struct HostRunContext {
    std::string configPath;
    DemoEnvironment* demo = nullptr;       // the embedded demo; null with --config
    std::chrono::seconds publishEvery{0};  // how often the demo service publishes (0: never)
};

class HostMode {
public:
    virtual ~HostMode() = default;

    // How often the demo service publishes a new game list when --publish-every is not given.
    virtual std::chrono::seconds DefaultPublishEvery() const = 0;
    // Where the line naming the demo's service and data directory goes.
    virtual std::ostream& Notices() = 0;
    // The demo service's log lines, called on the service's threads; null: quiet.
    virtual std::function<void(const std::string& line)> ServiceLogSink() { return nullptr; }
    // With the panel up: the mode's own part; returns the exit status.
    virtual int Run(HostKit& kit, TraceCapture& trace, const HostRunContext& context) = 0;
    // After the teardown, whenever the library loaded (with or without a panel): the component
    // is released, the kit still holds what it recorded and the trace holds every event.
    virtual void TornDown(HostKit& /*kit*/, TraceCapture& /*trace*/) {}
};

// Runs the sequence with parsed options; returns the exit status (kExitFailure for a failure at
// steps 1 to 4, otherwise the mode's).
int RunHost(const HostOptions& options, HostMode& mode, std::ostream& err);

}  // namespace vozhost
