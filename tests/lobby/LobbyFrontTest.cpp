// The service's HTTP front on loopback: conditional game-list requests, deadlines for slow
// clients, failed logins held back and refused on the wire, and what the login records keep.
// Requests whose every byte matters go through a raw connection.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "lobby/GameListDesk.h"
#include "lobby/LobbyService.h"
#include "lobby/LobbyTestSupport.h"

namespace vozlobby {
namespace {

using lobbytest::LoginBody;
using lobbytest::RawConnection;
using lobbytest::RawResponse;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

// An upper bound for waiting on raw connections and for all client threads to start, long enough
// for a loaded machine.
constexpr auto kPatience = 10s;

// Every response's Content-Length is compared with this text's length, so the list is written byte
// for byte as it stands.
constexpr char kList[] =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
    "<organization>\n"
    "  <timestamp time=\"2020-01-01 00:00:00\"/>\n"
    "  <category unid=\"1\" name=\"TOP 10\">\n"
    "    <Item unid=\"11\" name=\"a\"/><Item unid=\"12\" name=\"b\"/><Item unid=\"13\"/>\n"
    "  </category>\n"
    "</organization>\n";

// The list file's modification time, 2024-01-02 03:04:05 UTC, as HTTP writes it.
constexpr std::time_t kStamp = 1704164645;
// This is the preferred HTTP date form; Last-Modified must equal it exactly, and the conditional
// cases send it back.
constexpr char kStampText[] = "Tue, 02 Jan 2024 03:04:05 GMT";

LobbyUser MakeUser(std::int64_t id, std::string password) {
    LobbyUser user;
    user.userId = id;
    user.password = std::move(password);
    return user;
}

class LobbyFrontTest : public ::testing::Test {
protected:
    // The earlier service is destroyed before the file is rewritten and given its time again, so a
    // restart inside a test starts from kList and kStamp. The log hook appends under logMutex_,
    // which LogLines also takes to read log_.
    void StartService(LobbyOptions options = {}) {
        service_.reset();
        options.gameListFile = dir_.File("gamelist.xml");
        options.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        };
        dir_.Replace("gamelist.xml", kList);
        ASSERT_TRUE(lobbytest::SetModificationTime(options.gameListFile, kStamp));
        service_ = std::make_unique<LobbyService>(std::move(options));
        std::string error;
        ASSERT_TRUE(service_->SetUsers(
            {MakeUser(10001, "demo-password"), MakeUser(10002, "second-password")}, &error))
            << error;
        // Port 0 lets the system choose a free port, which Port() then reports to the helpers.
        ASSERT_TRUE(service_->Start("127.0.0.1", 0, &error)) << error;
    }

    // Sends request on a connection of its own and reads the response up to the close that
    // ends every exchange.
    RawResponse Exchange(const std::string& request) {
        RawConnection connection(service_->Port());
        EXPECT_TRUE(connection.Connected());
        EXPECT_TRUE(connection.Send(request));
        EXPECT_TRUE(connection.WaitForClose(kPatience));
        return lobbytest::ParseRawResponse(connection.Received());
    }

