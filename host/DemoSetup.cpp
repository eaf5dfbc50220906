/*
 * Prepares and runs the demo: it finds the shipped demo files, chooses the data directory, loads
 * the user store and encrypts the demo user's password, creates the directories, and starts the
 * lobby service on a loopback port. It then writes the game lists and host.ini. The service must
 * be running before any list is written, because every list names pages at the service's BaseUrl.
 * Every file goes through ReplaceFile, so readers see either the old file or the whole new one.
 * Any failure after the service has started stops it again before Start returns false.
 */
#include "host/DemoSetup.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <vector>

#include "host/HostKit.h"
#include "lobby/DemoPages.h"
#include "lobby/GameListPublisher.h"
#include "lobby/StoredPassword.h"
#include "lobby/UserStore.h"
#include "platform/Text.h"

#ifndef VOZ_DEMO_DIR
// With no build-time folder, WithSlash leaves the empty text empty and HoldsDemoFiles refuses it,
// so the source-tree candidate is skipped.
#define VOZ_DEMO_DIR ""
#endif

namespace vozhost {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConfigFileName = "host.ini";
constexpr const char* kDataFolder = "data/";
constexpr const char* kProgramFolder = "program/";
constexpr const char* kServerFolder = "server/";
constexpr const char* kServedGameListName = "gamelist.xml";
// The directory and host.ini, which holds the encrypted password, are private; the game lists are
// readable by others. The umask still applies to open's mode.
constexpr mode_t kPrivateDirectoryMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kSharedFileMode = 0644;

// An empty path stays empty so callers can still test for "unknown"; "dir" becomes "dir/", "dir/"
// is unchanged.
std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/') {
        path.push_back('/');
    }
    return path;
}

// Both files must be regular files; a filesystem error counts as absent rather than throwing.
bool HoldsDemoFiles(const std::string& directory) {
    std::error_code ec;
    return !directory.empty() && fs::is_regular_file(directory + kDemoUsersFile, ec) &&
           fs::is_regular_file(directory + kDemoCatalogueFile, ec);
}

// Only a failed open or a read error gives nullopt; an empty file gives an empty string.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

// Writes the file beside its destination and renames it over the destination, so a reader (the
// service re-reading its game list, the host reading its configuration) never sees half a file.
bool ReplaceFile(const std::string& path, const std::string& bytes, mode_t mode,
                 std::string* error) {
    // O_EXCL makes open fail if the temporary already exists, so a leftover from an interrupted
    // write is removed first.
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    // write may store fewer bytes than asked, so the loop continues from the bytes written so far;
    // an interrupted call is retried.
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 is treated as a failure as well, which ends the loop instead of spinning.
        if (n <= 0) {
            *error = "cannot write " + temporary + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // close can report a failed write, so it is checked before the rename; the temporary is
    // removed whenever the destination is not replaced.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// create_directories reports no error for a directory that already exists. The is_directory test
// catches a file of that name, and the message then says so, since ec is clear.
bool MakeDirectory(const std::string& path, std::string* error) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec || !fs::is_directory(path, ec)) {
        *error = "cannot create the directory " + path +
                 (ec ? ": " + ec.message() : ": a file of that name is in the way");
        return false;
    }
    return true;
}

// $HOME counts only when absolute; otherwise the password database entry of the real user id is
// used, with a 16384-byte buffer; empty when neither gives an absolute path.
std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return "";
}

// The folders are written as bare relative names; the two URLs come from the running service,
// which is why this text changes on every start.
std::string ConfigText(const std::string& passwordHex, const vozlobby::LobbyService& service) {
    std::string text =
        "; The demo host configuration, written by vozhost on every start of its demo (the\n"
        "; embedded lobby service listens on a new port each time). Edits are overwritten; copy\n"
        "; the file elsewhere to run `vozhost --config FILE` with your own settings.\n"
        "[basesystem]\n";
    text += "userid=" + std::to_string(kDemoUserId) + "\n";
    text += "passwordrc6=" + passwordHex + "\n";
    text += std::string("datapath=") + kDataFolder + "\n";
    text += std::string("exepath=") + kProgramFolder + "\n";
    text += "zed_izezuriro=" + service.GameListUrl() + "\n";
    text += "lobbyserver=" + service.BaseUrl() + "\n";
    return text;
}

