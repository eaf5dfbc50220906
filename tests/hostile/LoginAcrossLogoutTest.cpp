// Logins and catalogue loads across logouts and repeated logins: what belongs to a user who
// logged out is gone, a quick logout and login starts fresh logins, and a login's parse never
// brings back a list older than one the updater has installed meanwhile.

#include <cstdio>
#include <string>

#include "library/Component.h"
#include "support/ComponentHarness.h"
#include "support/ScriptedServer.h"

namespace voztest {
namespace {

using namespace std::chrono_literals;

class LoginAcrossLogout : public ComponentHarness {
protected:
    // The component built in-process, so the test can look at the panel's logins and catalogue.
    void StartInProcess(const std::string& gameListUrl, std::chrono::milliseconds pass) {
        auto* component = new CVozudevuzIredavizo(pass);
        component->AddRef();
        component_ = component;
        StartWith(component, gameListUrl);
    }
    CDuduzuradEvozodUvodo& Panel() {
        return static_cast<CVozudevuzIredavizoSite*>(component_->GetUISite(0))->Panel();
    }

    CVozudevuzIredavizo* component_ = nullptr;
};

// "2026-01-01 00:MM:SS" for the n-th edition.
std::string EditionTime(std::size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "2026-01-01 %02zu:%02zu:%02zu", n / 3600 % 24, n / 60 % 60,
                  n % 60);
    return text;
}

TEST_F(LoginAcrossLogout, LogoutForgetsTheCookiesAndTheAccountRecordOfTheUser) {
    ASSERT_NO_FATAL_FAILURE(StartInProcess("http://127.0.0.1:1/gamelist.xml", 50ms));
    Login();
    ASSERT_TRUE(PumpUntil([&] {
        return Panel().CookieLogin().LastResult() == 1 &&
               Panel().LobbyLogin().GetState() == kLobbyLoginSucceeded;
    }));
    ASSERT_FALSE(Panel().CookieLogin().Cookies().empty());
    ASSERT_STRNE(Panel().LobbyLogin().Snapshot().record.password, "");

    Logout();
    EXPECT_TRUE(Panel().CookieLogin().Cookies().empty()) << "the next user never holds them";
    const STRU_LOBBY_LOGIN_RESULT after = Panel().LobbyLogin().Snapshot();
    EXPECT_EQ(after.state, kLobbyLoginPrepared);
    EXPECT_STREQ(after.record.userId, "");
    EXPECT_STREQ(after.record.password, "");
    EXPECT_STREQ(after.record.passcode, "");
    EXPECT_STREQ(after.record.uniqueId, "");
}

TEST_F(LoginAcrossLogout, AQuickLogoutAndLoginStartsNewLoginsInsteadOfDroppingThem) {
    // The first cookie login hangs at the server; the user logs out and in again at once.
    CScriptedServer front;
    front.SetScript([this](const RecordedRequest& request, std::size_t nth) {
        if (request.path == vozlobby::kCookieMakerPath && nth == 0) {
            return Reply::Stalled();
        }
        return Relayed(lobby_.BaseUrl(), request);
    });
    ASSERT_NO_FATAL_FAILURE(StartLibrary("http://127.0.0.1:1/gamelist.xml", front.Url()));
    Login();
    ASSERT_TRUE(front.WaitForStall(kPatience));
    Logout();
    Login();
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& event : Events("cookie-login")) {
            if (event.value("success", false)) {
                return true;
            }
        }
        return false;
    })) << "the second login's cookies arrived";
    std::size_t cookiePosts = 0;
    for (const RecordedRequest& request : front.Requests()) {
        cookiePosts += request.path == vozlobby::kCookieMakerPath ? 1 : 0;
    }
    EXPECT_EQ(cookiePosts, 2u);
}

TEST_F(LoginAcrossLogout, ALoginWhileTheUpdaterReloadsNeverBringsBackAnOlderList) {
    // Every request gets a newer edition; logins parse the local catalogue on the UI thread
    // while the updater installs and reloads on its worker.
    CScriptedServer server;
    server.SetScript([](const RecordedRequest&, std::size_t nth) {
        return ListReply(ListRecipe{.edition = "E" + std::to_string(nth),
                                    .time = EditionTime(nth + 1),
                                    .categories = 2,
                                    .items = 30});
    });
    WriteLocal(ListRecipe{.edition = "E", .time = EditionTime(0)});
    ASSERT_NO_FATAL_FAILURE(StartInProcess(server.Url(kGameListPath), 5ms));
    const int logins = ForBuild(200, 60, 40);
    for (int i = 0; i < logins; ++i) {
        Login();
        kit_->Pump();
    }
    ASSERT_TRUE(PumpUntil([&] { return Count("install") >= 2; }));
    // No newer list from here on; one more login asks for the list. The worker handles one
    // request at a time (download, install, reload, then the next), so once its request has
    // come in, every list installed before has been reloaded.
    server.SetReply(Reply::Status(503));
    const std::size_t switched = server.RequestCount();
    Login();
    ASSERT_TRUE(server.WaitForRequests(switched + 1, kPatience));
    kit_->Pump();
    // The live catalogue is the list last installed, never an older parse adopted after it.
    EXPECT_EQ(Panel().Document().Root().timestamp.time, ReadCatalogue(LocalPath()).time);
}

}  // namespace
}  // namespace voztest
