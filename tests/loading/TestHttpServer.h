#pragma once

// Scriptable HTTP servers for tests, run inside the test process on 127.0.0.1 with a port the
// system assigns.
//
// CTestHttpServer (over cpp-httplib) answers every GET and POST with a scripted reply, chosen
// by the request path, and records each request exactly as it arrived. A reply can carry a
// fault: a delay, a stall before the reply or part-way through the body (held until Release or
// the server's end), a body cut short with the connection closed, chunked framing, and a body
// sent in pieces of random sizes.
//
// CRawTcpServer answers every connection with fixed bytes (or nothing) and closes it, for
// replies no HTTP server library would write: a close-delimited body, a broken status line, a
// connection closed before any reply. It counts connections, so a test can prove that nothing
// reached it.
//
// Both are thread-safe; their destructors release every stall and join their threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    HeaderList headers;  // as received, sorted by name (names keep their case)
    std::string body;

    // Values of every header with that name (compared without case), in arrival order.
    std::vector<std::string> Values(std::string_view name) const;
    // The only value of the named header; empty when absent.
    std::string Value(std::string_view name) const;
    bool Has(std::string_view name) const { return !Values(name).empty(); }
};

struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    HeaderList headers;

    bool chunked = false;      // Transfer-Encoding: chunked instead of Content-Length
    std::size_t maxPiece = 0;  // > 0: the body goes out in random pieces of 1..maxPiece bytes
    std::uint32_t pieceSeed = 1;

    std::chrono::milliseconds delay{0};     // before the reply
    bool stallBeforeReply = false;          // no reply until Release
    std::optional<std::size_t> stallAfter;  // this many body bytes, then wait for Release
    std::optional<std::size_t> closeAfter;  // this many body bytes, then close (short body)

    static ScriptedReply Ok(std::string body);
    static ScriptedReply Status(int status, std::string body = {});
    static ScriptedReply Redirect(int status, std::string location);
};

class CTestHttpServer {
public:
    CTestHttpServer();
    ~CTestHttpServer();
    CTestHttpServer(const CTestHttpServer&) = delete;
    CTestHttpServer& operator=(const CTestHttpServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(std::string_view path) const;

    // The reply for requests whose path has no reply of its own.
    void SetReply(ScriptedReply reply);
    // The reply for one path (without the query).
    void SetReply(const std::string& path, ScriptedReply reply);

    // Lets stalled replies go on.
    void Release();

    std::vector<RecordedRequest> Requests() const;
    std::size_t RequestCount() const;
    // Waits until at least count requests have arrived; false when the deadline passed first.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds deadline);
    // Waits until a reply is stalled (held until Release); false when the deadline passed first.
    bool WaitForStall(std::chrono::milliseconds deadline);

private:
    struct Impl;

    // Blocks until Release or the server's end; true when released.
    bool WaitForRelease();

    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    std::thread listener_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, ScriptedReply> replies_;
    ScriptedReply defaultReply_;
    std::vector<RecordedRequest> requests_;
    bool released_ = false;
    bool stopping_ = false;
    int stalled_ = 0;
};

class CRawTcpServer {
public:
    // Every connection receives reply (nothing at all when empty) after its request headers
    // have arrived, and is then closed.
    explicit CRawTcpServer(std::string reply);
    ~CRawTcpServer();
    CRawTcpServer(const CRawTcpServer&) = delete;
    CRawTcpServer& operator=(const CRawTcpServer&) = delete;

    int Port() const { return port_; }
    std::string Url(std::string_view path) const;

    std::size_t ConnectionCount() const;
    // The bytes received on each connection, in order.
    std::vector<std::string> Received() const;

private:
    void Serve();

    std::string reply_;
    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    bool stopping_ = false;
};

}  // namespace voztest
