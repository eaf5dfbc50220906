/*
 * Drives a running LobbyService over loopback with an httplib client and reads its replies with
 * the component's own parsers, ParseKeyValues, ParseUserInfo, UrlDecode and SplitString, so a
 * reply passes only if the component could read it. SetUp starts a service with three users and a
 * game-list file in a scratch directory. StartService can restart it with other options, building
 * a new client for the new port. The tests cover both login paths and their failure reasons,
 * per-address login limits, the records and log lines each login leaves, serving and publishing
 * the game list, and the rules for start, stop and the user store.
 */
#include "lobby/LobbyService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "lobby/LobbyTestSupport.h"
#include "login/KeyValues.h"
#include "login/Passcode.h"
#include "login/UserInfo.h"
#include "platform/Text.h"
#include "support/Users.h"

namespace vozlobby {
namespace {

using lobbytest::LoginBody;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using voz::DecodeMaskedHex;
using voz::DecodePasscode;
using voz::KeyValueMap;
using voz::kPasscodeKey;
using voz::MakePasscode;
using voz::ParseKeyValues;
using voz::ParseUserInfo;
using voz::SplitString;
using voz::StringList;
using voz::UrlDecode;
using voz::UrlEncode;

// How long WaitForLog keeps polling before it gives up.
constexpr auto kDeadline = std::chrono::seconds(20);

// Four "TOP 10" Items give the reshuffle room to change the order, and the "Other" category must
// come through every edition unchanged.
constexpr char kGameList[] =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
    "<organization>\n"
    "  <timestamp time=\"2020-01-01 00:00:00\"/>\n"
    "  <category unid=\"1\" name=\"TOP 10\">\n"
    "    <Item unid=\"11\" name=\"\xD3\xCE\xCF\xB7\" weblink=\"http://a/\"/>\n"
    "    <Item unid=\"12\" name=\"b\" weblink=\"http://b/\"/>\n"
    "    <Item unid=\"13\" name=\"c\" weblink=\"http://c/\"/>\n"
    "    <Item unid=\"14\" name=\"d\" weblink=\"http://d/\"/>\n"
    "  </category>\n"
    "  <category unid=\"2\" name=\"Other\">\n"
    "    <Item unid=\"21\" name=\"e\" weblink=\"http://e/\"/>\n"
    "    <Item unid=\"22\" name=\"f\" weblink=\"http://f/\"/>\n"
    "  </category>\n"
    "</organization>\n";

// The first user's password and the second user's, as the service's store holds them.
constexpr const char* kPassword = voztest::kFirstUserPassword;
constexpr const char* kSecondPassword = voztest::kSecondUserPassword;

// A user whose password is Chinese (GBK bytes, as the component sends them) and who has no
// avatar.
LobbyUser GbkUser() {
    // The password is converted to GBK bytes here, the form the login body carries. newFcmUser is
    // set so its parsed flag can be checked.
    LobbyUser user;
    user.userId = 10003;
    user.password = voz::Utf8ToAnsi("密码");
    user.newFcmUser = true;
    return user;
}

// The cookie texts of a cookie-login reply, read the way the component reads them.
std::vector<std::string> DecodeCookies(const std::string& value) {
    // The buffer is one byte longer than the input, which it never outgrows because percent
    // escapes only shrink. UrlDecode returns the decoded length, and resize cuts the string to it.
    std::string decoded(value.size() + 1, '\0');
    const std::int32_t length = UrlDecode(value.data(), static_cast<std::int32_t>(value.size()),
                                          decoded.data(), static_cast<std::int32_t>(value.size()));
    decoded.resize(static_cast<std::size_t>(length));
    StringList pieces;
    // Each piece is trimmed, and a piece that is empty after trimming is dropped, such as the text
    // before the first "Set-Cookie:".
    SplitString(decoded, pieces, "Set-Cookie:", false);
    std::vector<std::string> cookies;
    for (const std::string& piece : pieces) {
        const auto first = piece.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            cookies.push_back(piece.substr(first, piece.find_last_not_of(" \t\r\n") - first + 1));
        }
    }
    return cookies;
}

// Reads only the first double-quoted timestamp and returns empty if there is none. Values of the
// form "YYYY-MM-DD hh:mm:ss" sort as strings in time order, which EXPECT_GT relies on.
std::string TimestampOf(const std::string& list) {
    const std::string open = "<timestamp time=\"";
    const auto begin = list.find(open);
    if (begin == std::string::npos) {
        return {};
    }
    const auto value = begin + open.size();
    return list.substr(value, list.find('"', value) - value);
}

// The Item elements of the "TOP 10" category, in order.
std::vector<std::string> TopItems(const std::string& list) {
    // Each Item is cut at its own "/>", which suits the self-closing Items of kGameList and no
    // other kind.
    const auto begin = list.find("name=\"TOP 10\"");
    const auto end = list.find("</category>", begin);
    std::vector<std::string> items;
    for (auto at = list.find("<Item ", begin); at < end; at = list.find("<Item ", at + 1)) {
        items.push_back(list.substr(at, list.find("/>", at) + 2 - at));
    }
    return items;
}

LobbyOptions RecordingLoginBodies() {
    LobbyOptions options;
    options.recordLoginBodies = true;
    return options;
}

class LobbyServiceTest : public ::testing::Test {
protected:
    void SetUp() override { StartService({}); }

