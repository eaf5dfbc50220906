#pragma once

// The scriptable mode of vozhost: `vozhost --headless`. It loads the component, creates its
// panel, runs the given steps in order, and reports the tree, the host commands, the message
// boxes and the component's trace events, as text or as one JSON object (Report.h).
//
// Threads: the calling thread is the host kit's UI thread for the whole run.

#include <iosfwd>

#include "vozhost/Options.h"

namespace vozhost {

// Runs vozhost --headless with parsed options, which must name a configuration file (without
// --config, RunHeadlessMode starts the demo and names its file): the report goes to out,
// one-line failures to err ("vozhost: ..."). Returns the exit status.
int RunHeadless(const HostOptions& options, std::ostream& out, std::ostream& err);

// Runs vozhost --headless: with options.config as RunHeadless does, otherwise against the demo
// (no publishing unless options.publishEvery says so); the demo's whereabouts go to err, so
// that out holds only the report.
int RunHeadlessMode(const HostOptions& options, std::ostream& out, std::ostream& err);

}  // namespace vozhost
