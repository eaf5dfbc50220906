#include "fault/Harness.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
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
    void SetUp() override {
        // An unset or empty TMPDIR falls back to /tmp, so the pattern is never a bare
        // "/voz-fault-XXXXXX".
        const char* parent = std::getenv("TMPDIR");
        std::string pattern =
            std::string(parent != nullptr && *parent ? parent : "/tmp") + "/voz-fault-XXXXXX";
        // mkdtemp rewrites the X's in the buffer itself; if it fails, TMPDIR stays as it was and
        // path_ stays empty, so TearDown removes nothing.
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            ::setenv("TMPDIR", path_.c_str(), 1);
        }
    }
    void TearDown() override {
        std::error_code ec;
        if (!path_.empty()) {
            // The error_code overload keeps a failed removal from throwing during teardown.
            std::filesystem::remove_all(path_, ec);
        }
    }

private:
    std::string path_;
};

// The environment is registered from a static initializer, so it is in place before main runs any
// test; gtest owns and deletes it.
[[maybe_unused]] ::testing::Environment* const kPrivateTemporaryDirectory =
    ::testing::AddGlobalTestEnvironment(new PrivateTemporaryDirectory);

std::size_t EntriesOf(const char* directory) {
    std::error_code ec;
    std::size_t count = 0;
    // Counting stops at the first error, and a directory that cannot be opened gives 0. The
    // descriptor this iteration holds open is itself counted under /proc/self/fd.
    for (auto it = std::filesystem::directory_iterator(directory, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++count;
    }
    return count;
}

}  // namespace

CHangGuard::CHangGuard(std::string what, std::chrono::milliseconds limit) {
    // The watcher waits up to limit for finished_. The predicate form also covers a destructor
    // that ran before the wait began, because finished_ is then already true.
    watcher_ = std::thread([this, what = std::move(what), limit] {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
            std::fprintf(stderr, "HANG: %s did not return within %lld ms\n", what.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            // Aborting rather than failing the test ends the whole program, since the hung call
            // would otherwise never give control back.
            std::abort();
        }
    });
}

CHangGuard::~CHangGuard() {
    {
        // finished_ is set under the mutex so the watcher cannot check it and go to sleep between
        // the store and the notify; join means the guard outlives its thread.
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
    watcher_.join();
}

std::vector<std::string> DownloadLeftovers() {
    std::vector<std::string> found;
    for (const char* name : {kFirstDownloadName, kSecondDownloadName}) {
        if (DownloadLeftover(name)) {
            found.push_back(name);
        }
    }
    return found;
}

bool DownloadLeftover(const char* name) {
    return voz::PathExists(voz::PathJoin(voz::PrivateTempDirectory(), name));
}

void ClearDownloadLeftovers() {
    for (const char* name : {kFirstDownloadName, kSecondDownloadName}) {
        voz::DeleteFileAnsi(voz::PathJoin(voz::PrivateTempDirectory(), name));
    }
}

std::string StrayFiles(const std::string& directory, const std::vector<std::string>& expected) {
    std::vector<std::string> names;
    // This overload throws if the directory cannot be read, which ends the test with an exception
    // rather than giving an empty listing.
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
            names.push_back(name);
        }
    }
    // Sorting makes the listing independent of directory order, so it can be compared with an
    // exact string.
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const auto& name : names) {
        listing += name + ";";
    }
    return listing;
}

std::size_t OpenDescriptors() {
    return EntriesOf("/proc/self/fd");
}

std::size_t ThreadCount() {
    return EntriesOf("/proc/self/task");
}

void ComponentHarness::SetUp() {
    // Leftovers from an earlier test would otherwise satisfy or spoil DownloadLeftover checks in
    // this one.
    ClearDownloadLeftovers();
    vozlobby::LobbyUser user;
    user.userId = kUserId;
    user.password = kPassword;
    user.gender = 1;
    user.uniqueId = "U10001";
    user.vemtaId = "V10001";
    user.birthday = "1990-05-07";
    user.enrollTime = "2008-01-02 03:04:05";
    std::string error;
    ASSERT_TRUE(lobby_.AddUser(user, &error)) << error;
    lobby_.SetLoginLimit(0, std::chrono::milliseconds(1000));
    // Port 0 lets the system pick a free port; BaseUrl then carries it into Config.
    ASSERT_TRUE(lobby_.Start("127.0.0.1", 0, &error)) << error;
    ASSERT_TRUE(trace_.Active());
}

void ComponentHarness::TearDown() {
    if (kit_) {
        // Destroying the kit unloads the component, which can block on its own threads, so it is
        // guarded like Release.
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
    config.Set("basesystem", "lobbyserver", lobbyServer.empty() ? lobby_.BaseUrl() : lobbyServer);
    config.SetInt64("basesystem", "userid", kUserId);
    std::string hex;
    // The stored password is set only when encoding succeeds; otherwise the key is simply absent.
    if (vozlobby::MakePasswordRc6Hex(kPassword, &hex)) {
        config.Set("basesystem", "passwordrc6", hex);
    }
    return config;
}

void ComponentHarness::StartLibrary(const std::string& gameListUrl,
                                    const std::string& lobbyServer) {
    kit_ = std::make_unique<vozhost::HostKit>(Config(gameListUrl, lobbyServer));
    std::string error;
    // An ASSERT here returns only from this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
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
    kit_->SendHostMessage("loginsystem", "loginsuccess");
}

void ComponentHarness::Logout() {
    CHangGuard guard("the logout command");
    kit_->ExecuteCommand("logout");
}

void ComponentHarness::Release() {
    CHangGuard guard("destroying the panel and releasing the component");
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
        // Only transfers of exactly this URL count; a redirect target or another path is not
        // included.
        if (event.value("url", "") == url) {
            ++n;
        }
    }
    return n;
}

bool ComponentHarness::WaitForInstall(std::size_t from) {
    return PumpUntil([&] {
        for (const auto& event : Events("install", from)) {
            // The loop stops at the first successful install: it returns true once a refill has
            // reached the tree, and otherwise returns false so pumping continues.
            if (event.value("result", -1) == 0) {
                return Refills() >= 1;
            }
        }
        return false;
    });
}

std::uint64_t ComponentHarness::Refills() const {
    return kit_->UI().RoutedCount(WM_GAMELIST_UPDATED);
}

}  // namespace voztest