    void StartService(LobbyOptions options) {
        // The old service is destroyed first, before the file is rewritten and the new one starts.
        service_.reset();
        options.gameListFile = dir_.File("gamelist.xml");
        options.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        };
        dir_.Replace("gamelist.xml", kGameList);
        service_ = std::make_unique<LobbyService>(std::move(options));
        std::string error;
        ASSERT_TRUE(
            service_->SetUsers({voztest::FirstUser(), GbkUser(), voztest::SecondUser()}, &error))
            << error;
        ASSERT_TRUE(service_->Start("127.0.0.1", 0, &error)) << error;
        // The new service can listen on another port, so the client is built again for it.
        client_ = std::make_unique<httplib::Client>("127.0.0.1", service_->Port());
    }

    httplib::Result Post(const std::string& path, const std::string& body) {
        return client_->Post(path.c_str(), body, "application/x-www-form-urlencoded");
    }

    // Posts a login form and parses the reply as the component does.
    KeyValueMap Login(const std::string& path, const std::string& body) {
        // On a transport failure the map stays empty, so any lookup yields an empty string and the
        // test's checks fail plainly.
        KeyValueMap reply;
        auto result = Post(path, body);
        EXPECT_TRUE(result) << httplib::to_string(result.error());
        if (result) {
            EXPECT_EQ(result->status, 200);
            EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain");
            ParseKeyValues(result->body, reply, true);
        }
        return reply;
    }

    std::string GetGameList() {
        auto result = client_->Get("/gamelist.xml");
        EXPECT_TRUE(result);
        EXPECT_EQ(result ? result->status : 0, 200);
        return result ? result->body : std::string();
    }

    std::vector<std::string> LogLines() {
        std::lock_guard lock(logMutex_);
        return log_;
    }

