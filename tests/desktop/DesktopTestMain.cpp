// The desktop tests need an X display. A run of this program that is not yet under one starts
// itself again under xvfb-run (a virtual display of its own, on a free display number) with a
// home directory of its own, removed afterwards, so that runs side by side share nothing and
// leave nothing behind. Listing the tests needs no display. Without xvfb-run the tests run here
// and skip themselves, saying why.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/DesktopTestSupport.h"
#include "host/ProgramRunner.h"
#include "platform/TempDir.h"

namespace {

// The virtual screen: as large as the screenshots the project makes.
constexpr const char* kScreen = "-screen 0 1280x800x24";

std::string FindInPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

int RunUnderXvfb(const std::string& xvfbRun, int argc, char** argv) {
    std::string home = voz::PrivateTempDirectory() + "desktop-test-XXXXXX";
    if (::mkdtemp(home.data()) == nullptr) {
        std::perror("cannot make a home directory for the test");
        return 1;
    }
    const std::vector<std::string> environment = voztest::EnvironmentWith(
        {{"HOME", home},
         {"XDG_DATA_HOME", std::nullopt},
         {"XDG_CACHE_HOME", std::nullopt},
         {"XDG_CONFIG_HOME", std::nullopt},
         {"XDG_RUNTIME_DIR", std::nullopt},
         {"VOZ_TRACE", std::nullopt},
         {"VOZ_COMPONENT", std::nullopt},
         {desktoptest::kUnderDisplayVariable, "1"},
         // Lighter and quicker without a GPU: no GL in the web engine.
         {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
         // No accessibility bus on the virtual display: GTK's bridge to it would only keep
         // trying (and keep its one-time allocations until the end).
         {"NO_AT_BRIDGE", "1"}});
    // This program again, by its file: xvfb-run runs it through a shell of its own.
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::perror("cannot find this program's file");
        return 1;
    }
    self[length] = '\0';
    std::vector<std::string> args{xvfbRun, "-a", "-s", kScreen, self};
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    std::vector<char*> argvChild;
    for (std::string& arg : args) {
        argvChild.push_back(arg.data());
    }
    argvChild.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    int status = 1;
    if (posix_spawn(&pid, xvfbRun.c_str(), nullptr, nullptr, argvChild.data(), envp.data()) != 0) {
        std::perror("cannot start xvfb-run");
    } else {
        int wstatus = 0;
        while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing |= std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    }
    if (!listing && std::getenv(desktoptest::kUnderDisplayVariable) == nullptr) {
        const std::string xvfbRun = FindInPath("xvfb-run");
        if (!xvfbRun.empty()) {
            return RunUnderXvfb(xvfbRun, argc, argv);
        }
        ::setenv(desktoptest::kNoDisplayVariable,
                 "xvfb-run is not installed (Debian package xvfb; scripts/install-deps.sh "
                 "installs it)",
                 1);
    }
    if (!listing && std::getenv(desktoptest::kNoDisplayVariable) == nullptr &&
        !gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "cannot open the display %s\n", std::getenv("DISPLAY"));
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // A sanitizer's exit report skips the flushing of standard output.
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}