// Writes the lists of the demo data directory, each with the pages of its entries on the running
// service (baseUrl): the fallback catalogue, a copy of the shipped one (read from
// cataloguePath); the local catalogue an earlier run installed, if any, whose pages named the
// port of that run; and the served list, a new edition whose timestamp is later than both, so
// the component installs it after login. On failure returns false with a reason in *error.
bool WriteGameLists(const std::string& directory, const std::string& cataloguePath,
                    const std::string& shipped, const std::string& baseUrl,
                    const std::string& servedPath, std::string* error) {
    // The shipped catalogue, with its pages moved to this service, becomes the fallback catalogue
    // in program/.
    const std::string catalogue = vozlobby::WithDemoPagesAt(shipped, baseUrl);
    if (!ReplaceFile(directory + kProgramFolder + kDemoCatalogueFile, catalogue, kSharedFileMode,
                     error)) {
        return false;
    }
    // localTime ends up as the later of the fallback's and the installed catalogue's timestamps.
    std::string localTime = GameListTimestamp(catalogue);
    const std::string installedPath = directory + kDataFolder + kDemoCatalogueFile;
    if (std::optional<std::string> installed = ReadWholeFile(installedPath)) {
        // A local catalogue from an earlier run is rewritten only when moving its pages changed
        // it.
        const std::string moved = vozlobby::WithDemoPagesAt(*installed, baseUrl);
        if (moved != *installed && !ReplaceFile(installedPath, moved, kSharedFileMode, error)) {
            return false;
        }
        std::string installedTime = GameListTimestamp(*installed);
        // Timestamps of the form "YYYY-MM-DD HH:MM:SS" order as texts.
        if (installedTime > localTime) {
            localTime = installedTime;
        }
    }
    // The new edition is derived from the catalogue carrying the later timestamp, together with
    // the current local time and a generator seeded from random_device.
    vozlobby::GameListEdition edition;
    std::mt19937_64 random{std::random_device{}()};
    if (!vozlobby::MakeNextEdition(WithGameListTimestamp(catalogue, localTime),
                                   vozlobby::CurrentLocalTime(), random, &edition, error)) {
        *error = cataloguePath + ": " + *error;
        return false;
    }
    // The served list is written last, once both catalogues already name this service.
    return ReplaceFile(servedPath, edition.bytes, kSharedFileMode, error);
}

}  // namespace

// The candidates are tried in this order, and the first that holds both files wins.
std::string FindDemoSourceDirectory() {
    // An installed program uses the demo files of its own prefix, a built one the source tree's.
    const std::string installed = ProgramDirectory() + VOZ_BIN_TO_DATA "/vozudevuz/demo/";
    if (HoldsDemoFiles(installed)) {
        return installed;
    }
    const std::string built = WithSlash(VOZ_DEMO_DIR);
    if (HoldsDemoFiles(built)) {
        return built;
    }
    const std::string beside = ProgramDirectory() + "demo/";
    if (HoldsDemoFiles(beside)) {
        return beside;
    }
    return "";
}

// A relative XDG_DATA_HOME is ignored, as it would be under the XDG base directory rules.
std::string DemoDataDirectory() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') {
        return WithSlash(dataHome) + kDemoDirectoryName + "/";
    }
    std::string home = HomeDirectory();
    if (home.empty()) {
        return "";
    }
    return WithSlash(home) + ".local/share/" + kDemoDirectoryName + "/";
}

// The "time" attribute must lie between "<timestamp" and the next '>'. For `<timestamp
// time="2003-01-01 00:00:00"/>` the result is "2003-01-01 00:00:00"; an attribute of a later
// element is not taken.
std::string GameListTimestamp(const std::string& gameList) {
    const std::string key = "time=\"";
    std::size_t element = gameList.find("<timestamp");
    if (element == std::string::npos) {
        return "";
    }
    std::size_t end = gameList.find('>', element);
    std::size_t at = gameList.find(key, element);
    if (at == std::string::npos || at > end) {
        return "";
    }
    std::size_t valueStart = at + key.size();
    std::size_t close = gameList.find('"', valueStart);
    if (close == std::string::npos || close > end) {
        return "";
    }
    return gameList.substr(valueStart, close - valueStart);
}

// The search is the same as in GameListTimestamp, and the replacement is made in the by-value
// copy. For example, replacing "2003-01-01 00:00:00" with "2024-05-01 12:00:00" changes only the
// quoted value.
std::string WithGameListTimestamp(std::string gameList, const std::string& time) {
    const std::string key = "time=\"";
    std::size_t element = gameList.find("<timestamp");
    if (element == std::string::npos) {
        return gameList;
    }
    std::size_t end = gameList.find('>', element);
    std::size_t at = gameList.find(key, element);
    if (at == std::string::npos || at > end) {
        return gameList;
    }
    std::size_t valueStart = at + key.size();
    std::size_t close = gameList.find('"', valueStart);
    if (close == std::string::npos || close > end) {
        return gameList;
    }
    return gameList.replace(valueStart, close - valueStart, time);
}