    // Polls the log every 10 ms until a line contains part, or until kDeadline has passed.
    bool WaitForLog(const std::string& part) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& line : LogLines()) {
                if (line.find(part) != std::string::npos) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    lobbytest::ScratchDirectory dir_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
    std::unique_ptr<LobbyService> service_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(LobbyServiceTest, CookieLoginHandsOutCookiesTheComponentCanSplit) {
    KeyValueMap reply = Login(kCookieMakerPath, LoginBody("10001", kPassword));
    // Exactly two keys means the URL-encoded cookie text did not split into extra pairs.
    EXPECT_EQ(reply.size(), 2u) << "the cookie text must not cut the reply";
    EXPECT_EQ(reply["result"], "succ");
    const auto cookies = DecodeCookies(reply["cookies"]);
    ASSERT_EQ(cookies.size(), 2u);
    // The session cookie carries 32 hex digits and comes before the user-id cookie; both have
    // path=/.
    EXPECT_THAT(cookies[0], MatchesRegex("vozsid=[0-9a-f]{32}; path=/"));
    EXPECT_EQ(cookies[1], "vozuid=10001; path=/");

    // Every login opens a new session.
    KeyValueMap again = Login(kCookieMakerPath, LoginBody("10001", kPassword));
    EXPECT_NE(DecodeCookies(again["cookies"])[0], cookies[0]);

    // A user with cookies of its own gets exactly those, in order.
    KeyValueMap own = Login(kCookieMakerPath, LoginBody("10002", kSecondPassword));
    // A user with cookies of its own gets exactly those, in order.
    EXPECT_THAT(DecodeCookies(own["cookies"]), ElementsAreArray(voztest::SecondUser().cookies));
}

TEST_F(LobbyServiceTest, LobbyLoginRepliesWithTheAccountRecord) {
    // The expected values are those of voztest::FirstUser. The enpasscode value is masked hex that
    // decodes to MakePasscode(kPassword), which decodes with kPasscodeKey back to the password.
    KeyValueMap reply = Login(kLobbyLoginPath, LoginBody("10001", kPassword));
    EXPECT_EQ(reply["result"], "succ");
    EXPECT_EQ(reply["gender"], "1");
    EXPECT_EQ(reply["uniqueid"], "U10001");
    EXPECT_EQ(reply["vemtaid"], "V10001");
    EXPECT_EQ(reply["birthday"], "1990-05-07");
    EXPECT_EQ(reply["enrolltime"], "2008-01-02 03:04:05");
    EXPECT_EQ(reply["avatar"], voztest::FirstUser().avatar);
    EXPECT_EQ(reply["isfilled"], "true");
    EXPECT_EQ(reply["bnewfcmuser"], "false");
    const std::string passcode = DecodeMaskedHex(reply["enpasscode"].c_str());
    EXPECT_EQ(passcode, MakePasscode(kPassword));
    EXPECT_EQ(DecodePasscode(kPasscodeKey, passcode), kPassword);
}

TEST_F(LobbyServiceTest, LobbyLoginRepliesParseIntoTheComponentsAccountRecord) {
    auto reply = Post(kLobbyLoginPath, LoginBody("10001", kPassword));
    ASSERT_TRUE(reply);
    STRU_USER_INFO record;
    std::string errorText;
    // ParseUserInfo returns 1 when it has read a whole record; errorText explains any other
    // result.
    ASSERT_EQ(ParseUserInfo(reply->body, record, errorText), 1) << errorText;
    EXPECT_EQ(record.gender, 1);
    EXPECT_STREQ(record.uniqueId, "U10001");
    EXPECT_STREQ(record.passcode, MakePasscode(kPassword).c_str());
    EXPECT_EQ(record.birthday.year, 1990);
    EXPECT_EQ(record.enrollTime.second, 5);
    EXPECT_EQ(record.avatar[25], 26);
    EXPECT_EQ(record.filled, 1);

    // Without an avatar the field is left out, and the component applies its default.
    reply = Post(kLobbyLoginPath, LoginBody("10003", voz::Utf8ToAnsi("密码")));
    ASSERT_TRUE(reply);
    EXPECT_THAT(reply->body, Not(HasSubstr("avatar")));
    STRU_USER_INFO noAvatar;
    ASSERT_EQ(ParseUserInfo(reply->body, noAvatar, errorText), 1) << errorText;
    EXPECT_EQ(noAvatar.avatar[4], 1);
    EXPECT_EQ(noAvatar.newFcmUser, 1);
}

TEST_F(LobbyServiceTest, FailedLoginsCarryTheirReason) {
    std::string passcode = MakePasscode(kPassword);
    std::string badChecksum = passcode;
    // Changes the last character, picking '4' when it is '0', so the passcode always differs from
    // the real one.
    badChecksum.back() = badChecksum.back() == '0' ? '4' : '0';
    const struct Case {
        const char* name;
        std::string body;
        // From the table: 5 for an id not in the store, including 0 and negative ids; 101 for a
        // wrong password or a passcode that does not decode; 1000 for a missing or empty field, an
        // id that is not plain digits within 64 bits, or a body that is not a form.
        const char* reason;
    } cases[] = {
        {"unknown user", LoginBody("99999", kPassword), "5"},
        {"user id 0", LoginBody("0", kPassword), "5"},
        {"negative user id", LoginBody("-10001", kPassword), "5"},
        {"another user's password", LoginBody("10001", kSecondPassword), "101"},
        {"passcode outside the alphabet", "userid=10001&passcode=%21%21%21&version=2", "101"},
        {"passcode with a wrong checksum",
         "userid=10001&passcode=" + UrlEncode(badChecksum.c_str()) + "&version=2", "101"},
        {"empty body", "", "1000"},
        {"no userid", "passcode=" + UrlEncode(passcode.c_str()) + "&version=2", "1000"},
        {"empty userid", "userid=&passcode=" + UrlEncode(passcode.c_str()) + "&version=2", "1000"},
        {"no passcode", "userid=10001&version=2", "1000"},
        {"no version", "userid=10001&passcode=" + UrlEncode(passcode.c_str()), "1000"},
        {"letters in userid", LoginBody("10001x", kPassword), "1000"},
        {"userid with a plus sign", LoginBody("+10001", kPassword), "1000"},
        {"userid with a blank", LoginBody(" 10001", kPassword), "1000"},
        {"userid beyond 64 bits", LoginBody("99999999999999999999", kPassword), "1000"},
        {"not a form", "hello", "1000"},
    };
    // Both paths give the same reasons, always with status 200 and a fail body.
    for (const char* path : {kCookieMakerPath, kLobbyLoginPath}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(path) + ": " + c.name);
            auto result = Post(path, c.body);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->status, 200);
            EXPECT_EQ(result->body, std::string("result=fail&reason=") + c.reason);
        }
    }
}

