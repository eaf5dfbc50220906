// The HTTP transport over libcurl. This is the only file of the component that includes libcurl.
//
// Rules kept here: curl_global_init runs once (std::call_once) before any transfer; every
// exchange has its own easy handle and multi handle; signals are never used (CURLOPT_NOSIGNAL);
// only http and https are spoken, also after redirects; the exchange is driven by a multi-handle
// loop that polls at most kPollInterval at a time, so a request to stop is seen promptly even
// while no data moves; a stop never waits for a name lookup (CURLOPT_QUICK_EXIT): the resolver's
// thread is left to finish on its own, and libcurl is pinned in the process so that such a
// thread can never outlive the code it runs, even after the component is unloaded.

#include "loading/HttpTransport.h"

#include "loading/HttpCommon.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

constexpr int kPollIntervalMs = 100;
// Header lines of one reply kept for the receiver; a server sending more gets the first ones.
constexpr std::size_t kMaxHeaderLines = 200;
constexpr long kMaxRedirects = 20;
// libcurl's receive buffer. Pieces handed to the receiver are cut to the request's maxChunk
// whatever its size; a large buffer means fewer reads from the socket on a fast link.
constexpr long kReceiveBufferSize = 128 * 1024;

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// Reads one part of a parsed URL; false when the part is absent.
bool GetUrlPart(CURLU* url, CURLUPart part, unsigned flags, std::string* out) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) {
        return false;
    }
    CurlString text(raw);
    *out = text.get();
    return true;
}

// The state of one exchange, shared with libcurl's callbacks through their user pointers.
class CExchange {
public:
    CExchange(const HttpRequest& request, IHttpReceiver& receiver, CURL* easy)
        : request_(request),
          receiver_(receiver),
          easy_(easy),
          lastProgress_(std::chrono::steady_clock::now()) {}

    bool Stopped() const { return stopped_; }
    bool Stalled() const { return stalled_; }
    bool Replied() const { return replied_; }
    bool SawStatusLine() const { return sawStatusLine_; }
    bool Connected() const { return connected_; }
    bool FollowingRedirect() const { return followingRedirect_; }

    // Runs the receiver's stop check and the stall check; true when the exchange must end.
    bool CheckStop() {
        if (stopped_ || stalled_) {
            return true;
        }
        if (Guarded([&] { return receiver_.ShouldStop(); })) {
            stopped_ = true;
            return true;
        }
        if (request_.stallSeconds > 0 && std::chrono::steady_clock::now() - lastProgress_ >=
                                             std::chrono::seconds(request_.stallSeconds)) {
            stalled_ = true;
            return true;
        }
        return false;
    }

    void RethrowIfFailed() {
        if (exception_) {
            std::rethrow_exception(exception_);
        }
    }

    static int OnResolverStart(void*, void*, void* self) {
        auto* exchange = static_cast<CExchange*>(self);
        exchange->ReportStagesThrough(HttpStage::kResolving);
        return exchange->CheckStop() ? 1 : 0;
    }

