#pragma once

// CScriptedServer: the HTTP server of the test suites, run inside the test process on 127.0.0.1
// with a port the system assigns (over cpp-httplib).
//
// Every request (any method, any path) is recorded exactly as it arrived, then answered by a
// Reply: the reply set for its path if there is one, else the script's reply if a script is set,
// else the default reply (404 until one is set). A reply says what a server sends and how it
// misbehaves while sending it, the ways a real server or network does:
//
//   server.SetReply(Reply::Ok(list));                                  // plain 200
//   server.SetReply(Reply::Ok(list).CloseAfter(100));                  // closes mid-body
//   server.SetReply(Reply::Ok(list).AnnounceLength(5ULL << 30));       // a length never sent
//   server.SetReply(Reply::Ok(list).StallAfter(4096));                 // holds mid-body
//   server.SetReply(Reply::Stalled());                                 // holds before replying
//   server.SetReply(Reply::Ok(list).Slowly(10, 50ms));                 // 10 bytes every 50 ms
//   server.SetReply(Reply::Endless());                                 // a body that never ends
//   server.SetReply(Reply::Redirect(other.Url("/list.xml")));          // to another server
//   server.SetReply(Reply::Redirect("http://elsewhere.invalid/x"));    // to another host
//   server.SetReply("/loop", Reply::Redirect("/loop"));                // for ever
//   server.SetScript([](const RecordedRequest&, std::size_t nth) {     // per request
//       return nth == 0 ? Reply::Status(503) : Reply::Ok(list);
//   });
//   server.SetScript([&](const RecordedRequest& request, std::size_t) {  // a slow front on a
//       return Relayed(service.BaseUrl(), request).After(500ms);        // real service
//   });
//
// A held reply (a stall) goes on after Release() and ends, closing its connection, on Stop().
// Faults below HTTP (a connect that never completes, a refused one, raw bytes instead of HTTP)
// are in LoopbackPorts.h; made-to-measure game lists, whole or streamed, in GameLists.h.
//
// Thread-safe: every member may be called from any thread, except from inside a script (a script
// runs on a request worker of the server and must not call back into it). Stop() (also run by
// the destructor) returns within about 5 seconds whatever the clients do: held replies, delays
// and pauses end at once, a connection whose client sends nothing is dropped after 2 seconds,
// and a write to a client that has stopped reading (an endless body) gives up after 5.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace voztest {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived.
struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // without the query
    HeaderList headers;  // as received, sorted by name (names keep their case)
    std::string body;

    // Values of every header with that name (compared without case), in arrival order.
    std::vector<std::string> Values(std::string_view name) const;
    // The only value of the named header; empty when absent or repeated.
    std::string Value(std::string_view name) const;
    bool Has(std::string_view name) const { return !Values(name).empty(); }
};

// Hands out a body in order: each call returns the next bytes, at most max of them and fewer
// only at the end of the body.
using BodyReader = std::function<std::string(std::size_t max)>;

// A body made while it is sent, so that a reply of gigabytes is never held in memory.
struct GeneratedBody {
    std::uint64_t size = 0;
    // A fresh reader for each reply that sends the body.
    std::function<BodyReader()> open;
};

// What the server sends for one request. The public fields may be set directly; the builders
// below set them and return the reply, so that a whole fault fits on one line.
struct Reply {
    int status = 200;
    std::string contentType = "text/plain";
    HeaderList headers;
    std::string body;
    // When set, the body is made by this generator instead of taken from body.
    std::optional<GeneratedBody> generated;
    // The body never ends (chunked filler bytes until the client goes or the server stops).
    bool endless = false;

    // Framing: Transfer-Encoding: chunked instead of a Content-Length.
    bool chunked = false;
    // The Content-Length announced instead of the body's size; when it is larger the connection
    // is closed after the body, the rest never comes.
    std::optional<std::uint64_t> announcedLength;

    // Pacing: a wait before the reply; the body in pieces of random sizes from 1 to maxPiece
    // bytes, or of exactly fixedPiece bytes (neither: as large as the stop points allow); a
    // pause before every piece but the first.
    std::chrono::milliseconds delay{0};
    std::size_t maxPiece = 0;
    std::uint32_t pieceSeed = 1;
    std::size_t fixedPiece = 0;
    std::chrono::milliseconds piecePause{0};

