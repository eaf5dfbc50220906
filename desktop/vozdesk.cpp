// vozdesk: the desktop host of the VozudevuzIredavizo component (GTK 3 and WebKitGTK).
//
// With no arguments it runs the demo in a window: the stand-in lobby service in this process,
// a demo data directory with a host configuration pointing at it, the component loaded with
// dlopen, its panel created and logged in, and a web pane that opens the entries it picks
// (desktop/DesktopHost.h). `--config FILE` uses a real host configuration instead; `--step`
// runs scripted steps and exits (desktop/DesktopSteps.h).

#include <iostream>
#include <string>
#include <vector>

#include "desktop/DesktopApp.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    vozdesk::DesktopOptions options;
    std::string error;
    if (!vozdesk::ParseDesktopOptions(args, &options, &error)) {
        std::cerr << "vozdesk: " << error << " (try --help)\n";
        return vozhost::kExitUsage;
    }
    if (options.help) {
        std::cout << vozdesk::DesktopUsage();
        return vozhost::kExitOk;
    }
    return vozdesk::RunDesktop(options, std::cout, std::cerr);
}
