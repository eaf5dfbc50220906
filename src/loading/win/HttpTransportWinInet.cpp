// The HTTP transport over WinINet (Windows). This is the only file of the component that
// includes <wininet.h>.
//
// Rules kept here:
// - Every exchange has its own session (InternetOpenW with the system's proxy settings and the
//   request's user agent), connection and request handles, all closed before PerformHttpRequest
//   returns; the status callback gets the exchange through the handles' context.
// - Everything runs synchronously on the calling thread. WinINet does not wake a call blocked on
//   the network when its handle is closed (wine never does), so no other thread could end an
//   exchange anyway. What bounds the waits is the receive timeout on the request handle, kept
//   to one poll interval (kPollIntervalMs) so that the stop and stall checks run between waits:
//   - the request is sent with HttpSendRequestExW (and InternetWriteFile for a body) and its
//     head awaited with HttpEndRequestW. A head wait cut by the timeout cannot be taken up
//     again; under wine the reply then comes out as raw bytes, head included, and is read on
//     in the same polled way with its head parsed here (see AwaitReply). On Windows the head
//     wait is bounded by the stall limit instead;
//   - a body is read only as far as InternetQueryDataAvailable says has arrived, so a read
//     never waits and a timeout never loses bytes.
// - Requests are HTTP/1.0 so that servers send no chunked body: WinINet ends a chunked body at
//   the first timeout inside it as if it were complete. A chunked body sent anyway is read with
//   the long wait, and failed when a timeout did cut it.
// - Redirects are followed here, not by WinINet, so that each new request runs the same loop,
//   only http and https are followed and the number of hops is bounded.
// - A body that ends before its Content-Length is a failure; WinINet reports it as a normal end.
// - Connecting is bounded by INTERNET_OPTION_CONNECT_TIMEOUT in attempts that double from
//   kFirstConnectAttemptMs; wine ignores that option (a connection that never completes holds
//   the exchange for the system's own limit, about two minutes).

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loading/HttpCommon.h"
#include "loading/HttpTransport.h"

namespace voz {

namespace {

using http_detail::FindScheme;
using http_detail::IsUsableHost;
using http_detail::LeadingScheme;
using http_detail::ParseContentLength;
using http_detail::SchemeInfo;
using http_detail::SplitOpaqueUrl;
using http_detail::StartsWithNoCase;
using http_detail::TrimHeaderValue;

using Clock = std::chrono::steady_clock;

// The receive timeout of every request handle: the longest a blocked call goes without a stop
// or stall check.
constexpr DWORD kPollIntervalMs = 100;
// A failure that comes back sooner than this after the call began is a real one, not the poll
// timeout (wine reports both as the same connection error).
constexpr auto kTimeoutRecognition = std::chrono::milliseconds(kPollIntervalMs / 2);
// Header lines of one reply kept for the receiver; a server sending more gets the first ones.
constexpr std::size_t kMaxHeaderLines = 200;
constexpr int kMaxRedirects = 20;
// Time limits of the attempts to connect: the first, and the cap of their doubling.
constexpr DWORD kFirstConnectAttemptMs = 250;
constexpr DWORD kMaxConnectAttemptMs = 4000;
// Without a stall limit, connecting is given up after this long (libcurl's default).
constexpr auto kConnectLimit = std::chrono::seconds(300);
// Longest redirect target taken from a Location header.
constexpr std::size_t kMaxLocation = 8192;

// WinINet status notifications turned into milestones.
constexpr DWORD kStatusResolving = INTERNET_STATUS_RESOLVING_NAME;         // 10
constexpr DWORD kStatusResolved = INTERNET_STATUS_NAME_RESOLVED;           // 11
constexpr DWORD kStatusConnecting = INTERNET_STATUS_CONNECTING_TO_SERVER;  // 20
constexpr DWORD kStatusConnected = INTERNET_STATUS_CONNECTED_TO_SERVER;    // 21
constexpr DWORD kStatusRequestSent = INTERNET_STATUS_REQUEST_SENT;         // 31

constexpr const wchar_t* kHttpVersion = L"HTTP/1.0";

// Longest head of a reply read from raw bytes, and the size of each read of it.
constexpr std::size_t kMaxRawHead = 64 * 1024;
constexpr std::size_t kRawReadSize = 4096;
// The long wait when there is no stall limit (about 24 days: WinINet takes a signed count).
constexpr DWORD kNoLimitWaitMs = 0x7FFFFFFF;

// Winsock's "timed out", which wine's InternetReadFile and InternetQueryDataAvailable return
// when the receive timeout passes.
constexpr DWORD kWinsockTimedOut = 10060;

// Converts between UTF-8 (the component's text) and UTF-16 (WinINet's W entry points).
std::wstring Widen(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            size);
    }
    return wide;
}

std::string Narrow(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                            size, nullptr, nullptr);
    }
    return text;
}