TEST_F(LobbyServiceTest, AcceptsAGbkPasswordButNotItsUtf8Form) {
    std::vector<LobbyUser> users;
    std::string error;
    // The store is parsed from UTF-8 JSON text, yet logins succeed only with the four GBK bytes
    // and fail with 101 for the UTF-8 bytes. So the password is matched in GBK.
    ASSERT_TRUE(ParseUserStore(R"({"users": [{"userid": 7, "password": "密码"}]})", &users, &error))
        << error;
    ASSERT_TRUE(service_->AddUser(users[0], &error)) << error;
    const std::string gbk = voz::Utf8ToAnsi("密码");
    ASSERT_EQ(gbk.size(), 4u);
    EXPECT_EQ(Login(kLobbyLoginPath, LoginBody("7", gbk))["result"], "succ");
    EXPECT_EQ(Login(kCookieMakerPath, LoginBody("7", gbk))["result"], "succ");
    EXPECT_EQ(Login(kLobbyLoginPath, LoginBody("7", "密码"))["reason"], "101");
}

TEST_F(LobbyServiceTest, TooManyLoginsOfOneUserAreRefusedPerAddress) {
    // Two logins per hour for one user from one address. Failures do not count toward the limit,
    // the cookie path keeps its own count, and other users have their own counts.
    service_->SetLoginLimit(2, std::chrono::hours(1));
    const std::string good = LoginBody("10001", kPassword);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Login(kLobbyLoginPath, LoginBody("10001", "wrong"))["reason"], "101")
            << "failed logins do not count";
    }
    EXPECT_EQ(Login(kLobbyLoginPath, good)["result"], "succ");
    EXPECT_EQ(Login(kLobbyLoginPath, good)["result"], "succ");
    KeyValueMap refused = Login(kLobbyLoginPath, good);
    EXPECT_EQ(refused["result"], "fail");
    EXPECT_EQ(refused["reason"], "1002");
    EXPECT_EQ(Login(kCookieMakerPath, good)["result"], "succ") << "the cookie login counts apart";
    EXPECT_EQ(Login(kLobbyLoginPath, LoginBody("10002", kSecondPassword))["result"], "succ")
        << "other users are not affected";
}

