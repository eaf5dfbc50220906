// The WinINet transport, run under wine (or Windows) against voz_routeserver, the native server
// whose base URL comes in VOZ_ROUTES_URL. Every test is skipped when that is not set.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "loading/HttpTransport.h"
#include "windows/Routes.h"

namespace {

using Clock = std::chrono::steady_clock;
using voz::HttpOutcome;
using voz::HttpStage;

// Generous bounds: timings under wine on a shared machine vary; the measured figures are printed.
constexpr auto kPromptBound = std::chrono::seconds(2);
constexpr auto kStallBound = std::chrono::seconds(5);
// When a stop is asked for after the exchange has started waiting.
constexpr auto kStopAfter = std::chrono::milliseconds(550);

const std::vector<HttpStage> kNewConnection = {HttpStage::kResolving, HttpStage::kResolved,
                                               HttpStage::kConnecting, HttpStage::kConnected};

// Records everything the transport reports; stops when stopWhen says so.
class CRecorder final : public voz::IHttpReceiver {
public:
    void OnStage(HttpStage stage) override { stages.push_back(stage); }
    void OnReplyHeader(std::string_view name, std::string_view value) override {
        headers.emplace(std::string(name), std::string(value));
        EXPECT_EQ(replies, 0) << "header after the reply";
    }
    bool OnReply(int statusCode, std::int64_t length) override {
        ++replies;
        status = statusCode;
        contentLength = length;
        return true;
    }
    bool OnBody(const char* data, std::size_t size) override {
        EXPECT_EQ(replies, 1) << "body before the reply";
        body.append(data, size);
        pieces.push_back(size);
        return bodyLimit == 0 || body.size() < bodyLimit;
    }
    bool ShouldStop() override { return stopWhen && stopWhen(); }

    std::vector<HttpStage> stages;
    std::multimap<std::string, std::string> headers;
    int replies = 0;
    int status = 0;
    std::int64_t contentLength = -2;
    std::string body;
    std::vector<std::size_t> pieces;
    std::size_t bodyLimit = 0;  // OnBody asks to stop once this many bytes arrived (0: never)
    std::function<bool()> stopWhen;
};

std::string Header(const CRecorder& recorder, const std::string& name) {
    const auto found = recorder.headers.find(name);
    return found == recorder.headers.end() ? std::string("<absent>") : found->second;
}

// wine's WinINet connects with a blocking connect whatever INTERNET_OPTION_CONNECT_TIMEOUT says,
// so a connection that never completes holds the exchange for the system's own limit (about two
// minutes); tests of that run on Windows only.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class HttpTransportWin : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("VOZ_ROUTES_URL");
        if (base == nullptr || *base == '\0') {
            GTEST_SKIP() << "VOZ_ROUTES_URL is not set (start voz_routeserver first)";
        }
        base_ = base;
    }

    voz::HttpRequest Request(const std::string& path) const {
        voz::HttpRequest request;
        EXPECT_TRUE(voz::SplitUrl(base_ + path, &request.url)) << base_ + path;
        request.userAgent = "route test";
        return request;
    }

    // Runs one exchange and returns its outcome; elapsed_ holds how long it took.
    HttpOutcome Perform(const voz::HttpRequest& request, CRecorder& recorder) {
        const Clock::time_point began = Clock::now();
        const HttpOutcome outcome = voz::PerformHttpRequest(request, recorder);
        elapsed_ = Clock::now() - began;
        return outcome;
    }

    // The loopback port of the route server's misbehaving listener of that name.
    int Port(const std::string& name) {
        CRecorder recorder;
        EXPECT_EQ(Perform(Request("/ports"), recorder), HttpOutcome::kComplete);
        const std::string key = name + "=";
        const std::size_t at = recorder.body.find(key);
        return at == std::string::npos ? 0 : std::atoi(recorder.body.c_str() + at + key.size());
    }

    static double Ms(Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    }

    std::string base_;
    Clock::duration elapsed_{};
};

TEST(HttpTransportWinUrl, SplitsAsTheLinuxTransportDoes) {
    struct Case {
        const char* url;
        int scheme;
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
        voz::UrlParts parts;
        ASSERT_TRUE(voz::SplitUrl(c.url, &parts));
        EXPECT_EQ(parts.scheme, c.scheme);
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.path, c.path);
        EXPECT_EQ(parts.port, c.port);
    }
}

