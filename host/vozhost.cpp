// vozhost: the reference host of the VozudevuzIredavizo component.
//
// `vozhost --headless --config FILE ...` loads the component, creates its panel, runs scripted
// steps and prints what the component did (see host/Headless.h). The interactive terminal mode
// is not built yet.

#include <iostream>
#include <string>
#include <vector>

#include "host/Headless.h"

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
    if (!options.headless) {
        std::cerr << "vozhost: interactive mode is not built yet; use --headless\n";
        return vozhost::kExitUsage;
    }
    return vozhost::RunHeadless(options, std::cout, std::cerr);
}