TEST_F(LobbyServiceTest, LoginsAreAllowedAgainOnceOlderOnesLeaveTheWindow) {
    // With a 100 ms window, sleeping 150 ms lets the first login leave the window, so the next one
    // is allowed.
    service_->SetLoginLimit(1, std::chrono::milliseconds(100));
    const std::string good = LoginBody("10001", kPassword);
    EXPECT_EQ(Login(kLobbyLoginPath, good)["result"], "succ");
    EXPECT_EQ(Login(kLobbyLoginPath, good)["reason"], "1002");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(Login(kLobbyLoginPath, good)["result"], "succ");
}

TEST_F(LobbyServiceTest, RecordsEachLoginExactlyAsItArrived) {
    StartService(RecordingLoginBodies());
    // The extra fields carry a percent escape and a repeated key. The recorded body must equal
    // this text exactly, escapes included.
    const std::string body = LoginBody("10001", kPassword) + "&extra=%C4%E3&extra=2";
    httplib::Headers headers = {{"User-Agent", "map Session"}};
    ASSERT_TRUE(
        client_->Post(kCookieMakerPath, headers, body, "application/x-www-form-urlencoded"));
    // An unknown id is still recorded, with result fail and reason 5.
    ASSERT_TRUE(Post(kLobbyLoginPath, LoginBody("424242", "x")));

    const auto logins = service_->Logins();
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0].path, kCookieMakerPath);
    EXPECT_EQ(logins[0].body, body);
    EXPECT_EQ(logins[0].userAgent, "map Session");
    EXPECT_EQ(logins[0].userId, "10001");
    EXPECT_EQ(logins[0].result, "succ");
    EXPECT_EQ(logins[0].reason, "");
    EXPECT_THAT(logins[0].reply, HasSubstr("result=succ&cookies="));
    EXPECT_EQ(logins[1].path, kLobbyLoginPath);
    EXPECT_EQ(logins[1].userId, "424242");
    EXPECT_EQ(logins[1].result, "fail");
    EXPECT_EQ(logins[1].reason, "5");

    const auto requests = service_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].status, 200);
    EXPECT_EQ(requests[0].userAgent, "map Session");

    // ClearRecords empties both the login records and the request records.
    service_->ClearRecords();
    EXPECT_TRUE(service_->Logins().empty());
    EXPECT_TRUE(service_->Requests().empty());
}

TEST_F(LobbyServiceTest, LogNamesUserAndResultButNoSecret) {
    Login(kCookieMakerPath, LoginBody("10001", kPassword));
    Login(kLobbyLoginPath, LoginBody("10001", kPassword));
    Login(kLobbyLoginPath, LoginBody("10002", "not-the-password"));
    const std::string passcode = MakePasscode(kPassword);
    const auto lines = LogLines();
    // Three log lines, one per login. The third shows a failure named by its reason alone.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "POST /lobby/CookieMaker.asp 200 userid=10001 result=succ");
    EXPECT_EQ(lines[2], "POST /lobby/lobbyloginEx.asp 200 userid=10002 result=fail reason=101");
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_THAT(line, Not(HasSubstr("password")));
        EXPECT_THAT(line, Not(HasSubstr(passcode)));
        EXPECT_THAT(line, Not(HasSubstr("vozsid")));
    }
}

