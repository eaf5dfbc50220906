#pragma once

// The stand-in lobby service: a small HTTP server that answers the component's two login form
// posts from a user store and serves the game list, so that the component can be run and tested
// without the site's own service. lobbyd runs it as a program; the reference host and the tests
// embed it in their own process.
//
// What it answers:
// - POST "/lobby/CookieMaker.asp" and POST "/lobby/lobbyloginEx.asp" with the form body
//   "userid=...&passcode=...&version=..." (values URL-encoded): the user id must name a user of
//   the store and the passcode must decode, checksum included, to that user's password. The
//   replies are key/value text (text/plain, status 200):
//     cookie login  "result=succ&cookies=" + the URL-encoded text
//                   "Set-Cookie: <cookie 1> Set-Cookie: <cookie 2>..."
//     lobby login   "result=succ&gender=..&uniqueid=..&vemtaid=..&birthday=..&enrolltime=..
//                   &avatar=..&isfilled=true|false&bnewfcmuser=true|false&enpasscode=.."
//                   (avatar left out when the user has none; enpasscode is the user's passcode
//                   in the masked hexadecimal form)
//     failures      "result=fail&reason=R": 1000 malformed request (userid, passcode or version
//                   missing or empty, userid not a decimal integer), 5 unknown user, 101 wrong
//                   password (a passcode that does not decode counts as wrong), 1002 too many
//                   logins (more than the login limit of successful logins of one user to one
//                   of the two addresses within the login window), checked in that order.
// - GET (and HEAD) on the game-list path: the game-list file's bytes (text/xml), re-read
//   whenever the file's modification time, size or identity changes; 404 while the file is
//   missing. A published edition (PublishGameList) is served instead of the file until the file
//   changes; the file itself is never written.
// - GET (and HEAD) under "/pages/": the page of the entry or game of the served list that has
//   that address path (lobby/DemoPages.h), 404 when none has. These requests are not recorded,
//   logged or subject to faults.
// - Anything else: 404; a known path with the wrong method: 405.
//
// Nothing secret is logged: the log callback receives one line per request with the method,
// path, status and, for logins, the user id and the result or reason. Passwords, passcodes,
// request bodies and cookies only ever stay in memory (the login records, for tests).
//
// Threads: the server runs its own threads (one listener, a pool of request workers, and a
// publisher when publishing on its own). Every public operation is thread-safe. Stop (and the
// destructor) ends and joins all of them; a request that is being delayed by a fault is cut
// short. Each connection carries one request; a client that connects and sends nothing delays
// the stop by at most a second, one that stalls in the middle of a request or stops reading the
// reply by at most two.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lobby/UserStore.h"

