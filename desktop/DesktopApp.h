#pragma once

// vozdesk as a program: the display, the embedded demo or a configuration, the window, then
// either the user's session (until Quit) or the scripted steps, and the report at exit.

#include <iosfwd>

#include "desktop/DesktopSteps.h"

namespace vozdesk {

// Runs vozdesk with parsed options on the calling thread, which becomes GTK's main thread. The
// report goes to out (JSON with --json; the readable report after steps otherwise); one-line
// notes and failures go to err ("vozdesk: ..."). Returns the exit status: 0 done; 1 no display,
// an unusable configuration, a library that does not load, no panel, or a step that could not
// run. SIGINT, SIGTERM and SIGHUP end the session as Quit does.
int RunDesktop(const DesktopOptions& options, std::ostream& out, std::ostream& err);

}  // namespace vozdesk