// Percent-encodes every byte that may not stand in a URL as it is (blanks, controls, bytes of
// non-ASCII characters), as the Linux transport does for the path and query.
std::string EscapeUnsafe(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c <= ' ' || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The port written in an authority ("user@host:port"), checked by hand: WinINet keeps ports in
// 16 bits and would wrap a larger number. *port is 0 when none is written.
bool ReadAuthorityPort(std::string_view url, std::uint16_t* port) {
    *port = 0;
    std::size_t start = url.find("://");
    if (start == std::string_view::npos) {
        return false;
    }
    start += 3;
    std::string_view authority = url.substr(start);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        authority.remove_prefix(close + 1);
    }
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
        return true;
    }
    const std::string_view digits = authority.substr(colon + 1);
    if (digits.empty()) {
        return true;  // "host:" means the default port
    }
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 0xFFFF) {
            return false;
        }
    }
    if (value == 0) {
        return false;  // no server listens there; the joined URL would mean the default port
    }
    *port = static_cast<std::uint16_t>(value);
    return true;
}

// "file://host/path": split by hand, WinINet would turn the path into a Windows path.
bool SplitFileUrl(const SchemeInfo& scheme, std::string_view url, UrlParts* parts) {
    std::string_view rest = url.substr(std::string_view(scheme.name).size() + 1);
    if (rest.substr(0, 2) != "//") {
        return false;
    }
    rest.remove_prefix(2);
    rest = rest.substr(0, rest.find('#'));
    const std::size_t slash = rest.find('/');
    UrlParts result;
    result.scheme = scheme.number;
    result.port = scheme.defaultPort;
    result.host = std::string(rest.substr(0, slash));
    result.path = slash == std::string_view::npos ? "/" : EscapeUnsafe(rest.substr(slash));
    if (!IsUsableHost(result.host) || result.host.size() > kMaxUrlHost ||
        result.path.size() > kMaxUrlPath) {
        return false;
    }
    *parts = std::move(result);
    return true;
}

// Stands in for an IPv6 literal while WinINet cracks a URL (".invalid" is never a real host).
constexpr const char* kLiteralStandIn = "ipv6-literal.invalid";

// wine's WinINet differs from Windows' where a timed-out wait for a reply's head is concerned
// (see AwaitReply); ntdll tells which one runs.
bool RunningUnderWine() {
    static const bool underWine = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return underWine;
}

// RAII for one WinINet handle.
class CInternetHandle {
public:
    CInternetHandle() = default;
    explicit CInternetHandle(HINTERNET handle) : handle_(handle) {}
    ~CInternetHandle() { Reset(); }
    CInternetHandle(const CInternetHandle&) = delete;
    CInternetHandle& operator=(const CInternetHandle&) = delete;

    HINTERNET Get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void Reset(HINTERNET handle = nullptr) {
        if (handle_ != nullptr) {
            InternetCloseHandle(handle_);
        }
        handle_ = handle;
    }

private:
    HINTERNET handle_ = nullptr;
};

// Where one request of an exchange ended.
enum class Step {
    kDone,      // the final reply was handed over (or the exchange ended with an outcome)
    kRedirect,  // a redirect to follow: target holds where
};

// One exchange: the receiver, the state the status callback updates and the handles.
class CExchange {
public:
    CExchange(const HttpRequest& request, IHttpReceiver& receiver)
        : request_(request), receiver_(receiver), lastProgress_(Clock::now()) {}