TEST(HttpTransportWinUrl, RefusesWhatItCannotFetchLeavingThePartsAlone) {
    const std::string longPath = "http://example.com/" + std::string(voz::kMaxUrlPath, 'a');
    const std::string longHost = "http://" + std::string(voz::kMaxUrlHost + 1, 'h') + "/";
    const std::string cases[] = {
        "",
        "gopherx://host/",
        "javascript:alert(1)",
        "www.example.com/list.xml",
        "http://host:99999/",
        "http://host:65536/",
        "http://host:0/",
        "http://host:8x/",
        "http://evil%252ecom/",
        "http://%2504/",
        "http://%7fx/",
        std::string("http://host/a\0b", 15),
        longPath,
        longHost,
    };
    for (const auto& url : cases) {
        SCOPED_TRACE("\"" + url.substr(0, 40) + "\"");
        voz::UrlParts parts;
        parts.host = "untouched";
        EXPECT_FALSE(voz::SplitUrl(url, &parts));
        EXPECT_EQ(parts.host, "untouched");
    }
}

TEST(HttpTransportWinUrl, JoinsSplitPartsBackIntoTheFetchedUrl) {
    voz::UrlParts parts;
    ASSERT_TRUE(voz::SplitUrl("HTTP://Host:8080/a/../b?x=1#frag", &parts));
    EXPECT_EQ(voz::JoinUrl(parts), "http://Host:8080/b?x=1");
}

TEST_F(HttpTransportWin, ReportsEveryConnectionMilestoneInOrderBeforeTheReply) {
    CRecorder recorder;
    EXPECT_EQ(Perform(Request("/small"), recorder), HttpOutcome::kComplete);
    EXPECT_EQ(recorder.stages, kNewConnection);
    EXPECT_EQ(recorder.replies, 1);
    EXPECT_EQ(recorder.status, 200);
    EXPECT_EQ(recorder.contentLength,
              static_cast<std::int64_t>(std::string(vozroutes::kSmallBody).size()));
    EXPECT_EQ(recorder.body, vozroutes::kSmallBody);
    EXPECT_EQ(Header(recorder, "Content-Type"), "text/plain");
}

TEST_F(HttpTransportWin, HandsTheBodyOverByteExactInPiecesOfMaxChunk) {
    CRecorder recorder;
    const voz::HttpRequest request = Request("/big");
    ASSERT_EQ(request.maxChunk, 10240u);
    EXPECT_EQ(Perform(request, recorder), HttpOutcome::kComplete);
    EXPECT_EQ(recorder.contentLength, static_cast<std::int64_t>(vozroutes::kBigSize));
    EXPECT_TRUE(recorder.body == vozroutes::BigBody()) << "body differs";
    EXPECT_EQ(recorder.pieces, (std::vector<std::size_t>{10240, 10240, 9520}));
}

