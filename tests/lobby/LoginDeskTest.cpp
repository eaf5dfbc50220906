// The login desk on its own, without a server: its replies, and how it meets repeated failed
// logins. Time is handed in, so the windows are exact and nothing sleeps.

#include "lobby/LoginDesk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lobby/LobbyTestSupport.h"
#include "login/KeyValues.h"

namespace vozlobby {
namespace {

using lobbytest::LoginBody;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr char kAddressA[] = "192.0.2.1";
constexpr char kAddressB[] = "192.0.2.2";

LobbyUser User(std::int64_t id, std::string password) {
    LobbyUser user;
    user.userId = id;
    user.password = std::move(password);
    user.uniqueId = "U" + std::to_string(id);
    return user;
}

// Slow from the third failure on (100 ms more each time, at most 400 ms), refused from the
// tenth, over a minute.
FailedLoginPolicy SmallPolicy() {
    FailedLoginPolicy policy;
    policy.slowAfter = 3;
    policy.refuseAfter = 10;
    policy.holdBackStep = 100ms;
    policy.holdBackMax = 400ms;
    policy.window = 60s;
    return policy;
}

class LoginDeskTest : public ::testing::Test {
protected:
    void SetUp() override { MakeDesk(SmallPolicy()); }

    void MakeDesk(const FailedLoginPolicy& policy) {
        desk_ = std::make_unique<LoginDesk>(0, 0ms, policy);
        std::string error;
        ASSERT_TRUE(desk_->SetUsers({User(1, "one-password"), User(2, "two-password")}, &error))
            << error;
    }

    LoginAnswer Try(std::int64_t id, const std::string& password, const std::string& address,
                    LoginDesk::Clock::duration after = 0s) {
        return desk_->Answer(LoginKind::kLobby, LoginBody(std::to_string(id), password), address,
                             start_ + after);
    }

    const LoginDesk::Clock::time_point start_ = LoginDesk::Clock::now();
    std::unique_ptr<LoginDesk> desk_;
};

TEST_F(LoginDeskTest, AnswersBothLoginsWithoutAServer) {
    LoginAnswer cookie = desk_->Answer(LoginKind::kCookie, LoginBody("1", "one-password"), "");
    EXPECT_EQ(cookie.reason, "");
    EXPECT_EQ(cookie.userId, "1");
    EXPECT_THAT(cookie.reply, StartsWith("result=succ&cookies="));

    LoginAnswer lobby = desk_->Answer(LoginKind::kLobby, LoginBody("1", "one-password"), "");
    voz::KeyValueMap reply;
    voz::ParseKeyValues(lobby.reply, reply, true);
    EXPECT_EQ(reply["result"], "succ");
    EXPECT_EQ(reply["uniqueid"], "U1");

    LoginAnswer wrong = desk_->Answer(LoginKind::kLobby, LoginBody("1", "two-password"), "");
    EXPECT_EQ(wrong.reply, "result=fail&reason=101");
    EXPECT_EQ(wrong.holdBack, 0ms);
}

TEST_F(LoginDeskTest, FailedLoginsAreHeldBackThenRefusedEvenWithTheRightPassword) {
    // Five hundred guesses in quick succession: the first three answered at once, the next
    // seven held back longer each time up to the maximum, the rest refused without a look at
    // the password.
    for (int i = 0; i < 500; ++i) {
        SCOPED_TRACE("guess " + std::to_string(i));
        const LoginAnswer answer = Try(1, "guess-" + std::to_string(i), kAddressA, i * 10ms);
        if (i < 3) {
            EXPECT_EQ(answer.reason, "101");
            EXPECT_EQ(answer.holdBack, 0ms);
        } else if (i < 10) {
            EXPECT_EQ(answer.reason, "101");
            EXPECT_EQ(answer.holdBack, std::min<std::chrono::milliseconds>((i - 2) * 100ms, 400ms));
        } else {
            EXPECT_EQ(answer.reason, "1002");
            EXPECT_EQ(answer.reply, "result=fail&reason=1002");
            EXPECT_EQ(answer.holdBack, 0ms) << "a refusal is not held back";
        }
    }
    EXPECT_EQ(Try(1, "one-password", kAddressA, 5s).reason, "1002");
    EXPECT_EQ(Try(1, "one-password", kAddressB, 5s).reason, "1002") << "the user is refused";

    // The guesses were all within the first five seconds, so after a minute and five seconds
    // they have all left the window.
    const LoginAnswer later = Try(1, "one-password", kAddressA, 65s);
    EXPECT_EQ(later.reason, "");
    EXPECT_EQ(later.holdBack, 0ms);
}

TEST_F(LoginDeskTest, FailuresCountPerUserAndPerClientAddress) {
    const struct Case {
        const char* name;
        std::int64_t failingUser;  // 99: unknown
        std::int64_t probedUser;
        const char* probeAddress;
        const char* reason;  // of the right password of probedUser after ten failures from A
    } cases[] = {
        {"same user, same address", 1, 1, kAddressA, "1002"},
        {"same user, other address", 1, 1, kAddressB, "1002"},
        {"other user, same address", 1, 2, kAddressA, "1002"},
        {"other user, other address", 1, 2, kAddressB, ""},
        {"unknown users count for the address", 99, 2, kAddressA, "1002"},
        {"unknown users do not touch known ones", 99, 1, kAddressB, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDesk(SmallPolicy());
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(Try(c.failingUser, "wrong", kAddressA).reason,
                      c.failingUser == 99 ? "5" : "101");
        }
        const std::string password = c.probedUser == 1 ? "one-password" : "two-password";
        EXPECT_EQ(Try(c.probedUser, password, c.probeAddress).reason, c.reason);
    }
}

TEST_F(LoginDeskTest, ASuccessClearsTheUsersFailuresButNotTheAddresss) {
    for (int i = 0; i < 9; ++i) {
        Try(1, "wrong", kAddressA);
    }
    EXPECT_EQ(Try(1, "one-password", kAddressB).reason, "");
    // User 1 starts afresh from another address...
    EXPECT_EQ(Try(1, "wrong", kAddressB).holdBack, 0ms);
    // ...but address A still has its nine failures: one more and it is refused, whoever it
    // tries, so an account of one's own does not buy more guesses at others.
    EXPECT_EQ(Try(2, "wrong", kAddressA).holdBack, 400ms);
    EXPECT_EQ(Try(1, "one-password", kAddressA).reason, "1002");
}

TEST_F(LoginDeskTest, ARefusalEndsAsTheOldestFailuresLeaveTheWindow) {
    // Ten failures one second apart; the window is a minute.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Try(1, "wrong", kAddressA, i * 1s).reason, "101");
    }
    EXPECT_EQ(Try(1, "one-password", kAddressA, 59s).reason, "1002");
    // At 60 s the first failure leaves: one more guess is heard, and it refills the window.
    EXPECT_EQ(Try(1, "wrong", kAddressA, 60s).reason, "101");
    EXPECT_EQ(Try(1, "one-password", kAddressA, 60s).reason, "1002");
    // At 61 s the second one leaves.
    EXPECT_EQ(Try(1, "one-password", kAddressA, 61s).reason, "");
}

TEST_F(LoginDeskTest, MalformedRequestsAndSuccessesDoNotCountAsFailures) {
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(
            desk_->Answer(LoginKind::kLobby, "userid=1&passcode=&version=2", kAddressA, start_)
                .reason,
            "1000");
        EXPECT_EQ(Try(2, "two-password", kAddressA).reason, "");
    }
    const LoginAnswer wrong = Try(1, "wrong", kAddressA);
    EXPECT_EQ(wrong.reason, "101");
    EXPECT_EQ(wrong.holdBack, 0ms);
}

