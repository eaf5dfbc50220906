#pragma once

// The HTTP front of the stand-in lobby service: the server's lifetime, the routes, the
// request records. It takes each request apart, hands logins to the login desk and game-list
// requests to the game-list desk, and writes their answers.
//
// Every connection carries one request and is then closed. Reading a request has a deadline,
// counted from the moment a worker takes the connection up: its first byte must come within a
// second and the whole request within the request deadline, however the client spaces its
// bytes; a client that takes longer gets "400 Bad Request" (when it sent anything) and the
// connection is closed. The log names the client. Writing
// the reply has a deadline of its own (kWriteTimeout for each write, kReplyDeadline for the
// whole reply). Time a request spends in the service's hands (an injected delay, a login held
// back) counts towards neither.
//
// Game-list answers carry the list's validators ("ETag", "Last-Modified"). A GET or HEAD whose
// "If-None-Match" names the list's entity tag (weak comparison, or "*"), or which has no
// "If-None-Match" and whose "If-Modified-Since" is a valid date not before the list's
// modification time (nor after the present), is answered "304 Not Modified" with no body.
// The 304 carries the "ETag" and, as HTTP allows, the "Content-Length" the list would have
// had; a client must not wait for a body after a 304.
//
// Threads: thread-safe. One lock guards the lifetime state and the records; it is
// never held while a desk, the log or the server is called. The log callback is called on the
// service's threads, never under that lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lobby/LobbyService.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vozlobby {

class GameListDesk;
class LoginDesk;

class LobbyFront {
public:
    // The timeouts of a connection besides the request deadline.
    static constexpr std::chrono::milliseconds kFirstByteWait{1000};
    static constexpr std::chrono::milliseconds kWriteTimeout{2000};
    static constexpr std::chrono::milliseconds kReplyDeadline{10000};

    // The desks must outlive the front. log may be null.
    LobbyFront(const LobbyOptions& options, LoginDesk& logins, GameListDesk& gameList,
               std::function<void(const std::string&)> log);
    ~LobbyFront();  // Stop()
    LobbyFront(const LobbyFront&) = delete;
    LobbyFront& operator=(const LobbyFront&) = delete;

    // As LobbyService's: Start also starts the game-list desk's publisher, Stop stops it. A
    // Start or Stop that comes while another is under way waits for it first.
    bool Start(const std::string& host, int port, std::string* error);
    void Stop();
    bool IsRunning() const;
    int Port() const;
    std::string BaseUrl() const;
    std::string GameListUrl() const;

    std::vector<LoginRecord> Logins() const;
    std::vector<RequestRecord> Requests() const;
    void ClearRecords();
    std::size_t GameListServed() const;


private:
    enum class State { kStopped, kStarting, kRunning, kStopping };

    void Dispatch(const httplib::Request& request, httplib::Response& response);
    // The normal answers; each returns what the log line adds after the status.
    std::string Answer(const httplib::Request& request, httplib::Response& response);
    std::string AnswerLogin(const httplib::Request& request, httplib::Response& response);
    std::string AnswerGameList(const httplib::Request& request, httplib::Response& response);
    // Waits for duration; false when the service began to stop meanwhile.
    bool Sleep(std::chrono::milliseconds duration);
    // Ends the listener and the request workers and drops the server. Only the thread that
    // moved the state to kStarting or kStopping calls it.
    void EndServer();
    void SetState(State state);
    void Log(const std::string& line) const;

    // Set at construction, read-only afterwards.
    const std::string gameListPath_;
    const bool recordLoginBodies_;
    const std::chrono::milliseconds requestDeadline_;
    const std::size_t workers_;
    LoginDesk& logins_;
    GameListDesk& gameList_;
    const std::function<void(const std::string&)> log_;

    mutable std::mutex mutex_;
    // Signalled on every change of state_: Start and Stop wait for a change under way to end,
    // held-back requests wake when the service begins to stop.
    std::condition_variable stateChanged_;
    State state_ = State::kStopped;
    std::string host_;
    int port_ = 0;
    std::deque<LoginRecord> loginRecords_;
    std::deque<RequestRecord> requestRecords_;

    // Touched only by the thread that moved the state to kStarting or kStopping.
    std::unique_ptr<httplib::Server> server_;
    std::thread listener_;

    std::atomic<bool> listenerEnded_{true};
    std::atomic<std::size_t> gameListServed_{0};
};

}  // namespace vozlobby
