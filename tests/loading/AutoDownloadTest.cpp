#include "loading/AutoDownload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/Files.h"
#include "support/LoopbackPorts.h"
#include "support/ScriptedServer.h"
#include "support/TempFiles.h"
#include "support/Timing.h"

namespace {

using namespace std::chrono_literals;
using voztest::ReadWholeFile;
using voztest::Reply;

// Records every status report the downloader makes, with the bytes written at that moment, and
// can ask for a cancel once enough bytes are in.
class CReportLog {
public:
    static std::int32_t Callback(void* context, CAutoDownload* downloader) {
        return static_cast<CReportLog*>(context)->Record(*downloader);
    }

    void CancelAfter(std::uint32_t bytes) { cancelAfter_ = bytes; }

    std::vector<std::int32_t> Statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

    // The reports as text, a run of 10s written as "10*": "1 3 4 5 6 7 9 10* 11".
    std::string Summary() const {
        std::lock_guard lock(mutex_);
        std::ostringstream out;
        for (std::size_t i = 0; i < statuses_.size(); ++i) {
            if (statuses_[i] == kDownloadReceiving && i > 0 &&
                statuses_[i - 1] == kDownloadReceiving) {
                continue;
            }
            out << (i > 0 ? " " : "") << statuses_[i];
            if (statuses_[i] == kDownloadReceiving && i + 1 < statuses_.size() &&
                statuses_[i + 1] == kDownloadReceiving) {
                out << "*";
            }
        }
        return out.str();
    }

    // Bytes written at each report of status 10.
    std::vector<std::uint32_t> ReceivedAtProgress() const {
        std::lock_guard lock(mutex_);
        return receivedAtProgress_;
    }

private:
    std::int32_t Record(CAutoDownload& downloader) {
        std::lock_guard lock(mutex_);
        const std::int32_t status = downloader.GetStatus();
        statuses_.push_back(status);
        const std::uint32_t received = downloader.GetProgress(nullptr, nullptr, nullptr);
        if (status == kDownloadReceiving) {
            receivedAtProgress_.push_back(received);
        }
        return status == kDownloadReceiving && received >= cancelAfter_ ? 1 : 0;
    }

    mutable std::mutex mutex_;
    std::vector<std::int32_t> statuses_;
    std::vector<std::uint32_t> receivedAtProgress_;
    std::atomic<std::uint32_t> cancelAfter_{UINT32_MAX};
};

class AutoDownload : public ::testing::Test {
protected:
    // Runs one transfer of url into "out.bin" with waiting; returns the final status.
    std::int32_t Fetch(CAutoDownload& downloader, const std::string& url,
                       std::int32_t timeLimit = -1) {
        downloader.Init(url, OutPath(), &log_, &CReportLog::Callback, timeLimit, 0);
        downloader.Start(true);
        return downloader.GetStatus();
    }

    std::string OutPath() const { return scratch_.File("out.bin"); }