TEST_F(HttpTransportWin, AReplyThatComesAfterSeveralPollIntervalsArrivesWhole) {
    struct Case {
        const char* path;
        int status;
        std::string body;
    } cases[] = {
        {"/late", 200, vozroutes::kSmallBody},
        {"/late-big", 200, vozroutes::BigBody()},
        {"/late-missing", 404, "not here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CRecorder recorder;
        EXPECT_EQ(Perform(Request(c.path), recorder), HttpOutcome::kComplete);
        EXPECT_EQ(recorder.stages, kNewConnection);
        EXPECT_EQ(recorder.replies, 1);
        EXPECT_EQ(recorder.status, c.status);
        EXPECT_EQ(recorder.contentLength, static_cast<std::int64_t>(c.body.size()));
        EXPECT_EQ(Header(recorder, "Content-Length"), std::to_string(c.body.size()));
        EXPECT_EQ(Header(recorder, "Connection"), "close");
        EXPECT_TRUE(recorder.body == c.body) << recorder.body.size() << " bytes arrived";
        for (std::size_t i = 0; i + 1 < recorder.pieces.size(); ++i) {
            EXPECT_EQ(recorder.pieces[i], 10240u) << "piece " << i;
        }
    }
}

TEST_F(HttpTransportWin, ASlowBodyLosesNoByteAcrossPollTimeouts) {
    CRecorder recorder;
    EXPECT_EQ(Perform(Request("/slow"), recorder), HttpOutcome::kComplete);
    EXPECT_TRUE(recorder.body == vozroutes::BigBody().substr(0, vozroutes::kSlowSize))
        << recorder.body.size() << " bytes arrived";
    EXPECT_GT(recorder.pieces.size(), 1u) << "a slow body is handed over as it comes";
    for (std::size_t piece : recorder.pieces) {
        EXPECT_LE(piece, 10240u);
    }
}

TEST_F(HttpTransportWin, ASlowChunkedBodyIsNeverReportedCompleteWhenCutShort) {
    // wine's WinINet ends a chunked body at the first receive timeout inside it; the transport
    // must then fail the read rather than report the beginning as the whole body.
    CRecorder recorder;
    const HttpOutcome outcome = Perform(Request("/slow-chunked"), recorder);
    const std::string expected = vozroutes::BigBody().substr(0, vozroutes::kSlowSize);
    if (outcome == HttpOutcome::kComplete) {
        EXPECT_TRUE(recorder.body == expected) << recorder.body.size() << " bytes arrived";
    } else {
        EXPECT_EQ(outcome, HttpOutcome::kReadFailed);
        EXPECT_EQ(recorder.body, expected.substr(0, recorder.body.size()));
        std::printf("[ chunked  ] slow chunked body: read failed after %zu of %zu bytes\n",
                    recorder.body.size(), expected.size());
    }
    EXPECT_EQ(recorder.contentLength, -1);
}

TEST_F(HttpTransportWin, FollowsARedirectOnlyWhenAsked) {
    {
        SCOPED_TRACE("followed");
        CRecorder recorder;
        voz::HttpRequest request = Request("/redirect");
        request.followRedirects = true;
        EXPECT_EQ(Perform(request, recorder), HttpOutcome::kComplete);
        std::vector<HttpStage> expected = kNewConnection;
        expected.push_back(HttpStage::kRedirected);
        expected.insert(expected.end(), kNewConnection.begin(), kNewConnection.end());
        EXPECT_EQ(recorder.stages, expected);
        EXPECT_EQ(recorder.replies, 1);
        EXPECT_EQ(recorder.status, 200);
        EXPECT_EQ(recorder.body, vozroutes::kSmallBody);
        EXPECT_EQ(Header(recorder, "Location"), "<absent>") << "header of the redirect reported";
    }
    {
        SCOPED_TRACE("not followed");
        CRecorder recorder;
        EXPECT_EQ(Perform(Request("/redirect"), recorder), HttpOutcome::kComplete);
        EXPECT_EQ(recorder.stages, kNewConnection);
        EXPECT_EQ(recorder.status, 302);
        EXPECT_EQ(Header(recorder, "Location"), "/small");
    }
}

TEST_F(HttpTransportWin, ALateRedirectLeadsToAReplyReadAsUsual) {
    CRecorder recorder;
    voz::HttpRequest request = Request("/late-redirect");
    request.followRedirects = true;
    EXPECT_EQ(Perform(request, recorder), HttpOutcome::kComplete);
    EXPECT_EQ(recorder.status, 200);
    EXPECT_EQ(recorder.contentLength, static_cast<std::int64_t>(vozroutes::kBigSize));
    EXPECT_TRUE(recorder.body == vozroutes::BigBody()) << recorder.body.size() << " bytes";
    EXPECT_EQ(recorder.pieces, (std::vector<std::size_t>{10240, 10240, 9520}));
}

TEST_F(HttpTransportWin, ARedirectThatNeverEndsOrLeavesHttpFails) {
    for (const char* path : {"/redirect-loop", "/redirect-ftp"}) {
        SCOPED_TRACE(path);
        CRecorder recorder;
        voz::HttpRequest request = Request(path);
        request.followRedirects = true;
        EXPECT_EQ(Perform(request, recorder), HttpOutcome::kRedirectFailed);
        EXPECT_EQ(recorder.replies, 0);
    }
}

TEST_F(HttpTransportWin, HandsOverErrorAndNotModifiedRepliesWithTheirHeaders) {
    {
        CRecorder recorder;
        EXPECT_EQ(Perform(Request("/missing"), recorder), HttpOutcome::kComplete);
        EXPECT_EQ(recorder.status, 404);
        EXPECT_EQ(recorder.body, "not here");
    }
    {
        CRecorder recorder;
        EXPECT_EQ(Perform(Request("/etag"), recorder), HttpOutcome::kComplete);
        EXPECT_EQ(recorder.status, 304);
        EXPECT_EQ(Header(recorder, "ETag"), vozroutes::kETag);
        EXPECT_EQ(recorder.body, "");
    }
}

TEST_F(HttpTransportWin, ABodyCutShortFailsAsAReadAfterHandingOverWhatArrived) {
    CRecorder recorder;
    EXPECT_EQ(Perform(Request("/short"), recorder), HttpOutcome::kReadFailed);
    EXPECT_EQ(recorder.status, 200);
    EXPECT_EQ(recorder.contentLength, static_cast<std::int64_t>(vozroutes::kBigSize));
    EXPECT_TRUE(recorder.body == vozroutes::BigBody().substr(0, vozroutes::kShortAfter))
        << recorder.body.size() << " bytes arrived";
}

TEST_F(HttpTransportWin, NoProgressForTheStallLimitEndsTheExchange) {
    for (const char* path : {"/stall-headers", "/stall-body"}) {
        SCOPED_TRACE(path);
        CRecorder recorder;
        voz::HttpRequest request = Request(path);
        request.stallSeconds = 1;
        EXPECT_EQ(Perform(request, recorder), HttpOutcome::kStalled);
        std::printf("[ stalled  ] %s after %.0f ms (limit 1000 ms)\n", path, Ms(elapsed_));
        EXPECT_GE(elapsed_, std::chrono::milliseconds(900));
        EXPECT_LT(elapsed_, kStallBound);
        if (std::string(path) == "/stall-body") {
            EXPECT_TRUE(recorder.body == vozroutes::BigBody().substr(0, vozroutes::kStallAfter))
                << recorder.body.size() << " bytes arrived";
        }
    }
}

TEST_F(HttpTransportWin, AStopEndsTheExchangePromptlyWhereverItWaits) {
    const int hung = Port("hung");
    ASSERT_NE(hung, 0);
    const std::string hungUrl = "http://127.0.0.1:" + std::to_string(hung) + "/x";
    struct Case {
        std::string name;
        std::string url;
    } cases[] = {
        {"before the reply", base_ + "/stall-headers"},
        {"in the body", base_ + "/stall-body"},
        {"while connecting", hungUrl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.url == hungUrl && UnderWine()) {
            std::printf("[ skipped  ] %s: wine's WinINet connects without a time limit\n",
                        c.name.c_str());
            continue;
        }
        CRecorder recorder;
        voz::HttpRequest request;
        ASSERT_TRUE(voz::SplitUrl(c.url, &request.url));
        request.stallSeconds = 30;
        const Clock::time_point stopAt = Clock::now() + kStopAfter;
        recorder.stopWhen = [&] { return Clock::now() >= stopAt; };
        EXPECT_EQ(voz::PerformHttpRequest(request, recorder), HttpOutcome::kStopped);
        const auto latency = Clock::now() - stopAt;
        std::printf("[ stop     ] %s: returned %.0f ms after the stop was asked for\n",
                    c.name.c_str(), Ms(latency));
        EXPECT_LT(latency, kPromptBound);
    }
}

TEST_F(HttpTransportWin, AReceiverThatDeclinesTheBodyStopsTheExchange) {
    CRecorder recorder;
    recorder.bodyLimit = 1;
    EXPECT_EQ(Perform(Request("/big"), recorder), HttpOutcome::kStopped);
    EXPECT_EQ(recorder.pieces.size(), 1u);
}

TEST_F(HttpTransportWin, AnExceptionOfTheReceiverReachesTheCaller) {
    class CThrowing final : public voz::IHttpReceiver {
    public:
        void OnStage(HttpStage) override {}
        bool OnReply(int, std::int64_t) override { throw std::runtime_error("receiver"); }
        bool OnBody(const char*, std::size_t) override { return true; }
        bool ShouldStop() override { return false; }
    } receiver;
    EXPECT_THROW(voz::PerformHttpRequest(Request("/small"), receiver), std::runtime_error);
}

TEST_F(HttpTransportWin, PostSendsBodyHeadersAndUserAgentExactly) {
    // A form (the server takes at most 8 KB of one) with bytes a form post can carry, a zero
    // byte among them; and a larger body that takes several writes.
    std::string form = "name=%E9%AB%94&x=1&y=a+b";
    form += std::string(1, '\0');
    form += std::string(8000, 'p');
    std::string large(25000, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 13 % 256);
    }
    struct Case {
        const char* name;
        const std::string& body;
        std::string contentType;
    } cases[] = {
        {"form", form, "application/x-www-form-urlencoded"},
        {"large", large, "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        voz::HttpRequest request = Request("/echo");
        request.post = true;
        request.body = c.body.data();
        request.bodyLength = c.body.size();
        request.headers = {"Content-Type: " + c.contentType, "X-Test: seen"};
        CRecorder recorder;
        EXPECT_EQ(Perform(request, recorder), HttpOutcome::kComplete);
        EXPECT_EQ(recorder.status, 200);
        EXPECT_TRUE(recorder.body == c.body) << recorder.body.size() << " bytes came back";
        EXPECT_EQ(Header(recorder, "X-Method"), "POST");
        EXPECT_EQ(Header(recorder, "X-Content-Type"), c.contentType);
        EXPECT_EQ(Header(recorder, "X-User-Agent"), "route test");
        EXPECT_EQ(Header(recorder, "X-Test"), "seen");
        EXPECT_EQ(Header(recorder, "X-Cookie"), "no");
    }
}

TEST_F(HttpTransportWin, AGetSendsNoBody) {
    CRecorder recorder;
    EXPECT_EQ(Perform(Request("/echo"), recorder), HttpOutcome::kComplete);
    EXPECT_EQ(Header(recorder, "X-Method"), "GET");
    EXPECT_EQ(recorder.body, "");
}

TEST_F(HttpTransportWin, FailuresBelowHttpAreToldApart) {
    struct Case {
        const char* port;
        HttpOutcome expected;
    } cases[] = {
        {"closed", HttpOutcome::kConnectFailed},
        {"silent", HttpOutcome::kNoReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const int port = Port(c.port);
        ASSERT_NE(port, 0);
        voz::HttpRequest request;
        ASSERT_TRUE(voz::SplitUrl("http://127.0.0.1:" + std::to_string(port) + "/x", &request.url));
        request.stallSeconds = 5;
        CRecorder recorder;
        EXPECT_EQ(Perform(request, recorder), c.expected);
        EXPECT_EQ(recorder.replies, 0);
        EXPECT_LT(elapsed_, kStallBound);
    }
}

TEST_F(HttpTransportWin, AConnectionThatNeverCompletesStallsAtTheLimit) {
    if (UnderWine()) {
        GTEST_SKIP() << "wine's WinINet connects without a time limit of its own";
    }
    const int hung = Port("hung");
    ASSERT_NE(hung, 0);
    voz::HttpRequest request;
    ASSERT_TRUE(voz::SplitUrl("http://127.0.0.1:" + std::to_string(hung) + "/x", &request.url));
    request.stallSeconds = 1;
    CRecorder recorder;
    EXPECT_EQ(Perform(request, recorder), HttpOutcome::kStalled);
    std::printf("[ stalled  ] connect after %.0f ms (limit 1000 ms)\n", Ms(elapsed_));
    EXPECT_LT(elapsed_, kStallBound);
    EXPECT_EQ(recorder.stages, (std::vector<HttpStage>{HttpStage::kResolving, HttpStage::kResolved,
                                                       HttpStage::kConnecting}));
}

TEST_F(HttpTransportWin, AnHttpsUrlIsSpokenAndAPlainServerFailsTheHandshake) {
    // The route server speaks plain HTTP only: a TLS client must fail to connect, not hang.
    voz::HttpRequest request = Request("/small");
    request.url.scheme = voz::kSchemeHttps;
    request.stallSeconds = 5;
    CRecorder recorder;
    const HttpOutcome outcome = Perform(request, recorder);
    EXPECT_TRUE(outcome == HttpOutcome::kConnectFailed || outcome == HttpOutcome::kSendFailed ||
                outcome == HttpOutcome::kNoReply)
        << static_cast<int>(outcome);
    EXPECT_EQ(recorder.replies, 0);
    EXPECT_LT(elapsed_, kStallBound);
}

}  // namespace