    // Each condition must end in its own CRLF; the final CRLF added here closes the header block.
    RawResponse GetList(const std::string& conditions, const char* method = "GET") {
        return Exchange(std::string(method) + " /gamelist.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                        conditions + "\r\n");
    }

    // Logins go through httplib, where exact request bytes do not matter.
    httplib::Result PostLogin(const std::string& userId, const std::string& password) {
        httplib::Client client("127.0.0.1", service_->Port());
        return client.Post(kLobbyLoginPath, LoginBody(userId, password),
                           "application/x-www-form-urlencoded");
    }

    std::vector<std::string> LogLines() {
        std::lock_guard lock(logMutex_);
        return log_;
    }

    // Counts the lines that contain part, each line at most once.
    std::size_t LogLinesWith(const std::string& part) {
        std::size_t count = 0;
        for (const std::string& line : LogLines()) {
            count += line.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    lobbytest::ScratchDirectory dir_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
    std::unique_ptr<LobbyService> service_;
};

// ---------------------------------------------------------------------------------------------
// Conditional game-list requests

TEST_F(LobbyFrontTest, AnswersConditionalGameListRequestsAsHttpSays) {
    StartService();
    const std::string etag = GameListEtag(kList);
    const std::string stamp = kStampText;
    // The table sets the rules. If-None-Match matches the current tag when it is weak, in a list,
    // in a second field or given as *. It does not match the tag unquoted, nor when a malformed
    // member comes first. If-Modified-Since gives 304 for the stamp or later in any of the three
    // HTTP date forms, but not for a future date, two dates or no date. When both are sent, only
    // the tag decides.
    const struct Case {
        const char* name;
        const char* method;
        std::string conditions;
        int status;
    } cases[] = {
        {"no condition", "GET", "", 200},
        {"the tag", "GET", "If-None-Match: " + etag + "\r\n", 304},
        {"the tag marked weak", "GET", "If-None-Match: W/" + etag + "\r\n", 304},
        {"the tag in a list", "GET", "If-None-Match: \"a\",W/\"b\" , " + etag + ",\r\n", 304},
        {"the tag in a second field", "GET",
         "If-None-Match: \"a\"\r\nIf-None-Match: " + etag + "\r\n", 304},
        {"any tag", "GET", "If-None-Match: *\r\n", 304},
        {"another tag", "GET", "If-None-Match: \"0123456789abcdef-1\"\r\n", 200},
        {"the tag without quotes", "GET",
         "If-None-Match: " + etag.substr(1, etag.size() - 2) + "\r\n", 200},
        {"the tag after a malformed one", "GET", "If-None-Match: x, " + etag + "\r\n", 200},
        {"the stamp", "GET", "If-Modified-Since: " + stamp + "\r\n", 304},
        {"a day later", "GET", "If-Modified-Since: Wed, 03 Jan 2024 03:04:05 GMT\r\n", 304},
        {"the stamp, RFC 850 form", "GET",
         "If-Modified-Since: Tuesday, 02-Jan-24 03:04:05 GMT\r\n", 304},
        {"the stamp, asctime form", "GET", "If-Modified-Since: Tue Jan  2 03:04:05 2024\r\n",
         304},
        {"a second earlier", "GET", "If-Modified-Since: Tue, 02 Jan 2024 03:04:04 GMT\r\n", 200},
        {"a date in the future", "GET", "If-Modified-Since: Fri, 01 Jan 2300 00:00:00 GMT\r\n",
         200},
        {"not a date", "GET", "If-Modified-Since: yesterday\r\n", 200},
        {"two dates in one field", "GET", "If-Modified-Since: " + stamp + ", " + stamp + "\r\n",
         200},
        {"two date fields", "GET",
         "If-Modified-Since: " + stamp + "\r\nIf-Modified-Since: " + stamp + "\r\n", 200},
        {"another tag beats a current date", "GET",
         "If-None-Match: \"x\"\r\nIf-Modified-Since: " + stamp + "\r\n", 200},
        {"the tag beats an old date", "GET",
         "If-None-Match: " + etag + "\r\nIf-Modified-Since: Mon, 01 Jan 2024 00:00:00 GMT\r\n",
         304},
        {"HEAD with the tag", "HEAD", "If-None-Match: " + etag + "\r\n", 304},
        {"HEAD without condition", "HEAD", "", 200},
    };
    // Every 200 counts as served, HEAD included, so the service's count must agree with that.
    std::size_t served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawResponse response = GetList(c.conditions, c.method);
        ASSERT_TRUE(response.complete);
        EXPECT_EQ(response.status, c.status);
        // Every response carries the tag and Last-Modified, a 304 included.
        EXPECT_EQ(response.headers["etag"], etag);
        EXPECT_EQ(response.headers["last-modified"], kStampText);
        const bool withBody = c.status == 200 && std::string(c.method) == "GET";
        EXPECT_EQ(response.body, withBody ? kList : "") << "a 304 and a HEAD carry no body";
        // Content-Length is the full list's length even on a 304 or a HEAD, where no body follows.
        EXPECT_EQ(response.headers["content-length"], std::to_string(std::strlen(kList)));
        served += c.status == 200 ? 1 : 0;
    }
    EXPECT_EQ(service_->GameListServed(), served) << "a 304 does not count as served";
    // 11 is the number of 304 rows in the table: five tag matches, four dates, the tag over an old
    // date, and HEAD with the tag.
    EXPECT_EQ(LogLinesWith("/gamelist.xml 304 not modified"), 11u);
}

TEST_F(LobbyFrontTest, ANewEditionOrFileIsSentInFullToAClientWithTheOldTag) {
    StartService();
    const std::string first = GameListEtag(kList);
    EXPECT_EQ(GetList("If-None-Match: " + first + "\r\n").status, 304);

    std::string error;
    // A published edition has its own tag, so a client holding the first tag is sent the whole
    // edition with a 200.
    ASSERT_TRUE(service_->PublishGameList(&error)) << error;
    RawResponse edition = GetList("If-None-Match: " + first + "\r\n");
    EXPECT_EQ(edition.status, 200);
    EXPECT_EQ(edition.body, service_->GameList());
    const std::string second = edition.headers["etag"];
    EXPECT_NE(second, first);
    EXPECT_EQ(second, GameListEtag(edition.body));
    EXPECT_EQ(GetList("If-None-Match: " + second + "\r\n").status, 304);

    // Replace does not set kStamp here, so the new file's time is when it was written, after
    // kStamp.
    const std::string changed = std::string(kList) + "<!-- changed -->\n";
    dir_.Replace("gamelist.xml", changed);
    RawResponse replaced = GetList("If-None-Match: " + second + "\r\n");
    EXPECT_EQ(replaced.status, 200);
    EXPECT_EQ(replaced.body, changed);
    EXPECT_EQ(replaced.headers["etag"], GameListEtag(changed));
    EXPECT_EQ(GetList("If-Modified-Since: " + std::string(kStampText) + "\r\n").status, 200)
        << "the new file is newer than the old stamp";
}

// ---------------------------------------------------------------------------------------------
// Deadlines

TEST_F(LobbyFrontTest, SlowClientsAreCutOffAtTheDeadlineWhileOthersAreServedAtOnce) {
    StartService();
    const std::string login = LoginBody("10001", "demo-password");
    // The head is complete and its Content-Length matches the login body, so for the slow-body
    // kind only the body is missing.
    const std::string postHead =
        "POST /lobby/lobbyloginEx.asp HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(login.size()) + "\r\n\r\n";
    // Each client sends its first part at once and then the rest one byte every 1.5 s.
    const struct Kind {
        const char* name;
        std::string atOnce;
        std::string trickled;
    } kinds[] = {
        {"sends nothing", "", ""},
        {"slow request line", "", "GET /gamelist.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        {"slow header fields", "GET /gamelist.xml HTTP/1.1\r\n",
         "Host: 127.0.0.1\r\nUser-Agent: slow\r\n\r\n"},
        {"slow body", postHead, login},
    };
    // The 16 clients cycle through the four kinds by i % 4, so each kind is tried four times.
    constexpr int kClients = 16;
    constexpr auto kByteInterval = 1500ms;
    // Each thread writes only its own Outcome, and the test reads them only after joining the
    // threads.
    struct Outcome {
        bool connected = false;
        bool closedByServer = false;
        std::size_t bytesLeft = 0;
        Clock::duration after{};
        std::string received;
    };
    std::vector<Outcome> outcomes(kClients);
    std::atomic<int> started{0};
    // Counts clients cut off while they still had bytes to trickle. It is read at the moment the
    // extra client's answer arrives.
    std::atomic<int> cutOffWhileTrickling{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            const Kind& kind = kinds[i % std::size(kinds)];
            Outcome& outcome = outcomes[i];
            RawConnection connection(service_->Port());
            const auto begin = Clock::now();
            outcome.connected = connection.Connected();
            if (outcome.connected && !kind.atOnce.empty()) {
                connection.Send(kind.atOnce);
            }
            ++started;
            // Bounded: one round per byte, and one more.
            for (std::size_t sent = 0; outcome.connected;) {
                if (sent < kind.trickled.size()) {
                    connection.Send(kind.trickled.substr(sent++, 1));
                }
                if (connection.WaitForClose(kByteInterval)) {
                    outcome.closedByServer = true;
                    // sent has already been increased for the byte just sent, so bytesLeft is 0
                    // only when the whole request had gone out.
                    outcome.bytesLeft = kind.trickled.size() - sent;
                    cutOffWhileTrickling += kind.trickled.empty() ? 0 : 1;
                    break;
                }
                if (sent == kind.trickled.size()) {
                    break;
                }
            }
            outcome.after = Clock::now() - begin;
            outcome.received = connection.Received();
        });
    }
    // Waits until every client has connected and sent its first part, so that the extra request
    // competes with all sixteen.
    const auto waitUntil = Clock::now() + kPatience;
    while (started < kClients && Clock::now() < waitUntil) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(started, kClients);