    static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose,
                                      struct curl_sockaddr* address) {
        auto* exchange = static_cast<CExchange*>(self);
        if (purpose == CURLSOCKTYPE_IPCXN) {
            exchange->ReportStagesThrough(HttpStage::kConnecting);
        }
        if (exchange->CheckStop()) {
            return CURL_SOCKET_BAD;
        }
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    static int OnPrereq(void* self, char*, char*, int, int) {
        auto* exchange = static_cast<CExchange*>(self);
        // A connection opened for this request is now up; a reused one reports nothing.
        if (exchange->nextStage_ == static_cast<int>(HttpStage::kConnected)) {
            exchange->ReportStagesThrough(HttpStage::kConnected);
        }
        exchange->nextStage_ = 0;
        exchange->connected_ = true;
        exchange->followingRedirect_ = false;
        return exchange->CheckStop() ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
    }

    static int OnTransferInfo(void* self, curl_off_t, curl_off_t downloaded, curl_off_t,
                              curl_off_t uploaded) {
        auto* exchange = static_cast<CExchange*>(self);
        if (downloaded != exchange->lastDownloaded_ || uploaded != exchange->lastUploaded_) {
            exchange->lastDownloaded_ = downloaded;
            exchange->lastUploaded_ = uploaded;
            exchange->MarkProgress();
        }
        return exchange->CheckStop() ? 1 : 0;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        auto* exchange = static_cast<CExchange*>(self);
        const size_t length = size * count;
        return exchange->Header(std::string_view(data, length)) ? length : 0;
    }

    static size_t OnWrite(char* data, size_t size, size_t count, void* self) {
        auto* exchange = static_cast<CExchange*>(self);
        const size_t length = size * count;
        return exchange->Body(data, length) ? length : 0;
    }

private:
    // Runs a receiver call; an exception is kept for the caller of PerformHttpRequest and stops
    // the exchange (it must not travel through libcurl's C frames).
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

    void MarkProgress() { lastProgress_ = std::chrono::steady_clock::now(); }

    void ReportStagesThrough(HttpStage last) {
        MarkProgress();
        for (; nextStage_ <= static_cast<int>(last); ++nextStage_) {
            const auto stage = static_cast<HttpStage>(nextStage_);
            Guarded([&] {
                receiver_.OnStage(stage);
                return false;
            });
        }
    }

    bool Header(std::string_view line) {
        MarkProgress();
        if (replied_) {
            return !CheckStop();  // trailers of a chunked body
        }
        if (StartsWithNoCase(line, "HTTP/")) {
            sawStatusLine_ = true;
            sawLocation_ = false;
            contentLength_ = -1;
            headerLines_.clear();
        } else if (line == "\r\n" || line == "\n") {
            return EndOfHeaders();
        } else if (headerLines_.size() < kMaxHeaderLines) {
            headerLines_.emplace_back(line);
        }
        if (StartsWithNoCase(line, "Location:")) {
            sawLocation_ = !TrimHeaderValue(line.substr(9)).empty();
        } else if (StartsWithNoCase(line, "Content-Length:")) {
            contentLength_ = ParseContentLength(line.substr(15));
        }
        return !CheckStop();
    }

    bool EndOfHeaders() {
        long code = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        if (code < 200) {
            return !CheckStop();  // an interim reply; the real one follows
        }
        if (request_.followRedirects && code >= 300 && code < 400 && sawLocation_) {
            // libcurl follows every 3xx reply that names a new location.
            Guarded([&] {
                receiver_.OnStage(HttpStage::kRedirected);
                return false;
            });
            nextStage_ = 0;
            followingRedirect_ = true;
            return !CheckStop();
        }
        return Reply(static_cast<int>(code), contentLength_);
    }

    bool Reply(int code, std::int64_t contentLength) {
        replied_ = true;
        for (const std::string& line : headerLines_) {
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos || colon == 0) {
                continue;
            }
            const std::string_view text(line);
            if (Guarded([&] {
                    receiver_.OnReplyHeader(text.substr(0, colon),
                                            TrimHeaderValue(text.substr(colon + 1)));
                    return false;
                })) {
                return false;
            }
        }
        headerLines_.clear();
        if (!Guarded([&] { return !receiver_.OnReply(code, contentLength); })) {
            return !CheckStop();
        }
        stopped_ = true;
        return false;
    }

    bool Body(const char* data, size_t length) {
        MarkProgress();
        if (!replied_) {
            long code = 0;
            curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
            if (!Reply(static_cast<int>(code), contentLength_)) {
                return false;
            }
        }
        const size_t maxChunk = std::max<size_t>(request_.maxChunk, 1);
        while (length > 0) {
            const size_t piece = std::min(length, maxChunk);
            if (Guarded([&] { return !receiver_.OnBody(data, piece); })) {
                stopped_ = true;
                return false;
            }
            data += piece;
            length -= piece;
            if (CheckStop()) {
                return false;
            }
        }
        return true;
    }

    const HttpRequest& request_;
    IHttpReceiver& receiver_;
    CURL* easy_;
    std::chrono::steady_clock::time_point lastProgress_;
    curl_off_t lastDownloaded_ = 0;
    curl_off_t lastUploaded_ = 0;
    int nextStage_ = 0;  // the next connection milestone to report
    bool connected_ = false;
    bool followingRedirect_ = false;  // a redirect was reported; its request is not sent yet
    bool sawStatusLine_ = false;
    bool sawLocation_ = false;
    std::int64_t contentLength_ = -1;
    std::vector<std::string> headerLines_;  // of the reply being read
    bool replied_ = false;
    bool stopped_ = false;
    bool stalled_ = false;
    std::exception_ptr exception_;
};

