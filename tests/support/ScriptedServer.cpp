/*
 * Implements the scripted HTTP server over cpp-httplib. Every request goes through Impl::Handle,
 * which records it and picks its Reply in Choose: the path's reply first, then the script, then
 * the default. A plain reply is set whole; any other reply gets a content provider whose calls
 * share one Sending object, so offsets, the hold flag and the body reader last from piece to
 * piece. Stalls, delays and pauses all wait on changed_ under mutex_, so Release and Stop wake
 * them together. Stop sets stopping_ before stopping the server, so waiting workers can finish and
 * be joined.
 */
#include "support/ScriptedServer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>

namespace voztest {

namespace {

// Enough request workers that replies held by earlier cases never starve later requests.
constexpr std::size_t kServerThreads = 24;
// Generated and endless bodies go out this much at a time at the most.
constexpr std::size_t kGeneratedPiece = 64 * 1024;
// A client that connects and sends nothing holds a worker this long at the most (Stop waits
// for the workers).
constexpr time_t kReadTimeoutSeconds = 2;

// Loopback test servers must be reached directly, whatever proxy the environment names.
[[maybe_unused]] const bool kProxiesCleared = [] {
    // Runs once during static initialisation, before any test body, so nothing started later in
    // the process sees these proxy variables.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::unsetenv(name);
    }
    return true;
}();

// Compares byte by byte, ignoring ASCII case, and returns false on differing lengths before
// comparing anything; the cast to unsigned char keeps tolower defined for bytes above 127.
bool SameNameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Hands out the sizes of the body's pieces: of a fixed size, of random sizes up to maxPiece, or
// all that may go, never crossing the next stop point.
class CPieces {
public:
    CPieces(std::size_t fixedPiece, std::size_t maxPiece, std::uint32_t seed)
        : fixedPiece_(fixedPiece), maxPiece_(maxPiece), random_(seed) {}

    // Takes remaining, the bytes up to the next stop point, and never returns more; it returns 0
    // only when remaining is 0. fixedPiece wins over maxPiece. For example, fixedPiece 10 with
    // remaining 25, then 15, then 5 yields 10, 10, 5.
    std::uint64_t Next(std::uint64_t remaining) {
        if (fixedPiece_ > 0) {
            return std::min<std::uint64_t>(remaining, fixedPiece_);
        }
        if (maxPiece_ == 0) {
            return remaining;
        }
        // Sizes are drawn from 1 to maxPiece from the engine seeded with pieceSeed, so the same
        // seed and body give the same piece sizes on each run.
        std::uniform_int_distribution<std::size_t> size(1, maxPiece_);
        return std::min<std::uint64_t>(remaining, size(random_));
    }

private:
    std::size_t fixedPiece_;
    std::size_t maxPiece_;
    std::mt19937 random_;
};

// What one reply still has to send; shared by the calls of its content provider.
struct Sending {
    Reply reply;
    std::uint64_t bodySize = 0;
    BodyReader reader;  // for a generated body
    CPieces pieces;
    // Set once the stallAfter point is reached, so a reply is held at most once and stallAfter
    // stops capping its pieces.
    bool held = false;
    // True until the first piece is written; the piece pause is skipped for that piece.
    bool first = true;

    // The generated body's reader is opened here, once per reply, so each reply reads from the
    // body's start; without a generator or open, reader stays empty and pieces come from body.
    explicit Sending(Reply r)
        : reply(std::move(r)),
          bodySize(reply.BodySize()),
          pieces(reply.fixedPiece, reply.maxPiece, reply.pieceSeed) {
        if (reply.generated && reply.generated->open) {
            reader = reply.generated->open();
        }
    }
};

}  // namespace

std::vector<std::string> RecordedRequest::Values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (SameNameNoCase(key, name)) {
            values.push_back(value);
        }
    }
    return values;
}

// Zero values and several values both give an empty string, so this cannot tell an absent header
// from a repeated one or from one sent empty.
std::string RecordedRequest::Value(std::string_view name) const {
    auto values = Values(name);
    return values.size() == 1 ? values.front() : std::string();
}