namespace vozlobby {

inline constexpr char kCookieMakerPath[] = "/lobby/CookieMaker.asp";
inline constexpr char kLobbyLoginPath[] = "/lobby/lobbyloginEx.asp";
inline constexpr char kDefaultGameListPath[] = "/gamelist.xml";

// Reasons of a failed login, as the reply's "reason" carries them.
inline constexpr char kReasonUnknownUser[] = "5";
inline constexpr char kReasonWrongPassword[] = "101";
inline constexpr char kReasonMalformedRequest[] = "1000";
inline constexpr char kReasonTooManyLogins[] = "1002";

struct LobbyOptions {
    // The game-list file (a path in UTF-8). Empty: the game-list path answers 404.
    std::string gameListFile;
    // The path the game list is served at.
    std::string gameListPath = kDefaultGameListPath;
    // Publish a new edition of the game list on its own every so often (0: only on request).
    std::chrono::seconds publishEvery{0};
    // At most loginLimit successful logins of one user to one address within loginWindow;
    // further ones fail with reason 1002 until older ones leave the window. 0: no limit.
    int loginLimit = 30;
    std::chrono::milliseconds loginWindow{10000};
    // Receives one line per request and per publication or publication failure, one call at a
    // time, on the service's threads. Null: the service is quiet.
    std::function<void(const std::string& line)> log;
};

// One login form post as it arrived.
struct LoginRecord {
    std::string path;       // kCookieMakerPath or kLobbyLoginPath
    std::string body;       // the raw request body, exactly as sent
    std::string userAgent;  // the User-Agent header ("" when absent)
    std::string userId;     // the decoded "userid" value ("" when absent)
    std::string result;     // "succ" or "fail"
    std::string reason;     // "" on success, otherwise the reason sent
    std::string reply;      // the whole reply body
};

// One request to any path, in the order answered.
struct RequestRecord {
    std::string method;
    std::string path;
    int status = 0;
    std::string userAgent;
};

// A fault injected into the answers on one path, for tests. Applied in this order: wait for
// delay (Stop cuts the wait short); answer with status (and a short text body) instead of the
// normal answer when status is not 0; then, when closeAfterBytes is set, announce the whole
// body's length but send only its first closeAfterBytes bytes and close the connection.
// A login post answered with an injected status is not handled and leaves no login record.
struct FaultPlan {
    int status = 0;
    std::chrono::milliseconds delay{0};
    std::optional<std::size_t> closeAfterBytes;
};

class LobbyService {
public:
    LobbyService();
    explicit LobbyService(LobbyOptions options);
    ~LobbyService();  // Stop()
    LobbyService(const LobbyService&) = delete;
    LobbyService& operator=(const LobbyService&) = delete;

    // Starts listening on host (an address, not a name) and port; port 0 takes a free port that
    // the system assigns. Returns once the server accepts connections. Fails (false, with a
    // one-line reason in *error) when the address cannot be bound or the service is running.
    // A stopped service may be started again; users, records and faults are kept.
    bool Start(const std::string& host = "127.0.0.1", int port = 0, std::string* error = nullptr);

    // Stops listening, ends the request workers and the publisher and joins them. No-op when not
    // running.
    void Stop();

    bool IsRunning() const;
    // The port listened on; 0 when not running.
    int Port() const;
    // "http://HOST:PORT" (IPv6 addresses in brackets); "" when not running.
    std::string BaseUrl() const;
    // BaseUrl() followed by the game-list path; "" when not running.
    std::string GameListUrl() const;

    // The user store. SetUsers replaces all users, AddUser adds or replaces one; both refuse
    // (false, reason in *error, the store unchanged) a user that CheckUser rejects or, for
    // SetUsers, duplicate user ids. LoadUsers replaces all users from a user store file.
    bool SetUsers(std::vector<LobbyUser> users, std::string* error = nullptr);
    bool AddUser(LobbyUser user, std::string* error = nullptr);
    bool LoadUsers(const std::string& path, std::string* error = nullptr);
    std::size_t UserCount() const;

    void SetLoginLimit(int count, std::chrono::milliseconds window);

    // The most recent login posts and the most recent requests of any kind, oldest first, at
    // most kMaxRecords of each. Both records of a request are complete before its reply is
    // sent, so a client that has its reply finds them.
    static constexpr std::size_t kMaxRecords = 1000;
    std::vector<LoginRecord> Logins() const;
    std::vector<RequestRecord> Requests() const;
    void ClearRecords();

    // Publishes the next edition of the game list now (see GameListPublisher.h): made from what
    // is being served, with a later timestamp and the "TOP 10" entries reshuffled. Returns false,
    // with a one-line reason in *error and the served list unchanged, when there is no game-list
    // file or it cannot be edited. Works whether or not the server is running.
    bool PublishGameList(std::string* error = nullptr);
    // The bytes the game-list path serves now; nullopt when there is no game-list file.
    std::optional<std::string> GameList() const;
    // How many game-list GET or HEAD requests have been answered with the list.
    std::size_t GameListServed() const;

    // Faults for tests; a path has at most one.
    void SetFault(const std::string& path, FaultPlan fault);
    void ClearFaults();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vozlobby