DemoEnvironment::DemoEnvironment() = default;

// The service's threads are stopped before its object is destroyed with the environment.
DemoEnvironment::~DemoEnvironment() {
    Stop();
}

// service_ is kept after stopping, so Service() still refers to an object after Stop.
void DemoEnvironment::Stop() {
    if (service_ != nullptr) {
        service_->Stop();
    }
}

bool DemoEnvironment::Start(const DemoOptions& options, std::string* error) {
    std::string ignored;
    // A null error pointer is redirected to a local string, so every later *error assignment is
    // valid.
    if (error == nullptr) {
        error = &ignored;
    }
    // An explicit source directory is used as given, with a slash added; it is not searched for
    // like the default.
    const std::string source = options.sourceDirectory.empty() ? FindDemoSourceDirectory()
                                                               : WithSlash(options.sourceDirectory);
    if (!HoldsDemoFiles(source)) {
        *error = "cannot find the demo files (" + std::string(kDemoUsersFile) + ", " +
                 kDemoCatalogueFile + ") in " +
                 (source.empty() ? "the source tree's demo/ or demo/ beside the program" : source);
        return false;
    }
    const std::string directory =
        options.dataDirectory.empty() ? DemoDataDirectory() : WithSlash(options.dataDirectory);
    if (directory.empty()) {
        *error = "no home directory for the demo data (set HOME or XDG_DATA_HOME)";
        return false;
    }

    // The demo user and the password the host stores for it.
    std::vector<vozlobby::LobbyUser> users;
    if (!vozlobby::LoadUserStore(source + kDemoUsersFile, &users, error)) {
        return false;
    }
    const vozlobby::LobbyUser* demoUser = nullptr;
    // If the store holds the demo id more than once, the last entry is used.
    for (const vozlobby::LobbyUser& user : users) {
        if (user.userId == kDemoUserId) {
            demoUser = &user;
        }
    }
    if (demoUser == nullptr) {
        *error = source + kDemoUsersFile + " has no user " + std::to_string(kDemoUserId);
        return false;
    }
    std::string passwordHex;
    // The stored password is converted from ANSI to UTF-8 before being encrypted into hex.
    if (!vozlobby::MakePasswordRc6Hex(voz::AnsiToUtf8(demoUser->password), &passwordHex, error)) {
        *error = "the demo user's password: " + *error;
        return false;
    }
    std::optional<std::string> catalogue = ReadWholeFile(source + kDemoCatalogueFile);
    if (!catalogue) {
        *error = "cannot read " + source + kDemoCatalogueFile;
        return false;
    }

    // The directories.
    std::error_code ec;
    // reused_ is recorded before MakeDirectory, so it tells whether the directory existed before
    // this start.
    reused_ = fs::is_directory(directory, ec);
    if (!MakeDirectory(directory, error)) {
        return false;
    }
    ::chmod(directory.c_str(), kPrivateDirectoryMode);
    // The three subfolders are created after the top directory has been made private.
    for (const char* folder : {kDataFolder, kProgramFolder, kServerFolder}) {
        if (!MakeDirectory(directory + folder, error)) {
            return false;
        }
    }

    // The service first: the lists name its pages, so they need its address. It serves the
    // game-list file from the moment the file is there.
    const std::string servedPath = directory + kServerFolder + kServedGameListName;
    // The service serves servedPath from the moment the file exists, so it can start before the
    // file is written.
    vozlobby::LobbyOptions serviceOptions;
    serviceOptions.gameListFile = servedPath;
    serviceOptions.publishEvery = options.publishEvery;
    serviceOptions.log = options.log;
    service_ = std::make_unique<vozlobby::LobbyService>(serviceOptions);
    if (!service_->SetUsers(std::move(users), error)) {
        *error = source + kDemoUsersFile + ": " + *error;
        return false;
    }
    // Port 0 lets the system choose a free port; BaseUrl and GameListUrl then carry it.
    if (!service_->Start("127.0.0.1", 0, error)) {
        *error = "the demo lobby service: " + *error;
        return false;
    }
    // The service is stopped on failure, so a false return never leaves it running.
    if (!WriteGameLists(directory, source + kDemoCatalogueFile, *catalogue, service_->BaseUrl(),
                        servedPath, error)) {
        service_->Stop();
        return false;
    }

    const std::string configPath = directory + kConfigFileName;
    if (!ReplaceFile(configPath, ConfigText(passwordHex, *service_), kPrivateFileMode, error)) {
        service_->Stop();
        return false;
    }
    // DataDirectory and ConfigPath stay empty unless every step succeeded.
    dataDirectory_ = directory;
    configPath_ = configPath;
    return true;
}

}  // namespace vozhost
