// Long runs of the component through the host kit against the stand-in lobby service: many
// logins and logouts, many panels created and destroyed, and the catalogue updater against a
// server that keeps changing its list. Nothing may pile up (descriptors, threads; leaks are the
// sanitizer's leak check at exit), the local catalogue must always parse, and the tree must end
// up showing the last list installed.
//
// Counts are smaller in sanitizer builds (ForBuild), where every cycle costs several times more.

#include <chrono>
#include <cstdio>

#include "library/Component.h"
#include "support/ComponentHarness.h"
#include "support/ScriptedServer.h"

namespace voztest {
namespace {

using namespace std::chrono_literals;

// Threads and descriptors that a library creates on first use (a resolver thread, a shared
// connection cache) are not growth: the baseline is taken after a warm-up, and a few may still
// come and go.
constexpr std::size_t kSlack = 3;

const ListRecipe kLocal{.edition = "Local", .time = "2026-01-01 00:00:00"};
const ListRecipe kServed{.edition = "Served", .time = "2026-06-01 12:00:00"};

class Soak : public ComponentHarness {
protected:
    // Logs in and waits until both logins have ended and, when asked, the first catalogue pass.
    //
    // Known fault (see LoginFaults.ALoginRightAfterACookieLoginEndedStartsAnotherOne): a cookie
    // login that has published its end can still refuse a new start for a moment, so a login
    // that follows very closely gets no cookie login at all. Such a cycle is counted instead of
    // failing the run, which is about growth and hangs.
    void LoginAndSettle(bool waitForPass = true) {
        const std::size_t from = trace_.Events().size();
        Login();
        ASSERT_TRUE(PumpUntil([&] {
            return Count("lobby-login", from) >= 1 && (!waitForPass || Count("install", from) >= 1);
        })) << "lobby logins "
            << Count("lobby-login", from) << ", installs " << Count("install", from);
        if (!PumpUntil([&] { return Count("cookie-login", from) >= 1; },
                       std::chrono::milliseconds(ForBuild(5'000, 10'000, 15'000)))) {
            ++missedCookieLogins_;
        }
        kit_->Pump();
    }

    // Reads the current counts into descriptors and threads (the baseline).
    static void TakeBaseline(std::size_t& descriptors, std::size_t& threads) {
        descriptors = OpenDescriptors();
        threads = ThreadCount();
    }

    void ExpectNoGrowth(std::size_t descriptors, std::size_t threads) {
        const std::size_t descriptorsNow = OpenDescriptors();
        const std::size_t threadsNow = ThreadCount();
        EXPECT_LE(descriptorsNow, descriptors + kSlack) << "open descriptors grew";
        EXPECT_LE(threadsNow, threads + kSlack) << "threads grew";
        std::printf("[ info ] descriptors %zu -> %zu, threads %zu -> %zu\n", descriptors,
                    descriptorsNow, threads, threadsNow);
    }

    CScriptedServer server_;
    int missedCookieLogins_ = 0;
};

TEST_F(Soak, LoginLogoutCycles) {
    WriteLocal(kLocal);
    server_.SetReply(ListReply(kServed));
    ASSERT_NO_FATAL_FAILURE(StartLibrary(server_.Url(kGameListPath)));
    const int cycles = ForBuild(1000, 1000, 500);
    const int warmUp = 20;
    std::size_t descriptors = 0, threads = 0;
    for (int i = 0; i < warmUp + cycles; ++i) {
        if (i == warmUp) {
            TakeBaseline(descriptors, threads);
        }
        // Every tenth logout comes as soon as the logins have ended, whatever the updater does.
        ASSERT_NO_FATAL_FAILURE(LoginAndSettle(i % 10 != 9)) << "cycle " << i;
        Logout();
    }
    ExpectNoGrowth(descriptors, threads);
    EXPECT_EQ(missedCookieLogins_, 0) << "every login starts a cookie login";
    EXPECT_EQ(TreeLabels(*kit_->Tree()), ExpectedLabels(kServed));
    EXPECT_EQ(ReadCatalogue(LocalPath()).labels, ExpectedLabels(kServed));
}

TEST_F(Soak, CreateDestroyCycles) {
    server_.SetReply(ListReply(kServed));
    const int cycles = ForBuild(1000, 1000, 500);
    const int warmUp = 20;
    std::size_t descriptors = 0, threads = 0;
    for (int i = 0; i < warmUp + cycles; ++i) {
        if (i == warmUp) {
            TakeBaseline(descriptors, threads);
        }
        SCOPED_TRACE("cycle " + std::to_string(i));
        WriteLocal(kLocal);
        // Each cycle loads the library, creates the panel, logs in and takes everything down
        // again: every other cycle once the login and the update have ended, the others at
        // once, with the logins and the update still under way.
        ASSERT_NO_FATAL_FAILURE(StartLibrary(server_.Url(kGameListPath)));
        if (i % 2 == 0) {
            ASSERT_NO_FATAL_FAILURE(LoginAndSettle());
            ASSERT_TRUE(PumpUntil([&] { return Refills() >= 1; }));
            EXPECT_EQ(TreeLabels(*kit_->Tree()), ExpectedLabels(kServed));
        } else {
            Login();
        }
        Release();
        {
            CHangGuard guard("unloading the component");
            kit_.reset();
        }
    }
    ExpectNoGrowth(descriptors, threads);
}

// The server's lists, in turn: a newer list (edition n, each newer than the one before), a
// broken one (of several kinds), an older one.
ListRecipe Edition(std::size_t n) {
    char time[64];
    std::snprintf(time, sizeof time, "2026-03-%02zu %02zu:%02zu:00", 1 + n / 1440 % 28, n / 60 % 24,
                  n % 60);
    return ListRecipe{.edition = "Edition " + std::to_string(n),
                    .time = time,
                    .categories = 3 + static_cast<int>(n % 3),
                    .items = 2 + static_cast<int>(n % 5)};
}
const ListRecipe kOlder{.edition = "Older", .time = "2025-01-01 00:00:00"};

Reply Alternating(std::size_t index) {
    switch (index % 3) {
        case 0:
            return ListReply(Edition(index / 3 + 1));
        case 1: {
            const std::size_t kind = index / 3 % 5;
            ListRecipe recipe = Edition(1000 + index);
            if (kind == 0) {
                return Reply::Ok("<html>Service unavailable</html>", "text/xml");
            }
            if (kind == 1) {
                Reply cut = ListReply(recipe);
                return cut.CloseAfter(cut.body.size() / 2);
            }
            if (kind == 2) {
                return Reply::Status(500, "<html>error</html>");
            }
            if (kind == 3) {
                recipe.documentElement = "catalogue";
            } else {
                recipe.time.reset();
            }
            return ListReply(recipe);
        }
        default:
            return ListReply(kOlder);
    }
}

TEST_F(Soak, UpdaterAgainstAServerAlternatingGoodBrokenAndOlderLists) {
    WriteLocal(Edition(0));
    server_.SetScript([](const RecordedRequest&, std::size_t nth) { return Alternating(nth); });
    auto* component = new CVozudevuzIredavizo(20ms);
    component->AddRef();
    CGameListUpdater& updater =
        static_cast<CVozudevuzIredavizoSite*>(component->GetUISite(0))->Panel().Updater();
    ASSERT_NO_FATAL_FAILURE(StartWith(component, server_.Url(kGameListPath)));
    Login();

    const std::size_t requests = ForBuild(600, 300, 240);
    std::size_t reloadsSeen = 0;
    std::size_t lastEdition = 0;
    std::size_t descriptors = 0, threads = 0;
    int rerequests = 0;
    while (server_.RequestCount() < requests) {
        if (descriptors == 0 && server_.RequestCount() >= 30) {
            TakeBaseline(descriptors, threads);
        }
        PumpUntil([&] { return Count("reload") > reloadsSeen; }, 50ms);
        if (Count("reload") > reloadsSeen) {
            // An install has happened: the catalogue is a newer edition, whole.
            reloadsSeen = Count("reload");
            CatalogueView local = ReadCatalogue(LocalPath());
            ASSERT_EQ(local.result, 1) << "the local catalogue always parses";
            std::size_t edition = 0;
            while (edition <= requests && *Edition(edition).time != local.time) {
                ++edition;
            }
            ASSERT_LE(edition, requests) << "an unknown list was installed: " << local.time;
            EXPECT_EQ(local.labels, ExpectedLabels(Edition(edition)));
            EXPECT_GE(edition, lastEdition) << "never an older list";
            lastEdition = edition;
        }
        if (!updater.IsDownloadRequested()) {
            // Ask for the next pass as the host does: by a repeated login, or as the refresh
            // button does (without its branch-only refill).
            if (++rerequests % 2 == 0) {
                Login();
            } else {
                updater.RequestDownload();
            }
        }
    }
    // Let the pass in progress end; the next newer list clears the request.
    ASSERT_TRUE(PumpUntil([&] { return !updater.IsDownloadRequested(); }));
    ASSERT_TRUE(PumpUntil([&] { return Refills() >= Count("reload"); }));
    kit_->Pump();
    CatalogueView local = ReadCatalogue(LocalPath());
    ASSERT_EQ(local.result, 1);
    EXPECT_EQ(TreeLabels(*kit_->Tree()), local.labels) << "the tree shows the last list installed";
    EXPECT_GT(Count("reload"), 10u);
    std::printf("[ info ] %zu requests, %zu installs, %zu install steps\n", server_.RequestCount(),
                Count("reload"), Count("install"));
    Logout();
    ExpectNoGrowth(descriptors, threads);
}

}  // namespace
}  // namespace voztest
