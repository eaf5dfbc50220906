// The test-support library checked as the suites rely on it: the scripted server sends exactly
// what it is told, breaks exactly where it is told, records what arrived, and stops whatever its
// clients do; the misbehaving ports misbehave; the file and directory helpers never hide an
// error behind an empty answer.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/Files.h"
#include "support/LoopbackPorts.h"
#include "support/ScriptedServer.h"
#include "support/TempFiles.h"
#include "support/Timing.h"

namespace voztest {
namespace {

using namespace std::chrono_literals;

// How long a Stop may take with every kind of client hanging on: the server's read time-out
// for a client that sends nothing, its write time-out for one that stops reading, and slack.
constexpr auto kStopLimit = 10s;

// With SOCK_NONBLOCK in flags, a connect still in progress counts as success, so the socket
// returned may not be connected yet. Any other failure, a refused connect included, closes the
// socket and returns -1. A failed socket() also ends in -1, through connect failing on it.
int ConnectLoopback(int port, int flags = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request over a plain socket, read until the server closes the connection (or limit
// passes): what a client sees, framing included.
struct RawExchange {
    // True when a read returned 0 or an error before the limit passed.
    bool closedByServer = false;
    std::string head;  // status line and headers
    std::string body;  // everything after the blank line, as sent
};

// Sends the request once, ignoring the result; MSG_NOSIGNAL makes a send to a closed peer an error
// rather than a signal. It then polls in 20 ms steps until the server closes or limit passes, and
// splits what arrived at the first blank line. With no blank line everything lands in head, and
// body stays empty. A failed connect returns an empty exchange with closedByServer false.
RawExchange Exchange(int port, const std::string& request, std::chrono::milliseconds limit = 10s) {
    RawExchange exchange;
    int fd = ConnectLoopback(port);
    if (fd < 0) {
        return exchange;
    }
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd peer{fd, POLLIN, 0};
        // A poll time-out or error just loops again until the deadline.
        if (::poll(&peer, 1, 20) <= 0) {
            continue;
        }
        char buffer[16384];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        // 0 is the server's close; a read error such as a reset is taken as a close too.
        if (n <= 0) {
            exchange.closedByServer = true;
            break;
        }
        all.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t end = all.find("\r\n\r\n");
    exchange.head = all.substr(0, end);
    exchange.body = end == std::string::npos ? std::string() : all.substr(end + 4);
    return exchange;
}

// No "Connection: close" is sent: the server closes after one request on its own, because its
// keep-alive count is 1.
const std::string kGet = "GET /list.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

TEST(ScriptedServer, SendsTheScriptedBodyWhateverItsFramingAndPieces) {
    // 70000 bytes is more than kGeneratedPiece (65536), so the generated case needs at least two
    // pieces.
    const std::string body = PatternBody(70'000, 3);
    GeneratedBody generated;
    generated.size = body.size();
    // Each open returns a reader with its own offset, held in a shared_ptr so that copies of the
    // reader share it. body is captured by reference and lives for the whole test.
    generated.open = [&body]() -> BodyReader {
        auto offset = std::make_shared<std::size_t>(0);
        return [&body, offset](std::size_t max) {
            std::string piece = body.substr(*offset, max);
            *offset += piece.size();
            return piece;
        };
    };
    const struct {
        const char* name;
        Reply reply;
    } cases[] = {
        {"whole", Reply::Ok(body)},
        {"chunked", Reply::Ok(body).Chunked()},
        {"random pieces", Reply::Ok(body).InPieces(5000, 9)},
        {"chunked random pieces", Reply::Ok(body).Chunked().InPieces(3000)},
        {"slow pieces", Reply::Ok(body).Slowly(20'000, 5ms)},
        {"generated", Reply::Generated(generated)},
        {"delayed", Reply::Ok(body).After(20ms)},
    };
    // One server and one client serve every case; SetReply swaps the default reply between
    // requests.
    CScriptedServer server;
    httplib::Client client("127.0.0.1", server.Port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the request, so each case waits for exactly its own reply to be counted.
        const std::size_t completed = server.CompletedReplies();
        server.SetReply(c.reply);
        auto result = client.Get("/list.xml");
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 200);
        EXPECT_TRUE(result->body == body) << "the body, byte for byte";
        // Only chunked cases send Transfer-Encoding; all the others, paced or generated, carry a
        // Content-Length.
        EXPECT_EQ(result->get_header_value("Transfer-Encoding"), c.reply.chunked ? "chunked" : "");
        EXPECT_EQ(result->has_header("Content-Length"), !c.reply.chunked);
        EXPECT_TRUE(server.WaitForCompletedReplies(completed + 1, 10s));
    }
}

TEST(ScriptedServer, RecordsEachRequestAsItArrived) {
    CScriptedServer server;
    server.SetReply(Reply::Status(201, "made"));
    httplib::Client client("127.0.0.1", server.Port());
    // X-Twice is repeated to check that Values keeps arrival order and that Value gives no answer
    // for a repeated name.
    httplib::Headers headers = {{"User-Agent", "Kavlor"}, {"X-Twice", "a"}, {"X-Twice", "b"}};
    auto result = client.Post("/lobby/post.asp?x=1&y=2", headers, "a=1&b=%20",
                              "application/x-www-form-urlencoded");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 201);
    EXPECT_EQ(result->body, "made");
    ASSERT_TRUE(client.Get("/plain"));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const RecordedRequest& post = requests[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/lobby/post.asp?x=1&y=2");
    EXPECT_EQ(post.path, "/lobby/post.asp");
    EXPECT_EQ(post.body, "a=1&b=%20");
    EXPECT_EQ(post.Value("user-agent"), "Kavlor") << "names compared without case";
    EXPECT_EQ(post.Value("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(post.Values("X-Twice"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(post.Value("X-Twice"), "") << "a repeated header has no one value";
    // REMOTE_ADDR is one of the headers cpp-httplib adds itself, which Record drops.
    EXPECT_FALSE(post.Has("REMOTE_ADDR")) << "only what the client sent";
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].body, "");
}

TEST(ScriptedServer, AnswersByPathThenScriptThenDefault) {
    CScriptedServer server;
    httplib::Client client("127.0.0.1", server.Port());
    // -1 when no answer came, so a failed request shows up as a wrong status.
    auto status = [&](const char* path) {
        auto result = client.Get(path);
        return result ? result->status : -1;
    };
    EXPECT_EQ(status("/a"), 404) << "nothing scripted yet";

    server.SetReply(Reply::Status(200));
    server.SetReply("/own", Reply::Status(410));
    EXPECT_EQ(status("/a"), 200);
    EXPECT_EQ(status("/own?query=1"), 410) << "a path's reply, whatever the query";

    // nth counts the requests of each path since the script was set.
    server.SetScript([](const RecordedRequest& request, std::size_t nth) {
        // nth starts at 0 for each path: requests to /a, /b, /a give 500, 300, 501.
        return Reply::Status(request.path == "/a" ? 500 + static_cast<int>(nth)
                                                  : 300 + static_cast<int>(nth));
    });
    EXPECT_EQ(status("/a"), 500);
    EXPECT_EQ(status("/b"), 300);
    EXPECT_EQ(status("/a"), 501);
    EXPECT_EQ(status("/own"), 410) << "a path's reply comes before the script";
    server.SetScript([](const RecordedRequest&, std::size_t nth) {
        return Reply::Status(200 + static_cast<int>(nth));
    });
    EXPECT_EQ(status("/a"), 200) << "counted afresh for a new script";
    server.SetReply(Reply::Status(202));
    EXPECT_EQ(status("/a"), 202) << "a default reply replaces the script";
}

TEST(ScriptedServer, BrokenRepliesBreakExactlyWhereScripted) {
    const std::string body = PatternBody(10'000, 4);
    const struct {
        const char* name;
        Reply reply;
        std::string contentLength;  // "" for none
        std::size_t bodyBytes;      // bytes after the headers (framing included when chunked)
    } cases[] = {
        {"closed mid-body", Reply::Ok(body).CloseAfter(1234), "10000", 1234},
        {"length announced, never sent", Reply::Ok(body).AnnounceLength(5ULL << 30), "5368709120",
         10'000},
        {"closed before the body", Reply::Ok(body).CloseAfter(0), "10000", 0},
    };
    CScriptedServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetReply(c.reply);
        const RawExchange exchange = Exchange(server.Port(), kGet);
        EXPECT_TRUE(exchange.closedByServer);
        EXPECT_NE(exchange.head.find("\r\nContent-Length: " + c.contentLength), std::string::npos)
            << exchange.head;
        EXPECT_EQ(exchange.body.size(), c.bodyBytes);
        EXPECT_TRUE(exchange.body == body.substr(0, c.bodyBytes));
    }

    // A chunked body cut short ends without its last chunk.
    server.SetReply(Reply::Ok(body).Chunked().CloseAfter(4000));
    const RawExchange chunked = Exchange(server.Port(), kGet);
    EXPECT_TRUE(chunked.closedByServer);
    EXPECT_NE(chunked.head.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_GT(chunked.body.size(), 4000u);
    EXPECT_EQ(chunked.body.find("\r\n0\r\n\r\n"), std::string::npos);

    // A redirect names its target.
    server.SetReply(Reply::Redirect("http://elsewhere.invalid/list.xml", 301));
    const RawExchange moved = Exchange(server.Port(), kGet);
    // rfind at position 0 tests that head starts with the status line.
    EXPECT_EQ(moved.head.rfind("HTTP/1.1 301", 0), 0u) << moved.head;
    EXPECT_NE(moved.head.find("\r\nLocation: http://elsewhere.invalid/list.xml"),
              std::string::npos);
}

TEST(ScriptedServer, HeldRepliesWaitForReleaseAndEndlessBodiesNeverEnd) {
    const std::string body = PatternBody(50'000, 5);
    // A server per kind of hold, because a Release lasts for the server's life and would let the
    // second reply through unheld.
    for (bool beforeReply : {true, false}) {
        SCOPED_TRACE(beforeReply ? "held before the reply" : "held mid-body");
        CScriptedServer server;
        server.SetReply(beforeReply ? Reply::Ok(body).StallBeforeReply()
                                    : Reply::Ok(body).StallAfter(20'000));
        RawExchange exchange;
        // Exchange blocks until the server closes, so it runs on its own thread; its 30 s limit
        // outlasts the 10 s waits below.
        std::thread client([&] { exchange = Exchange(server.Port(), kGet, 30s); });
        // The reply is known to be inside Hold before Release, so the test shows a real hold
        // rather than a race.
        ASSERT_TRUE(server.WaitForStall(10s));
        EXPECT_EQ(server.CompletedReplies(), 0u);
        server.Release();
        client.join();
        EXPECT_TRUE(exchange.body == body) << "the whole body once released";
        EXPECT_TRUE(server.WaitForCompletedReplies(1, 10s));
    }

    CScriptedServer server;
    server.SetReply(Reply::Endless());
    // Exchange gives up after 500 ms on its own: the server never closes, and more than 100000
    // filler bytes arrive in that time.
    const RawExchange endless = Exchange(server.Port(), kGet, 500ms);
    EXPECT_FALSE(endless.closedByServer);
    EXPECT_GT(endless.body.size(), 100'000u);
}

TEST(ScriptedServer, StopReturnsPromptlyWhateverTheClientsDo) {
    // Held by unique_ptr so that destruction, which runs Stop, can be timed.
    auto server = std::make_unique<CScriptedServer>();
    server->SetReply("/held", Reply::Stalled());
    server->SetReply("/mid", Reply::Ok(PatternBody(100'000)).StallAfter(1000));
    server->SetReply("/endless", Reply::Endless());
    server->SetReply("/slow", Reply::Ok(PatternBody(1000)).Slowly(1, 1h));
    server->SetReply("/late", Reply::Ok("x").After(1h));
    std::vector<int> clients;
    // Five ways to hold a worker: a stall before the reply, a stall mid-body, an endless body,
    // 1-byte pieces an hour apart, and an hour's delay.
    for (const char* path : {"/held", "/mid", "/endless", "/slow", "/late"}) {
        // Each client sends its request and never reads.
        const int fd = ConnectLoopback(server->Port());
        ASSERT_GE(fd, 0);
        const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: h\r\n\r\n";
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        clients.push_back(fd);
    }
    clients.push_back(ConnectLoopback(server->Port()));  // connected, sends nothing
    // Only five requests: the silent connection never sends one. WaitForStall shows at least one
    // reply is in Hold before the stop.
    ASSERT_TRUE(server->WaitForRequests(5, 10s));
    ASSERT_TRUE(server->WaitForStall(10s));
    EXPECT_TRUE(ReturnsWithin(kStopLimit, [&] { server.reset(); }));
    // The sockets close only after the server is gone, so Stop cannot count on its clients
    // leaving.
    for (int fd : clients) {
        ::close(fd);
    }
}

TEST(ScriptedServer, RelayedPassesTheRequestOnAndTheAnswerBack) {
    CScriptedServer service;
    service.SetReply(Reply::Status(202, "result=succ").ContentType("text/plain"));
    CScriptedServer front;
    front.SetScript([&](const RecordedRequest& request, std::size_t) {
        // Every request to front is passed to service and its answer sent back 10 ms later.
        return Relayed(service.Url(), request).After(10ms);
    });
    httplib::Client client("127.0.0.1", front.Port());
    httplib::Headers headers = {{"User-Agent", "map Session"}};
    auto result = client.Post("/lobby/CookieMaker.asp?v=1", headers, "userid=1",
                              "application/x-www-form-urlencoded");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 202);
    EXPECT_EQ(result->body, "result=succ");
    const auto relayed = service.Requests();
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].method, "POST");
    EXPECT_EQ(relayed[0].target, "/lobby/CookieMaker.asp?v=1");
    EXPECT_EQ(relayed[0].body, "userid=1");
    EXPECT_EQ(relayed[0].Value("User-Agent"), "map Session");
    EXPECT_EQ(relayed[0].Value("Content-Type"), "application/x-www-form-urlencoded");

    // A connect to this port is refused, so Relayed gets no answer and returns 502.
    CClosedPort closed;
    front.SetScript([&](const RecordedRequest& request, std::size_t) {
        return Relayed(closed.Url(), request);
    });
    result = client.Get("/x");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 502) << "no answer to pass back";
}

TEST(LoopbackPorts, EachMisbehavesAsNamed) {
    // A raw server sends its bytes and keeps the request.
    CRawTcpServer raw("not HTTP at all");
    const RawExchange exchange = Exchange(raw.Port(), kGet);
    EXPECT_TRUE(exchange.closedByServer);
    EXPECT_EQ(exchange.head, "not HTTP at all");
    ASSERT_EQ(raw.Received().size(), 1u);
    EXPECT_EQ(raw.Received()[0], kGet);

    // A closed port refuses at once.
    CClosedPort closed;
    ASSERT_GT(closed.Port(), 0);
    // A blocking connect to a port that is bound but not listening is refused, so ConnectLoopback
    // returns -1.
    EXPECT_EQ(ConnectLoopback(closed.Port()), -1);

    // A hung port neither completes nor refuses a connect.
    CHungConnectPort hung;
    ASSERT_GT(hung.Port(), 0);
    // Non-blocking, so connect returns EINPROGRESS instead of waiting. POLLOUT would become ready
    // once the connect completed or failed, so poll returning 0 after 300 ms means it is still
    // pending.
    const int fd = ConnectLoopback(hung.Port(), SOCK_NONBLOCK);
    ASSERT_GE(fd, 0);
    pollfd pending{fd, POLLOUT, 0};
    EXPECT_EQ(::poll(&pending, 1, 300), 0) << "still connecting";
    ::close(fd);
}

TEST(TestFiles, HelpersNeverHideAnErrorBehindAnEmptyAnswer) {
    TempDirectory dir("support-test");
    ASSERT_TRUE(WriteBytes(dir.File("a"), "first"));
    ASSERT_TRUE(ReplaceBytes(dir.File("a"), "second"));
    EXPECT_EQ(ReadBytes(dir.File("a")), "second");
    // A missing file reads as nullopt, not as an empty string.
    EXPECT_EQ(ReadWholeFile(dir.File("missing")), std::nullopt);
    EXPECT_EQ(ReadWholeFile(dir.File("a")), "second");
    // Writing into a missing directory must report failure rather than succeed silently.
    EXPECT_FALSE(WriteBytes(dir.File("missing/a"), "x"));
    EXPECT_FALSE(ReplaceBytes(dir.File("missing/a"), "x"));
    EXPECT_EQ(dir.Listing(), "a;");
    EXPECT_EQ(ListDirectory(dir.Path(), {"a"}), "");
    EXPECT_NE(ListDirectory(dir.File("missing")), "") << "an unreadable directory is not empty";
    // The same size and seed give the same bytes; another seed gives different ones.
    EXPECT_EQ(PatternBody(100, 1), PatternBody(100, 1));
    EXPECT_NE(PatternBody(100, 1), PatternBody(100, 2));
}

TEST(TestFiles, AProcessTmpdirIsFreshAndGoesWithItsObject) {
    const char* before = std::getenv("TMPDIR");
    // Whether TMPDIR was set is kept apart from its value, so the checks after the scope can tell
    // unset from set to empty.
    const std::string previous = before != nullptr ? before : "";
    std::string path;
    {
        CProcessTmpdir tmpdir;
        path = tmpdir.Path();
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(std::filesystem::is_directory(path));
        ASSERT_NE(std::getenv("TMPDIR"), nullptr);
        EXPECT_EQ(std::getenv("TMPDIR"), path);
        ASSERT_TRUE(WriteBytes(path + "/left", "x"));
    }
    // The file written inside the directory must not stop its removal.
    EXPECT_FALSE(std::filesystem::exists(path)) << "removed with its contents";
    const char* after = std::getenv("TMPDIR");
    EXPECT_EQ(after != nullptr ? after : "", previous);
    EXPECT_EQ(after != nullptr, before != nullptr);
}

}  // namespace
}  // namespace voztest
