/*
 * EnvironmentWith builds the child's environment from this process's own, and RunProgram spawns
 * the program with posix_spawn. RunProgram sends the child's output streams to two files named
 * after the process id and a per-call counter, polls waitpid every 20 ms until exit or deadline,
 * then reads both files into the ProgramResult and deletes them.
 */
#pragma once

// Runs a built program of the project as a child process, for tests of whole programs: standard
// input from /dev/null, standard output and error captured, selected environment variables
// replaced or removed. A child still running at the deadline is killed and reported.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/TempDir.h"

// The process environment, which EnvironmentWith walks.
extern char** environ;

namespace voztest {

struct ProgramResult {
    int status = -1;  // the exit status; -1 when it did not exit normally (or was killed)
    bool timedOut = false;
    std::string out;
    std::string err;
};

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The environment of this process with the given variables set (a value) or removed (nullopt).
inline std::vector<std::string> EnvironmentWith(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        // An entry without '=' gets the whole text as its name, because find returns npos.
        std::string name = text.substr(0, text.find('='));
        // Every entry whose name appears in changes is dropped, whether the change sets or removes
        // it. The values that are set are then appended in the map's sorted name order.
        if (changes.count(name) == 0) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            result.push_back(name + "=" + *value);
        }
    }
    return result;
}

inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& environment,
                                std::chrono::seconds deadline = std::chrono::seconds(120)) {
    static int counter = 0;
    const std::string stem = voz::PrivateTempDirectory() + "program-" + std::to_string(::getpid()) +
                             "-" + std::to_string(counter++);
    const std::string outPath = stem + ".out";
    const std::string errPath = stem + ".err";

    // posix_spawn takes non-const char pointers; these point into program and args, which outlive
    // the call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child before the program starts, so the files are opened there
    // with mode 0600.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ProgramResult result;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.err = "cannot start " + program;
        return result;
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    int wstatus = 0;
    // waitpid with WNOHANG returns 0 while the child still runs; the loop also ends if waitpid
    // fails.
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal, or killed at the deadline, keeps status -1.
    if (!result.timedOut && WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    }
    result.out = ReadWhole(outPath);
    result.err = ReadWhole(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return result;
}

}  // namespace voztest