    HttpOutcome Run() {
        session_.Reset(InternetOpenW(Widen(request_.userAgent).c_str(),
                                     INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
        if (!session_) {
            return HttpOutcome::kSetupFailed;
        }
        InternetSetStatusCallbackW(session_.Get(), &CExchange::OnStatus);

        UrlParts url = request_.url;
        bool post = request_.post;
        for (int hop = 0;; ++hop) {
            UrlParts target;
            HttpOutcome outcome = HttpOutcome::kComplete;
            if (RunRequest(url, post, &outcome, &target) == Step::kDone) {
                return outcome;
            }
            if (hop >= kMaxRedirects) {
                return HttpOutcome::kRedirectFailed;
            }
            Guarded([&] {
                receiver_.OnStage(HttpStage::kRedirected);
                return false;
            });
            nextStage_ = 0;
            if (CheckStop()) {
                return StopOutcome();
            }
            // As browsers do (and libcurl by default): a POST answered by 301, 302 or 303 is
            // repeated as a GET without its body; 307 and 308 keep both.
            if (post && lastStatus_ != 307 && lastStatus_ != 308) {
                post = false;
            }
            url = std::move(target);
        }
    }

    void RethrowIfFailed() {
        if (exception_) {
            std::rethrow_exception(exception_);
        }
    }

private:
    static void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
        auto* exchange = reinterpret_cast<CExchange*>(context);
        if (exchange == nullptr) {
            return;
        }
        switch (status) {
            case kStatusResolving:
                exchange->ReportStagesThrough(HttpStage::kResolving);
                break;
            case kStatusResolved:
                exchange->ReportStagesThrough(HttpStage::kResolved);
                break;
            case kStatusConnecting:
                exchange->ReportStagesThrough(HttpStage::kConnecting);
                break;
            case kStatusConnected:
                exchange->ReportStagesThrough(HttpStage::kConnected);
                exchange->connected_ = true;
                break;
            case kStatusRequestSent:
                exchange->connected_ = true;
                exchange->MarkProgress();
                break;
            default:
                break;
        }
    }

    // Runs a receiver call; an exception is kept for the caller of PerformHttpRequest and stops
    // the exchange (it must not travel through WinINet's C frames).
    template <typename F>
    bool Guarded(F&& call) {
        try {
            return call();
        } catch (...) {
            if (!exception_) {
                exception_ = std::current_exception();
            }
            stopped_ = true;
            return true;
        }
    }

    void MarkProgress() { lastProgress_ = Clock::now(); }

    // Reports the milestones up to last not reported yet; a milestone seen again (a new
    // attempt to connect) is no progress.
    void ReportStagesThrough(HttpStage last) {
        if (nextStage_ <= static_cast<int>(last)) {
            MarkProgress();
        }
        for (; nextStage_ <= static_cast<int>(last); ++nextStage_) {
            const auto stage = static_cast<HttpStage>(nextStage_);
            Guarded([&] {
                receiver_.OnStage(stage);
                return false;
            });
        }
    }

    // Runs the receiver's stop check and the stall check; true when the exchange must end.
    bool CheckStop() {
        if (stopped_ || stalled_) {
            return true;
        }
        if (Guarded([&] { return receiver_.ShouldStop(); })) {
            stopped_ = true;
            return true;
        }
        if (request_.stallSeconds > 0 &&
            Clock::now() - lastProgress_ >= std::chrono::seconds(request_.stallSeconds)) {
            stalled_ = true;
            return true;
        }
        return false;
    }

    HttpOutcome StopOutcome() const {
        return stalled_ && !stopped_ ? HttpOutcome::kStalled : HttpOutcome::kStopped;
    }

    // True when a failed blocking call ended because the receive timeout passed: the wait may
    // be taken up again.
    static bool IsPollTimeout(DWORD error, Clock::time_point began) {
        const bool timeoutError = error == ERROR_INTERNET_TIMEOUT ||
                                  error == ERROR_INTERNET_CONNECTION_ABORTED ||
                                  error == kWinsockTimedOut;
        return timeoutError && Clock::now() - began >= kTimeoutRecognition;
    }

    // A failure before any reply, by the stage the exchange had reached.
    HttpOutcome SendFailure(DWORD error) const {
        switch (error) {
            case ERROR_NOT_ENOUGH_MEMORY:
            case ERROR_INTERNET_INTERNAL_ERROR:
            case ERROR_INTERNET_INVALID_URL:
            case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
                return HttpOutcome::kSetupFailed;
            case ERROR_INTERNET_NAME_NOT_RESOLVED:
            case ERROR_INTERNET_CANNOT_CONNECT:
            case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
            case ERROR_INTERNET_INVALID_CA:
            case ERROR_INTERNET_SEC_CERT_CN_INVALID:
            case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
            case ERROR_INTERNET_SEC_CERT_REVOKED:
            case ERROR_INTERNET_SEC_CERT_ERRORS:
            case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
                return HttpOutcome::kConnectFailed;
            case ERROR_INTERNET_TIMEOUT:
                if (!connected_) {
                    // The only time limit on the connection phase is the stall limit.
                    return request_.stallSeconds > 0 ? HttpOutcome::kStalled
                                                     : HttpOutcome::kConnectFailed;
                }
                return HttpOutcome::kSendFailed;
            default:
                return connected_ ? HttpOutcome::kSendFailed : HttpOutcome::kConnectFailed;
        }
    }

    // Sends one request to url and reads its reply: hands the final reply over, or returns
    // kRedirect with *target set. *outcome holds the exchange's outcome when kDone.
    Step RunRequest(const UrlParts& url, bool post, HttpOutcome* outcome, UrlParts* target) {
        rawReply_ = false;
        waited_ = false;
        const bool secure = url.scheme == kSchemeHttps;
        // WinINet takes an IPv6 literal without its brackets.
        std::string host = url.host;
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        const auto context = reinterpret_cast<DWORD_PTR>(this);
        CInternetHandle connection(InternetConnectW(session_.Get(), Widen(host).c_str(), url.port,
                                                    nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                                    context));
        if (!connection) {
            *outcome = HttpOutcome::kSetupFailed;
            return Step::kDone;
        }
        // Always the server's own answer, never a cached one, and nothing added that the request
        // does not say: no cookies from the system's jar, no credentials, no dialogs.
        DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                      INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES |
                      INTERNET_FLAG_NO_AUTH | INTERNET_FLAG_NO_UI;
        if (secure) {
            flags |= INTERNET_FLAG_SECURE;
        }
        // HTTP/1.0, so that no server answers with a chunked body: WinINet ends a chunked body
        // for good at the first receive timeout inside it (as if it were complete), while a
        // body with a length or one that ends with the connection survives the timeouts.
        CInternetHandle handle(HttpOpenRequestW(connection.Get(), post ? L"POST" : L"GET",
                                                Widen(url.path).c_str(), kHttpVersion, nullptr,
                                                nullptr, flags, context));
        if (!handle) {
            *outcome = HttpOutcome::kSetupFailed;
            return Step::kDone;
        }
        HINTERNET requestHandle = handle.Get();
        DWORD receiveTimeout = kPollIntervalMs;
        InternetSetOptionW(requestHandle, INTERNET_OPTION_RECEIVE_TIMEOUT, &receiveTimeout,
                           sizeof(receiveTimeout));
        SetConnectTimeout(requestHandle, kFirstConnectAttemptMs);
        for (const std::string& line : request_.headers) {
            const std::wstring wide = Widen(line) + L"\r\n";
            if (!HttpAddRequestHeadersW(requestHandle, wide.c_str(),
                                        static_cast<DWORD>(wide.size()),
                                        HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
                *outcome = HttpOutcome::kSetupFailed;
                return Step::kDone;
            }
        }

        if (!Send(requestHandle, post, outcome) || !AwaitReply(requestHandle, outcome)) {
            return Step::kDone;
        }
        return Reply(requestHandle, url, outcome, target);
    }

    // The time limit of the next connection attempt, never beyond the stall limit.
    void SetConnectTimeout(HINTERNET requestHandle, DWORD milliseconds) const {
        if (request_.stallSeconds > 0) {
            milliseconds =
                std::min<DWORD>(milliseconds, static_cast<DWORD>(request_.stallSeconds) * 1000);
        }
        InternetSetOptionW(requestHandle, INTERNET_OPTION_CONNECT_TIMEOUT, &milliseconds,
                           sizeof(milliseconds));
    }

    // Sends the request line, headers and (for a POST) the body. False with *outcome set when
    // the exchange ends here.
    bool Send(HINTERNET requestHandle, bool post, HttpOutcome* outcome) {
        const std::size_t bodyLength = post && request_.body != nullptr ? request_.bodyLength : 0;
        INTERNET_BUFFERSW buffers{};
        buffers.dwStructSize = sizeof(buffers);
        buffers.dwBufferTotal = static_cast<DWORD>(bodyLength);
        if (CheckStop()) {
            *outcome = StopOutcome();
            return false;
        }
        // A connection attempt is not bounded by the receive timeout: it gets its own, short at
        // first so that a stop is seen soon, doubled each time so that a slow link still gets
        // through. Nothing has been sent when an attempt times out, so it is simply made again.
        DWORD attempt = kFirstConnectAttemptMs;
        const Clock::time_point connectBegan = Clock::now();
        while (!HttpSendRequestExW(requestHandle, post ? &buffers : nullptr, nullptr, 0,
                                   reinterpret_cast<DWORD_PTR>(this))) {
            const DWORD error = GetLastError();
            if (CheckStop()) {
                *outcome = StopOutcome();
                return false;
            }
            if (error != ERROR_INTERNET_TIMEOUT || connected_ ||
                (request_.stallSeconds <= 0 && Clock::now() - connectBegan >= kConnectLimit)) {
                *outcome = SendFailure(error);
                return false;
            }
            attempt = std::min(attempt * 2, kMaxConnectAttemptMs);
            SetConnectTimeout(requestHandle, attempt);
        }
        connected_ = true;
        MarkProgress();
        std::size_t sent = 0;
        while (sent < bodyLength) {
            if (CheckStop()) {
                *outcome = StopOutcome();
                return false;
            }
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(
                bodyLength - sent, std::max<std::size_t>(request_.maxChunk, 1)));
            DWORD written = 0;
            if (!InternetWriteFile(requestHandle, request_.body + sent, piece, &written) ||
                written == 0) {
                *outcome = CheckStop() ? StopOutcome() : HttpOutcome::kSendFailed;
                return false;
            }
            sent += written;
            MarkProgress();
        }
        return true;
    }

    // Waits for the reply's headers. False with *outcome set when the exchange ends here.
    //
    // A wait for the status line cannot be taken up again once the receive timeout has ended
    // it: on Windows the request fails; wine reports success without a status and from then on
    // hands the whole reply, status line and headers included, out as body bytes. So:
    // - under wine the wait is one poll interval; when it ends that way, the reply is read as
    //   raw bytes (rawReply_) through the same timeout-safe reads as a body, and its head is
    //   parsed here;
    // - on Windows the wait is bounded by the stall limit instead, and a stop during it is seen
    //   only when it ends.
    bool AwaitReply(HINTERNET requestHandle, HttpOutcome* outcome) {
        if (CheckStop()) {
            *outcome = StopOutcome();
            return false;
        }
        if (!RunningUnderWine()) {
            SetReceiveTimeout(requestHandle, LongWaitMs());
        }
        const Clock::time_point began = Clock::now();
        const BOOL ended =
            HttpEndRequestW(requestHandle, nullptr, 0, reinterpret_cast<DWORD_PTR>(this));
        const DWORD error = ended ? ERROR_SUCCESS : GetLastError();
        SetReceiveTimeout(requestHandle, kPollIntervalMs);
        if (ended && HasStatus(requestHandle)) {
            MarkProgress();
            return true;
        }
        if (ended && Clock::now() - began >= kTimeoutRecognition) {
            rawReply_ = true;
            return true;
        }
        if (CheckStop()) {
            *outcome = StopOutcome();
        } else if (error == ERROR_NOT_ENOUGH_MEMORY) {
            *outcome = HttpOutcome::kSetupFailed;
        } else if (error == ERROR_INTERNET_TIMEOUT || error == ERROR_INTERNET_CONNECTION_ABORTED) {
            // The long wait on Windows passed: it is the stall limit.
            *outcome = request_.stallSeconds > 0 ? HttpOutcome::kStalled : HttpOutcome::kNoReply;
        } else {
            // The connection closed without a status line, or what came was not HTTP.
            *outcome = HttpOutcome::kNoReply;
        }
        return false;
    }

    // The receive timeout standing for "as long as the stall limit allows".
    DWORD LongWaitMs() const {
        return request_.stallSeconds > 0 ? static_cast<DWORD>(request_.stallSeconds) * 1000
                                         : kNoLimitWaitMs;
    }

    static void SetReceiveTimeout(HINTERNET requestHandle, DWORD milliseconds) {
        InternetSetOptionW(requestHandle, INTERNET_OPTION_RECEIVE_TIMEOUT, &milliseconds,
                           sizeof(milliseconds));
    }

    static bool HasStatus(HINTERNET requestHandle) {
        DWORD status = 0;
        DWORD size = sizeof(status);
        // wine answers 0 for a request whose head never came.
        return HttpQueryInfoW(requestHandle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                              &status, &size, nullptr) != FALSE &&
               status >= 100;
    }

    // The reply's header block ("HTTP/1.1 200 OK\r\nName: value\r\n...") as WinINet kept it.
    static std::string RawHeaders(HINTERNET requestHandle) {
        DWORD size = 0;
        HttpQueryInfoA(requestHandle, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr);
        if (size == 0) {
            return {};
        }
        std::string text(size, '\0');
        if (!HttpQueryInfoA(requestHandle, HTTP_QUERY_RAW_HEADERS_CRLF, text.data(), &size,
                            nullptr)) {
            return {};
        }
        text.resize(std::min<std::size_t>(size, text.size()));
        return text;
    }

    // The header lines after the status line, at most kMaxHeaderLines.
    static std::vector<std::string_view> HeaderLines(std::string_view head) {
        std::vector<std::string_view> lines;
        bool first = true;
        while (!head.empty()) {
            const std::size_t end = head.find('\n');
            std::string_view line = head.substr(0, end);
            head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            if (first) {
                first = false;  // the status line
                continue;
            }
            if (!line.empty() && lines.size() < kMaxHeaderLines) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // The status number of a status line ("HTTP/1.1 200 OK"); 0 when it is none.
    static int ParseStatusLine(std::string_view line) {
        if (!StartsWithNoCase(line, "HTTP/")) {
            return 0;
        }
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos || line.size() < space + 4) {
            return 0;
        }
        int status = 0;
        for (char c : line.substr(space + 1, 3)) {
            if (c < '0' || c > '9') {
                return 0;
            }
            status = status * 10 + (c - '0');
        }
        return status >= 100 ? status : 0;
    }

    // What has arrived of a reply, without waiting longer than one poll interval.
    enum class Arrival { kData, kEnd, kNothingYet, kFailed };

    // Reads at most max bytes of what has arrived: WinINet is asked first how much it holds,
    // so the read itself never waits and a poll timeout never swallows bytes.
    Arrival ReadArrived(HINTERNET requestHandle, char* buffer, std::size_t max, DWORD* got) {
        *got = 0;
        DWORD available = 0;
        const Clock::time_point began = Clock::now();
        if (!InternetQueryDataAvailable(requestHandle, &available, 0, 0)) {
            if (IsPollTimeout(GetLastError(), began)) {
                waited_ = true;
                return Arrival::kNothingYet;
            }
            return Arrival::kFailed;
        }
        if (available == 0) {
            if (Clock::now() - began >= kTimeoutRecognition) {
                waited_ = true;
            }
            return Arrival::kEnd;
        }
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(available, max));
        if (!InternetReadFile(requestHandle, buffer, want, got)) {
            return Arrival::kFailed;
        }
        if (*got == 0) {
            return Arrival::kEnd;
        }
        MarkProgress();
        return Arrival::kData;
    }

    // Reads a reply's head (status line and headers, interim replies skipped) from the raw
    // bytes; *rest gets the bytes after it. False with *outcome set when the exchange ends.
    bool ReadRawHead(HINTERNET requestHandle, std::string* head, std::string* rest,
                     HttpOutcome* outcome) {
        std::string text;
        std::vector<char> buffer(kRawReadSize);
        while (true) {
            std::size_t end = text.find("\r\n\r\n");
            std::size_t separator = 4;
            if (end == std::string::npos) {
                end = text.find("\n\n");
                separator = 2;
            }
            if (end != std::string::npos) {
                const int status = ParseStatusLine(text.substr(0, text.find('\n')));
                if (status == 0) {
                    *outcome = HttpOutcome::kNoReply;
                    return false;
                }
                if (status >= 200) {
                    *head = text.substr(0, end);
                    *rest = text.substr(end + separator);
                    MarkProgress();
                    return true;
                }
                text.erase(0, end + separator);  // an interim reply; the real one follows
                continue;
            }
            if (text.size() > kMaxRawHead ||
                (text.size() >= 5 && !StartsWithNoCase(text, "HTTP/"))) {
                *outcome = HttpOutcome::kNoReply;
                return false;
            }
            if (CheckStop()) {
                *outcome = StopOutcome();
                return false;
            }
            DWORD got = 0;
            switch (ReadArrived(requestHandle, buffer.data(), buffer.size(), &got)) {
                case Arrival::kData:
                    text.append(buffer.data(), got);
                    break;
                case Arrival::kNothingYet:
                    break;
                case Arrival::kEnd:
                case Arrival::kFailed:
                    *outcome = CheckStop() ? StopOutcome() : HttpOutcome::kNoReply;
                    return false;
            }
        }
    }

    Step Reply(HINTERNET requestHandle, const UrlParts& url, HttpOutcome* outcome,
               UrlParts* target) {
        std::string head;
        std::string rest;
        if (rawReply_) {
            if (!ReadRawHead(requestHandle, &head, &rest, outcome)) {
                return Step::kDone;
            }
        } else {
            head = RawHeaders(requestHandle);
        }
        const int status = ParseStatusLine(head.substr(0, head.find('\n')));
        if (status == 0) {
            *outcome = HttpOutcome::kNoReply;
            return Step::kDone;
        }
        lastStatus_ = status;
        const std::vector<std::string_view> lines = HeaderLines(head);
        std::int64_t contentLength = -1;
        bool chunked = false;
        std::string_view location;
        for (std::string_view line : lines) {
            if (StartsWithNoCase(line, "Content-Length:")) {
                contentLength = ParseContentLength(line.substr(15));
            } else if (StartsWithNoCase(line, "Location:")) {
                location = TrimHeaderValue(line.substr(9));
            } else if (StartsWithNoCase(line, "Transfer-Encoding:")) {
                chunked = TrimHeaderValue(line.substr(18)) != "identity";
            }
        }

        if (request_.followRedirects && status >= 300 && status < 400 && status != 304 &&
            !location.empty()) {
            if (!RedirectTarget(url, location, target)) {
                *outcome = HttpOutcome::kRedirectFailed;
                return Step::kDone;
            }
            return Step::kRedirect;
        }
        // A proxy refusing to open a tunnel answers for the server; there is no reply of the
        // server's to hand over.
        if (status == HTTP_STATUS_PROXY_AUTH_REQ && url.scheme == kSchemeHttps) {
            *outcome = HttpOutcome::kProxyAuthRequired;
            return Step::kDone;
        }
        // A chunked body read from raw bytes would need decoding here; servers do not send one
        // to the HTTP/1.0 requests made here.
        if (rawReply_ && chunked) {
            *outcome = HttpOutcome::kNoReply;
            return Step::kDone;
        }

        for (std::string_view line : lines) {
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos || colon == 0) {
                continue;
            }
            if (Guarded([&] {
                    receiver_.OnReplyHeader(line.substr(0, colon),
                                            TrimHeaderValue(line.substr(colon + 1)));
                    return false;
                })) {
                *outcome = HttpOutcome::kStopped;
                return Step::kDone;
            }
        }
        if (Guarded([&] { return !receiver_.OnReply(status, contentLength); })) {
            stopped_ = true;
            *outcome = HttpOutcome::kStopped;
            return Step::kDone;
        }
        if (chunked) {
            // WinINet ends a chunked body for good at the first receive timeout inside it,
            // reporting a normal end: the body is read with the long wait instead, and a stop
            // is seen between its pieces only.
            SetReceiveTimeout(requestHandle, LongWaitMs());
        }
        const bool noBody = status == 204 || status == 304;
        *outcome = ReadBody(requestHandle, rawReply_ && noBody ? 0 : contentLength, rest, chunked);
        return Step::kDone;
    }