    voztest::TempDirectory scratch_{"loading-test"};
    voztest::CScriptedServer server_;
    CReportLog log_;
};

TEST_F(AutoDownload, InitRefusesWhatItCannotFetchAndStaysIdle) {
    const std::string longUrl = "http://example.com/" + std::string(kMaxDownloadUrl, 'a');
    struct Case {
        std::string url;
        std::string path;
    } cases[] = {
        {"", "out.bin"},
        {"http://127.0.0.1/", ""},
        {"gopherx://host/", "out.bin"},
        {"javascript:alert(1)", "out.bin"},
        {"www.example.com/list.xml", "out.bin"},
        {"http://host:99999/", "out.bin"},
        {longUrl, "out.bin"},
        {std::string("http://host/a\0b", 15), "out.bin"},
        // Found by fuzzing: a port no server listens on, and hosts that would be decoded a
        // second time (or become unusable) when the URL is put together for the transfer.
        {"http://host:0/", "out.bin"},
        {"http://evil%252ecom/", "out.bin"},
        {"http://%2504/", "out.bin"},
        {"http://%7fx/", "out.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.url.substr(0, 40) + "\" -> \"" + c.path + "\"");
        CReportLog log;
        CAutoDownload downloader;
        EXPECT_EQ(downloader.Init(c.url, c.path, &log, &CReportLog::Callback), 0);
        EXPECT_EQ(downloader.GetStatus(), kDownloadRefused);
        EXPECT_EQ(downloader.GetState(), kDownloadIdle);
        EXPECT_EQ(downloader.GetScheme(), voz::kSchemeUnknown);
        EXPECT_EQ(log.Summary(), "2");
    }
}

TEST_F(AutoDownload, InitSplitsAcceptedUrlsIntoSchemeHostPathAndPort) {
    struct Case {
        const char* url;
        std::int32_t scheme;
        const char* host;
        const char* path;
        std::uint16_t port;
    } cases[] = {
        {"http://lists.example.com/game/list.xml", voz::kSchemeHttp, "lists.example.com",
         "/game/list.xml", 80},
        {"HTTP://Host:8080/a/../b/./c?x=1&y=2#part", voz::kSchemeHttp, "Host", "/b/c?x=1&y=2",
         8080},
        {"http://host", voz::kSchemeHttp, "host", "/", 80},
        {"http://user:secret@host/p", voz::kSchemeHttp, "host", "/p", 80},
        {"http://host/a b", voz::kSchemeHttp, "host", "/a%20b", 80},
        {"https://host/s", voz::kSchemeHttps, "host", "/s", 443},
        {"http://[::1]:81/v6", voz::kSchemeHttp, "[::1]", "/v6", 81},
        {"ftp://host/f", voz::kSchemeFtp, "host", "/f", 21},
        {"gopher://host/", voz::kSchemeGopher, "host", "/", 70},
        {"file:///etc/hosts", voz::kSchemeFile, "", "/etc/hosts", 0},
        {"news:comp.games", voz::kSchemeNews, "", "comp.games", 0},
        {"mailto:someone@example.com", voz::kSchemeMailto, "", "someone@example.com", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        CAutoDownload downloader;
        EXPECT_EQ(downloader.Init(c.url, OutPath(), nullptr, nullptr), 1);
        EXPECT_EQ(downloader.GetStatus(), kDownloadAccepted);
        EXPECT_EQ(downloader.GetState(), kDownloadIdle);
        EXPECT_STREQ(downloader.GetUrl(), c.url);
        EXPECT_EQ(downloader.GetLocalPath(), OutPath());
        EXPECT_EQ(downloader.GetScheme(), c.scheme);
        EXPECT_EQ(downloader.GetHost(), c.host);
        EXPECT_EQ(downloader.GetRequestPath(), c.path);
        EXPECT_EQ(downloader.GetPort(), c.port);
    }
}

TEST_F(AutoDownload, ATransferOfARefusedUrlFailsWithoutTouchingAFile) {
    CAutoDownload downloader;
    downloader.Init("", OutPath(), &log_, &CReportLog::Callback);
    downloader.Start(true);
    EXPECT_EQ(downloader.GetStatus(), kDownloadConnectFailed);
    EXPECT_EQ(downloader.GetState(), kDownloadFailed);
    EXPECT_FALSE(ReadWholeFile(OutPath()));
    EXPECT_EQ(log_.Summary(), "2 3 17");
}

TEST_F(AutoDownload, SchemesOtherThanHttpAreAcceptedButNeverFetched) {
    for (const char* url : {"ftp://127.0.0.1:1/x", "file:///etc/hosts", "mailto:a@b"}) {
        SCOPED_TRACE(url);
        CAutoDownload downloader;
        EXPECT_EQ(Fetch(downloader, url), kDownloadConnectFailed);
        EXPECT_EQ(ReadWholeFile(OutPath()), "") << "the file is created empty, nothing read";
    }
}

TEST_F(AutoDownload, WritesExactlyTheBodyWhateverItsFramingAndPieces) {
    struct Case {
        const char* name;
        std::size_t size;
        bool chunked;
        std::size_t maxPiece;
    } cases[] = {
        {"small, with length", 100, false, 0},
        {"empty, with length", 0, false, 0},
        {"exact multiple of the read size", 3 * kDownloadChunk, false, 7000},
        {"large, random pieces", 100'000 + 17, false, 9000},
        {"chunked, random pieces", 50'000, true, 3000},
        {"chunked, exact multiple of the read size", 2 * kDownloadChunk, true, 0},
        {"chunked, empty", 0, true, 0},
    };
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = voztest::PatternBody(c.size, seed);
        Reply reply = Reply::Ok(body);
        reply.chunked = c.chunked;
        reply.maxPiece = c.maxPiece;
        reply.pieceSeed = seed++;
        server_.SetReply(reply);

        CReportLog log;
        CAutoDownload downloader;
        downloader.Init(server_.Url("/list.xml"), OutPath(), &log, &CReportLog::Callback);
        downloader.Start(true);
        EXPECT_EQ(downloader.GetStatus(), kDownloadComplete);
        EXPECT_EQ(downloader.GetState(), kDownloadFinished);
        EXPECT_EQ(ReadWholeFile(OutPath()), body);

        std::uint32_t known = 9, length = 9, received = 9;
        EXPECT_EQ(downloader.GetProgress(&known, &length, &received), c.size);
        EXPECT_EQ(received, c.size);
        EXPECT_EQ(known, c.chunked ? 0u : 1u);
        EXPECT_EQ(length, c.chunked ? 0u : c.size);

        // 3 on start, the connection steps in order, 10 before the body and after every piece
        // written, and the end exactly once, last.
        EXPECT_EQ(log.Summary(), c.size == 0 ? "1 3 4 5 6 7 9 10 11" : "1 3 4 5 6 7 9 10* 11");
        const auto progress = log.ReceivedAtProgress();
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), 0u);
        EXPECT_EQ(progress.back(), c.size);
        for (std::size_t i = 1; i < progress.size(); ++i) {
            EXPECT_GT(progress[i], progress[i - 1]);
            EXPECT_LE(progress[i] - progress[i - 1], kDownloadChunk);
        }
    }
}

TEST_F(AutoDownload, ABodyWithoutLengthEndsWhenTheServerCloses) {
    const std::string body = voztest::PatternBody(30'000);
    voztest::CRawTcpServer raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
    CAutoDownload downloader;
    EXPECT_EQ(Fetch(downloader, raw.Url("/list.xml")), kDownloadComplete);
    EXPECT_EQ(ReadWholeFile(OutPath()), body);
    std::uint32_t known = 9;
    downloader.GetProgress(&known, nullptr, nullptr);
    EXPECT_EQ(known, 0u);
}

TEST_F(AutoDownload, RepliesOtherThan200FailWithTheirOwnStatus) {
    struct Case {
        int reply;
        std::int32_t status;
    } cases[] = {
        {401, kDownloadUnauthorised}, {407, kDownloadProxyAuth}, {404, kDownloadBadStatus},
        {500, kDownloadBadStatus},    {204, kDownloadBadStatus}, {302, kDownloadBadStatus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        server_.SetReply(Reply::Status(c.reply, "error page"));
        CReportLog log;
        CAutoDownload downloader;
        downloader.Init(server_.Url("/list.xml"), OutPath(), &log, &CReportLog::Callback);
        downloader.Start(true);
        EXPECT_EQ(downloader.GetStatus(), c.status);
        EXPECT_EQ(downloader.GetState(), kDownloadFailed);
        EXPECT_EQ(log.Summary(), "1 3 4 5 6 7 " + std::to_string(c.status));
        EXPECT_EQ(ReadWholeFile(OutPath()), "") << "created, never written";
    }
}

TEST_F(AutoDownload, FollowsRedirectsAndReportsEach) {
    voztest::CScriptedServer other;
    const std::string body = voztest::PatternBody(5000);
    other.SetReply("/final.xml", Reply::Ok(body));
    server_.SetReply("/old.xml", Reply::Redirect("/moved.xml", 301));
    server_.SetReply("/moved.xml", Reply::Redirect(other.Url("/final.xml"), 302));

    CAutoDownload downloader;
    EXPECT_EQ(Fetch(downloader, server_.Url("/old.xml")), kDownloadComplete);
    EXPECT_EQ(ReadWholeFile(OutPath()), body);
    // Every request goes over a new connection here (the servers close after each reply).
    EXPECT_EQ(log_.Summary(), "1 3 4 5 6 7 8 4 5 6 7 8 4 5 6 7 9 10* 11");
    auto first = server_.Requests();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].target, "/old.xml");
    EXPECT_EQ(first[1].target, "/moved.xml");
    ASSERT_EQ(other.RequestCount(), 1u);
    EXPECT_EQ(other.Requests()[0].target, "/final.xml");
}

TEST_F(AutoDownload, RedirectsThatCannotBeFollowedFail) {
    server_.SetReply("/loop", Reply::Redirect("/loop", 302));
    server_.SetReply("/ftp", Reply::Redirect("ftp://127.0.0.1:1/x", 302));
    server_.SetReply("/file", Reply::Redirect("file:///etc/hosts", 301));
    for (const char* path : {"/loop", "/ftp", "/file"}) {
        SCOPED_TRACE(path);
        CAutoDownload downloader;
        EXPECT_EQ(Fetch(downloader, server_.Url(path)), kDownloadBadStatus);
        EXPECT_EQ(downloader.GetState(), kDownloadFailed);
        EXPECT_EQ(ReadWholeFile(OutPath()), "");
    }
}

TEST_F(AutoDownload, ConnectionFailuresAndBrokenRepliesFail) {
    voztest::CClosedPort closed;
    voztest::CRawTcpServer silent("");
    voztest::CRawTcpServer garbage("garbage\r\n\r\n");
    const std::string promise = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    voztest::CRawTcpServer shortBody(promise + std::string(400, 'x'));
    struct Case {
        const char* name;
        std::string url;
        std::int32_t status;
        std::size_t written;
    } cases[] = {
        {"connection refused", closed.Url("/x"), kDownloadConnectFailed, 0},
        {"closed without a reply", silent.Url("/x"), kDownloadStatusFailed, 0},
        {"no status line", garbage.Url("/x"), kDownloadStatusFailed, 0},
        {"body cut short", shortBody.Url("/x"), kDownloadReadFailed, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAutoDownload downloader;
        EXPECT_EQ(Fetch(downloader, c.url), c.status);
        EXPECT_EQ(downloader.GetState(), kDownloadFailed);
        auto written = ReadWholeFile(OutPath());
        ASSERT_TRUE(written) << "a failed transfer keeps what it wrote";
        EXPECT_EQ(written->size(), c.written);
    }
}

TEST_F(AutoDownload, ABodyCutShortInChunksFailsAsABrokenRead) {
    server_.SetReply(
        Reply::Ok(voztest::PatternBody(40'000)).Chunked().InPieces(5000).CloseAfter(25'000));
    CAutoDownload downloader;
    EXPECT_EQ(Fetch(downloader, server_.Url("/x")), kDownloadReadFailed);
}

TEST_F(AutoDownload, AnOutputFileThatCannotBeCreatedFailsBeforeAnyRequest) {
    CAutoDownload downloader;
    downloader.Init(server_.Url("/x"), scratch_.File("missing/out.bin"), &log_,
                    &CReportLog::Callback);
    downloader.Start(true);
    EXPECT_EQ(downloader.GetStatus(), kDownloadFileFailed);
    EXPECT_EQ(downloader.GetState(), kDownloadFailed);
    EXPECT_EQ(server_.RequestCount(), 0u);
    EXPECT_EQ(log_.Summary(), "1 3 14");
}

TEST_F(AutoDownload, PostsTheFormDataExactlyAndGetsWithoutAContentType) {
    server_.SetReply(Reply::Ok("OK"));
    // Larger than libcurl's threshold for "Expect: 100-continue", which must not be sent.
    const std::string form = "userid=abc&passcode=" + std::string(3000, 'Z') + "&v=2.0.0.0";

    CAutoDownload downloader;
    downloader.SetPostData(form.data(), form.size());
    EXPECT_EQ(Fetch(downloader, server_.Url("/lobby/lobbyloginEx.asp?x=1")), kDownloadComplete);
    // Post data stays across transfers until replaced.
    EXPECT_EQ(Fetch(downloader, server_.Url("/again")), kDownloadComplete);
    downloader.SetPostData(nullptr, 0);
    EXPECT_EQ(Fetch(downloader, server_.Url("/list.xml")), kDownloadComplete);
    const std::string empty;
    downloader.SetPostData(empty.data(), 0);
    EXPECT_EQ(Fetch(downloader, server_.Url("/empty")), kDownloadComplete);

    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t i : {0, 1}) {
        SCOPED_TRACE(i);
        const auto& post = requests[i];
        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(post.body, form);
        EXPECT_EQ(post.Values("Content-Type"),
                  std::vector<std::string>{"application/x-www-form-urlencoded"});
        EXPECT_EQ(post.Value("Content-Length"), std::to_string(form.size()));
        EXPECT_FALSE(post.Has("Expect"));
    }
    EXPECT_EQ(requests[0].target, "/lobby/lobbyloginEx.asp?x=1");

    const auto& get = requests[2];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.target, "/list.xml");
    EXPECT_FALSE(get.Has("Content-Type"));
    EXPECT_FALSE(get.Has("Content-Length"));
    EXPECT_EQ(get.body, "");

    const auto& emptyPost = requests[3];
    EXPECT_EQ(emptyPost.method, "POST");
    EXPECT_EQ(emptyPost.Value("Content-Length"), "0");
    EXPECT_EQ(emptyPost.Value("Content-Type"), "application/x-www-form-urlencoded");

    for (const auto& request : requests) {
        EXPECT_EQ(request.Value("User-Agent"), "Kavlor");
        EXPECT_EQ(request.Value("Accept"), "*/*");
        EXPECT_EQ(request.Value("Cache-Control"), "no-cache");
        EXPECT_EQ(request.Value("Pragma"), "no-cache");
        EXPECT_FALSE(request.Has("Authorization"));
    }
}

TEST_F(AutoDownload, CredentialsInTheUrlAreNeverSent) {
    server_.SetReply(Reply::Ok("OK"));
    CAutoDownload downloader;
    const std::string url =
        "http://user:secret@127.0.0.1:" + std::to_string(server_.Port()) + "/p#fragment";
    EXPECT_EQ(Fetch(downloader, url), kDownloadComplete);
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/p");
    EXPECT_FALSE(requests[0].Has("Authorization"));
}

// Sets an environment variable for the life of the object (no transfer runs meanwhile on other
// threads, so nothing reads the environment concurrently).
class CScopedEnvironment {
public:
    CScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        ::setenv(name, value.c_str(), 1);
    }
    ~CScopedEnvironment() { ::unsetenv(name_); }

private:
    const char* name_;
};

