// The catalogue updater's worker steps against a scriptable game-list server on loopback.

#include "loading/GameListUpdater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "bus/MessagePublisher.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/GameXml.h"
#include "host/HostService.h"
#include "platform/FileSystem.h"
#include "platform/TempDir.h"
#include "support/Files.h"
#include "support/ScriptedServer.h"
#include "support/TempFiles.h"
#include "support/Timing.h"

namespace voztest {
namespace {

using namespace std::chrono_literals;

// Builds a minimal catalogue holding one timestamp and one category with one item; the category
// name lets a test tell afterwards whether the local file is the old list or the downloaded one.
std::string GameList(const std::string& time, const std::string& category = "A") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<organization><timestamp time=\"" + time +
           "\"/><category unid=\"1\" name=\"" + category +
           "\"><Item unid=\"2\" name=\"x\" weblink=\"http://example.com/\"/></category>"
           "</organization>\n";
}

// Counts WM_GAMELIST_UPDATED deliveries (on the publishing thread).
class UpdateCounter : public IMessageResponder {
public:
    // Counts every message it receives without checking the id, so the count holds only
    // WM_GAMELIST_UPDATED because that is the only subscription made in SetUp; the counter is
    // atomic because the worker thread may publish.
    std::int32_t OnMessage(std::uint32_t, WParam, LParam) override {
        ++count;
        return 0;
    }
    std::int32_t OnPostedMessage(WParam, STRU_POST_MESSAGE*) override { return 0; }
    std::atomic<int> count{0};
};

class GameListUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        service_.Set("basesystem", "datapath", dir_.Path() + "/");
        // Points this setting at the scripted server's /gamelist.xml so the updater's downloads
        // reach the loopback server and show up in RequestCount.
        service_.Set("basesystem", "zed_izezuriro", server_.Url("/gamelist.xml"));
        bus_.Subscribe(WM_GAMELIST_UPDATED, &updates_);
    }
    void TearDown() override { bus_.UnsubscribeAll(&updates_); }

    std::string LocalPath() const { return dir_.Path() + "/" + voz::kLocalCatalogueName; }
    void ServeList(const std::string& body) { server_.SetReply("/gamelist.xml", Reply::Ok(body)); }

    CScriptedServer server_;
    TempDirectory dir_;
    vozhost::HostService service_{vozhost::HostConfig{}};
    // Member order matters: config_ is built from servicePointer_, which points at service_, and
    // members are initialised in declaration order, so these three must stay in this sequence.
    std::atomic<IHostService*> servicePointer_{&service_};
    voz::CHostServiceConfig config_{servicePointer_};
    CMessagePublisher bus_;
    UpdateCounter updates_;
};

TEST_F(GameListUpdaterTest, InstallsOnlyAStrictlyNewerList) {
    struct Case {
        const char* local;  // null: no local catalogue
        const char* downloaded;
        UpdateResult result;
    } cases[] = {
        {"2026-12-01 08:00:00", "2026-12-01 08:00:01", UpdateResult::kInstalled},
        {"2026-12-01 08:00:00", "2026-12-01 08:00:00",
         UpdateResult::kNotNewer},  // equal is not newer
        {"2026-12-01 08:00:00", "2026-11-30 23:59:59", UpdateResult::kNotNewer},
        {"2026-12-01", "2026/12/02 00:00:00", UpdateResult::kInstalled},
        {"2026-12-01 08:00:00", "not a date",
         UpdateResult::kNotNewer},  // never replaces a catalogue that parses
        {"garbage", "2026-12-01 08:00:00",
         UpdateResult::kNotNewer},  // an undated local list is not older
        {"1899-12-29 18:00:00", "1899-12-29 20:00:00",
         UpdateResult::kInstalled},                         // before the epoch, in time order
        {nullptr, "not a date", UpdateResult::kInstalled},  // nothing usable locally: installed
    };
    // Each case first deletes the local catalogue, so a list installed by an earlier case cannot
    // become the next case's starting point.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.local ? c.local : "(none)") + " -> " + c.downloaded);
        voz::DeleteFileAnsi(LocalPath());
        if (c.local != nullptr) {
            WriteBytes(LocalPath(), GameList(c.local, "Old"));
        }
        TempFile download("download");
        WriteBytes(download.Path(), GameList(c.downloaded, "New"));
        // A null live catalogue is passed because only the file comparison and replacement are
        // tested here, not reloading.
        CGameListUpdater updater(nullptr, config_, bus_);
        EXPECT_EQ(updater.InstallIfNewer(download.Path(), LocalPath()), c.result);

        // Whatever the result, the local file must still parse: "Old" when the download was
        // rejected, "New" when it replaced the file, as in the final case where nothing local
        // existed and an undated download is still installed.
        CGameXml installed;
        ASSERT_EQ(voz::ParseCatalogueFile(installed, LocalPath()), 1)
            << "the local file always parses";
        CCategory category;
        installed.Root().gameList.categories.GetAt(0, category);
        EXPECT_EQ(category.name, c.result == UpdateResult::kInstalled ? "New" : "Old");
    }
}

