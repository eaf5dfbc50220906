// vozhost: the reference host of the VozudevuzIredavizo component.
//
// With no arguments it runs the demo in the terminal: the stand-in lobby service in this
// process, a demo data directory with a host configuration pointing at it, the component loaded
// with dlopen, its panel created, logged in and shown (vozhost/Interactive.h, host/DemoSetup.h).
// `--config FILE` uses a real host configuration instead; `--headless` runs scripted steps and
// prints what the component did (vozhost/Headless.h).

#if defined(_WIN32)
#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>
#endif

#include <iostream>
#include <string>
#include <vector>

#include "vozhost/Headless.h"
#if !defined(_WIN32)
#include "vozhost/Interactive.h"
#endif

namespace {

// The command line's arguments after the program name, in UTF-8 as the options expect them. On
// Windows they are taken from the wide command line: the narrow argv is in the ANSI code page,
// which cannot hold every character a step may name.
std::vector<std::string> Arguments(int argc, char** argv) {
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 1; wide != nullptr && i < count; ++i) {
        const int length = static_cast<int>(std::wcslen(wide[i]));
        std::string utf8(static_cast<std::size_t>(length) * 3, '\0');
        const int written = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], length, utf8.data(),
                                                  static_cast<int>(utf8.size()), nullptr, nullptr);
        utf8.resize(static_cast<std::size_t>(written > 0 ? written : 0));
        args.push_back(std::move(utf8));
    }
    ::LocalFree(wide);
    return args;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = Arguments(argc, argv);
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
#if defined(_WIN32)
    std::cerr << "vozhost: this build runs --headless only (try --help)\n";
    return vozhost::kExitUsage;
#else
    return vozhost::RunInteractive(options, std::cout, std::cerr);
#endif
}