// Owns the easy handle, the multi handle and the header list of one exchange; removes the easy
// handle from the multi handle before either is cleaned up.
class CHandles {
public:
    CHandles() : easy_(curl_easy_init()), multi_(curl_multi_init()) {}
    ~CHandles() {
        if (added_) {
            curl_multi_remove_handle(multi_, easy_);
        }
        if (multi_ != nullptr) {
            curl_multi_cleanup(multi_);
        }
        if (easy_ != nullptr) {
            curl_easy_cleanup(easy_);
        }
        curl_slist_free_all(headers_);
    }
    CHandles(const CHandles&) = delete;
    CHandles& operator=(const CHandles&) = delete;

    bool Valid() const { return easy_ != nullptr && multi_ != nullptr; }
    CURL* Easy() const { return easy_; }
    CURLM* Multi() const { return multi_; }

    bool AddHeader(const std::string& line) {
        curl_slist* grown = curl_slist_append(headers_, line.c_str());
        if (grown == nullptr) {
            return false;
        }
        headers_ = grown;
        return true;
    }
    curl_slist* Headers() const { return headers_; }

    bool Add() {
        added_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
        return added_;
    }

private:
    CURL* easy_;
    CURLM* multi_;
    curl_slist* headers_ = nullptr;
    bool added_ = false;
};

// Sets every option of the exchange; false when libcurl refuses one.
bool Configure(const HttpRequest& request, const std::string& url, CHandles& handles,
               CExchange& exchange) {
    CURL* easy = handles.Easy();
    for (const auto& line : request.headers) {
        if (!handles.AddHeader(line)) {
            return false;
        }
    }
    // An empty "Expect:" keeps libcurl from waiting for a 100-continue before larger bodies.
    if (request.post && !handles.AddHeader("Expect:")) {
        return false;
    }
    static const char kEmptyBody[] = "";
    const long bufferSize = std::min<long>(kReceiveBufferSize, CURL_MAX_READ_SIZE);
    bool ok =
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.c_str()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handles.Headers()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L) ==
            CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, bufferSize) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CExchange::OnTransferInfo) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CExchange::OnHeader) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CExchange::OnWrite) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, &CExchange::OnResolverStart) ==
            CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, &exchange) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CExchange::OnOpenSocket) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &exchange) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &CExchange::OnPrereq) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, &exchange) == CURLE_OK;
    if (ok && request.stallSeconds > 0) {
        ok = curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT,
                              static_cast<long>(request.stallSeconds)) == CURLE_OK;
    }
    if (ok && request.post) {
        // The body is always given explicitly, so libcurl never reads one from elsewhere, and an
        // empty body is still sent with a length of 0.
        const char* body = request.body != nullptr ? request.body : kEmptyBody;
        ok = curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(request.body != nullptr ? request.bodyLength
                                                                              : 0)) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body) == CURLE_OK;
    } else if (ok) {
        ok = curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    }
    return ok;
}

HttpOutcome Classify(CURLcode result, bool finished, const HttpRequest& request,
                     const CExchange& exchange, CURL* easy) {
    if (exchange.Stopped()) {
        return HttpOutcome::kStopped;
    }
    if (exchange.Stalled()) {
        return HttpOutcome::kStalled;
    }
    if (!finished) {
        return HttpOutcome::kSetupFailed;
    }
    if (result == CURLE_OK) {
        return exchange.Replied() ? HttpOutcome::kComplete : HttpOutcome::kNoReply;
    }
    long connectCode = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (connectCode == 407 && !exchange.Replied()) {
        return HttpOutcome::kProxyAuthRequired;
    }
    switch (result) {
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
            return HttpOutcome::kSetupFailed;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // A redirect to a scheme that is not spoken, or a reply without a status line.
            if (exchange.FollowingRedirect()) {
                return HttpOutcome::kRedirectFailed;
            }
            return exchange.Connected() ? HttpOutcome::kNoReply : HttpOutcome::kUnsupported;
        case CURLE_TOO_MANY_REDIRECTS:
            return HttpOutcome::kRedirectFailed;
        case CURLE_OPERATION_TIMEDOUT:
            // The only time limit set is the connection phase's, which is the stall limit.
            if (request.stallSeconds > 0) {
                return HttpOutcome::kStalled;
            }
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
            return HttpOutcome::kNoReply;
        default:
            break;
    }
    if (exchange.Replied()) {
        return HttpOutcome::kReadFailed;
    }
    if (exchange.SawStatusLine()) {
        return HttpOutcome::kNoReply;
    }
    if (exchange.Connected()) {
        return HttpOutcome::kSendFailed;
    }
    return HttpOutcome::kConnectFailed;
}

}  // namespace

