// The component, loaded by the host kit, against servers that try to take what they should not
// have or to hold the client up: redirects to another host, names that never resolve, replies
// that never end or announce more than any list holds, and a huge list being parsed when the
// user logs out.

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "hostile/HungResolver.h"
#include "login/MavoLogin.h"
#include "support/ComponentHarness.h"
#include "support/ScriptedServer.h"

namespace voztest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kLobbyLoginPath = "/lobby/lobbyloginEx.asp";
constexpr const char* kCookieMakerPath = "/lobby/CookieMaker.asp";

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class HostileServers : public ComponentHarness {
protected:
    // The lobby server's requests go to front; what front does not script itself is answered
    // by the stand-in service behind it.
    void RelayTo(CScriptedServer& front) {
        front.SetScript([this](const RecordedRequest& request, std::size_t) {
            return Relayed(lobby_.BaseUrl(), request);
        });
    }

    // The state the lobby login ended in, from its trace line (-1 before it ended).
    int LobbyLoginState(std::size_t from = 0) {
        std::vector<nlohmann::ordered_json> ends = Events("lobby-login", from);
        return ends.empty() ? -1 : ends.back().value("state", -1);
    }

    std::string ReplyFile() const { return dir_.Path() + "/DownCache/UserInfo.txt"; }
};

TEST_F(HostileServers, TheLobbyLoginNeverFollowsARedirectToAnotherServer) {
    // The passcode decodes back to the password: it must reach the lobby server named and no
    // other, whatever that server answers.
    CScriptedServer front, elsewhere;
    RelayTo(front);
    elsewhere.SetReply(Reply::Ok("result=succ"));
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        front.SetReply(kLobbyLoginPath, Reply::Redirect(elsewhere.Url(kLobbyLoginPath), status));
        const std::size_t from = trace_.Events().size();
        ASSERT_NO_FATAL_FAILURE(StartLibrary("http://127.0.0.1:1/gamelist.xml", front.Url()));
        Login();
        ASSERT_TRUE(PumpUntil([&] { return LobbyLoginState(from) >= 0; }));
        EXPECT_EQ(LobbyLoginState(from), kLobbyLoginFailed);
        EXPECT_EQ(elsewhere.RequestCount(), 0u) << "nothing went to the other server";
        EXPECT_FALSE(ReadWholeFile(ReplyFile()).has_value());
        Release();
        kit_.reset();
    }
}

TEST_F(HostileServers, EveryStopReturnsPromptlyWhileNamesNeverResolve) {
    // Both logins and the game-list download wait for names that never resolve.
    const std::string lobby = std::string("http://lobby") + kHungDomain;
    const std::string list = std::string("http://list") + kHungDomain + kGameListPath;
    ASSERT_NO_FATAL_FAILURE(StartLibrary(list, lobby));
    // Each login starts both logins anew, each with a lookup of its own. The download starts
    // anew only when the updater is not already at work: after the logout it is, but a second
    // login leaves the updater with the download it has (still waiting for its name), so the
    // login after that adds the two logins' lookups only.
    struct Stop {
        const char* what;
        std::size_t newLookups;  // what the login before this stop starts
        std::function<void()> run;
    } stops[] = {
        {"logout", 3, [&] { kit_->ExecuteCommand("logout"); }},
        {"a repeated login", 3, [&] { Login(); }},
        {"the panel destroyed and the component released", 2,
         [&] {
             kit_->DestroyPanel();
             kit_->ReleaseComponent();
         }},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.what);
        const std::size_t before = HungLookups();
        Login();
        ASSERT_TRUE(WaitForHungLookups(before + stop.newLookups, kPatience))
            << "the logins (and a download not yet under way) are all resolving (" << before
            << " lookups were hung before the login, " << HungLookups() << " are now)";
        const Clock::time_point start = Clock::now();
        {
            // Only a hang fails here (the guard ends the program); the figure is printed for
            // the record, not asserted.
            CHangGuard guard(stop.what, 10s);
            stop.run();
        }
        std::printf("[ info ] %s during hung name lookups returned after %lld ms\n", stop.what,
                    MillisecondsSince(start));
    }
    EXPECT_TRUE(ReleaseHungLookups(kPatience)) << "every abandoned lookup has ended";
}