TEST_F(LoginDeskTest, PolicyValuesTurnHoldingBackOrRefusingOff) {
    const struct Case {
        const char* name;
        int refuseAfter;
        std::chrono::milliseconds step;
        const char* lastReason;
        std::chrono::milliseconds lastHoldBack;
    } cases[] = {
        {"never refused: held back at most the maximum", 0, 100ms, "101", 400ms},
        {"never held back: refused from the limit", 10, 0ms, "1002", 0ms},
        {"neither", 0, 0ms, "101", 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FailedLoginPolicy policy = SmallPolicy();
        policy.refuseAfter = c.refuseAfter;
        policy.holdBackStep = c.step;
        MakeDesk(policy);
        LoginAnswer answer;
        for (int i = 0; i < 200; ++i) {
            answer = Try(1, "wrong", kAddressA);
        }
        EXPECT_EQ(answer.reason, c.lastReason);
        EXPECT_EQ(answer.holdBack, c.lastHoldBack);
    }
}

TEST_F(LoginDeskTest, RemembersABoundedNumberOfAddressesForgettingTheStalestFirst) {
    FailedLoginPolicy policy = SmallPolicy();
    policy.refuseAfter = 1;
    MakeDesk(policy);
    EXPECT_EQ(Try(99, "x", "stale").reason, "5");
    EXPECT_EQ(Try(2, "two-password", "stale", 1ms).reason, "1002");
    for (std::size_t i = 0; i < LoginDesk::kMaxClientAddresses; ++i) {
        Try(99, "x", "address-" + std::to_string(i), 2ms);
    }
    EXPECT_EQ(Try(2, "two-password", "stale", 3ms).reason, "") << "forgotten to make room";
    EXPECT_EQ(Try(2, "two-password", "address-1", 3ms).reason, "1002") << "still remembered";
}

TEST_F(LoginDeskTest, ReplacingTheUsersForgetsTheirFailures) {
    for (int i = 0; i < 10; ++i) {
        Try(1, "wrong", kAddressA);
    }
    std::string error;
    ASSERT_TRUE(desk_->SetUsers({User(1, "one-password")}, &error)) << error;
    EXPECT_EQ(Try(1, "one-password", kAddressB).reason, "");
    EXPECT_EQ(Try(1, "one-password", kAddressA).reason, "1002") << "the address is remembered";
}

}  // namespace
}  // namespace vozlobby
