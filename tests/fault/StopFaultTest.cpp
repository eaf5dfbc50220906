// The host stops the component (the "logout" command, or the panel destroyed and the component
// released) at every stage of a catalogue transfer and of a catalogue parse. Every stop returns
// at once, leaves no download file behind, and leaves the local catalogue whole; after a logout
// the next login updates the catalogue again.

#include <optional>

#include "support/ComponentHarness.h"
#include "support/LoopbackPorts.h"
#include "support/ScriptedServer.h"

namespace voztest {
namespace {

using namespace std::chrono_literals;

class StopFaults : public ComponentHarness {
protected:
    // The local catalogue parses and is one of the lists, in full; returns which (or -1).
    int WhichList(const std::vector<ListRecipe>& lists) {
        CatalogueView local = ReadCatalogue(LocalPath());
        EXPECT_EQ(local.result, 1) << "the local catalogue parses";
        for (std::size_t i = 0; i < lists.size(); ++i) {
            if (local.time == *lists[i].time) {
                EXPECT_EQ(local.labels, ExpectedLabels(lists[i])) << "the whole list";
                return static_cast<int>(i);
            }
        }
        ADD_FAILURE() << "the local catalogue is none of the lists: " << local.time;
        return -1;
    }

    // A later login installs a newer list and shows it.
    void ExpectNextLoginInstalls(CScriptedServer& server) {
        server.SetReply(ListReply(kNew));
        kit_->Service().Set("basesystem", "zed_izezuriro", server.Url(kGameListPath));
        const std::size_t from = trace_.Events().size();
        Login();
        ASSERT_TRUE(WaitForInstall(from));
        kit_->Pump();
        EXPECT_EQ(WhichList({kNew}), 0);
        EXPECT_EQ(TreeLabels(*kit_->Tree()), ExpectedLabels(kNew));
        EXPECT_TRUE(DownloadLeftovers().empty());
    }
};

TEST_F(StopFaults, AtEveryStageOfATransferTheStopReturnsAndLeavesNothingBehind) {
    enum class Stage { kBeforeFirstPass, kConnecting, kAwaitingReply, kMidBody };
    enum class Stop { kLogout, kRelease };
    const struct {
        Stage stage;
        const char* name;
    } stages[] = {
        {Stage::kBeforeFirstPass, "right after the login"},
        {Stage::kConnecting, "while connecting"},
        {Stage::kAwaitingReply, "while the reply is held back"},
        {Stage::kMidBody, "mid-body of a 200 MB reply"},
    };
    const std::string newList = MakeGameList(kNew);
    for (const auto& s : stages) {
        for (Stop stop : {Stop::kLogout, Stop::kRelease}) {
            SCOPED_TRACE(std::string(s.name) + (stop == Stop::kLogout ? ", logout" : ", release"));
            WriteLocal(kOld);
            ClearDownloadLeftovers();
            CScriptedServer server;
            std::optional<CHungConnectPort> hung;
            std::string url = server.Url(kGameListPath);
            Reply reply = Reply::Ok(newList, "text/xml");
            if (s.stage == Stage::kConnecting) {
                hung.emplace();
                url = hung->Url(kGameListPath);
            } else if (s.stage == Stage::kAwaitingReply) {
                reply.StallBeforeReply();
            } else if (s.stage == Stage::kMidBody) {
                // Announced below the updater's limit on a list's size: a larger one would be
                // refused at its headers, before the server reaches its stall.
                reply = Reply::Ok(newList + std::string(64 * 1024, ' '), "text/xml")
                            .AnnounceLength(200ULL << 20)
                            .StallAfter(newList.size() + 32 * 1024);
            }
            server.SetReply(reply);
            ASSERT_NO_FATAL_FAILURE(StartLibrary(url));
            Login();
            if (s.stage == Stage::kConnecting) {
                PumpUntil([] { return false; }, 300ms);  // the connection cannot complete
            } else if (s.stage != Stage::kBeforeFirstPass) {
                ASSERT_TRUE(server.WaitForStall(kPatience));
            }

            if (stop == Stop::kLogout) {
                Logout();
                // The worker has been joined: nothing reaches the server any more.
                const std::size_t requests = server.RequestCount();
                PumpUntil([] { return false; }, 100ms);
                EXPECT_EQ(server.RequestCount(), requests);
            } else {
                Release();
            }
            EXPECT_TRUE(DownloadLeftovers().empty()) << "a cancelled transfer deletes its file";
            const int which = WhichList({kOld, kNew});
            if (s.stage != Stage::kBeforeFirstPass) {
                EXPECT_EQ(which, 0) << "nothing complete arrived";
            }

            if (stop == Stop::kLogout) {
                ExpectNextLoginInstalls(server);
            } else {
                // A component loaded afresh after the release updates as usual.
                kit_.reset();
                WriteLocal(kOld);
                ASSERT_NO_FATAL_FAILURE(StartLibrary(server.Url(kGameListPath)));
                ExpectNextLoginInstalls(server);
            }
            Release();
            kit_.reset();
        }
    }
}

TEST_F(StopFaults, LogoutAndReleaseWhileALargeCatalogueIsParsed) {
    // Lists of some megabytes, so that every parse takes a while: the login's parse of the local
    // catalogue on the UI thread, then on the worker the parses of the download and of the local
    // catalogue, the write and the reload. Each request gets a newer edition, so installs keep
    // happening between the stops.
    auto edition = [](std::size_t k) {
        char time[64];
        std::snprintf(time, sizeof time, "2026-02-01 %02zu:%02zu:00", k / 60 % 24, k % 60);
        return ListRecipe{.edition = k == 0 ? std::string("Old") : "E" + std::to_string(k),
                          .time = time,
                          .categories = 200,
                          .items = ForBuild(250, 60, 30),
                          .padding = 100};
    };
    std::vector<ListRecipe> lists;
    for (std::size_t k = 0; k < 64; ++k) {
        lists.push_back(edition(k));
    }
    WriteLocal(lists[0]);
    CScriptedServer server;
    server.SetScript([&](const RecordedRequest&, std::size_t nth) {
        return StreamedListReply(edition(nth + 1));
    });
    ASSERT_NO_FATAL_FAILURE(StartLibrary(server.Url(kGameListPath)));

    // How long after the list has arrived the logout comes; -1: at once after the login.
    const int delays[] = {0, -1, 100, 200, 300, 450};
    for (int delay : delays) {
        SCOPED_TRACE("logout " + std::to_string(delay) + " ms after the list arrived");
        const std::size_t completed = server.CompletedReplies();
        Login();
        if (delay >= 0) {
            ASSERT_TRUE(server.WaitForCompletedReplies(completed + 1, kPatience));
            PumpUntil([] { return false; }, std::chrono::milliseconds(delay));
        }
        Logout();
        EXPECT_NE(WhichList(lists), -1);
        EXPECT_TRUE(DownloadLeftovers().empty());
    }
    const std::size_t completed = server.CompletedReplies();
    Login();
    ASSERT_TRUE(server.WaitForCompletedReplies(completed + 1, kPatience));
    Release();
    EXPECT_NE(WhichList(lists), -1);
    EXPECT_TRUE(DownloadLeftovers().empty());
    std::printf("[ info ] %zu of %zu passes installed before the stop\n", Events("reload").size(),
                std::size(delays) + 1);
}

}  // namespace
}  // namespace voztest