TEST_F(AutoDownload, GoesThroughTheProxyTheEnvironmentNames) {
    voztest::CRawTcpServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlist");
    voztest::CRawTcpServer demanding(
        "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
    {
        CScopedEnvironment http("http_proxy", proxy.Url(""));
        CAutoDownload downloader;
        EXPECT_EQ(Fetch(downloader, "http://lists.example.invalid/game.xml"), kDownloadComplete);
        EXPECT_EQ(ReadWholeFile(OutPath()), "list");
    }
    auto received = proxy.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rfind("GET http://lists.example.invalid/game.xml HTTP/1.1\r\n", 0), 0u);
    {
        // A tunnel the proxy refuses without credentials.
        CScopedEnvironment https("https_proxy", demanding.Url(""));
        CAutoDownload downloader;
        EXPECT_EQ(Fetch(downloader, "https://lists.example.invalid/game.xml"), kDownloadProxyAuth);
        EXPECT_EQ(downloader.GetState(), kDownloadFailed);
    }
    received = demanding.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rfind("CONNECT lists.example.invalid:443 HTTP/1.1\r\n", 0), 0u);
}

TEST_F(AutoDownload, OneObjectRunsTransfersInSequence) {
    server_.SetReply("/a", Reply::Ok("first"));
    server_.SetReply("/b", Reply::Ok("second"));
    CAutoDownload downloader;
    downloader.Init(server_.Url("/a"), scratch_.File("a"), nullptr, nullptr);
    EXPECT_EQ(downloader.Start(false), 1);
    downloader.Wait();
    EXPECT_EQ(downloader.GetState(), kDownloadFinished);
    downloader.Init(server_.Url("/b"), scratch_.File("b"), nullptr, nullptr);
    EXPECT_EQ(downloader.GetState(), kDownloadIdle);
    downloader.Start(true);
    EXPECT_EQ(downloader.GetState(), kDownloadFinished);
    EXPECT_EQ(ReadWholeFile(scratch_.File("a")), "first");
    EXPECT_EQ(ReadWholeFile(scratch_.File("b")), "second");
}