TEST_F(HostileServers, ALogoutDuringTheParseOfAHugeListReturnsPromptly) {
    // One category of entries, tens of megabytes: the parse is long, and a logout must not
    // wait for its end.
    const ListRecipe huge{.edition = "Huge",
                          .time = "2026-06-01 12:00:00",
                          .categories = 1,
                          .items = ForBuild(300'000, 60'000, 30'000),
                          .padding = 40};
    CScriptedServer server;
    server.SetReply(kGameListPath, StreamedListReply(huge));
    WriteLocal(kOld);
    ASSERT_NO_FATAL_FAILURE(StartLibrary(server.Url(kGameListPath)));
    Login();
    // The download is complete: the install's reading and the reload's parse follow.
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& event : Events("download")) {
            if (event.value("status", 0) == 11) {
                return true;
            }
        }
        return false;
    }));
    // The worker is now reading the list (the install reads it, then the reload parses it).
    std::this_thread::sleep_for(ForBuild(100ms, 300ms, 300ms));
    const Clock::time_point start = Clock::now();
    {
        CHangGuard guard("logout during the parse", 10s);
        kit_->ExecuteCommand("logout");
    }
    std::printf("[ info ] logout while a %llu-byte list was read returned after %lld ms\n",
                static_cast<unsigned long long>(CGameListStream::SizeOf(huge)),
                MillisecondsSince(start));
    // Whatever the stop cut short, the local catalogue is one whole list.
    const CatalogueView local = ReadCatalogue(LocalPath());
    EXPECT_EQ(local.result, 1);
    EXPECT_TRUE(local.time == *kOld.time || local.time == *huge.time) << local.time;
}

TEST_F(HostileServers, AnEndlessLoginReplyIsCutOffAtTheParsersLimitAndNothingIsKept) {
    CScriptedServer front;
    RelayTo(front);
    front.SetReply(kLobbyLoginPath, Reply::Endless());
    ASSERT_NO_FATAL_FAILURE(StartLibrary("http://127.0.0.1:1/gamelist.xml", front.Url()));
    Login();
    ASSERT_TRUE(PumpUntil([&] { return LobbyLoginState() >= 0; }));
    EXPECT_EQ(LobbyLoginState(), kLobbyLoginFailed);
    EXPECT_FALSE(ReadWholeFile(ReplyFile()).has_value()) << "the partial reply is deleted";
    bool cut = false;
    for (const auto& event : Events("download")) {
        cut = cut || event.value("status", 0) == 25;
    }
    EXPECT_TRUE(cut) << "the trace says the reply was over the limit";
}

TEST_F(HostileServers, AGameListAnnouncingMoreThanTheLimitIsRefusedBeforeItsBody) {
    CScriptedServer server;
    const std::string list = MakeGameList(kNew);
    server.SetReply(kGameListPath, Reply::Ok(list).AnnounceLength(5ULL << 30));
    WriteLocal(kOld);
    const std::string before = ReadBytes(LocalPath());
    ASSERT_NO_FATAL_FAILURE(StartLibrary(server.Url(kGameListPath)));
    Login();
    // The lobby login's transfer is traced as a download too: only the list's count here.
    const auto listDownloads = [&] {
        std::vector<nlohmann::ordered_json> found;
        for (const auto& event : Events("download")) {
            if (event.value("url", "").find(kGameListPath) != std::string::npos) {
                found.push_back(event);
            }
        }
        return found;
    };
    ASSERT_TRUE(PumpUntil([&] { return listDownloads().size() >= 2; }))
        << "both attempts of the pass";
    for (const auto& event : listDownloads()) {
        EXPECT_EQ(event.value("status", 0), 25) << event.dump();
        EXPECT_EQ(event.value("bytes", -1), 0) << "not one byte of the body was taken";
        EXPECT_NE(event.value("reason", "").find("limit"), std::string::npos) << event.dump();
    }
    EXPECT_EQ(Count("install"), 0u);
    EXPECT_EQ(ReadBytes(LocalPath()), before);
    EXPECT_TRUE(DownloadLeftovers().empty());
}

TEST_F(HostileServers, ACurrentClientCostsTheServerNoBodyOnceItHasTheList) {
    // A service with validators: the second pass asks "only if changed" and gets a 304, which is
    // not newer, with no body. A server without validators gets plain requests every pass.
    const std::string served = dir_.Path() + "/served.xml";
    ASSERT_TRUE(WriteBytes(served, MakeGameList(kNew)));
    vozlobby::LobbyOptions options;
    options.gameListFile = served;
    vozlobby::LobbyService withValidators(options);
    ASSERT_TRUE(withValidators.Start());
    CScriptedServer plain;
    plain.SetReply(kGameListPath, ListReply(kNew));
    for (const std::string& url : {withValidators.GameListUrl(), plain.Url(kGameListPath)}) {
        SCOPED_TRACE(url);
        const bool conditional = url == withValidators.GameListUrl();
        WriteLocal(kOld);
        const std::size_t from = trace_.Events().size();
        ASSERT_NO_FATAL_FAILURE(StartLibrary(url));
        Login();
        ASSERT_TRUE(WaitForInstall(from));
        const std::size_t second = trace_.Events().size();
        Login();  // asks for the list again at once, as the refresh button does
        ASSERT_TRUE(PumpUntil([&] { return Count("install", second) >= 1; }));
        const auto installs = Events("install", second);
        EXPECT_EQ(installs.front().value("result", -1), 1) << "not newer";
        EXPECT_EQ(installs.front().value("reason", ""), conditional ? "not modified" : "not newer");
        Release();
    }
    EXPECT_EQ(withValidators.GameListServed(), 1u) << "the list's body was sent once";
    const auto requests = plain.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].Has("If-None-Match"));
    EXPECT_FALSE(requests[1].Has("If-Modified-Since"));
}

}  // namespace
}  // namespace voztest
