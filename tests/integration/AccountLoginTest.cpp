// End to end: the component's two logins, started by the host's login message, against the
// stand-in lobby service on loopback. Results are read from the component's trace.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/HostKit.h"
#include "host/TraceCapture.h"
#include "lobby/LobbyService.h"
#include "lobby/StoredPassword.h"
#include "support/Files.h"
#include "support/TempFiles.h"
#include "support/Users.h"

namespace voztest {
namespace {

using namespace std::chrono_literals;

// The service's options for these tests: they read the login bodies the service received.
vozlobby::LobbyOptions RecordingLoginBodies() {
    vozlobby::LobbyOptions options;
    options.recordLoginBodies = true;
    return options;
}

class AccountLogin : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(service_.AddUser(FirstUser(), &error)) << error;
        ASSERT_TRUE(service_.Start("127.0.0.1", 0, &error)) << error;
    }

    // Logs in as userId with password through a fresh host and waits for both logins to end.
    void LogIn(const std::string& userId, const std::string& password, const std::string& server) {
        vozhost::HostConfig config;
        config.Set("basesystem", "datapath", dir_.Path() + "/");
        config.Set("basesystem", "userid", userId);
        config.Set("basesystem", "lobbyserver", server);
        std::string hex, error;
        ASSERT_TRUE(vozlobby::MakePasswordRc6Hex(password, &hex, &error)) << error;
        config.Set("basesystem", "passwordrc6", hex);
        const std::size_t lobbyBefore = trace_.Count("lobby-login");
        const std::size_t cookieBefore = trace_.Count("cookie-login");
        kit_ = std::make_unique<vozhost::HostKit>(config);
        ASSERT_TRUE(kit_->LoadComponent(vozhost::DefaultComponentPath(), &error)) << error;
        ASSERT_TRUE(kit_->CreatePanel());
        kit_->SendHostMessage("loginsystem", "loginsuccess");
        ASSERT_TRUE(kit_->PumpUntil(
            [&] {
                return trace_.Count("lobby-login") > lobbyBefore &&
                       trace_.Count("cookie-login") > cookieBefore;
            },
            20s));
    }

    // The first event named name, or null.
    nlohmann::ordered_json Event(const char* name) {
        std::vector<nlohmann::ordered_json> events = trace_.Events(name);
        return events.empty() ? nlohmann::ordered_json{} : events.front();
    }

    // The last event named name since event index from, or null.
    nlohmann::ordered_json LastEvent(const char* name, std::size_t from) {
        std::vector<nlohmann::ordered_json> events = trace_.Events(name, from);
        return events.empty() ? nlohmann::ordered_json{} : events.back();
    }

    vozhost::TraceCapture trace_;
    TempDirectory dir_;
    vozlobby::LobbyService service_{RecordingLoginBodies()};
    std::unique_ptr<vozhost::HostKit> kit_;
};

TEST_F(AccountLogin, CorrectPasswordSignsInAndBringsCookies) {
    LogIn("10001", kFirstUserPassword, service_.BaseUrl());
    auto lobby = Event("lobby-login");
    EXPECT_EQ(lobby["state"], 3);
    EXPECT_EQ(lobby["uniqueid"], "U10001");
    EXPECT_EQ(lobby["birthday"], "1990-05-07");
    auto cookies = Event("cookie-login");
    EXPECT_EQ(cookies["success"], true);
    EXPECT_GE(cookies["cookies"].get<int>(), 1);

    auto logins = service_.Logins();
    ASSERT_EQ(logins.size(), 2u) << "one post to each service address";
    for (const auto& login : logins) {
        SCOPED_TRACE(login.path);
        EXPECT_EQ(login.body.rfind("userid=10001&passcode=", 0), 0u);
        EXPECT_NE(login.body.find("&version=2%2E0%2E0%2E0"), std::string::npos);
        EXPECT_EQ(login.body.find(kFirstUserPassword), std::string::npos) << "never in clear";
    }
    for (const auto& event : trace_.Events()) {
        EXPECT_EQ(event.dump().find(kFirstUserPassword), std::string::npos) << event.dump();
    }
}

TEST_F(AccountLogin, FailuresEndInStateFourWithTheServiceReasonText) {
    struct Case {
        const char* userId;
        const char* password;
        bool serverDown;
        const char* error;
    } cases[] = {
        {"10001", "wrong-password", false, "密码错误"},
        {"424242", "whatever", false, "用户不存在"},
        {"10001", kFirstUserPassword, true, "网络超时！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::size_t from = trace_.Events().size();
        LogIn(c.userId, c.password, c.serverDown ? "http://127.0.0.1:1" : service_.BaseUrl());
        nlohmann::ordered_json lobby = LastEvent("lobby-login", from);
        nlohmann::ordered_json cookies = LastEvent("cookie-login", from);
        EXPECT_EQ(lobby["state"], 4);
        EXPECT_EQ(lobby["error"], c.error);
        EXPECT_EQ(cookies["success"], false);
        kit_.reset();
    }
}

}  // namespace
}  // namespace voztest