    // Where a redirect leads: location resolved against the URL that answered, split, and
    // spoken by this transport. False for anything else.
    static bool RedirectTarget(const UrlParts& from, std::string_view location, UrlParts* target) {
        if (location.size() > kMaxLocation) {
            return false;
        }
        const std::wstring base = Widen(JoinUrl(from));
        const std::wstring relative = Widen(location);
        DWORD size = static_cast<DWORD>(base.size() + relative.size() + INTERNET_MAX_URL_LENGTH);
        std::wstring combined(size, L'\0');
        if (!InternetCombineUrlW(base.c_str(), relative.c_str(), combined.data(), &size,
                                 ICU_NO_ENCODE)) {
            return false;
        }
        combined.resize(size);
        UrlParts parts;
        if (!SplitUrl(Narrow(combined), &parts) ||
            (parts.scheme != kSchemeHttp && parts.scheme != kSchemeHttps)) {
            return false;
        }
        *target = std::move(parts);
        return true;
    }

    // Hands the body over in pieces of maxChunk bytes (the last one shorter): first the bytes
    // already read with a raw head, then what arrives. A piece that has waited for a poll
    // interval is handed over as far as it is filled, so a slow body still shows progress.
    HttpOutcome ReadBody(HINTERNET requestHandle, std::int64_t contentLength,
                         std::string_view prefix, bool chunked) {
        const std::size_t maxChunk = std::max<std::size_t>(request_.maxChunk, 1);
        std::vector<char> piece(maxChunk);
        std::size_t filled = 0;
        std::uint64_t received = 0;
        auto handOver = [&]() -> bool {
            if (filled == 0) {
                return true;
            }
            const std::size_t size = filled;
            filled = 0;
            if (Guarded([&] { return !receiver_.OnBody(piece.data(), size); })) {
                stopped_ = true;
                return false;
            }
            return !CheckStop();
        };
        // Raw reply bytes past the announced length belong to nothing; WinINet cuts a body it
        // reads itself at its length.
        auto room = [&]() -> std::size_t {
            std::size_t space = maxChunk - filled;
            if (rawReply_ && contentLength >= 0) {
                const std::uint64_t left = static_cast<std::uint64_t>(contentLength) - received;
                space = static_cast<std::size_t>(std::min<std::uint64_t>(space, left));
            }
            return space;
        };
        auto complete = [&] {
            return rawReply_ && contentLength >= 0 &&
                   received >= static_cast<std::uint64_t>(contentLength);
        };

        while (!prefix.empty() && !complete()) {
            const std::size_t take = std::min(prefix.size(), room());
            std::copy_n(prefix.data(), take, piece.data() + filled);
            prefix.remove_prefix(take);
            filled += take;
            received += take;
            if (filled == maxChunk && !handOver()) {
                return StopOutcome();
            }
        }
        while (!complete()) {
            if (CheckStop()) {
                return StopOutcome();
            }
            DWORD got = 0;
            const Arrival arrival = ReadArrived(requestHandle, piece.data() + filled, room(), &got);
            if (arrival == Arrival::kEnd) {
                break;
            }
            if (arrival == Arrival::kFailed) {
                if (!handOver()) {
                    return StopOutcome();
                }
                return CheckStop() ? StopOutcome() : HttpOutcome::kReadFailed;
            }
            if (arrival == Arrival::kNothingYet) {
                if (!handOver()) {
                    return StopOutcome();
                }
                continue;
            }
            filled += got;
            received += got;
            if (filled == maxChunk && !handOver()) {
                return StopOutcome();
            }
        }
        if (!handOver()) {
            return StopOutcome();
        }
        // A chunked body that ran into the receive timeout was ended there by WinINet (wine
        // keeps a socket's timeout from when the request was sent, so the long wait set for
        // the body does not help there): what came may be only its beginning.
        if (chunked && waited_) {
            return CheckStop() ? StopOutcome()
                               : (request_.stallSeconds > 0 ? HttpOutcome::kStalled
                                                            : HttpOutcome::kReadFailed);
        }
        // WinINet ends a body cut short like a complete one; only the announced length tells.
        if (contentLength >= 0 && received < static_cast<std::uint64_t>(contentLength)) {
            return HttpOutcome::kReadFailed;
        }
        return HttpOutcome::kComplete;
    }