bool SplitUrl(std::string_view url, UrlParts* parts) {
    const SchemeInfo* scheme = FindScheme(LeadingScheme(url));
    if (scheme == nullptr) {
        return false;
    }
    if (!scheme->hasAuthority) {
        return SplitOpaqueUrl(*scheme, url, parts);
    }
    UrlParts result;
    result.scheme = scheme->number;
    result.port = scheme->defaultPort;

    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) {
        return false;
    }
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK) {
        return false;
    }
    if (!GetUrlPart(handle.get(), CURLUPART_HOST, 0, &result.host) &&
        scheme->number != kSchemeFile) {
        return false;
    }
    if (!IsUsableHost(result.host)) {
        return false;
    }
    std::string port;
    if (GetUrlPart(handle.get(), CURLUPART_PORT, 0, &port)) {
        result.port = static_cast<std::uint16_t>(std::stoul(port));
        if (result.port == 0) {
            return false;  // no server listens there; the joined URL would mean the default port
        }
    }
    if (!GetUrlPart(handle.get(), CURLUPART_PATH, CURLU_URLENCODE, &result.path)) {
        result.path = "/";
    }
    std::string query;
    if (GetUrlPart(handle.get(), CURLUPART_QUERY, CURLU_URLENCODE, &query)) {
        result.path += '?';
        result.path += query;
    }
    if (result.host.size() > kMaxUrlHost || result.path.size() > kMaxUrlPath) {
        return false;
    }
    *parts = std::move(result);
    return true;
}

bool InitHttpTransport() {
    static std::once_flag once;
    static bool initialised = false;
    std::call_once(once, [] {
        initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        // A cancelled exchange leaves a name lookup still under way to a thread of libcurl's;
        // the library must stay mapped until that thread ends, whatever unloads what.
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&curl_easy_init), &info) != 0 &&
            info.dli_fname != nullptr) {
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
    });
    return initialised;
}

HttpOutcome PerformHttpRequest(const HttpRequest& request, IHttpReceiver& receiver) {
    if (request.url.scheme != kSchemeHttp && request.url.scheme != kSchemeHttps) {
        return HttpOutcome::kUnsupported;
    }
    if (!InitHttpTransport()) {
        return HttpOutcome::kSetupFailed;
    }
    const std::string url = JoinUrl(request.url);
    CHandles handles;
    if (!handles.Valid()) {
        return HttpOutcome::kSetupFailed;
    }
    CExchange exchange(request, receiver, handles.Easy());
    if (!Configure(request, url, handles, exchange) || !handles.Add()) {
        return HttpOutcome::kSetupFailed;
    }

    int running = 1;
    while (true) {
        if (curl_multi_perform(handles.Multi(), &running) != CURLM_OK || running == 0) {
            break;
        }
        if (exchange.CheckStop()) {
            break;
        }
        if (curl_multi_poll(handles.Multi(), nullptr, 0, kPollIntervalMs, nullptr) != CURLM_OK) {
            break;
        }
    }

    CURLcode result = CURLE_OK;
    bool finished = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(handles.Multi(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handles.Easy()) {
            result = message->data.result;
            finished = true;
        }
    }
    const HttpOutcome outcome = Classify(result, finished, request, exchange, handles.Easy());
    exchange.RethrowIfFailed();
    return outcome;
}

}  // namespace voz