// Three unusable bodies (an HTML error page, truncated XML, an empty file) must each give kFailed
// and leave the local catalogue unchanged byte for byte.
TEST_F(GameListUpdaterTest, BrokenDownloadIsNeverInstalled) {
    WriteBytes(LocalPath(), GameList("2026-01-01 00:00:00"));
    const std::string before = ReadBytes(LocalPath());
    for (const char* body : {"<html>error page</html>", "<organization><category>", ""}) {
        SCOPED_TRACE(body);
        TempFile download("download");
        WriteBytes(download.Path(), body);
        CGameListUpdater updater(nullptr, config_, bus_);
        EXPECT_EQ(updater.InstallIfNewer(download.Path(), LocalPath()), UpdateResult::kFailed);
        EXPECT_EQ(ReadBytes(LocalPath()), before);
    }
}

TEST_F(GameListUpdaterTest, UnwritableLocalPathFailsAndLeavesItAsItWas) {
    // The local "file" is a directory: it neither parses nor can it be replaced.
    std::filesystem::create_directory(LocalPath());
    TempFile download("download");
    WriteBytes(download.Path(), GameList("2026-12-01 08:00:00"));
    CGameListUpdater updater(nullptr, config_, bus_);
    EXPECT_EQ(updater.InstallIfNewer(download.Path(), LocalPath()), UpdateResult::kFailed);
    EXPECT_TRUE(voz::IsDirectory(LocalPath()));
}

// A body that is not a catalogue counts as a failed attempt, and the updater fetches once more
// before giving up, so one DownloadGameList call makes two requests.
TEST_F(GameListUpdaterTest, DownloadTriesASecondTimeAndLeavesNoTemporaryFile) {
    ServeList("<html>503 gateway</html>");
    CGameListUpdater updater(nullptr, config_, bus_);
    updater.RefreshLocalPath();
    EXPECT_EQ(updater.DownloadGameList(), UpdateResult::kFailed);
    EXPECT_EQ(server_.RequestCount(), 2u) << "the same address is fetched once more";
    for (const char* name : {kFirstDownloadName, kSecondDownloadName}) {
        EXPECT_FALSE(voz::PathExists(voz::PathJoin(updater.DownloadDirectory(), name)));
    }
    // rfind with position 0 only matches at the start, which makes this a prefix test.
    EXPECT_EQ(updater.DownloadDirectory().rfind(voz::PrivateTempDirectory(), 0), 0u)
        << "inside the user's private temporary directory";
    CGameListUpdater other(nullptr, config_, bus_);
    EXPECT_NE(other.DownloadDirectory(), updater.DownloadDirectory())
        << "two updaters never share their download files";

    // The count reaches 3 because the two failed attempts came first and a successful download
    // takes a single request.
    ServeList(GameList("2026-12-01 08:00:00"));
    EXPECT_EQ(updater.DownloadGameList(), UpdateResult::kInstalled)
        << "no local catalogue: any list that parses";
    EXPECT_EQ(server_.RequestCount(), 3u);
    // Downloading the same list again gives equal timestamps, and equal is not newer, matching the
    // case table above.
    EXPECT_EQ(updater.DownloadGameList(), UpdateResult::kNotNewer)
        << "the same list again is not newer";

    server_.SetReply("/gamelist.xml", Reply::Status(404));
    EXPECT_EQ(updater.DownloadGameList(), UpdateResult::kFailed);
}