TEST_F(AutoDownload, AStalledServerEndsTheTransferAtTheTimeLimit) {
    struct Case {
        const char* name;
        Reply reply;
    } cases[] = {
        {"no reply", Reply::Stalled()},
        {"body stops part-way", Reply::Ok(voztest::PatternBody(50'000)).StallAfter(12'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.SetReply(c.reply);
        CAutoDownload downloader;
        EXPECT_EQ(Fetch(downloader, server_.Url("/x"), 1), kDownloadTimedOut);
        EXPECT_EQ(downloader.GetState(), kDownloadFailed);
    }
}

TEST_F(AutoDownload, AConnectionThatNeverCompletesEndsAtTheLimitOrOnCancel) {
    voztest::CHungConnectPort port;
    {
        CAutoDownload downloader;
        EXPECT_EQ(Fetch(downloader, port.Url("/x"), 1), kDownloadTimedOut);
        EXPECT_EQ(log_.Summary(), "1 3 4 5 6 13");
    }
    CAutoDownload downloader;
    downloader.Init(port.Url("/x"), OutPath(), nullptr, nullptr);
    downloader.Start(false);
    voztest::WaitUntil([&] { return downloader.GetStatus() == kDownloadConnecting; }, 10s, 1ms);
    ASSERT_EQ(downloader.GetStatus(), kDownloadConnecting);
    downloader.Cancel();
    EXPECT_TRUE(voztest::ReturnsWithin(5s, [&] { downloader.Wait(); }));
    EXPECT_EQ(downloader.GetStatus(), kDownloadCancelled);
}

TEST_F(AutoDownload, CancelEndsATransferAndDeletesThePartialFile) {
    struct Case {
        const char* name;
        Reply reply;
    } cases[] = {
        {"mid-body", Reply::Ok(voztest::PatternBody(100'000)).StallAfter(20'000)},
        {"waiting for the reply", Reply::Stalled()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        voztest::CScriptedServer server;
        server.SetReply(c.reply);
        CAutoDownload downloader;
        downloader.Init(server.Url("/x"), OutPath(), nullptr, nullptr);
        downloader.Start(false);
        ASSERT_TRUE(server.WaitForStall(10s));
        downloader.Cancel();
        EXPECT_TRUE(voztest::ReturnsWithin(5s, [&] { downloader.Wait(); }));
        EXPECT_EQ(downloader.GetStatus(), kDownloadCancelled);
        EXPECT_EQ(downloader.GetState(), kDownloadFailed);
        EXPECT_FALSE(ReadWholeFile(OutPath())) << "the partial file is deleted";
    }
}

TEST_F(AutoDownload, TheCallbacksResultCancelsTheTransfer) {
    server_.SetReply(Reply::Ok(voztest::PatternBody(200'000)).InPieces(8000));
    log_.CancelAfter(30'000);
    CAutoDownload downloader;
    EXPECT_EQ(Fetch(downloader, server_.Url("/x")), kDownloadCancelled);
    EXPECT_FALSE(ReadWholeFile(OutPath()));
    const auto statuses = log_.Statuses();
    EXPECT_EQ(statuses.back(), kDownloadCancelled);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kDownloadCancelled), 1);
    EXPECT_LT(downloader.GetProgress(nullptr, nullptr, nullptr), 200'000u);
}

TEST_F(AutoDownload, ACancelBeforeStartStopsTheNextTransferAndInitClearsIt) {
    server_.SetReply(Reply::Ok("body"));
    CAutoDownload downloader;
    downloader.Init(server_.Url("/x"), OutPath(), nullptr, nullptr);
    downloader.Cancel();
    downloader.Start(true);
    EXPECT_EQ(downloader.GetStatus(), kDownloadCancelled);
    EXPECT_EQ(server_.RequestCount(), 0u);
    downloader.Init(server_.Url("/x"), OutPath(), nullptr, nullptr);
    downloader.Start(true);
    EXPECT_EQ(downloader.GetStatus(), kDownloadComplete);
}

TEST_F(AutoDownload, DestroyingTheObjectCancelsAndJoinsAStalledTransfer) {
    server_.SetReply(Reply::Ok(voztest::PatternBody(100'000)).StallAfter(30'000));
    auto downloader = std::make_unique<CAutoDownload>();
    downloader->Init(server_.Url("/x"), OutPath(), &log_, &CReportLog::Callback);
    downloader->Start(false);
    ASSERT_TRUE(server_.WaitForStall(10s));
    EXPECT_TRUE(voztest::ReturnsWithin(5s, [&] { downloader.reset(); }));
    EXPECT_FALSE(ReadWholeFile(OutPath()));
    EXPECT_NE(log_.Statuses().back(), kDownloadCancelled) << "no callback during destruction";
}

TEST_F(AutoDownload, StartAndInitAreRefusedWhileATransferRuns) {
    server_.SetReply(Reply::Stalled());
    CAutoDownload downloader;
    downloader.Init(server_.Url("/x"), OutPath(), nullptr, nullptr);
    EXPECT_EQ(downloader.Start(false), 1);
    ASSERT_TRUE(server_.WaitForStall(10s));
    EXPECT_EQ(downloader.Start(false), 0);
    EXPECT_EQ(downloader.Init(server_.Url("/y"), scratch_.File("y"), nullptr, nullptr), 0);
    EXPECT_STREQ(downloader.GetUrl(), server_.Url("/x").c_str());
    EXPECT_EQ(downloader.GetState(), kDownloadRunning);
    server_.Release();
    downloader.Wait();
    EXPECT_EQ(downloader.GetStatus(), kDownloadComplete);
    EXPECT_EQ(ReadWholeFile(OutPath()), "late");
}

}  // namespace