Reply Reply::Ok(std::string body, std::string contentType) {
    Reply reply;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

Reply Reply::Status(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

Reply Reply::Redirect(std::string location, int status) {
    Reply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    reply.body = "moved";
    return reply;
}

// Held before its status line; once released it answers 200 with the body "late".
Reply Reply::Stalled() {
    Reply reply;
    reply.stallBeforeReply = true;
    reply.body = "late";
    return reply;
}

// An endless body has no length to announce, so chunked is forced; BodySize reports 0 for it.
Reply Reply::Endless() {
    Reply reply;
    reply.endless = true;
    reply.chunked = true;
    return reply;
}

Reply Reply::Generated(GeneratedBody body, std::string contentType) {
    Reply reply;
    reply.generated = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

Reply& Reply::Header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Reply& Reply::ContentType(std::string type) {
    contentType = std::move(type);
    return *this;
}

Reply& Reply::Chunked() {
    chunked = true;
    return *this;
}

Reply& Reply::AnnounceLength(std::uint64_t length) {
    announcedLength = length;
    return *this;
}

Reply& Reply::After(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
}

Reply& Reply::InPieces(std::size_t maxPieceSize, std::uint32_t seed) {
    maxPiece = maxPieceSize;
    pieceSeed = seed;
    return *this;
}

Reply& Reply::Slowly(std::size_t pieceSize, std::chrono::milliseconds pause) {
    fixedPiece = pieceSize;
    piecePause = pause;
    return *this;
}

Reply& Reply::StallBeforeReply() {
    stallBeforeReply = true;
    return *this;
}

Reply& Reply::StallAfter(std::uint64_t bytes) {
    stallAfter = bytes;
    return *this;
}

Reply& Reply::CloseAfter(std::uint64_t bytes) {
    closeAfter = bytes;
    return *this;
}

// endless wins over generated; for a generated body the declared size is reported, whatever its
// reader actually delivers.
std::uint64_t Reply::BodySize() const {
    if (endless) {
        return 0;
    }
    return generated ? generated->size : body.size();
}

// A fresh client with keep-alive off per call, so each relayed exchange uses its own connection.
// Of the recorded headers only User-Agent is forwarded; Content-Type goes along as the POST's
// content type.
Reply Relayed(const std::string& baseUrl, const RecordedRequest& request) {
    httplib::Client client(baseUrl);
    client.set_keep_alive(false);
    httplib::Headers headers;
    if (request.Has("User-Agent")) {
        headers.emplace("User-Agent", request.Value("User-Agent"));
    }
    // Checked before any connection is made: any method but GET and POST answers 502 at once.
    if (request.method != "POST" && request.method != "GET") {
        return Reply::Status(502, "cannot relay " + request.method);
    }
    httplib::Result result = request.method == "POST"
                                 ? client.Post(request.target.c_str(), headers, request.body,
                                               request.Value("Content-Type").c_str())
                                 : client.Get(request.target.c_str(), headers);
    if (!result) {
        return Reply::Status(
            502, "no answer from " + baseUrl + ": " + httplib::to_string(result.error()));
    }
    // Only status, body and Content-Type come back; the answer's other headers are dropped.
    Reply reply = Reply::Status(result->status, result->body);
    reply.contentType = result->get_header_value("Content-Type");
    return reply;
}

struct CScriptedServer::Impl {
    httplib::Server server;

    static RecordedRequest Record(const httplib::Request& request) {
        RecordedRequest record;
        record.method = request.method;
        record.target = request.target;
        record.path = request.path;
        record.body = request.body;
        for (const auto& [name, value] : request.headers) {
            // cpp-httplib adds the peer's and its own address as headers; they were never sent.
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                name != "LOCAL_PORT") {
                record.headers.emplace_back(name, value);
            }
        }
        return record;
    }

    // Records the request and picks its reply.
    static Reply Choose(CScriptedServer& owner, const httplib::Request& request) {
        // Copied before the lock is taken, so copying headers and body does not hold up other
        // workers.
        RecordedRequest record = Record(request);
        Script script;
        std::size_t nth = 0;
        {
            std::lock_guard lock(owner.mutex_);
            // Stored and waiters woken before a reply is chosen, so WaitForRequests sees a request
            // even when its reply then stalls.
            owner.requests_.push_back(record);
            owner.changed_.notify_all();
            // Looked up by path without the query. A path reply returns before perPath_ is
            // touched, so it does not advance the script's count for that path.
            if (auto found = owner.pathReplies_.find(request.path);
                found != owner.pathReplies_.end()) {
                return found->second;
            }
            if (!owner.script_) {
                return owner.defaultReply_;
            }
            // The script is copied so it can run outside the lock, and a SetScript in the meantime
            // does not change the function in use. nth is the count before this request: 0 for a
            // path's first request.
            script = owner.script_;
            nth = owner.perPath_[request.path]++;
        }
        // Outside the lock: a script may take its time.
        return script(record, nth);
    }

    static void Handle(CScriptedServer& owner, const httplib::Request& request,
                       httplib::Response& response) {
        Reply reply = Choose(owner, request);
        // A delay or hold cut short by Stop answers a bodiless 503 instead of the scripted reply;
        // after Release, Hold returns at once.
        if (reply.delay.count() > 0 && !owner.Pause(reply.delay)) {
            response.status = 503;
            return;
        }
        if (reply.stallBeforeReply && !owner.Hold()) {
            response.status = 503;
            return;
        }
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            response.set_header(name, value);
        }
        // A reply with no framing, pacing or fault goes out whole with a Content-Length and counts
        // as completed as soon as it is handed over. Anything else needs a content provider.
        const bool plain = !reply.generated && !reply.endless && !reply.chunked &&
                           !reply.announcedLength && reply.maxPiece == 0 && reply.fixedPiece == 0 &&
                           reply.piecePause.count() == 0 && !reply.stallAfter && !reply.closeAfter;
        if (plain) {
            response.set_content(reply.body, reply.contentType);
            owner.CountCompleted();
            return;
        }

        // Shared so that every copy of the provider lambda works on the same state across calls,
        // which come after Handle has returned. The owner outlives them, since the destructor's
        // Stop joins the workers.
        auto sending = std::make_shared<Sending>(std::move(reply));
        CScriptedServer* self = &owner;
        // Sends the next piece from offset; false ends the reply and closes the connection.
        auto writeFrom = [self, sending](std::uint64_t offset, httplib::DataSink& sink) {
            const Reply& r = sending->reply;
            // Checked first, so a close wins over a stall set at the same point; with
            // CloseAfter(0) no body byte is sent.
            if (r.closeAfter && offset >= *r.closeAfter) {
                return false;
            }
            // Pieces before the hold were capped at stallAfter, so the offset lands exactly on it.
            // For example, StallAfter(20000) on a 50000-byte body sends bytes 0 to 19999, holds,
            // then sends the rest after Release.
            if (r.stallAfter && !sending->held && offset >= *r.stallAfter) {
                sending->held = true;
                if (!self->Hold()) {
                    return false;
                }
            }
            // At the body's end a chunked reply sends its terminating chunk through sink.done(). A
            // reply with a Content-Length returns false, which closes the connection before the
            // announced length is reached.
            if (!r.endless && offset >= sending->bodySize) {
                if (r.chunked) {
                    sink.done();
                    return true;
                }
                return false;  // an announced length beyond the body: the rest never comes
            }
            // The next stop point is the body's end, or one kGeneratedPiece past offset for an
            // endless body, lowered to closeAfter and, until the hold, to stallAfter. For example,
            // CloseAfter(1234) on a 10000-byte body gives one 1234-byte piece, and the next call
            // returns false.
            std::uint64_t limit = r.endless ? offset + kGeneratedPiece : sending->bodySize;
            if (r.closeAfter) {
                limit = std::min(limit, *r.closeAfter);
            }
            if (r.stallAfter && !sending->held) {
                limit = std::min(limit, *r.stallAfter);
            }
            std::uint64_t n = sending->pieces.Next(limit - offset);
            // Caps generated and endless pieces at kGeneratedPiece, so no more than 64 KiB of them
            // is built at a time.
            if (r.generated || r.endless) {
                n = std::min<std::uint64_t>(n, kGeneratedPiece);
            }
            // The pause comes before every piece but the first; a Stop during the pause ends the
            // reply.
            if (!sending->first && r.piecePause.count() > 0 && !self->Pause(r.piecePause)) {
                return false;
            }
            sending->first = false;
            std::string piece;
            if (r.endless) {
                piece.assign(n, 'x');
            } else if (sending->reader) {
                piece = sending->reader(n);
            } else {
                piece = r.body.substr(offset, n);
            }
            // An empty piece (a reader that ran out early) or a failed write ends the reply and
            // its connection.
            if (piece.empty() || !sink.write(piece.data(), piece.size())) {
                return false;
            }
            // Counted once, on the piece that reaches the exact body end. A reply cut by
            // closeAfter is never counted, and neither is an endless one; one announcing a longer
            // length is counted when its real body is written.
            if (!r.endless && offset + piece.size() == sending->bodySize) {
                self->CountCompleted();
            }
            return true;
        };
        const Reply& r = sending->reply;
        // Endless bodies always go chunked. Otherwise the announced length, when set, is what
        // Content-Length says, else the body size.
        if (r.chunked || r.endless) {
            response.set_chunked_content_provider(
                r.contentType, [writeFrom](std::size_t offset, httplib::DataSink& sink) {
                    return writeFrom(offset, sink);
                });
        } else {
            response.set_content_provider(
                r.announcedLength.value_or(sending->bodySize), r.contentType,
                [writeFrom](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    return writeFrom(offset, sink);
                });
        }
    }
};

CScriptedServer::CScriptedServer() : impl_(std::make_unique<Impl>()) {
    defaultReply_ = Reply::Status(404, "nothing scripted for this request");
    auto& server = impl_->server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // One request per connection: no idle keep-alive connection outlives a test or holds Stop.
    server.set_keep_alive_max_count(1);
    server.set_read_timeout(kReadTimeoutSeconds, 0);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        Impl::Handle(*this, request, response);
    };
    // ".*" matches every path, so each of these methods reaches Handle.
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);
    // The system picks the port. On failure Port() stays 0 and no listener thread starts, so Stop
    // has nothing to join.
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        port_ = 0;
        return;
    }
    listener_ = std::thread([this] { impl_->server.listen_after_bind(); });
    // A stop before the listening loop has begun would be lost, and the loop would never end.
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

