// The two account logins end to end against the stand-in lobby service on loopback, with a
// host service of the test's own for the configuration they read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lobby/LobbyService.h"
#include "login/CookieLogin.h"
#include "login/KeyValues.h"
#include "login/LobbyServer.h"
#include "login/MavoLogin.h"
#include "login/Passcode.h"
#include "login/Rc6Cipher.h"
#include "login/StoredPassword.h"
#include "login/UserInfo.h"
#include "support/Files.h"
#include "support/LoopbackPorts.h"
#include "support/ScriptedServer.h"
#include "support/TempFiles.h"
#include "support/Timing.h"
#include "support/Users.h"

namespace voz {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

// The configuration a host keeps for the component; thread-safe, as the workers read it.
class FakeHostService final : public IHostService {
public:
    ~FakeHostService() override = default;

    void SetString(const std::string& key, const std::string& value) {
        std::lock_guard lock(mutex_);
        strings_[key] = value;
    }
    void SetBinary(const std::string& key, std::vector<std::uint8_t> value) {
        std::lock_guard lock(mutex_);
        binaries_[key] = std::move(value);
    }
    // A host that reports a length but hands over no data.
    void SetBinaryLengthWithoutData(bool on) { lengthWithoutData_ = on; }

    // Every host command is answered with 1, and nothing is done with it.
    std::int32_t SendHostCommand(const char*, const char*, std::int64_t, std::uint32_t,
                                 std::uint32_t, std::uint32_t) override {
        return 1;
    }
    // A key is found only under kConfigSection, so any other section misses even when the key was
    // set; on a miss, value is not touched.
    bool GetString(const char* section, const char* key, std::string& value) override {
        std::lock_guard lock(mutex_);
        auto found = strings_.find(key);
        if (std::strcmp(section, kConfigSection) != 0 || found == strings_.end()) {
            return false;
        }
        value = found->second;
        return true;
    }
    // There are no integer settings, so every GetInt64 misses.
    bool GetInt64(const char*, const char*, std::int64_t*) override { return false; }
    bool GetBinary(const char* section, const char* key, STRU_BUFF_STATE* state) override {
        std::lock_guard lock(mutex_);
        // In this mode a length of 16 is reported with success while state->data is not set,
        // whatever the section or key.
        if (lengthWithoutData_) {
            state->length = 16;
            return true;
        }
        auto found = binaries_.find(key);
        if (std::strcmp(section, kConfigSection) != 0 || found == binaries_.end()) {
            return false;
        }
        // Each call allocates a new array for the copy and passes it out through state->data.
        // memcpy is skipped for an empty value, whose data() may be null, so an empty stored value
        // still arrives as a zero length with success.
        state->data = new std::uint8_t[found->second.size()];
        if (!found->second.empty()) {
            std::memcpy(state->data, found->second.data(), found->second.size());
        }
        state->length = static_cast<std::uint32_t>(found->second.size());
        return true;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> strings_;
    std::map<std::string, std::vector<std::uint8_t>> binaries_;
    // Atomic because it is set without taking the mutex.
    std::atomic<bool> lengthWithoutData_{false};
};

// The component's configuration source over a host service of the test's (null: none).
class ServiceConfig {
public:
    explicit ServiceConfig(IHostService* service) : service_(service) {}
    // The conversion lets a ServiceConfig go wherever a const IConfigSource& is taken, as with
    // LobbyServerBase(config) and the login constructors.
    operator const IConfigSource&() const { return config_; }

private:
    std::atomic<IHostService*> service_;
    // config_ is built from service_, which is declared above it and is therefore initialized
    // first; swapping the two declarations would hand config_ a member that is not yet
    // initialized.
    CHostServiceConfig config_{service_};
};

// The first user's password, whose passcode ("3P80lfO_0uu-") holds both "-" and "_", so that
// the escaping of both shows in the request body.
const std::string& MainPassword() {
    // A function-local static, so the string lives for the whole run and MainPassword().c_str()
    // stays valid after the expression that made it.
    static const std::string password = voztest::kFirstUserPassword;
    return password;
}
constexpr const char* kSecondPassword = voztest::kSecondUserPassword;

// The first user with cookies of its own, so that the cookie list a login makes is known to the
// letter.
vozlobby::LobbyUser MainUser() {
    vozlobby::LobbyUser user = voztest::FirstUser();
    // These two become the expected Cookies() of the first cookie login below.
    user.cookies = {"vozsid=abc; path=/", "theme=dark"};
    return user;
}

// The password that the passcode of a recorded request body decodes to.
std::optional<std::string> PasswordInBody(const std::string& body) {
    KeyValueMap values;
    ParseKeyValues(body, values, true);
    const std::string& escaped = values["passcode"];
    // A decoded text is never longer than its escaped form, so escaped.size() bytes hold it, and
    // the extra zero byte ends the text because it lies outside the length handed to UrlDecode.
    // For example, the three bytes "%2D" decode to the one byte "-".
    std::vector<char> passcode(escaped.size() + 1, '\0');
    UrlDecode(escaped.data(), static_cast<std::int32_t>(escaped.size()), passcode.data(),
              static_cast<std::int32_t>(escaped.size()));
    // Decoding with kPasscodeKey reverses MakePasscode, so a body built for a password gives that
    // password back.
    return DecodePasscode(kPasscodeKey, passcode.data());
}

std::vector<vozlobby::LoginRecord> LoginsTo(const vozlobby::LobbyService& service,
                                            const std::string& path) {
    std::vector<vozlobby::LoginRecord> found;
    // Keeps the service's order, so back() is the latest login to that path.
    for (const vozlobby::LoginRecord& login : service.Logins()) {
        if (login.path == path) {
            found.push_back(login);
        }
    }
    return found;
}

// The service's options for these tests: they read the login bodies the service received.
vozlobby::LobbyOptions RecordingLoginBodies() {
    vozlobby::LobbyOptions options;
    // The tests compare each recorded body with MakeLoginBody and decode its passcode, so the
    // bodies must be kept.
    options.recordLoginBodies = true;
    return options;
}

// Where a login goes: the stand-in service, a server that answers every post with 500, or a
// port that refuses every connection.
enum class Target { kService, kError500, kDown };

class AccountLoginTest : public ::testing::Test {
protected:
    // With port 0 the system picks a free port, and BaseUrl then reports it.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(service_.AddUser(MainUser(), &error)) << error;
        ASSERT_TRUE(service_.AddUser(voztest::SecondUser(), &error)) << error;
        ASSERT_TRUE(service_.Start("127.0.0.1", 0, &error)) << error;
        // Set with a trailing slash, which LobbyServerBase drops, as the address test shows.
        host_.SetString("lobbyserver", service_.BaseUrl() + "/");
        // The logins create their DownCache directory under this data path.
        host_.SetString("datapath", data_.Path());
    }

