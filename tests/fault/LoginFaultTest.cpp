// The account logins through the host kit against a login service that misbehaves: error
// statuses, garbage, replies cut short or far too long, replies that never come. Both logins
// end as failures, nothing is left in the reply cache, the catalogue is not disturbed, and the
// host can always release the component at once.

#include <optional>

#include "host/HostService.h"
#include "login/CookieLogin.h"
#include "platform/FileSystem.h"
#include "support/ComponentHarness.h"
#include "support/LoopbackPorts.h"
#include "support/ScriptedServer.h"

namespace voztest {
namespace {

using namespace std::chrono_literals;

// No game list is served anywhere: the catalogue update fails quietly beside the logins.
constexpr const char* kNoGameList = "http://127.0.0.1:1/gamelist.xml";

class LoginFaults : public ComponentHarness {
protected:
    std::string ReplyFile() const { return dir_.File("DownCache/UserInfo.txt"); }

    // Waits for both logins to end; returns the two trace events (lobby, cookie).
    std::pair<nlohmann::ordered_json, nlohmann::ordered_json> WaitForLogins(std::size_t from) {
        EXPECT_TRUE(PumpUntil(
            [&] { return Count("lobby-login", from) >= 1 && Count("cookie-login", from) >= 1; }));
        auto lobby = Events("lobby-login", from);
        auto cookie = Events("cookie-login", from);
        return {lobby.empty() ? nlohmann::ordered_json{} : lobby.front(),
                cookie.empty() ? nlohmann::ordered_json{} : cookie.front()};
    }
};

TEST_F(LoginFaults, AMisbehavingServiceFailsBothLoginsCleanly) {
    // The lobby server is a scripted one that answers both login posts alike.
    CScriptedServer server;
    // The start of what the stand-in service answers a good login (the fault cuts it short).
    const std::string succeeded =
        "result=succ&gender=1&uniqueid=U10001&vemtaid=V10001&birthday=1990-05-07";
    // Far beyond what either login keeps: the cookie reply's cap and the reply file's.
    const ListRecipe huge{
        .edition = "Huge", .categories = 50, .items = ForBuild(1000, 250, 100), .padding = 900};
    const struct {
        const char* what;
        Reply reply;
    } cases[] = {
        {"service answers 500", Reply::Status(500, "injected fault 500\n")},
        {"service closes mid-reply", Reply::Ok(succeeded).CloseAfter(12)},
        {"garbage", Reply::Ok(PatternBody(4096, 5))},
        {"huge reply", StreamedListReply(huge).ContentType("text/plain")},
        {"redirect loop", Reply::Redirect(server.Url("/lobby/loop"))},
    };
    WriteLocal(kOld);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.SetReply(c.reply);
        const std::size_t from = trace_.Events().size();
        ASSERT_NO_FATAL_FAILURE(StartLibrary(kNoGameList, server.Url()));
        Login();
        auto [lobby, cookie] = WaitForLogins(from);
        EXPECT_EQ(lobby.value("state", -1), 4) << lobby.dump();
        EXPECT_EQ(cookie.value("success", true), false) << cookie.dump();
        EXPECT_FALSE(voz::PathExists(ReplyFile())) << "the reply file exists only while read";
        EXPECT_EQ(TreeLabels(*kit_->Tree()), ExpectedLabels(kOld));
        Release();
        kit_.reset();
    }
}

TEST_F(LoginFaults, ReleaseWhileTheServiceHoldsItsRepliesReturnsAtOnce) {
    enum class Hold { kNoAccept, kBeforeReply, kMidReply };
    const struct {
        Hold hold;
        const char* what;
    } cases[] = {
        {Hold::kNoAccept, "connection never accepted"},
        {Hold::kBeforeReply, "reply held back"},
        {Hold::kMidReply, "reply held mid-body"},
    };
    WriteLocal(kOld);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CScriptedServer server;
        std::optional<CHungConnectPort> hung;
        std::string lobbyServer = server.Url();
        Reply reply = Reply::Ok("result=succ&gender=1&uniqueid=U1&" + std::string(4096, 'x'));
        if (c.hold == Hold::kNoAccept) {
            hung.emplace();
            lobbyServer = hung->Url();
        } else if (c.hold == Hold::kBeforeReply) {
            reply.StallBeforeReply();
        } else {
            reply.StallAfter(20);
        }
        server.SetReply(reply);
        const std::size_t from = trace_.Events().size();
        ASSERT_NO_FATAL_FAILURE(StartLibrary(kNoGameList, lobbyServer));
        Login();
        if (c.hold == Hold::kNoAccept) {
            PumpUntil([] { return false; }, 300ms);
        } else {
            ASSERT_TRUE(server.WaitForRequests(2, kPatience)) << "both posts arrive";
            ASSERT_TRUE(server.WaitForStall(kPatience));
        }
        {
            // A second login supersedes the held lobby login on the UI thread.
            CHangGuard guard("a repeated login while the service holds its replies");
            Login();
        }
        Release();
        // Every login worker has ended, each as a failure.
        auto lobbies = Events("lobby-login", from);
        auto cookies = Events("cookie-login", from);
        EXPECT_GE(lobbies.size(), 1u);
        EXPECT_GE(cookies.size(), 1u);
        for (const auto& event : lobbies) {
            EXPECT_EQ(event.value("state", -1), 4) << event.dump();
        }
        for (const auto& event : cookies) {
            EXPECT_EQ(event.value("success", true), false) << event.dump();
        }
        kit_.reset();
        EXPECT_FALSE(voz::PathExists(ReplyFile()));
    }
}

TEST_F(LoginFaults, ALoginRightAfterACookieLoginEndedStartsAnotherOne) {
    // A cookie login is over once its cookies are in the list; a repeated "loginsuccess" right
    // after that (even while the worker still writes its trace line) must start a new one.
    vozhost::HostService service(Config(kNoGameList));
    std::atomic<IHostService*> servicePointer{&service};
    const voz::CHostServiceConfig config(servicePointer);
    int refused = 0;
    const int logins = ForBuild(1000, 300, 100);
    {
        CCookieLogin login(config);
        CHangGuard guard("cookie logins against the stand-in service");
        for (int i = 0; i < logins; ++i) {
            const std::size_t before = login.Cookies().size();
            if (!login.Start(std::to_string(kUserId), kPassword)) {
                ++refused;
                login.Wait();
                continue;
            }
            // The end as the login publishes it: a cookie more, or a failure.
            while (login.Cookies().size() == before && login.LastResult() != 0) {
                std::this_thread::yield();
            }
        }
    }
    EXPECT_EQ(refused, 0) << "of " << logins << " logins, each started once the last had ended";
}

}  // namespace
}  // namespace voztest