TEST_F(LobbyServiceTest, ServesTheGameListAndReReadsItWhenItChanges) {
    // Each successful GET below counts toward GameListServed: four 200s in all, with the 404 left
    // out.
    EXPECT_EQ(GetGameList(), kGameList);

    const std::string changed = std::string(kGameList) + "<!-- second -->\n";
    dir_.Replace("gamelist.xml", changed);
    EXPECT_EQ(GetGameList(), changed);

    // Same size, new file: still noticed.
    std::string sameSize = changed;
    sameSize.replace(sameSize.find("second"), 6, "third!");
    dir_.Replace("gamelist.xml", sameSize);
    EXPECT_EQ(GetGameList(), sameSize);

    std::filesystem::remove(dir_.File("gamelist.xml"));
    auto missing = client_->Get("/gamelist.xml");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    // While the file is missing, GameList() is empty and the path answers 404.
    EXPECT_FALSE(service_->GameList());

    dir_.Replace("gamelist.xml", kGameList);
    EXPECT_EQ(GetGameList(), kGameList);
    EXPECT_EQ(service_->GameListServed(), 4u);
}

TEST_F(LobbyServiceTest, PublishingMovesTheTimestampOnAndReshufflesTopTen) {
    std::string previous = GetGameList();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string error;
        ASSERT_TRUE(service_->PublishGameList(&error)) << error;
        const std::string list = GetGameList();
        // Each edition is built from the one served before it, so the time moves strictly forward
        // and the order must differ from the previous round.
        EXPECT_GT(TimestampOf(list), TimestampOf(previous));
        auto before = TopItems(previous);
        auto after = TopItems(list);
        ASSERT_EQ(after.size(), 4u);
        EXPECT_NE(after, before);
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
        // The other category is left alone.
        EXPECT_EQ(list.substr(list.find("name=\"Other\"")),
                  previous.substr(previous.find("name=\"Other\"")));
        previous = list;
    }
    // Editions are served from memory; on disk the file still holds kGameList after five editions.
    std::ifstream file(dir_.File("gamelist.xml"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), kGameList)
        << "the file itself is never written";

    // A new file replaces the published edition.
    const std::string replaced = std::string(kGameList) + "\n";
    dir_.Replace("gamelist.xml", replaced);
    EXPECT_EQ(GetGameList(), replaced);
}

TEST_F(LobbyServiceTest, PublishingFailsWithoutAGameList) {
    std::filesystem::remove(dir_.File("gamelist.xml"));
    std::string error;
    EXPECT_FALSE(service_->PublishGameList(&error));
    EXPECT_THAT(error, HasSubstr("game-list file"));

    // A list the edition builder refuses is still served as it stands; only publishing fails, and
    // its error names the timestamp.
    dir_.Replace("gamelist.xml", "<organization><category name=\"TOP 10\"/></organization>");
    EXPECT_FALSE(service_->PublishGameList(&error));
    EXPECT_THAT(error, HasSubstr("timestamp"));
    EXPECT_EQ(GetGameList(), "<organization><category name=\"TOP 10\"/></organization>");
}

TEST_F(LobbyServiceTest, PublishesOnItsOwnWhenAsked) {
    LobbyOptions options;
    // With publishEvery set, the service publishes on its own; WaitForLog allows up to kDeadline
    // for the first log line about it.
    options.publishEvery = std::chrono::seconds(1);
    StartService(std::move(options));
    const std::string first = TimestampOf(GetGameList());
    EXPECT_TRUE(WaitForLog("published the game list"));
    EXPECT_GT(TimestampOf(GetGameList()), first);
}