    // Another client, while all sixteen hold their connections.
    httplib::Client client("127.0.0.1", service_->Port());
    const auto asked = Clock::now();
    auto list = client.Get("/gamelist.xml");
    const auto answeredAfter = Clock::now() - asked;
    // The count is taken right after the answer. Zero shows that the answer did not wait for any
    // slow client to be dropped.
    const int cutBeforeAnswer = cutOffWhileTrickling;
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    EXPECT_EQ(list->body, kList);
    EXPECT_EQ(cutBeforeAnswer, 0) << "answered only as slow clients were cut off";
    // Two seconds is the request deadline given below, so the answer came before any slow client
    // could be cut off.
    EXPECT_LT(answeredAfter, 2000ms);

    for (auto& thread : clients) {
        thread.join();
    }
    for (int i = 0; i < kClients; ++i) {
        const Kind& kind = kinds[i % std::size(kinds)];
        SCOPED_TRACE(std::string(kind.name) + " #" + std::to_string(i));
        const Outcome& outcome = outcomes[i];
        ASSERT_TRUE(outcome.connected);
        EXPECT_TRUE(outcome.closedByServer);
        if (!kind.trickled.empty()) {
            EXPECT_GT(outcome.bytesLeft, 0u) << "cut off before the request was complete";
        }
        // The request deadline is 2 s (the first byte is awaited 1 s); the rest is slack for
        // a loaded machine.
        EXPECT_LT(outcome.after, 4500ms);
        // A slow client either gets nothing or a 400 status line before the close.
        EXPECT_TRUE(outcome.received.empty() || outcome.received.rfind("HTTP/1.1 400", 0) == 0)
            << outcome.received;
    }
    // Every client is logged as cut off, and only the four that sent nothing are logged with
    // "nothing sent".
    EXPECT_EQ(LogLinesWith("cut off"), static_cast<std::size_t>(kClients));
    EXPECT_EQ(LogLinesWith("cut off: nothing sent"), static_cast<std::size_t>(kClients) / 4);
    // Only the extra client's GET completed, so it is the only request recorded; the slow-body
    // login never finished, so no login is recorded either.
    EXPECT_EQ(service_->Requests().size(), 1u) << "cut-off requests are not recorded";
    EXPECT_TRUE(service_->Logins().empty());
}

TEST_F(LobbyFrontTest, AShortDeadlineFromTheOptionsCutsOffEarlier) {
    LobbyOptions options;
    options.requestDeadline = 300ms;
    StartService(options);
    RawConnection connection(service_->Port());
    ASSERT_TRUE(connection.Send("GET /gamelist.xml HTTP/1.1\r\n"));
    // The clock starts after the request line has gone out, so this measures the time from the
    // last byte sent to the close.
    const auto begin = Clock::now();
    ASSERT_TRUE(connection.WaitForClose(kPatience));
    EXPECT_LT(Clock::now() - begin, 1000ms) << "well before the first-byte wait of a second";
    EXPECT_THAT(connection.Received(), ::testing::StartsWith("HTTP/1.1 400"));
}

// ---------------------------------------------------------------------------------------------
// Failed logins

TEST_F(LobbyFrontTest, FailedLoginsAreHeldBackThenRefusedOnTheWire) {
    LobbyOptions options;
    // These options give no delay for the first two failures and a growing delay after them,
    // capped at holdBackMax. After four failures, logins are refused.
    options.failedLogins.slowAfter = 2;
    options.failedLogins.refuseAfter = 4;
    options.failedLogins.holdBackStep = 200ms;
    options.failedLogins.holdBackMax = 300ms;
    options.failedLogins.window = std::chrono::hours(1);
    StartService(options);
    const struct Step {
        const char* userId;
        const char* password;
        const char* reply;
        // The third failure waits 200 ms, one step. The fourth would wait longer but is capped at
        // 300 ms. After that, even the right password, and another user from the same address, get
        // 1002.
        std::chrono::milliseconds atLeast;
    } steps[] = {
        {"10001", "wrong", "result=fail&reason=101", 0ms},
        {"10001", "wrong", "result=fail&reason=101", 0ms},
        {"10001", "wrong", "result=fail&reason=101", 200ms},
        {"10001", "wrong", "result=fail&reason=101", 300ms},
        {"10001", "demo-password", "result=fail&reason=1002", 0ms},
        // Refused for the address too: another user from the same client.
        {"10002", "second-password", "result=fail&reason=1002", 0ms},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.userId) + " " + step.password);
        const auto begin = Clock::now();
        auto result = PostLogin(step.userId, step.password);
        ASSERT_TRUE(result);
        EXPECT_GE(Clock::now() - begin, step.atLeast);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->body, step.reply);
    }
    // The log names how long each held-back failure waited, and the refusals appear twice, one
    // line for each refused step.
    EXPECT_EQ(LogLinesWith("userid=10001 result=fail reason=101 (held back 200 ms)"), 1u);
    EXPECT_EQ(LogLinesWith("userid=10001 result=fail reason=101 (held back 300 ms)"), 1u);
    EXPECT_EQ(LogLinesWith("result=fail reason=1002"), 2u);
}

