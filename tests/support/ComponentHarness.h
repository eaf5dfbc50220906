#pragma once

// What the fault and soak suites share: the component loaded by the host kit against the
// stand-in lobby service (serving FirstUser()) and game-list servers in this process, and the
// counts the checks read (download files left behind, open descriptors, threads).
//
// A program that links this file runs with TMPDIR pointing at a directory of its own, made
// before the first test and removed after the last (a GoogleTest environment). The component's
// private temporary directory then lies inside it, and so does every catalogue updater's
// download directory ("updater-XXXXXX"): the leftover checks look into each of them and never
// see the files of another test program that ctest runs at the same time.
//
// UI thread: a test's own thread (the host kit's UI thread); the helpers below are called from
// it only.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/HostKit.h"
#include "host/TraceCapture.h"
#include "lobby/LobbyService.h"
#include "support/CatalogueViews.h"
#include "support/Files.h"
#include "support/GameLists.h"
#include "support/TempFiles.h"
#include "support/Timing.h"
#include "support/Users.h"

namespace voztest {

// The download files (first and second attempt) found in the catalogue updaters' download
// directories of this process, each as "updater-XXXXXX/name" (just "name" when it lies in the
// private temporary directory itself); empty when there are none.
std::vector<std::string> DownloadLeftovers();
// Whether a download file of that name lies in any updater's download directory.
bool DownloadLeftover(const char* name);
// Deletes every such file (each test starts without any).
void ClearDownloadLeftovers();
// The entries of a directory other than those named, sorted ("a;b;").
std::string StrayFiles(const std::string& directory, const std::vector<std::string>& expected);

std::size_t OpenDescriptors();
std::size_t ThreadCount();

// The stand-in lobby service with FirstUser(), the component's data directory and trace, and the
// host kit that runs the component.
class ComponentHarness : public ::testing::Test {
protected:
    static constexpr std::int64_t kUserId = kFirstUserId;
    static constexpr const char* kPassword = kFirstUserPassword;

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
