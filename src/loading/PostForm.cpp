/*
 * Posts a form body over plain http through the shared HTTP transport and gathers the reply into
 * the caller's string. A local receiver accepts only 2xx statuses, caps the stored reply at
 * kPostFormMaxReply and checks the cancel flag between waits. The call returns 1 only when the
 * transport reports a complete exchange, and each call is traced with its result, status, byte
 * count and URL.
 */
#include "loading/PostForm.h"

#include <nlohmann/json.hpp>

#include "loading/HttpTransport.h"
#include "platform/Text.h"
#include "platform/Trace.h"

namespace voz {

namespace {

// Largest piece of the reply read at a time.
constexpr std::size_t kPostFormChunk = 1023;

class CReplyReceiver final : public voz::IHttpReceiver {
public:
    CReplyReceiver(std::string& reply, const std::atomic<bool>* cancel)
        : reply_(reply), cancel_(cancel) {}

    int StatusCode() const { return statusCode_; }

    void OnStage(voz::HttpStage) override {}

    bool OnReply(int statusCode, std::int64_t) override {
        statusCode_ = statusCode;
        // Returning false for a non-2xx status ends the exchange before any body arrives, so reply
        // stays empty.
        return statusCode >= 200 && statusCode <= 299;
    }

    bool OnBody(const char* data, std::size_t size) override {
        if (reply_.size() + size > kPostFormMaxReply) {
            // Fills exactly up to the cap: with 1048000 bytes held and a 1023-byte piece, 576
            // bytes are appended and false ends the post with 0.
            reply_.append(data, kPostFormMaxReply - reply_.size());
            return false;
        }
        reply_.append(data, size);
        return true;
    }

    bool ShouldStop() override { return cancel_ != nullptr && cancel_->load(); }

private:
    std::string& reply_;
    const std::atomic<bool>* cancel_;
    int statusCode_ = 0;
};

}  // namespace

std::int32_t PostForm(std::string_view url, const char* body, std::size_t bodyLength,
                      std::string& reply, const std::atomic<bool>* cancel, int stallSeconds) {
    // Clearing first means a failed post never leaves an earlier reply behind.
    reply.clear();
    voz::HttpRequest request;
    // An https address fails this scheme check, so nothing is sent.
    if (url.find('\0') != std::string_view::npos || !voz::SplitUrl(url, &request.url) ||
        request.url.scheme != voz::kSchemeHttp) {
        return 0;
    }
    request.userAgent = kPostFormUserAgent;
    request.post = true;
    request.body = body;
    request.bodyLength = body != nullptr ? bodyLength : 0;
    request.headers = {"Content-Type: application/x-www-form-urlencoded", "Cache-Control: no-cache",
                       "Pragma: no-cache"};
    request.followRedirects = false;
    request.maxChunk = kPostFormChunk;
    // A negative value becomes 0, which means no stall limit.
    request.stallSeconds = stallSeconds > 0 ? stallSeconds : 0;

    CReplyReceiver receiver(reply, cancel);
    const voz::HttpOutcome outcome = voz::PerformHttpRequest(request, receiver);
    // Any other outcome, including stalled or stopped, gives 0.
    const std::int32_t result = outcome == voz::HttpOutcome::kComplete ? 1 : 0;
    voz::TraceEvent("postform", {{"result", result},
                                 {"status", receiver.StatusCode()},
                                 {"bytes", reply.size()},
                                 {"url", voz::TraceUrl(url)}});
    return result;
}

}  // namespace voz