TEST_F(LobbyFrontTest, StopCutsAHeldBackLoginShort) {
    LobbyOptions options;
    // With slowAfter at 0, the very first failure is held back for an hour, so only Stop can end
    // it.
    options.failedLogins.slowAfter = 0;
    options.failedLogins.holdBackStep = std::chrono::hours(1);
    options.failedLogins.holdBackMax = std::chrono::hours(1);
    StartService(options);
    int status = 0;
    std::thread login([this, &status] {
        auto result = PostLogin("10001", "wrong");
        // -1 stands for no response at all, which would fail the check just as a wrong status
        // would.
        status = result ? result->status : -1;
    });
    // The login is held back as soon as it arrives; give it time to arrive.
    std::this_thread::sleep_for(300ms);
    service_->Stop();
    login.join();
    // Stop answers the held-back login with 503 and records no login for it.
    EXPECT_EQ(status, 503);
    EXPECT_TRUE(service_->Logins().empty());
}

// ---------------------------------------------------------------------------------------------
// Login records

TEST_F(LobbyFrontTest, LoginRecordsKeepBodiesAndRepliesOnlyWhenAsked) {
    const std::string body = LoginBody("10001", "demo-password");
    // StartService builds a new service for each setting, so each pass sees only its own login.
    for (const bool record : {false, true}) {
        SCOPED_TRACE(record ? "recorded" : "not recorded");
        LobbyOptions options;
        options.recordLoginBodies = record;
        StartService(options);
        auto result = PostLogin("10001", "demo-password");
        ASSERT_TRUE(result);
        const auto logins = service_->Logins();
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0].path, kLobbyLoginPath);
        EXPECT_EQ(logins[0].userId, "10001");
        EXPECT_EQ(logins[0].result, "succ");
        // Path, user and result are recorded either way; the body and reply are kept only when
        // recordLoginBodies is set.
        EXPECT_EQ(logins[0].body, record ? body : "");
        EXPECT_EQ(logins[0].reply, record ? result->body : "");
        // The reply sent on the wire is complete, passcode included, whether or not it is
        // recorded.
        EXPECT_THAT(result->body, HasSubstr("&enpasscode="));
    }
}

}  // namespace
}  // namespace vozlobby
