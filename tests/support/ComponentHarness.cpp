/*
 * Implements the suites' shared fixture. A global GoogleTest environment gives the process a
 * private temporary directory before any test. The free helpers look for the two download file
 * names in each updater directory inside it and count procfs entries. ComponentHarness::SetUp
 * clears leftover downloads and starts the lobby service. StartLibrary or StartWith then builds a
 * HostKit from Config and creates the panel. The remaining members read the trace and the kit's UI
 * counters while the test pumps.
 */
#include "support/ComponentHarness.h"

#include <algorithm>
#include <filesystem>

#include <vozudevuz/HostInterfaces.h>
#include "loading/GameListUpdater.h"
#include "lobby/StoredPassword.h"
#include "platform/FileSystem.h"
#include "platform/TempDir.h"

namespace voztest {

namespace {

// Gives the test program a temporary directory of its own before any test runs.
class PrivateTemporaryDirectory : public ::testing::Environment {
public:
    // Made before the first test and destroyed after the last, so every test shares one directory.
    void SetUp() override { tmpdir_ = std::make_unique<CProcessTmpdir>(); }
    void TearDown() override { tmpdir_.reset(); }

private:
    std::unique_ptr<CProcessTmpdir> tmpdir_;
};

// Registering at static initialisation runs the environment without any test naming it; GoogleTest
// takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const kPrivateTemporaryDirectory =
    ::testing::AddGlobalTestEnvironment(new PrivateTemporaryDirectory);

// Where catalogue updaters keep their downloads: each updater's own "updater-XXXXXX" directory
// in the private temporary directory, or that directory itself when an updater could not make
// one. Names relative to the private temporary directory ("" for itself).
std::vector<std::string> DownloadDirectories() {
    // The "" entry stands for the private temporary directory itself, and it stays first after
    // sorting because the empty string orders before every name.
    std::vector<std::string> directories{""};
    std::error_code ec;
    // An unreadable directory ends the loop quietly, which leaves just "".
    for (auto it = std::filesystem::directory_iterator(voz::PrivateTempDirectory(), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        // The rfind at 0 is a prefix test. The type check has its own error code, so an entry
        // whose type cannot be read is skipped without ending the scan.
        if (name.rfind("updater-", 0) == 0 && it->is_directory(typeError)) {
            // The trailing '/' lets each entry be joined straight to a file name, as "" is.
            directories.push_back(name + "/");
        }
    }
    std::sort(directories.begin(), directories.end());
    return directories;
}

// Zero when the directory cannot be listed.
std::size_t EntriesOf(const char* directory) {
    std::error_code ec;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(directory, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++count;
    }
    return count;
}

}  // namespace

std::vector<std::string> DownloadLeftovers() {
    std::vector<std::string> found;
    for (const std::string& directory : DownloadDirectories()) {
        for (const char* name : {kFirstDownloadName, kSecondDownloadName}) {
            if (voz::PathExists(voz::PrivateTempDirectory() + directory + name)) {
                found.push_back(directory + name);
            }
        }
    }
    return found;
}

bool DownloadLeftover(const char* name) {
    for (const std::string& directory : DownloadDirectories()) {
        if (voz::PathExists(voz::PrivateTempDirectory() + directory + name)) {
            return true;
        }
    }
    return false;
}

void ClearDownloadLeftovers() {
    for (const std::string& directory : DownloadDirectories()) {
        for (const char* name : {kFirstDownloadName, kSecondDownloadName}) {
            voz::DeleteFileAnsi(voz::PrivateTempDirectory() + directory + name);
        }
    }
}

std::string StrayFiles(const std::string& directory, const std::vector<std::string>& expected) {
    return ListDirectory(directory, expected);
}

std::size_t OpenDescriptors() {
    return EntriesOf("/proc/self/fd");
}

std::size_t ThreadCount() {
    return EntriesOf("/proc/self/task");
}

// Leftovers are cleared first, so the leftover checks see only this test's files. Port 0 lets the
// system pick a free port, which Config later reads back through lobby_.BaseUrl(). A failed ASSERT
// here stops GoogleTest from running the test body.
void ComponentHarness::SetUp() {
    ClearDownloadLeftovers();
    std::string error;
    ASSERT_TRUE(lobby_.AddUser(FirstUser(), &error)) << error;
    lobby_.SetLoginLimit(0, std::chrono::milliseconds(1000));
    ASSERT_TRUE(lobby_.Start("127.0.0.1", 0, &error)) << error;
    ASSERT_TRUE(trace_.Active());
}

// A test that never started a kit has nothing to tear down. Otherwise the kit is destroyed under a
// hang guard rather than implicitly with the fixture.
void ComponentHarness::TearDown() {
    if (kit_) {
        CHangGuard guard("tearing the host down");
        kit_.reset();
    }
}

vozhost::HostConfig ComponentHarness::Config(const std::string& gameListUrl,
                                             const std::string& lobbyServer) const {
    vozhost::HostConfig config;
    config.Set("basesystem", "datapath", dir_.Path() + "/");
    config.Set("basesystem", "exepath", dir_.Path() + "/missing/");
    config.Set("basesystem", "zed_izezuriro", gameListUrl);
    // An empty lobbyServer selects this fixture's own lobby service.
    config.Set("basesystem", "lobbyserver", lobbyServer.empty() ? lobby_.BaseUrl() : lobbyServer);
    config.SetInt64("basesystem", "userid", kUserId);
    std::string hex;
    // When the password cannot be encoded, the configuration simply has no passwordrc6 entry.
    if (vozlobby::MakePasswordRc6Hex(kPassword, &hex)) {
        config.Set("basesystem", "passwordrc6", hex);
    }
    return config;
}

void ComponentHarness::StartLibrary(const std::string& gameListUrl,
                                    const std::string& lobbyServer) {
    // Assigning replaces and destroys any earlier kit. A failed ASSERT ends only this helper; the
    // calling test keeps running.
    kit_ = std::make_unique<vozhost::HostKit>(Config(gameListUrl, lobbyServer));
    std::string error;
    ASSERT_TRUE(kit_->LoadComponent(vozhost::DefaultComponentPath(), &error)) << error;
    ASSERT_TRUE(kit_->CreatePanel());
}

void ComponentHarness::StartWith(IComponent* component, const std::string& gameListUrl) {
    kit_ = std::make_unique<vozhost::HostKit>(Config(gameListUrl));
    std::string error;
    ASSERT_TRUE(kit_->UseComponent(component, &error)) << error;
    ASSERT_TRUE(kit_->CreatePanel());
}

void ComponentHarness::Login() {
    // Tells the component that login succeeded without going through the lobby service.
    kit_->SendHostMessage("loginsystem", "loginsuccess");
}

void ComponentHarness::Logout() {
    CHangGuard guard("the logout command");
    kit_->ExecuteCommand("logout");
}

void ComponentHarness::Release() {
    CHangGuard guard("destroying the panel and releasing the component");
    // The panel is destroyed before the component is released, both under a single guard.
    kit_->DestroyPanel();
    kit_->ReleaseComponent();
}

bool ComponentHarness::PumpUntil(const std::function<bool()>& condition,
                                 std::chrono::milliseconds deadline) {
    return kit_->PumpUntil(condition, deadline);
}

std::vector<nlohmann::ordered_json> ComponentHarness::Events(const std::string& name,
                                                             std::size_t from) {
    return trace_.Events(name, from);
}

std::size_t ComponentHarness::Count(const std::string& name, std::size_t from) {
    return trace_.Count(name, from);
}

std::size_t ComponentHarness::Downloads(const std::string& url, std::size_t from) {
    std::size_t n = 0;
    for (const auto& event : Events("download", from)) {
        // Events without a "url" read as "" and match only an empty url.
        if (event.value("url", "") == url) {
            ++n;
        }
    }
    return n;
}

bool ComponentHarness::WaitForInstall(std::size_t from) {
    return PumpUntil([&] {
        for (const auto& event : Events("install", from)) {
            // An event without "result" reads as -1 and never counts. Refills counts over the
            // kit's whole life, not only since from.
            if (event.value("result", -1) == 0) {
                return Refills() >= 1;
            }
        }
        return false;
    });
}

std::uint64_t ComponentHarness::Refills() const {
    // Needs a started kit; it counts the WM_GAMELIST_UPDATED messages the kit's UI has routed.
    return kit_->UI().RoutedCount(WM_GAMELIST_UPDATED);
}

}  // namespace voztest
