#pragma once

// The one seam between the component's HTTP transfers (the file downloader and the form post)
// and the platform's HTTP client. Everything here is independent of the client library; the
// implementation file is the only one that includes it, so another client can be put behind the
// same declarations.
//
// Thread safety: SplitUrl and InitHttpTransport are thread-safe. PerformHttpRequest runs one
// exchange entirely on the calling thread and calls the receiver on that thread only; separate
// calls on separate threads share nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voz {

// Scheme numbers of a split URL (the numbers the downloader stores and compares).
inline constexpr int kSchemeUnknown = -1;
inline constexpr int kSchemeFtp = 1;
inline constexpr int kSchemeGopher = 2;
inline constexpr int kSchemeHttp = 3;
inline constexpr int kSchemeHttps = 4;
inline constexpr int kSchemeFile = 5;
inline constexpr int kSchemeNews = 6;
inline constexpr int kSchemeMailto = 7;

// Longest host name and request path a split accepts; longer ones are refused, never cut.
inline constexpr std::size_t kMaxUrlHost = 259;
inline constexpr std::size_t kMaxUrlPath = 2083;

struct UrlParts {
    int scheme = kSchemeUnknown;
    std::string host;        // as in the URL; an IPv6 literal keeps its brackets
    std::string path;        // the path and query, canonical ("/" at least); never a fragment
    std::uint16_t port = 0;  // the URL's port, or the scheme's default (0 where it has none)
};

// Canonicalises url (scheme and host lower case where that is safe, dot segments removed,
// unsafe characters percent-encoded) and splits it. User name, password and fragment are
// dropped: a transfer never sends them. Accepts only the schemes above; false for any other
// scheme, a URL that does not parse, or a host or path longer than the limits. *parts is
// written only on success.
bool SplitUrl(std::string_view url, UrlParts* parts);

// The URL a transfer fetches for split parts ("scheme://host:port/path?query").
std::string JoinUrl(const UrlParts& parts);

// One-time process-wide initialisation of the HTTP client. Call it on a thread that runs before
// any worker that transfers (PerformHttpRequest also calls it, so it is never missed).
// Returns false when the client cannot be initialised; transfers then fail at setup.
bool InitHttpTransport();

// Milestones of an exchange, in the order they happen for each new connection. For a host given
// as an address, resolving and resolved are still reported, just before connecting.
enum class HttpStage {
    kResolving,
    kResolved,
    kConnecting,
    kConnected,
    kRedirected,  // a redirect reply is being followed; milestones of the next request follow
};

// What an exchange tells its owner. Every call happens on the thread of PerformHttpRequest.
// Returning false from OnReply or OnBody, or true from ShouldStop, ends the exchange at once
// with HttpOutcome::kStopped; the receiver knows its own reason.
class IHttpReceiver {
public:
    virtual void OnStage(HttpStage stage) = 0;
    // One header line of the final reply (name without the colon, value trimmed), in order,
    // before OnReply. Header lines of redirect and interim replies are not reported.
    virtual void OnReplyHeader(std::string_view name, std::string_view value) {
        (void)name;
        (void)value;
    }
    // The final reply's status (after redirects that were followed) with its Content-Length
    // (-1 when the reply did not carry one). Called once, before any body bytes.
    virtual bool OnReply(int statusCode, std::int64_t contentLength) = 0;
    // A piece of the body, at most the request's maxChunk bytes, in order.
    virtual bool OnBody(const char* data, std::size_t size) = 0;
    // Polled at least ten times a second while the exchange runs, and around every callback.
    virtual bool ShouldStop() = 0;

protected:
    ~IHttpReceiver() = default;
};

struct HttpRequest {
    UrlParts url;
    std::string userAgent;
    bool post = false;           // POST with body, else GET
    const char* body = nullptr;  // bytes of the POST body (may be null when bodyLength 0)
    std::size_t bodyLength = 0;
    std::vector<std::string> headers;  // extra header lines ("Name: value")
    bool followRedirects = false;
    std::size_t maxChunk = 10240;  // largest body piece handed to OnBody
    // Seconds without any progress (a connection milestone, bytes sent or received) after which
    // the exchange ends with kStalled; also bounds the connection phase. 0 or less: no limit of
    // our own (the client library's defaults apply).
    int stallSeconds = 0;
};

enum class HttpOutcome {
    kComplete,           // the final reply's body was received to its end
    kStopped,            // the receiver ended the exchange
    kStalled,            // no progress for stallSeconds
    kUnsupported,        // a scheme this transport does not speak; nothing was sent
    kSetupFailed,        // the client could not be set up (initialisation, memory)
    kConnectFailed,      // name not resolved, connection refused, TLS handshake failed
    kProxyAuthRequired,  // the proxy demanded authentication (407) before a tunnel
    kSendFailed,         // the connection broke while the request was sent
    kNoReply,            // no usable status line came back
    kRedirectFailed,     // a redirect could not be followed (never ending, or to another scheme)
    kReadFailed,         // the reply broke off after its status line
};

// Runs one exchange to its end. Receiver calls never overlap and end before this returns.
HttpOutcome PerformHttpRequest(const HttpRequest& request, IHttpReceiver& receiver);

}  // namespace voz