    const HttpRequest& request_;
    IHttpReceiver& receiver_;
    Clock::time_point lastProgress_;
    int nextStage_ = 0;  // the next connection milestone to report
    bool connected_ = false;
    int lastStatus_ = 0;
    bool rawReply_ = false;  // the reply comes as raw bytes (see AwaitReply)
    bool waited_ = false;    // a read of the reply waited for a whole poll interval
    bool stopped_ = false;
    bool stalled_ = false;
    std::exception_ptr exception_;
    // Closed first when the exchange ends (members go in reverse order), while the state the
    // status callback touches still exists.
    CInternetHandle session_;
};

}  // namespace

bool SplitUrl(std::string_view url, UrlParts* parts) {
    const SchemeInfo* scheme = FindScheme(LeadingScheme(url));
    if (scheme == nullptr) {
        return false;
    }
    if (!scheme->hasAuthority) {
        return SplitOpaqueUrl(*scheme, url, parts);
    }
    if (url.find('\0') != std::string_view::npos) {
        return false;
    }
    if (scheme->number == kSchemeFile) {
        return SplitFileUrl(*scheme, url, parts);
    }
    std::uint16_t port = 0;
    if (!ReadAuthorityPort(url, &port)) {
        return false;
    }

    // WinINet's URL cracker does not take a bracketed IPv6 literal: it stands in for the host
    // while the URL is canonicalised and cracked, and is put back afterwards.
    std::string text(url);
    std::string literal;
    const std::size_t authority = text.find("://") + 3;
    const std::size_t at = text.find('@', authority);
    const std::size_t end = text.find_first_of("/?#", authority);
    const std::size_t hostStart = at != std::string::npos && at < end ? at + 1 : authority;
    if (hostStart < text.size() && text[hostStart] == '[') {
        const std::size_t close = text.find(']', hostStart);
        if (close == std::string::npos || close > end) {
            return false;
        }
        literal = text.substr(hostStart, close + 1 - hostStart);
        for (char c : std::string_view(literal).substr(1, literal.size() - 2)) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
                return false;
            }
        }
        text.replace(hostStart, literal.size(), kLiteralStandIn);
    }

    // Canonical form first (dot segments removed, unsafe characters escaped), then the parts.
    const std::wstring wide = Widen(text);
    DWORD size = static_cast<DWORD>(wide.size() * 3 + INTERNET_MAX_URL_LENGTH);
    std::wstring canonical(size, L'\0');
    if (!InternetCanonicalizeUrlW(wide.c_str(), canonical.data(), &size, 0)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return false;
        }
        canonical.assign(size + 1, L'\0');
        if (!InternetCanonicalizeUrlW(wide.c_str(), canonical.data(), &size, 0)) {
            return false;
        }
    }
    canonical.resize(size);

    URL_COMPONENTSW components{};
    components.dwStructSize = sizeof(components);
    // Non-zero lengths with null pointers: the parts are pointed to inside canonical.
    components.dwSchemeLength = 1;
    components.dwHostNameLength = 1;
    components.dwUrlPathLength = 1;
    components.dwExtraInfoLength = 1;
    if (!InternetCrackUrlW(canonical.c_str(), static_cast<DWORD>(canonical.size()), 0,
                           &components) ||
        components.lpszHostName == nullptr || components.dwHostNameLength == 0) {
        return false;
    }
    UrlParts result;
    result.scheme = scheme->number;
    result.port = port != 0 ? port : scheme->defaultPort;
    result.host = Narrow(std::wstring_view(components.lpszHostName, components.dwHostNameLength));
    if (!literal.empty()) {
        if (result.host != kLiteralStandIn) {
            return false;
        }
        result.host = literal;
    }
    std::string path;
    if (components.lpszUrlPath != nullptr) {
        path = Narrow(std::wstring_view(components.lpszUrlPath, components.dwUrlPathLength));
    }
    if (components.lpszExtraInfo != nullptr) {
        path += Narrow(std::wstring_view(components.lpszExtraInfo, components.dwExtraInfoLength));
    }
    path = path.substr(0, path.find('#'));
    if (path.empty() || path.front() != '/') {
        path.insert(path.begin(), '/');
    }
    result.path = EscapeUnsafe(path);
    if (result.host.empty() || !IsUsableHost(result.host) || result.host.size() > kMaxUrlHost ||
        result.path.size() > kMaxUrlPath) {
        return false;
    }
    *parts = std::move(result);
    return true;
}

bool InitHttpTransport() {
    // WinINet is loaded with the component and keeps its process-wide state itself; every
    // exchange opens its own session, so there is nothing to set up once and nothing to fail.
    return true;
}

HttpOutcome PerformHttpRequest(const HttpRequest& request, IHttpReceiver& receiver) {
    if (request.url.scheme != kSchemeHttp && request.url.scheme != kSchemeHttps) {
        return HttpOutcome::kUnsupported;
    }
    if (!InitHttpTransport()) {
        return HttpOutcome::kSetupFailed;
    }
    HttpOutcome outcome = HttpOutcome::kSetupFailed;
    {
        CExchange exchange(request, receiver);
        outcome = exchange.Run();
        exchange.RethrowIfFailed();
    }
    return outcome;
}

}  // namespace voz