    // Faults: hold before any reply; send this many body bytes, then hold; send this many body
    // bytes, then close the connection. A held reply goes on after Release and ends (closing
    // its connection; a reply held before its status line answers 503) on Stop.
    bool stallBeforeReply = false;
    std::optional<std::uint64_t> stallAfter;
    std::optional<std::uint64_t> closeAfter;

    // 200 with body.
    static Reply Ok(std::string body, std::string contentType = "text/plain");
    // status with body (an empty body when none is given).
    static Reply Status(int status, std::string body = {});
    // status (a 3xx) with a Location header; location may name another server, or be relative.
    static Reply Redirect(std::string location, int status = 302);
    // A reply that is held before its status line until Release or Stop (a hung server).
    static Reply Stalled();
    // 200 with a chunked body that never ends.
    static Reply Endless();
    // 200 with a body made while it is sent.
    static Reply Generated(GeneratedBody body, std::string contentType = "text/plain");

    Reply& Header(std::string name, std::string value);
    Reply& ContentType(std::string type);
    Reply& Chunked();
    Reply& AnnounceLength(std::uint64_t length);
    Reply& After(std::chrono::milliseconds wait);
    Reply& InPieces(std::size_t maxPieceSize, std::uint32_t seed = 1);
    // Pieces of exactly pieceSize bytes with pause before each but the first (a slow body).
    Reply& Slowly(std::size_t pieceSize, std::chrono::milliseconds pause);
    Reply& StallBeforeReply();
    Reply& StallAfter(std::uint64_t bytes);
    Reply& CloseAfter(std::uint64_t bytes);

    // The body's size in bytes (the generated one's when generated; 0 when endless).
    std::uint64_t BodySize() const;
};

// The answer the server at baseUrl ("http://host:port") gives the same request (its method,
// target, body, Content-Type and User-Agent), as a reply to send on: status, Content-Type and
// body. A script that returns it with a fault added puts a misbehaving front on a real service
// ("Relayed(service.BaseUrl(), request).After(500ms)"). GET and POST only; 502 with the reason
// as body when no answer came. Blocks for the relayed exchange.
Reply Relayed(const std::string& baseUrl, const RecordedRequest& request);

class CScriptedServer {
public:
    // Answers a request; nth counts the requests of the same path that came before it since the
    // script was set.
    using Script = std::function<Reply(const RecordedRequest& request, std::size_t nth)>;

    // Listening when constructed; Port() is 0 when no loopback port could be bound.
    CScriptedServer();
    ~CScriptedServer();  // Stop()
    CScriptedServer(const CScriptedServer&) = delete;
    CScriptedServer& operator=(const CScriptedServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(std::string_view path = "") const;

    // The reply of every request without a reply of its own path; clears the script.
    void SetReply(Reply reply);
    // The reply of every request of path (compared without the query).
    void SetReply(const std::string& path, Reply reply);
    // The script answers every request without a reply of its own path; the counts of requests
    // per path start again from 0.
    void SetScript(Script script);

    // Lets every held reply go on; replies that would stall later are not held either.
    void Release();
    // Ends every held reply and delay, stops listening and joins every worker. Idempotent.
    void Stop();

    std::vector<RecordedRequest> Requests() const;
    std::size_t RequestCount() const;
    // Replies whose whole body has been handed to the connection.
    std::size_t CompletedReplies() const;

    // Each waits until its condition holds; false when timeout passed first.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForCompletedReplies(std::size_t count, std::chrono::milliseconds timeout) const;
    // Until a reply is being held.
    bool WaitForStall(std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    friend struct Impl;

    // Holds the calling reply until Release or Stop; true when released.
    bool Hold();
    // Waits for wait or until Stop; true when the whole wait passed.
    bool Pause(std::chrono::milliseconds wait);
    void CountCompleted();

    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    std::thread listener_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, Reply> pathReplies_;
    Script script_;
    Reply defaultReply_;
    std::map<std::string, std::size_t> perPath_;  // requests of each path since SetScript
    std::vector<RecordedRequest> requests_;
    std::size_t completed_ = 0;
    int held_ = 0;
    bool released_ = false;
    bool stopping_ = false;
};

}  // namespace voztest
