// voz_routeserver: a native Linux HTTP server with fixed routes, for the Windows test programs
// that run under wine and cannot host a server of their own.
//
// It listens on 127.0.0.1 with a port the system assigns, prints its base URL
// ("http://127.0.0.1:PORT") as the first line on stdout, and runs until stdin reaches its end,
// SIGTERM or SIGINT arrives, or kMaxLifetime has passed. Routes (anything else: 404):
//
//   /small             200, kSmallBody
//   /big               200, kBigSize bytes of a counting pattern (BigBody())
//   /redirect          302 to /small (relative);  /redirect-loop  302 to itself
//   /redirect-ftp      302 to an ftp URL
//   /missing           404 with a short body
//   /etag              304 with ETag "\"v1\"" and no body
//   /late, /late-big, /late-missing  /small, /big and /missing after kLateMs
//   /late-redirect     302 to /big after kLateMs
//   /stall-headers     the status line comes only after kStallWait
//   /stall-body        the first kStallAfter bytes of the big body, then nothing for kStallWait
//   /short             the big body's header, kShortAfter of its bytes, then the connection closes
//   /slow, /slow-chunked  kSlowSize bytes in pieces of kSlowPiece, kSlowPause between them
//   /echo              200 with the request's body; X-Method, X-Content-Type, X-User-Agent,
//                      X-Test and X-Cookie headers carry what the request said
//   /ports             "closed=P\nhung=P\ngarbage=P\nsilent=P\n": loopback ports that refuse a
//                      connection, never complete one, answer with bytes that are not HTTP, or
//                      close without answering
//
// Stalls are bounded waits rather than holds, so that a stalled reply frees its server worker by
// itself after the client has gone.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "support/LoopbackPorts.h"
#include "support/ScriptedServer.h"
#include "windows/Routes.h"

namespace {

using namespace std::chrono_literals;
using voztest::Reply;

constexpr auto kMaxLifetime = std::chrono::minutes(30);
constexpr int kStdinPollMs = 200;
// Far beyond every limit the tests set (a second or less), short enough that held workers of the
// server free themselves soon after their clients have gone.
constexpr auto kStallWait = std::chrono::seconds(8);

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

// Waits until stdin ends, a stop signal arrives or the lifetime passes.
void WaitForEnd() {
    const auto deadline = std::chrono::steady_clock::now() + kMaxLifetime;
    char buffer[256];
    while (g_stop == 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, kStdinPollMs);
        if (ready > 0) {
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
            if (n <= 0) {
                return;
            }
        } else if (ready < 0 && errno != EINTR) {
            return;
        }
    }
}

}  // namespace

int main() {
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    voztest::CScriptedServer server;
    voztest::CClosedPort closed;
    voztest::CHungConnectPort hung;
    voztest::CRawTcpServer garbage("SSH-2.0-not-http\r\n\r\n");
    voztest::CRawTcpServer silent("");
    if (server.Port() == 0 || closed.Port() == 0 || hung.Port() == 0 || garbage.Port() == 0 ||
        silent.Port() == 0) {
        std::fprintf(stderr, "voz_routeserver: no loopback port\n");
        return 1;
    }

    const std::string big = vozroutes::BigBody();
    server.SetReply("/small", Reply::Ok(vozroutes::kSmallBody));
    server.SetReply("/big", Reply::Ok(big, "application/octet-stream"));
    server.SetReply("/redirect", Reply::Redirect("/small"));
    server.SetReply("/redirect-loop", Reply::Redirect("/redirect-loop"));
    server.SetReply("/redirect-ftp", Reply::Redirect("ftp://127.0.0.1/file"));
    server.SetReply("/missing", Reply::Status(404, "not here"));
    server.SetReply("/etag", Reply::Status(304).Header("ETag", vozroutes::kETag));
    server.SetReply("/stall-headers", Reply::Ok(vozroutes::kSmallBody).After(kStallWait));
    server.SetReply(
        "/stall-body",
        Reply::Ok(big).Slowly(vozroutes::kStallAfter,
                              std::chrono::duration_cast<std::chrono::milliseconds>(kStallWait)));
    const auto late = std::chrono::milliseconds(vozroutes::kLateMs);
    server.SetReply("/late", Reply::Ok(vozroutes::kSmallBody).After(late));
    server.SetReply("/late-big", Reply::Ok(big).After(late));
    server.SetReply("/late-redirect", Reply::Redirect("/big").After(late));
    server.SetReply("/late-missing", Reply::Status(404, "not here").After(late));
    server.SetReply("/short", Reply::Ok(big).CloseAfter(vozroutes::kShortAfter));
    const std::string slow = vozroutes::BigBody().substr(0, vozroutes::kSlowSize);
    const auto pause = std::chrono::milliseconds(vozroutes::kSlowPauseMs);
    server.SetReply("/slow", Reply::Ok(slow).Slowly(vozroutes::kSlowPiece, pause));
    server.SetReply("/slow-chunked",
                    Reply::Ok(slow).Chunked().Slowly(vozroutes::kSlowPiece, pause));
    server.SetReply("/ports", Reply::Ok("closed=" + std::to_string(closed.Port()) +
                                        "\nhung=" + std::to_string(hung.Port()) +
                                        "\ngarbage=" + std::to_string(garbage.Port()) +
                                        "\nsilent=" + std::to_string(silent.Port()) + "\n"));
    server.SetScript([](const voztest::RecordedRequest& request, std::size_t) {
        if (request.path != "/echo") {
            return Reply::Status(404, "no such route");
        }
        return Reply::Ok(request.body, "application/octet-stream")
            .Header("X-Method", request.method)
            .Header("X-Content-Type", request.Value("Content-Type"))
            .Header("X-User-Agent", request.Value("User-Agent"))
            .Header("X-Test", request.Value("X-Test"))
            .Header("X-Cookie", request.Has("Cookie") ? "yes" : "no");
    });

    std::printf("%s\n", server.Url().c_str());
    std::fflush(stdout);
    WaitForEnd();
    server.Stop();
    return 0;
}
