#pragma once

// The stand-in lobby service: a small HTTP server that answers the component's two login form
// posts from a user store and serves the game list, so that the component can be run and tested
// without the site's own service. lobbyd runs it as a program; the reference host and the tests
// embed it in their own process.
//
// It is made of three parts, each with its own lock: the login desk (LoginDesk.h: the users,
// the limits on repeated logins, the login replies), the game-list desk (GameListDesk.h: the
// served list, its editions and validators, the publisher) and the HTTP front (LobbyFront.h:
// the server, the routes, the deadlines of a request and the records).
// LobbyService puts them together.
//
// What it answers:
// - POST "/lobby/CookieMaker.asp" and POST "/lobby/lobbyloginEx.asp" with the form body
//   "userid=...&passcode=...&version=..." (values URL-encoded): the replies of the login desk
//   (text/plain, status 200), "result=succ&..." or "result=fail&reason=R" with R 1000
//   malformed request, 1002 too many failed logins, 5 unknown user, 101 wrong password, 1002
//   too many logins. After repeated failed logins of a user or from an address the reply is
//   held back a little, and then refused with 1002 for a while (LobbyOptions::failedLogins).
// - GET (and HEAD) on the game-list path: the game list's bytes (text/xml) with "ETag" and
//   "Last-Modified", or "304 Not Modified" to a request whose conditions say the client's copy
//   is current (see LobbyFront.h); 404 while there is no list.
// - GET (and HEAD) under "/pages/": the page of the entry or game of the served list that has
//   that address path (lobby/DemoPages.h), 404 when none has. These requests are neither
//   recorded nor logged.
// - Anything else: 404; a known path with the wrong method: 405.
//
// Nothing secret is logged: the log callback receives one line per request with the method,
// path, status and, for logins, the user id and the result or reason. Passwords, passcodes and
// cookies are never logged; the raw bodies of login posts and their replies are kept in the
// login records only when a test asks for them (LobbyOptions::recordLoginBodies).
//
// Threads: the server runs its own threads (one listener, a pool of request workers, and a
// publisher when publishing on its own). Every public operation is thread-safe. Stop (and the
// destructor) ends and joins all of them; a login reply being held back is cut short. Each
// connection carries one request; a client that connects and sends nothing delays the stop by
// at most a second, one that stalls in the middle of a request by at most the request
// deadline, one that stops reading the reply by at most two seconds and one that reads it very
// slowly by at most ten (LobbyFront.h).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lobby/LoginDesk.h"
#include "lobby/UserStore.h"

namespace vozlobby {

inline constexpr char kCookieMakerPath[] = "/lobby/CookieMaker.asp";
inline constexpr char kLobbyLoginPath[] = "/lobby/lobbyloginEx.asp";
inline constexpr char kDefaultGameListPath[] = "/gamelist.xml";

struct LobbyOptions {
    // The game-list file (a path in UTF-8). Empty: the game-list path answers 404.
    std::string gameListFile;
    // The path the game list is served at.
    std::string gameListPath = kDefaultGameListPath;
    // Publish a new edition of the game list on its own every so often (0: only on request).
    std::chrono::seconds publishEvery{0};
    // At most loginLimit successful logins of one user to one of the two logins within
    // loginWindow; further ones fail with reason 1002 until older ones leave the window.
    // 0: no limit.
    int loginLimit = 30;
    std::chrono::milliseconds loginWindow{10000};
    // How repeated failed logins are held back and then refused (see LoginDesk.h).
    FailedLoginPolicy failedLogins;
    // For tests: keep the raw body of each login post and of its reply in the login records.
    // Both carry secrets (the passcode, the user's masked passcode, session cookies), so
    // without this the records leave them empty.
    bool recordLoginBodies = false;
    // A request must be in, whole, within this time of a worker taking its connection up; a
    // client that sends it more slowly is cut off.
    std::chrono::milliseconds requestDeadline{2000};
    // Request workers: this many connections are served at once (slow ones included); more
    // wait for a free worker.
    std::size_t workers = 32;
    // Receives one line per request and per publication or publication failure, one call at a
    // time, on the service's threads. Null: the service is quiet.
    std::function<void(const std::string& line)> log;
};

// One login form post as it arrived.
struct LoginRecord {
    std::string path;       // kCookieMakerPath or kLobbyLoginPath
    std::string body;       // the raw request body, exactly as sent ("" unless recorded)
    std::string userAgent;  // the User-Agent header ("" when absent)
    std::string userId;     // the decoded "userid" value ("" when absent)
    std::string result;     // "succ" or "fail"
    std::string reason;     // "" on success, otherwise the reason sent
    std::string reply;      // the whole reply body ("" unless recorded)
};

// One request to any path, in the order answered.
struct RequestRecord {
    std::string method;
    std::string path;
    int status = 0;
    std::string userAgent;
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
    // sent, so a client that has its reply finds them. A request cut off by its deadline is
    // not recorded (the log names it).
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
    // How many game-list GET or HEAD requests have been answered with the list (not counting
    // "304 Not Modified").
    std::size_t GameListServed() const;


private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vozlobby
