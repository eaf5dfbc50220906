// vozhost: the reference host of the VozudevuzIredavizo component.
//
// With no arguments it runs the demo in the terminal: the stand-in lobby service in this
// process, a demo data directory with a host configuration pointing at it, the component loaded
// with dlopen, its panel created, logged in and shown (vozhost/Interactive.h, host/DemoSetup.h).
// `--config FILE` uses a real host configuration instead; `--headless` runs scripted steps and
// prints what the component did (vozhost/Headless.h).

#include <iostream>
#include <string>
#include <vector>

#include "vozhost/Headless.h"
#include "vozhost/Interactive.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    vozhost::HostOptions options;
    std::string error;
    if (!vozhost::ParseHostOptions(args, &options, &error)) {
        std::cerr << "vozhost: " << error << " (try --help)\n";
        return vozhost::kExitUsage;
    }
    if (options.help) {
        std::cout << vozhost::HostUsage();
        return vozhost::kExitOk;
    }
    if (options.headless) {
        return vozhost::RunHeadlessMode(options, std::cout, std::cerr);
    }
    return vozhost::RunInteractive(options, std::cout, std::cerr);
}