CScriptedServer::~CScriptedServer() {
    Stop();
}

// stopping_ is set and waiters woken first, so held replies, delays and pauses return false and
// their workers can finish. server.stop() then ends the listening loop, and join waits for it.
void CScriptedServer::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    impl_->server.stop();
    if (listener_.joinable()) {
        listener_.join();
    }
}

std::string CScriptedServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Drops the script and its per-path counts; replies set for paths stay.
void CScriptedServer::SetReply(Reply reply) {
    std::lock_guard lock(mutex_);
    defaultReply_ = std::move(reply);
    script_ = nullptr;
    perPath_.clear();
}

void CScriptedServer::SetReply(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    pathReplies_.insert_or_assign(path, std::move(reply));
}

// defaultReply_ is kept but unused while a script is set; SetReply(Reply) brings it back by
// clearing the script.
void CScriptedServer::SetScript(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
    perPath_.clear();
}

// released_ never goes back to false, so every later Hold returns at once.
void CScriptedServer::Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

std::vector<RecordedRequest> CScriptedServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t CScriptedServer::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::size_t CScriptedServer::CompletedReplies() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

bool CScriptedServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked first and again on every notify of changed_, so a count already
    // reached returns true at once.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool CScriptedServer::WaitForCompletedReplies(std::size_t count,
                                              std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return completed_ >= count; });
}

bool CScriptedServer::WaitForStall(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return held_ > 0; });
}

// held_ counts the replies inside Hold, which WaitForStall watches. The wait ends on Release or
// Stop, and when both are set the result is false.
bool CScriptedServer::Hold() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ || stopping_; });
    --held_;
    return !stopping_;
}

// wait_for returns true only when Stop comes during the wait, so Pause then returns false; a Stop
// before the call returns false at once.
bool CScriptedServer::Pause(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, wait, [&] { return stopping_; });
}

// Notifies so that WaitForCompletedReplies re-checks its count.
void CScriptedServer::CountCompleted() {
    std::lock_guard lock(mutex_);
    ++completed_;
    changed_.notify_all();
}

}  // namespace voztest