TEST_F(LobbyServiceTest, AnswersWrongMethodsAndUnknownPaths) {
    // The login paths take only POST and the list path only GET; a wrong method gives 405. Any
    // other path, even /gamelist.xmlx, gives 404, and none of these requests is recorded as a
    // login.
    const struct Case {
        const char* method;
        const char* path;
        int status;
    } cases[] = {
        {"GET", kCookieMakerPath, 405},    {"GET", kLobbyLoginPath, 405},
        {"POST", "/gamelist.xml", 405},    {"GET", "/nothing", 404},
        {"POST", "/lobby/other.asp", 404}, {"GET", "/gamelist.xmlx", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        auto result = std::string(c.method) == "GET" ? client_->Get(c.path) : Post(c.path, "a=b");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
    }
    EXPECT_TRUE(service_->Logins().empty());
}

TEST_F(LobbyServiceTest, StartsAgainAfterStopAndRefusesTakenPorts) {
    std::string error;
    // A second Start on a running service fails, and its error says so.
    EXPECT_FALSE(service_->Start("127.0.0.1", 0, &error));
    EXPECT_THAT(error, HasSubstr("already running"));

    // A second service cannot take the first one's port. The error names the port, and the second
    // service stays stopped with an empty BaseUrl.
    LobbyService other;
    EXPECT_FALSE(other.Start("127.0.0.1", service_->Port(), &error));
    EXPECT_THAT(error, HasSubstr(std::to_string(service_->Port())));
    EXPECT_FALSE(other.IsRunning());
    EXPECT_EQ(other.BaseUrl(), "");

    // Ten stop-and-start cycles: Port() reads 0 after each Stop, and the users survive every
    // restart.
    for (int i = 0; i < 10; ++i) {
        service_->Stop();
        EXPECT_EQ(service_->Port(), 0);
        ASSERT_TRUE(service_->Start("127.0.0.1", 0, &error)) << error;
    }
    EXPECT_EQ(service_->BaseUrl(), "http://127.0.0.1:" + std::to_string(service_->Port()));
    EXPECT_EQ(service_->GameListUrl(), service_->BaseUrl() + "/gamelist.xml");
    httplib::Client client("127.0.0.1", service_->Port());
    auto result = client.Post(kLobbyLoginPath, LoginBody("10001", kPassword),
                              "application/x-www-form-urlencoded");
    ASSERT_TRUE(result);
    EXPECT_THAT(result->body, HasSubstr("result=succ")) << "users are kept";
}

TEST_F(LobbyServiceTest, RefusesUsersItCouldNotServe) {
    std::string error;
    LobbyUser duplicate = voztest::FirstUser();
    EXPECT_FALSE(service_->SetUsers({voztest::FirstUser(), duplicate}, &error));
    EXPECT_THAT(error, HasSubstr("twice"));
    LobbyUser ampersand = voztest::FirstUser();
    // Replies join fields with '&', as the "result=fail&reason=" bodies show, and a uniqueid
    // holding one is refused.
    ampersand.uniqueId = "a&b";
    EXPECT_FALSE(service_->AddUser(ampersand, &error));
    EXPECT_THAT(error, HasSubstr("uniqueid"));
    // The three users from SetUp remain after both refusals.
    EXPECT_EQ(service_->UserCount(), 3u) << "a refused change leaves the store alone";
}

TEST_F(LobbyServiceTest, ServesConcurrentLogins) {
    // With a limit of zero, forty logins of one user from one address all succeed, as the counts
    // below show.
    service_->SetLoginLimit(0, std::chrono::milliseconds(0));
    std::vector<std::thread> threads;
    std::atomic<int> succeeded{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, &succeeded, t] {
            httplib::Client client("127.0.0.1", service_->Port());
            for (int i = 0; i < 10; ++i) {
                // Each thread alternates between the two login paths, starting on a different one
                // depending on t.
                const char* path = (i + t) % 2 == 0 ? kCookieMakerPath : kLobbyLoginPath;
                auto result = client.Post(path, LoginBody("10001", kPassword),
                                          "application/x-www-form-urlencoded");
                if (result && result->body.rfind("result=succ", 0) == 0) {
                    ++succeeded;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 40 is four threads times ten logins, and each login must also leave exactly one record.
    EXPECT_EQ(succeeded, 40);
    EXPECT_EQ(service_->Logins().size(), 40u);
}

}  // namespace
}  // namespace vozlobby
