#pragma once

// What the fault and soak suites share: the component loaded by the host kit against the
// stand-in lobby service and a game-list server in this process, a guard that turns a call that
// never returns into a failure with its name, and the counts the checks read (download leftovers
// in the private temporary directory, open descriptors, threads).
//
// The suites run with TMPDIR pointing at a directory of their own (set before any test), so the
// component's fixed temporary download names never meet those of another test program running
// at the same time under the same user.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fault/GameLists.h"
#include "host/HostKit.h"
#include "host/TraceCapture.h"
#include "lobby/LobbyService.h"
#include "xml/TempFiles.h"

#if defined(__SANITIZE_ADDRESS__)
#define VOZ_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOZ_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VOZ_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VOZ_TEST_TSAN 1
#endif
#endif

namespace voztest {

#if defined(VOZ_TEST_TSAN)
inline constexpr int kBuild = 2;
#elif defined(VOZ_TEST_ASAN)
inline constexpr int kBuild = 1;
#else
inline constexpr int kBuild = 0;
#endif

// A count or size for this build: sanitizer builds run the same cases on less.
template <typename T>
constexpr T ForBuild(T release, T asan, T tsan) {
    return kBuild == 2 ? tsan : kBuild == 1 ? asan : release;
}

// Deadlines only turn a hang into a failure; they are far beyond any normal run.
inline constexpr std::chrono::milliseconds kPatience{ForBuild(30'000, 90'000, 120'000)};

// Aborts the test program, naming what hung, when it is not destroyed within limit.
class CHangGuard {
public:
    explicit CHangGuard(std::string what, std::chrono::milliseconds limit = kPatience);
    ~CHangGuard();
    CHangGuard(const CHangGuard&) = delete;
    CHangGuard& operator=(const CHangGuard&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread watcher_;
};

// The download names (first and second attempt) that exist in the private temporary directory.
std::vector<std::string> DownloadLeftovers();
bool DownloadLeftover(const char* name);
// Deletes them (each test starts without any).
void ClearDownloadLeftovers();
// Entries of a directory other than those named, sorted ("a;b;").
std::string StrayFiles(const std::string& directory, const std::vector<std::string>& expected);

std::size_t OpenDescriptors();
std::size_t ThreadCount();

// The stand-in lobby service with one user, the component's data directory and trace, and the
// host kit that runs the component.
class ComponentHarness : public ::testing::Test {
protected:
    static constexpr std::int64_t kUserId = 10001;
    static constexpr const char* kPassword = "right-password";

    void SetUp() override;
    void TearDown() override;

    std::string LocalPath() const { return dir_.File("Zivaruved.xml"); }
    void WriteLocal(const ListRecipe& recipe) { WriteBytes(LocalPath(), MakeGameList(recipe)); }

    // The host configuration: data directory, game-list address, lobby server (the stand-in
    // service unless given), user and stored password.
    vozhost::HostConfig Config(const std::string& gameListUrl,
                               const std::string& lobbyServer = "") const;
    // A fresh kit that loads the component library and creates its panel.
    void StartLibrary(const std::string& gameListUrl, const std::string& lobbyServer = "");
    // A fresh kit that takes over component (one reference) and creates its panel.
    void StartWith(IComponent* component, const std::string& gameListUrl);

    void Login();
    // The host's "logout" command, guarded against a hang.
    void Logout();
    // The host's last steps: the panel destroyed and the component released, guarded.
    void Release();

    // Pumps the UI until the condition holds; false when the deadline passed.
    bool PumpUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds deadline = kPatience);
    // Trace events named name, from index from on.
    std::vector<nlohmann::ordered_json> Events(const std::string& name, std::size_t from = 0);
    std::size_t Count(const std::string& name, std::size_t from = 0);
    // Finished transfers of url.
    std::size_t Downloads(const std::string& url, std::size_t from = 0);
    std::uint64_t Refills() const;
    // Pumps the UI until an install since event index from succeeded and its list reached the
    // tree; false when the deadline passed.
    bool WaitForInstall(std::size_t from);

    // Members in construction order: the trace must outlive the component.
    vozhost::TraceCapture trace_;
    TempDirectory dir_;
    vozlobby::LobbyService lobby_;
    std::unique_ptr<vozhost::HostKit> kit_;
};

}  // namespace voztest
