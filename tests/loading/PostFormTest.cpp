/*
 * Tests PostForm against servers that run inside the test process. Each test scripts a reply,
 * posts a form, then checks three things: the result (1 for success, 0 for failure), what was left
 * in the reply string, and what the server recorded as received. Several tests start the reply
 * string as "stale", so a pass also shows that PostForm replaced it rather than appending to it or
 * leaving it alone.
 */
#include "loading/PostForm.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/Files.h"
#include "support/LoopbackPorts.h"
#include "support/ScriptedServer.h"
#include "support/Timing.h"

namespace voz {
namespace {

using namespace std::chrono_literals;
using voztest::Reply;

// A fresh fixture is built for each test, so every test gets its own scripted server with no
// replies or recorded requests left over from another test.
class PostFormTest : public ::testing::Test {
protected:
    // Wraps the four-argument PostForm by passing the string's bytes and length, so the cases can
    // use literals and std::string bodies.
    std::int32_t Post(const std::string& url, const std::string& body, std::string& reply) {
        return PostForm(url, body.data(), body.size(), reply);
    }

    voztest::CScriptedServer server_;
};

// The 2500-byte reply is sent in pieces of at most 700 bytes, so PostForm must join several reads
// into exactly the body that was sent.
TEST_F(PostFormTest, SendsTheFormAndReturnsTheWholeReply) {
    const std::string replyBody = voztest::PatternBody(2500);
    server_.SetReply(Reply::Ok(replyBody).InPieces(700));
    const std::string form = "userid=abc&passcode=x%2By";
    std::string reply = "stale";
    EXPECT_EQ(Post(server_.Url("/lobby/CookieMaker.asp"), form, reply), 1);
    EXPECT_EQ(reply, replyBody);

    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/lobby/CookieMaker.asp");
    EXPECT_EQ(request.body, form);
    EXPECT_EQ(request.Values("Content-Type"),
              std::vector<std::string>{"application/x-www-form-urlencoded"});
    EXPECT_EQ(request.Value("Content-Length"), std::to_string(form.size()));
    EXPECT_EQ(request.Value("User-Agent"), "map Session");
    EXPECT_EQ(request.Value("Cache-Control"), "no-cache");
    // Besides the form headers, the request must not carry an Expect header.
    EXPECT_FALSE(request.Has("Expect"));
}

TEST_F(PostFormTest, AnEmptyBodyIsStillPostedWithTheFormType) {
    server_.SetReply(Reply::Ok("result=succ"));
    std::string reply;
    // A null pointer with length zero is a valid empty form: the request still goes out as a POST
    // with Content-Length 0.
    EXPECT_EQ(PostForm(server_.Url("/p"), nullptr, 0, reply), 1);
    EXPECT_EQ(reply, "result=succ");
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].Value("Content-Length"), "0");
    EXPECT_EQ(requests[0].Value("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].body, "");
}

// The status range is covered case by case: 200, 201, 204 and 299 succeed, while redirects and 4xx
// and 5xx statuses fail.
TEST_F(PostFormTest, AcceptsEvery2xxAndNothingElse) {
    struct Case {
        int status;
        std::int32_t result;
    } cases[] = {{200, 1}, {201, 1}, {204, 1}, {299, 1}, {302, 0},
                 {304, 0}, {404, 0}, {407, 0}, {500, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        Reply scripted =
            c.status == 302 ? Reply::Redirect("/elsewhere", 302) : Reply::Status(c.status);
        // 204 and 304 replies carry no body, so only the other statuses get one to check.
        if (c.status != 204 && c.status != 304) {
            scripted.body = "body of " + std::to_string(c.status);
        }
        server_.SetReply("/p", scripted);
        std::string reply = "stale";
        EXPECT_EQ(Post(server_.Url("/p"), "a=1", reply), c.result);
        // On a failing status the reply comes back empty, even though the server sent a body.
        EXPECT_EQ(reply, c.result == 1 ? scripted.body : "");
    }
    // Every recorded request targets /p, which shows that the 302 reply's Location was never
    // requested.
    for (const auto& request : server_.Requests()) {
        EXPECT_EQ(request.target, "/p") << "a redirect is never followed";
    }
}

TEST_F(PostFormTest, RefusesAnythingButPlainHttpWithoutAnyTraffic) {
    voztest::CRawTcpServer raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const std::string port = std::to_string(raw.Port());
    for (std::string url : {"https://127.0.0.1:" + port + "/p", "ftp://127.0.0.1:" + port + "/p",
                            "gopher://127.0.0.1:" + port + "/", std::string("mailto:a@b"),
                            std::string("127.0.0.1:" + port + "/p"), std::string()}) {
        SCOPED_TRACE(url);
        std::string reply = "stale";
        EXPECT_EQ(Post(url, "a=1", reply), 0);
        EXPECT_EQ(reply, "");
    }
    // The server takes connections in order: had any refused post connected, the plain post
    // would not be the first connection.
    std::string reply;
    EXPECT_EQ(Post(raw.Url("/p"), "a=1", reply), 1);
    EXPECT_EQ(reply, "ok");
    auto received = raw.Received();
    ASSERT_EQ(received.size(), 1u);
    // rfind with position 0 only matches at the start, so this checks the request line is the
    // first thing received.
    EXPECT_EQ(received[0].rfind("POST /p HTTP/1.1\r\n", 0), 0u);
}

TEST_F(PostFormTest, AReplyThatBreaksOffFailsAndKeepsThePartRead) {
    Reply scripted = Reply::Ok(voztest::PatternBody(6000));
    // The 1000-byte pieces never cross the 2500-byte cut, so the reply must hold exactly the first
    // 2500 bytes when the connection closes.
    scripted.maxPiece = 1000;
    scripted.closeAfter = 2500;
    server_.SetReply(scripted);
    std::string reply;
    EXPECT_EQ(Post(server_.Url("/p"), "a=1", reply), 0);
    EXPECT_EQ(reply, scripted.body.substr(0, 2500));
}

TEST_F(PostFormTest, AReplyBeyondTheCapFails) {
    // One byte over the cap fails and keeps exactly kPostFormMaxReply bytes. A body of exactly the
    // cap then succeeds, using the same reply string.
    server_.SetReply(Reply::Ok(std::string(kPostFormMaxReply + 1, 'r')));
    std::string reply;
    EXPECT_EQ(Post(server_.Url("/p"), "a=1", reply), 0);
    EXPECT_EQ(reply.size(), kPostFormMaxReply);

    server_.SetReply(Reply::Ok(std::string(kPostFormMaxReply, 'r')));
    EXPECT_EQ(Post(server_.Url("/p"), "a=1", reply), 1) << "exactly the cap is fine";
}

TEST_F(PostFormTest, NoConnectionFails) {
    // An empty reply means each connection is accepted, read, and closed without any response.
    voztest::CRawTcpServer silent("");
    std::string reply = "stale";
    EXPECT_EQ(Post(silent.Url("/p"), "a=1", reply), 0);
    EXPECT_EQ(reply, "");
}

TEST_F(PostFormTest, ACancelFromAnotherThreadEndsAStalledPost) {
    struct Case {
        const char* name;
        Reply scripted;
    } cases[] = {
        {"mid-body", Reply::Ok(voztest::PatternBody(10'000)).StallAfter(3000)},
        {"before the reply", Reply::Stalled()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own server, so a stall held in one case cannot carry over into the
        // next.
        voztest::CScriptedServer server;
        server.SetReply(c.scripted);
        std::atomic<bool> cancel{false};
        std::string reply;
        // Starting at -1 makes it visible if the thread never assigned a result.
        std::int32_t result = -1;
        std::thread poster(
            [&] { result = PostForm(server.Url("/p"), "a=1", 3, reply, &cancel, 0); });
        // Cancel is only raised after the server reports a stall, so it reaches a post that is
        // already blocked. Waiting on the stall first also keeps the test from racing ahead.
        const bool stalled = server.WaitForStall(10s);
        cancel = true;
        EXPECT_TRUE(voztest::ReturnsWithin(5s, [&] { poster.join(); }));
        // The stall check comes after the join, so the poster thread has finished whichever way
        // the wait went.
        EXPECT_TRUE(stalled);
        EXPECT_EQ(result, 0);
    }
}

TEST_F(PostFormTest, AStalledPostFailsAtItsStallLimit) {
    server_.SetReply(Reply::Stalled());
    std::string reply;
    // There is no cancel flag here, and the last argument is 1 instead of 0. The stalled reply
    // then has to end the post with a failure on its own.
    EXPECT_EQ(PostForm(server_.Url("/p"), "a=1", 3, reply, nullptr, 1), 0);
    EXPECT_EQ(reply, "");
}

}  // namespace
}  // namespace voz
