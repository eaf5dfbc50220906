#pragma once

// `vozhost` in a terminal: the panel's tree, the web pane and a status board fed by the
// component's trace, driven from the keyboard (see HostUsage for the keys).
//
// The program's main thread is the host's UI thread: it pumps the host kit's window messages
// between keyboard reads and redraws when something changed.

#include <chrono>
#include <iosfwd>

#include "vozhost/Options.h"

namespace vozhost {

// How often the embedded demo service publishes a new game list in the interactive demo,
// unless --publish-every says otherwise.
inline constexpr std::chrono::seconds kInteractivePublishEvery{20};

// Runs the interactive mode with parsed options, through the sequence of HostRun.h: with
// options.config that configuration, otherwise the demo (DemoSetup.h). Lines before the screen
// go to out, one-line failures to err ("vozhost: ..."). Standard input and output must be a
// terminal (otherwise kExitUsage with a hint at --headless). Returns the exit status; q (or SIGINT, SIGTERM,
// SIGHUP) ends the session cleanly with kExitOk.
int RunInteractive(const HostOptions& options, std::ostream& out, std::ostream& err);

}  // namespace vozhost