    std::string CacheDirectory() const { return data_.Path() + "/DownCache"; }
    std::string ReplyFile() const { return CacheDirectory() + "/UserInfo.txt"; }

    // Points the logins at target.
    void UseServer(Target target) {
        // Only the 500 target needs a reply set; kDown points at closed_, whose port refuses
        // connections.
        if (target == Target::kError500) {
            front_.SetReply(voztest::Reply::Status(500, "injected fault 500\n"));
        }
        // Each call overwrites the key, so a loop can switch targets from case to case.
        host_.SetString("lobbyserver", target == Target::kService    ? service_.BaseUrl()
                                       : target == Target::kError500 ? front_.Url()
                                                                     : closed_.Url());
    }

    // Declared first, so it is destroyed last, after the service and both servers.
    voztest::TempDirectory data_{"account-login"};
    vozlobby::LobbyService service_{RecordingLoginBodies()};
    // A scripted lobby server that a test puts in the service's place to make it misbehave.
    voztest::CScriptedServer front_;
    voztest::CClosedPort closed_;
    FakeHostService host_;
    // Declared after host_, so host_ already exists when its address is taken here.
    ServiceConfig config_{&host_};
};

// ---------------------------------------------------------------------------------------------
// The lobby server's address and the request body

TEST(LobbyServerAddress, HostValueOverridesTheBuiltInOneWithoutItsTrailingSlash) {
    struct Case {
        const char* name;
        std::optional<std::string> configured;
        std::string base;
    };
    // The built-in address must not be empty, or the no-key and empty-key cases would pass by
    // comparing empty with empty.
    const std::string builtIn(BuiltInLobbyServer());
    ASSERT_FALSE(builtIn.empty());
    const Case cases[] = {
        {"no key", std::nullopt, builtIn},
        {"empty key", "", builtIn},
        {"plain", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"trailing slash", "http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"only one slash dropped", "http://h//", "http://h/"},
        {"with a path", "http://h/site/", "http://h/site"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHostService host;
        if (c.configured) {
            host.SetString("lobbyserver", *c.configured);
        }
        ServiceConfig config(&host);
        EXPECT_EQ(LobbyServerBase(config), c.base);
        EXPECT_EQ(CookieMakerUrl(config), c.base + "/lobby/CookieMaker.asp");
        EXPECT_EQ(LobbyLoginUrl(config), c.base + "/lobby/lobbyloginEx.asp");
    }
    // Before the host has given its service.
    EXPECT_EQ(LobbyLoginUrl(ServiceConfig(nullptr)), builtIn + "/lobby/lobbyloginEx.asp");
}

TEST(LoginBody, EscapesEveryValueAndCarriesThePasscode) {
    const std::string password = MainPassword();
    // Pinning the passcode makes sure it holds both "-" and "_" before the escaping of each is
    // checked.
    ASSERT_EQ(MakePasscode(password), "3P80lfO_0uu-");
    const std::string body = MakeLoginBody("123", password);
    const std::string passcode = MakePasscode(password);
    EXPECT_EQ(body,
              "userid=123&passcode=" + UrlEncode(passcode.c_str()) + "&version=2%2E0%2E0%2E0");
    // UrlEncode escapes "-" as %2D, "_" as %5F and "." as %2E, so none of the three is left in the
    // body, the dots of the version included.
    EXPECT_THAT(body, HasSubstr("%2D"));
    EXPECT_THAT(body, HasSubstr("%5F"));
    EXPECT_EQ(body.find_first_of("-_."), std::string::npos);
    // The round trip through the escaped passcode gives the password back.
    EXPECT_EQ(PasswordInBody(body), password);

    // A password the 260-byte passcode buffer cannot take travels as an empty passcode.
    EXPECT_EQ(MakeLoginBody("1", std::string(173, 'x')),
              "userid=1&passcode=&version=2%2E0%2E0%2E0");
}

// ---------------------------------------------------------------------------------------------
// The stored password

TEST(RecoverStoredPassword, DecryptsTheHostsValueAndGivesEmptyForWhatItCannotUse) {
    // With no host service there is nothing to read, and the result is empty.
    EXPECT_EQ(RecoverStoredPassword(ServiceConfig(nullptr)), "") << "no host service";

    struct Case {
        const char* name;
        std::optional<std::vector<std::uint8_t>> stored;
        std::string password;
    };
    // GBK bytes are encrypted and recovered as they are, with no conversion either way.
    const std::string gbk = "\xC3\xDC\xC2\xEB-pass";  // GBK text
    const std::string longest(1024, 'L');
    const Case cases[] = {
        {"no key", std::nullopt, ""},
        {"empty value", std::vector<std::uint8_t>{}, ""},
        {"plain", *EncryptStoredPassword("secret"), "secret"},
        {"GBK", *EncryptStoredPassword(gbk), gbk},
        {"1024 bytes without a terminator", *EncryptStoredPassword(longest), longest},
        {"1040 bytes", std::vector<std::uint8_t>(1040, 0x41), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHostService host;
        if (c.stored) {
            // Stored under "passwordrc6", the key RecoverStoredPassword reads.
            host.SetBinary("passwordrc6", *c.stored);
        }
        EXPECT_EQ(RecoverStoredPassword(ServiceConfig(&host)), c.password);
    }

    FakeHostService careless;
    // A reported length with no data gives an empty password.
    careless.SetBinaryLengthWithoutData(true);
    EXPECT_EQ(RecoverStoredPassword(ServiceConfig(&careless)), "") << "a length without data";
}

// ---------------------------------------------------------------------------------------------
// Cookie login

TEST_F(AccountLoginTest, CookieLoginAppendsTheTrimmedCookiesOfEachLogin) {
    CCookieLogin login(config_);
    // Before any Start, LastResult reports kCookieLoginNoResult.
    EXPECT_EQ(login.LastResult(), kCookieLoginNoResult);
    ASSERT_TRUE(login.Start("10001", MainPassword()));
    // Wait blocks until the worker ends, so IsRunning is false afterwards and LastResult holds 1
    // for the success.
    login.Wait();
    EXPECT_FALSE(login.IsRunning());
    EXPECT_EQ(login.LastResult(), 1);
    EXPECT_THAT(login.Cookies(), ElementsAre("vozsid=abc; path=/", "theme=dark"));

    const auto posts = LoginsTo(service_, vozlobby::kCookieMakerPath);
    ASSERT_EQ(posts.size(), 1u);
    // The cookie login sends "map Session" as its user agent; the lobby login below sends
    // "Kavlor".
    EXPECT_EQ(posts[0].userAgent, "map Session");
    EXPECT_EQ(posts[0].body, MakeLoginBody("10001", MainPassword()));
    EXPECT_THAT(posts[0].body, HasSubstr("userid=10001&passcode="));
    EXPECT_THAT(posts[0].body, HasSubstr("&version=2%2E0%2E0%2E0"));
    EXPECT_EQ(PasswordInBody(posts[0].body), MainPassword());

    // A later login adds its cookies behind the earlier ones.
    ASSERT_TRUE(login.Start("10002", kSecondPassword));
    login.Wait();
    EXPECT_THAT(login.Cookies(), ElementsAre("vozsid=abc; path=/", "theme=dark",
                                             "vozsid=def; path=/", "b=2; path=/lobby"));
}

TEST_F(AccountLoginTest, CookieLoginFailuresEndWithZeroAndAddNothing) {
    struct Case {
        const char* name;
        std::string userId;
        std::string password;
        Target target;
    };
    const Case cases[] = {
        {"wrong password", "10001", "not-the-password", Target::kService},
        {"unknown user", "77", "whatever", Target::kService},
        {"empty password", "10001", "", Target::kService},
        {"500 from the service", "10001", MainPassword(), Target::kError500},
        {"server down", "10001", MainPassword(), Target::kDown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseServer(c.target);
        // A new CCookieLogin for each case, so no cookies carry over between cases; whether the
        // service refuses, answers 500 or cannot be reached, LastResult ends at 0.
        CCookieLogin login(config_);
        ASSERT_TRUE(login.Start(c.userId, c.password));
        login.Wait();
        EXPECT_EQ(login.LastResult(), 0);
        EXPECT_THAT(login.Cookies(), IsEmpty());
    }
}

TEST_F(AccountLoginTest, SecondCookieLoginStartWhileOneRunsChangesNothing) {
    // The service's reply is held back until the second Start has found the first login still
    // running.
    front_.SetScript([this](const voztest::RecordedRequest& request, std::size_t) {
        // Each request is relayed to service_, but its reply is held until front_.Release(), so
        // the first login is still running when the second Start is called.
        return voztest::Relayed(service_.BaseUrl(), request).StallBeforeReply();
    });
    host_.SetString("lobbyserver", front_.Url());
    CCookieLogin login(config_);
    ASSERT_TRUE(login.Start("10001", MainPassword()));
    EXPECT_TRUE(login.IsRunning());
    // Start refuses while a login runs, and the refused arguments are not kept: only the post for
    // 10001 reaches the service.
    EXPECT_FALSE(login.Start("10002", kSecondPassword));
    // Released before Wait, because the held reply keeps the worker running.
    front_.Release();
    login.Wait();

    EXPECT_EQ(login.LastResult(), 1);
    EXPECT_THAT(login.Cookies(), ElementsAre("vozsid=abc; path=/", "theme=dark"));
    const auto posts = LoginsTo(service_, vozlobby::kCookieMakerPath);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].userId, "10001");

    // Once idle, a Start goes ahead with its own arguments.
    UseServer(Target::kService);
    ASSERT_TRUE(login.Start("10002", kSecondPassword));
    login.Wait();
    EXPECT_EQ(LoginsTo(service_, vozlobby::kCookieMakerPath).back().userId, "10002");
}

// ---------------------------------------------------------------------------------------------
// Lobby login

void CountCall(std::uintptr_t context) {
    // context carries the address of a std::atomic<int> as an integer, and each callback adds one
    // to it; the counter must outlive the login that calls back.
    reinterpret_cast<std::atomic<int>*>(context)->fetch_add(1);
}

TEST_F(AccountLoginTest, LobbyLoginFillsTheRecordAndRemovesTheReplyFile) {
    CMavoLogin login(config_);
    EXPECT_EQ(login.GetState(), kLobbyLoginPrepared);
    std::atomic<int> calls{0};
    // With 0 the test calls Wait before reading the outcome; tests that pass 1 read it right after
    // Login returns.
    ASSERT_TRUE(login.Login("10001", MainPassword().c_str(), 0, &CountCall,
                            reinterpret_cast<std::uintptr_t>(&calls)));
    login.Wait();
    EXPECT_EQ(calls.load(), 1);

    // The outcome is copied into result, so the later reads do not depend on the object's state.
    const STRU_LOBBY_LOGIN_RESULT result = login.Snapshot();
    EXPECT_EQ(result.state, kLobbyLoginSucceeded);
    EXPECT_EQ(login.GetState(), kLobbyLoginSucceeded);
    EXPECT_EQ(result.errorText, "");
    const STRU_USER_INFO& r = result.record;
    EXPECT_EQ(r.succeeded, 1);
    EXPECT_STREQ(r.userId, "10001");
    EXPECT_EQ(r.password, MainPassword());
    EXPECT_EQ(r.gender, 1);
    EXPECT_STREQ(r.uniqueId, "U10001");
    EXPECT_STREQ(r.vemtaId, "V10001");
    // The record keeps the passcode made from the password, the same one the body carried.
    EXPECT_EQ(r.passcode, MakePasscode(MainPassword()));
    // The birthday has no time of day, so its hour is 0.
    EXPECT_EQ(
        (std::vector<int>{r.birthday.year, r.birthday.month, r.birthday.day, r.birthday.hour}),
        (std::vector<int>{1990, 5, 7, 0}));
    EXPECT_EQ((std::vector<int>{r.enrollTime.year, r.enrollTime.month, r.enrollTime.day,
                                r.enrollTime.hour, r.enrollTime.minute, r.enrollTime.second}),
              (std::vector<int>{2008, 1, 2, 3, 4, 5}));
    // Avatar field i holds i + 1.
    for (std::size_t i = 0; i < kAvatarFieldCount; ++i) {
        EXPECT_EQ(r.avatar[i], i + 1) << "avatar field " << i;
    }
    EXPECT_EQ(r.filled, 1);
    EXPECT_EQ(r.newFcmUser, 0);

    // The cache directory stays in place, while the reply file under it is gone once the login has
    // ended.
    EXPECT_TRUE(std::filesystem::is_directory(CacheDirectory()));
    EXPECT_FALSE(std::filesystem::exists(ReplyFile()));

    const auto posts = LoginsTo(service_, vozlobby::kLobbyLoginPath);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, MakeLoginBody("10001", MainPassword()));
    EXPECT_EQ(posts[0].userAgent, "Kavlor");
    EXPECT_EQ(PasswordInBody(posts[0].body), MainPassword());
}

TEST_F(AccountLoginTest, LobbyLoginFailuresEndInStateFourWithTheirText) {
    struct Case {
        const char* name;
        std::string userId;
        std::string password;
        Target target;
        std::string errorText;
    };
    // A 500 reply and a refused connection both end with kErrorNetworkTimeout, so the text does
    // not tell the two apart.
    const Case cases[] = {
        {"wrong password", "10001", "not-the-password", Target::kService, kErrorWrongPassword},
        {"unknown user", "77", "whatever", Target::kService, kErrorUserNotFound},
        {"500 from the service", "10001", MainPassword(), Target::kError500, kErrorNetworkTimeout},
        {"server down", "10001", MainPassword(), Target::kDown, kErrorNetworkTimeout},
    };
    // The texts as the user would read them.
    EXPECT_EQ(std::string(kErrorWrongPassword), "\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseServer(c.target);
        CMavoLogin login(config_);
        std::atomic<int> calls{0};
        login.Login(c.userId.c_str(), c.password.c_str(), 1, &CountCall,
                    reinterpret_cast<std::uintptr_t>(&calls));
        // With 1 passed, the callback has already run once by the time Login returns.
        EXPECT_EQ(calls.load(), 1);
        const STRU_LOBBY_LOGIN_RESULT result = login.Snapshot();
        EXPECT_EQ(result.state, kLobbyLoginFailed);
        EXPECT_EQ(result.errorText, c.errorText);
        EXPECT_EQ(result.record.succeeded, 0);
        EXPECT_STREQ(result.record.uniqueId, "");
        // A failed login leaves no reply file either.
        EXPECT_FALSE(std::filesystem::exists(ReplyFile()));
    }
}

TEST_F(AccountLoginTest, EveryLobbyLoginZeroesTheRecordButKeepsTheLastErrorText) {
    CMavoLogin login(config_);
    login.Login("10001", "not-the-password", 1);
    EXPECT_EQ(login.GetState(), kLobbyLoginFailed);

    login.Login("10001", MainPassword().c_str(), 1);
    STRU_LOBBY_LOGIN_RESULT result = login.Snapshot();
    EXPECT_EQ(result.state, kLobbyLoginSucceeded);
    // A new login zeroes the record but keeps the error text of the failure before it, until the
    // next failure replaces that text.
    EXPECT_EQ(result.errorText, kErrorWrongPassword);
    EXPECT_STREQ(result.record.uniqueId, "U10001");

    login.Login("77", "whatever", 1);
    result = login.Snapshot();
    EXPECT_EQ(result.state, kLobbyLoginFailed);
    EXPECT_EQ(result.errorText, kErrorUserNotFound);
    // The failed login still records the user id it tried, while every field of the earlier
    // success is zeroed.
    EXPECT_STREQ(result.record.userId, "77");
    EXPECT_STREQ(result.record.uniqueId, "") << "fields of the earlier success are gone";
    EXPECT_EQ(result.record.gender, 0);
}

TEST_F(AccountLoginTest, LobbyLoginWhileOneRunsSupersedesItAndNeverMixesRecords) {
    // The service's replies come 500 ms late, so that the first login still runs when the second
    // begins.
    front_.SetScript([this](const voztest::RecordedRequest& request, std::size_t) {
        // Relayed replies come 500 ms late, and the second Login starts within that delay.
        return voztest::Relayed(service_.BaseUrl(), request).After(500ms);
    });
    host_.SetString("lobbyserver", front_.Url());
    CMavoLogin login(config_);

    // A reader on another thread: every record it sees belongs to one user.
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    // Polls Snapshot until done is set. A uniqueId other than "U" + userId would mean fields of
    // two logins were mixed, and a success with no uniqueId would mean a half-filled record was
    // seen; the service gives user N the uniqueId "U" + N.
    std::thread reader([&] {
        while (!done) {
            const STRU_LOBBY_LOGIN_RESULT result = login.Snapshot();
            const std::string userId = result.record.userId;
            const std::string uniqueId = result.record.uniqueId;
            if (!uniqueId.empty() && uniqueId != "U" + userId) {
                ++mixed;
            }
            if (result.state == kLobbyLoginSucceeded && uniqueId.empty()) {
                ++mixed;
            }
            std::this_thread::yield();
        }
    });

    std::atomic<int> firstCalls{0};
    std::atomic<int> secondCalls{0};
    ASSERT_TRUE(login.Login("10001", MainPassword().c_str(), 0, &CountCall,
                            reinterpret_cast<std::uintptr_t>(&firstCalls)));
    // Login accepts a new login while one is running, unlike the cookie login's Start.
    ASSERT_TRUE(login.Login("10002", kSecondPassword, 0, &CountCall,
                            reinterpret_cast<std::uintptr_t>(&secondCalls)));
    // The second Login cancelled the first, whose worker had ended before Login returned; a
    // cancelled login does not call its callback.
    login.Wait();
    EXPECT_EQ(firstCalls.load(), 0);
    // done is set only after Wait, so the reader also sees the finished record, and join comes
    // before mixed is read.
    done = true;
    reader.join();

    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(secondCalls.load(), 1);
    const STRU_LOBBY_LOGIN_RESULT result = login.Snapshot();
    EXPECT_EQ(result.state, kLobbyLoginSucceeded);
    EXPECT_STREQ(result.record.userId, "10002");
    EXPECT_STREQ(result.record.uniqueId, "U10002");
    const auto posts = LoginsTo(service_, vozlobby::kLobbyLoginPath);
    ASSERT_FALSE(posts.empty());
    // The last post to the lobby path is the second user's.
    EXPECT_EQ(posts.back().userId, "10002");
}

TEST_F(AccountLoginTest, ReplyPathTooLongForThePathBufferFailsWithoutARequest) {
    // A data path whose reply file path ("/DownCache/UserInfo.txt" joined, 23 bytes) is 259
    // bytes long fits the path buffer with its terminator; one byte more does not.
    const std::string dataPath =
        data_.Path() + "/" + std::string(259 - 23 - 1 - data_.Path().size(), 'd');
    // The "/" adds one byte, so dataPath is 259 - 23 = 236 bytes and the reply path 259; the
    // second case adds "e" to make 260.
    ASSERT_EQ(dataPath.size() + 23, 259u);
    struct Case {
        const char* name;
        std::string dataPath;
        bool fits;
    };
    const Case cases[] = {{"259 bytes", dataPath, true}, {"260 bytes", dataPath + "e", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that Logins() counts only this case's posts.
        service_.ClearRecords();
        host_.SetString("datapath", c.dataPath);
        CMavoLogin login(config_);
        login.Login("10001", MainPassword().c_str(), 1);
        const STRU_LOBBY_LOGIN_RESULT result = login.Snapshot();
        EXPECT_EQ(result.state, c.fits ? kLobbyLoginSucceeded : kLobbyLoginFailed);
        EXPECT_EQ(result.errorText, c.fits ? "" : kErrorNetworkTimeout);
        // A path that does not fit ends the login before any post, with the network-timeout text
        // and no DownCache directory.
        EXPECT_EQ(service_.Logins().size(), c.fits ? 1u : 0u);
        EXPECT_EQ(std::filesystem::exists(c.dataPath + "/DownCache"), c.fits);
    }
}

// ---------------------------------------------------------------------------------------------
// Stopping

TEST_F(AccountLoginTest, DestroyingLoginsDuringAStalledServerReturnsPromptly) {
    // The lobby server holds both replies back for as long as the test takes.
    front_.SetReply(voztest::Reply::Stalled());
    host_.SetString("lobbyserver", front_.Url());

    auto cookieLogin = std::make_unique<CCookieLogin>(config_);
    auto lobbyLogin = std::make_unique<CMavoLogin>(config_);
    std::atomic<int> calls{0};
    ASSERT_TRUE(cookieLogin->Start("10001", MainPassword()));
    ASSERT_TRUE(lobbyLogin->Login("10001", MainPassword().c_str(), 0, &CountCall,
                                  reinterpret_cast<std::uintptr_t>(&calls)));
    // Let both requests reach the server (the destruction must be prompt either way).
    EXPECT_TRUE(front_.WaitForRequests(2, 10s));
    EXPECT_TRUE(cookieLogin->IsRunning());
    EXPECT_EQ(lobbyLogin->GetState(), kLobbyLoginRunning);

    // Each destruction must end within 5 s, although the server never replies.
    EXPECT_TRUE(voztest::ReturnsWithin(5s, [&] { cookieLogin.reset(); }));
    EXPECT_TRUE(voztest::ReturnsWithin(5s, [&] { lobbyLogin.reset(); }));
    // Neither destroyed login calls back, so calls stays 0.
    EXPECT_EQ(calls.load(), 0) << "a stopped login does not call back";
}

TEST_F(AccountLoginTest, StoppedLobbyLoginFailsAndTheObjectLogsInAgain) {
    front_.SetReply(voztest::Reply::Stalled());
    host_.SetString("lobbyserver", front_.Url());
    CMavoLogin login(config_);
    ASSERT_TRUE(login.Login("10001", MainPassword().c_str(), 0));
    // Stop ends the running login as a failure with the network-timeout text and leaves no reply
    // file.
    login.Stop();
    const STRU_LOBBY_LOGIN_RESULT result = login.Snapshot();
    EXPECT_EQ(result.state, kLobbyLoginFailed);
    EXPECT_EQ(result.errorText, kErrorNetworkTimeout);
    EXPECT_FALSE(std::filesystem::exists(ReplyFile()));

    // Once the target answers, the same object logs in again.
    UseServer(Target::kService);
    login.Login("10001", MainPassword().c_str(), 1);
    EXPECT_EQ(login.GetState(), kLobbyLoginSucceeded);
}

// ---------------------------------------------------------------------------------------------
// Trace

TEST_F(AccountLoginTest, TraceSummarisesBothLoginsWithoutSecrets) {
    // The test points VOZ_TRACE at this file before the logins are made and unsets it afterwards,
    // so later tests do not write to it.
    const std::string traceFile = data_.Path() + "/trace.jsonl";
    ::setenv("VOZ_TRACE", traceFile.c_str(), 1);
    {
        // The logins live inside the block, so they are destroyed before the trace file is read.
        CCookieLogin cookieLogin(config_);
        ASSERT_TRUE(cookieLogin.Start("10001", MainPassword()));
        cookieLogin.Wait();
        CMavoLogin lobbyLogin(config_);
        lobbyLogin.Login("10001", MainPassword().c_str(), 1);
        lobbyLogin.Login("10001", "not-the-password", 1);
    }
    ::unsetenv("VOZ_TRACE");

    const std::string trace = voztest::ReadBytes(traceFile);
    EXPECT_THAT(trace, HasSubstr(R"("event":"cookie-login")"));
    // 2 is the number of the first user's cookies.
    EXPECT_THAT(trace, HasSubstr(R"("cookies":2)"));
    EXPECT_THAT(trace, HasSubstr(R"("success":true)"));
    EXPECT_THAT(trace, HasSubstr(R"("event":"lobby-login")"));
    // States 3 and 4 belong to the successful login and the wrong-password login.
    EXPECT_THAT(trace, HasSubstr(R"("state":3)"));
    EXPECT_THAT(trace, HasSubstr(R"("birthday":"1990-05-07")"));
    EXPECT_THAT(trace, HasSubstr(R"("enrolltime":"2008-01-02 03:04:05")"));
    EXPECT_THAT(trace, HasSubstr(R"("state":4)"));
    EXPECT_THAT(trace, HasSubstr("\"error\":\"\xE5\xAF\x86\xE7\xA0\x81\xE9\x94\x99\xE8\xAF\xAF\""))
        << "密码错误 in UTF-8";

    // These are the forms a secret could take in the trace: both passwords, the passcode raw,
    // URL-escaped and as masked hex, and a cookie value. None of them may appear.
    for (const std::string& secret :
         {MainPassword(), std::string("not-the-password"), MakePasscode(MainPassword()),
          UrlEncode(MakePasscode(MainPassword()).c_str()), std::string("vozsid=abc"),
          EncodeMaskedHex(MakePasscode(MainPassword()))}) {
        EXPECT_THAT(trace, Not(HasSubstr(secret))) << secret;
    }
}

}  // namespace
}  // namespace voz