// Reload returns 0 and publishes an update whether or not the file parses; the missing file leaves
// the live catalogue at the one category loaded before.
TEST_F(GameListUpdaterTest, ReloadAnnouncesTheUpdateEvenWhenTheParseFails) {
    CGameXml live;
    CGameListUpdater updater(&live, config_, bus_);
    WriteBytes(LocalPath(), GameList("2026-12-01 08:00:00", "Loaded"));
    EXPECT_EQ(updater.Reload(LocalPath()), 0);
    EXPECT_EQ(updates_.count, 1);
    EXPECT_EQ(live.Root().gameList.categories.GetCount(), 1);

    EXPECT_EQ(updater.Reload(dir_.Path() + "/missing.xml"), 0);
    EXPECT_EQ(updates_.count, 2);
    EXPECT_EQ(live.Root().gameList.categories.GetCount(), 1)
        << "a failed reload keeps the catalogue";
}

TEST_F(GameListUpdaterTest, WorkerInstallsANewerListThenWaitsForTheNextRequest) {
    ServeList(GameList("2026-12-01 08:00:00"));
    CGameXml live;
    // The 50ms argument keeps worker passes short, so the 200ms sleep below spans several passes
    // in which no further download may start.
    CGameListUpdater updater(&live, config_, bus_, 50ms);
    ASSERT_TRUE(updater.Start());
    WaitUntil([&] { return updates_.count > 0; }, 10s);
    ASSERT_EQ(updates_.count, 1);
    EXPECT_EQ(live.Root().gameList.categories.GetCount(), 1);
    EXPECT_FALSE(updater.IsDownloadRequested()) << "cleared after an install";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server_.RequestCount(), 1u) << "no request pending: no more downloads";

    ServeList(GameList("2026-12-02 08:00:00"));
    // With the worker already running, Start sets the download request instead of creating a
    // thread, and the list one day newer produces the second update.
    EXPECT_TRUE(updater.Start()) << "a second Start asks the running worker";
    EXPECT_TRUE(updater.HoldsThread());
    WaitUntil([&] { return updates_.count >= 2; }, 10s);
    EXPECT_EQ(updates_.count, 2);
    updater.StopForLogout();
}

TEST_F(GameListUpdaterTest, FailingDownloadsAreRetriedEveryPass) {
    ServeList("not xml");
    CGameListUpdater updater(nullptr, config_, bus_, 50ms);
    ASSERT_TRUE(updater.Start());
    // Six requests mean at least three passes of two attempts each; the request flag stays set
    // because nothing was installed, and no update is ever published.
    EXPECT_TRUE(server_.WaitForRequests(6, 10s)) << "two attempts per pass, pass after pass";
    EXPECT_TRUE(updater.IsDownloadRequested());
    updater.StopForLogout();
    EXPECT_EQ(updates_.count, 0);
}

TEST_F(GameListUpdaterTest, LogoutStopsTheWorkerAndReleasesIt) {
    CGameListUpdater updater(nullptr, config_, bus_, 50ms);
    // With no worker yet, StopForLogout only changes flags and must not create or hold a thread.
    updater.StopForLogout();  // before any start: only flags
    EXPECT_FALSE(updater.HoldsThread());

    ServeList("not xml");
    ASSERT_TRUE(updater.Start());
    EXPECT_TRUE(updater.IsStarted());
    updater.StopForLogout();
    EXPECT_FALSE(updater.HoldsThread()) << "joined and released";
    EXPECT_FALSE(updater.IsStarted());
    EXPECT_FALSE(updater.IsDownloadRequested());

    // After a stop has joined and released the worker, Start must create a new one, as happens
    // after the next login.
    ASSERT_TRUE(updater.Start()) << "the next login starts a new worker";
    EXPECT_TRUE(updater.HoldsThread());
}

TEST_F(GameListUpdaterTest, LogoutDuringAStalledDownloadReturnsPromptly) {
    // The reply stalls, so the worker is blocked inside a download when the stop arrives.
    server_.SetReply("/gamelist.xml", Reply::Ok(GameList("2026-12-01 08:00:00")).StallAfter(10));
    {
        CGameListUpdater updater(nullptr, config_, bus_, 50ms);
        ASSERT_TRUE(updater.Start());
        ASSERT_TRUE(server_.WaitForStall(10s));
        auto started = std::chrono::steady_clock::now();
        updater.StopForLogout();
        // Only a hang fails here; the figure itself goes to the trace, not to an assertion.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_FALSE(updater.HoldsThread());

        ASSERT_TRUE(updater.Start());
        ASSERT_TRUE(server_.WaitForStall(10s));
    }  // destruction stops a stalled worker too
    // The server is released only after the updater is gone, so the destructor cannot rely on the
    // download finishing by itself.
    server_.Release();
}

}  // namespace
}  // namespace voztest
