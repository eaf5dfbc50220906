#pragma once

// The demo that `vozhost` runs when it is given no configuration: the stand-in lobby service in
// this process on a free loopback port, and a per-user demo data directory holding a host
// configuration that points the component at that service.
//
// The demo data directory (kept between runs, rewritten where a run needs it):
//   host.ini          the host configuration; rewritten on every start, since the service's
//                     port changes from run to run
//   data/             "datapath": the local catalogue the component installs, its DownCache/
//   program/          "exepath": the fallback catalogue, a copy of the shipped demo catalogue
//   server/           the game list the service serves: the shipped catalogue as a new edition
//                     (a timestamp later than the local catalogue's, "TOP 10" reshuffled), so
//                     the component's first download after login brings a visible update
//
// The entries and games of the shipped catalogue name their pages on the service
// (lobby/DemoPages.h). Every list of the directory names them on this run's service: the copies
// are written with its address, and a local catalogue kept from an earlier run has its pages
// moved from that run's port to this one's. Other addresses stay as they are.
//
// The demo user is user 10001 of the shipped user store; its password goes into host.ini as
// "passwordrc6", encrypted as the host stores it.
//
// Threads: a DemoEnvironment is used from one thread; the service runs its own threads and calls
// the log callback on them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lobby/LobbyService.h"

namespace vozhost {

// The name of the demo data directory under the user's data directory.
inline constexpr const char* kDemoDirectoryName = "vozudevuz-demo";
// The user the demo logs in as.
inline constexpr std::int64_t kDemoUserId = 10001;
// The files shipped in the demo folder.
inline constexpr const char* kDemoUsersFile = "users.json";
inline constexpr const char* kDemoCatalogueFile = "Zivaruved.xml";

// The demo folder shipped with the program (holding users.json and Zivaruved.xml): the source
// tree's demo/ named when the program was built, when it still holds both files, otherwise
// demo/ beside the program. Ends with '/'; empty when neither holds both files.
std::string FindDemoSourceDirectory();

// Where the demo keeps its data: $XDG_DATA_HOME/vozudevuz-demo when XDG_DATA_HOME is an absolute
// path, otherwise ~/.local/share/vozudevuz-demo (home from $HOME, else the password database).
// Ends with '/'; empty when no home directory is known.
std::string DemoDataDirectory();

// The "time" of the first "timestamp" element of a game list, as written; empty when there is
// none.
std::string GameListTimestamp(const std::string& gameList);
// The game list with the "time" of its first "timestamp" element replaced; unchanged when it
// has no such element with a "time" attribute.
std::string WithGameListTimestamp(std::string gameList, const std::string& time);

struct DemoOptions {
    std::string sourceDirectory;  // empty: FindDemoSourceDirectory()
    std::string dataDirectory;    // empty: DemoDataDirectory()
    // The service publishes a new edition of the game list on its own this often (0: never).
    std::chrono::seconds publishEvery{0};
    // The service's log lines (never secrets), called on the service's threads. Null: quiet.
    std::function<void(const std::string& line)> log;
};

class DemoEnvironment {
public:
    DemoEnvironment();
    ~DemoEnvironment();  // Stop()
    DemoEnvironment(const DemoEnvironment&) = delete;
    DemoEnvironment& operator=(const DemoEnvironment&) = delete;

    // Starts the service, prepares the demo data directory and writes host.ini. On failure
    // returns false with a one-line reason in *error (naming the file or directory); the service
    // is then not running. Call once.
    bool Start(const DemoOptions& options, std::string* error);
    // Stops the service and joins its threads; no-op when not running.
    void Stop();

    // The demo data directory (ends with '/') and its host configuration file.
    const std::string& DataDirectory() const { return dataDirectory_; }
    const std::string& ConfigPath() const { return configPath_; }
    // Whether the data directory was there before this start.
    bool Reused() const { return reused_; }

    // The service; only after a successful Start.
    vozlobby::LobbyService& Service() { return *service_; }

private:
    std::unique_ptr<vozlobby::LobbyService> service_;
    std::string dataDirectory_;
    std::string configPath_;
    bool reused_ = false;
};

}  // namespace vozhost
