/*
 * Implements the two test servers. CTestHttpServer sends every GET and POST through Impl::Handle,
 * which records the request and picks the reply for its path (or the default) under mutex_. It
 * then sends the body whole, or through a content provider that writes pieces and honours the
 * stall and close points. Every stall goes through WaitForRelease, which counts stalled_ and waits
 * on changed_ until Release or the destructor sets a flag. CRawTcpServer serves a loopback socket
 * on its own thread: it reads each request up to its headers plus the Content-Length body, records
 * it, sends the fixed reply and closes.
 */
#include "loading/TestHttpServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <random>

namespace voztest {

namespace {

// Compares letter by letter through tolower on unsigned char, so bytes above 127 are never passed
// to tolower as negative values. Strings of different lengths never match.
bool SameNameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Hands out the body in pieces: random sizes up to maxPiece (or all at once), never crossing
// the next stop point.
class CPieces {
public:
    CPieces(std::size_t maxPiece, std::uint32_t seed) : maxPiece_(maxPiece), random_(seed) {}

    // With maxPiece 0 the whole remainder goes at once. Otherwise the size is drawn uniformly from
    // 1..maxPiece and clipped to the remainder; for example, maxPiece 1000 with 300 bytes left
    // gives at most 300. The seeded mt19937 repeats the same sequence for a given seed with a
    // given standard library.
    std::size_t Next(std::size_t remaining) {
        if (maxPiece_ == 0) {
            return remaining;
        }
        std::uniform_int_distribution<std::size_t> size(1, maxPiece_);
        return std::min(remaining, size(random_));
    }

private:
    std::size_t maxPiece_;
    std::mt19937 random_;
};

}  // namespace

// Scans the whole header list, so a header sent twice yields both values in list order.
std::vector<std::string> RecordedRequest::Values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (SameNameNoCase(key, name)) {
            values.push_back(value);
        }
    }
    return values;
}

// Returns empty both when the header is absent and when it appears more than once, so a duplicated
// header never passes a single-value check.
std::string RecordedRequest::Value(std::string_view name) const {
    auto values = Values(name);
    return values.size() == 1 ? values.front() : std::string();
}

ScriptedReply ScriptedReply::Ok(std::string body) {
    ScriptedReply reply;
    reply.body = std::move(body);
    return reply;
}

ScriptedReply ScriptedReply::Status(int status, std::string body) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// Adds the Location header and the short body "moved" to whatever status is given.
ScriptedReply ScriptedReply::Redirect(int status, std::string location) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    reply.body = "moved";
    return reply;
}

struct CTestHttpServer::Impl {
    httplib::Server server;

    static void Handle(CTestHttpServer& owner, const httplib::Request& request,
                       httplib::Response& response) {
        RecordedRequest record;
        record.method = request.method;
        record.target = request.target;
        record.body = request.body;
        for (const auto& [name, value] : request.headers) {
            // cpp-httplib adds the peer's address as a header of its own; it was never sent.
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                name != "LOCAL_PORT") {
                record.headers.emplace_back(name, value);
            }
        }
        // The reply is copied under the lock, so a SetReply made while this request is being
        // answered cannot change it.
        ScriptedReply reply;
        {
            std::unique_lock lock(owner.mutex_);
            owner.requests_.push_back(std::move(record));
            // Wakes WaitForRequests as soon as this request is recorded.
            owner.changed_.notify_all();
            auto found = owner.replies_.find(request.path);
            reply = found != owner.replies_.end() ? found->second : owner.defaultReply_;
            if (reply.delay.count() > 0) {
                // Waiting on changed_ with a predicate on stopping_ lets the destructor cut a
                // delay short. The mutex is released while the wait lasts.
                owner.changed_.wait_for(lock, reply.delay, [&] { return owner.stopping_; });
            }
        }
        // If the server stops instead of being released, the held request gets a bare 503.
        if (reply.stallBeforeReply && !owner.WaitForRelease()) {
            response.status = 503;
            return;
        }

        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            response.set_header(name, value);
        }
        // With none of the framing or fault options set, the body goes out in one set_content
        // call.
        const bool plain =
            !reply.chunked && reply.maxPiece == 0 && !reply.stallAfter && !reply.closeAfter;
        if (plain) {
            response.set_content(reply.body, reply.contentType);
            return;
        }

        // The provider is copied into httplib and called after Handle returns, so the reply, the
        // piece generator and the stalled flag live in shared_ptrs. Sharing the flag makes the
        // stall happen only once, even though the provider is called many times.
        auto shared = std::make_shared<ScriptedReply>(std::move(reply));
        auto pieces = std::make_shared<CPieces>(shared->maxPiece, shared->pieceSeed);
        auto stalled = std::make_shared<bool>(false);
        CTestHttpServer* self = &owner;
        // Writes the next piece from offset; false ends the reply and closes the connection.
        auto writeFrom = [self, shared, pieces, stalled](std::size_t offset,
                                                         httplib::DataSink& sink) {
            const std::string& body = shared->body;
            std::size_t limit = body.size();
            // Pieces are clamped so they end exactly at closeAfter, and the next call returns
            // false to close the connection early. For example, a 6000-byte body with closeAfter
            // 2500 stops after byte 2500.
            if (shared->closeAfter) {
                if (offset >= *shared->closeAfter) {
                    return false;
                }
                limit = std::min(limit, *shared->closeAfter);
            }
            // Before the stall point, pieces are clamped to stallAfter. The first call at or past
            // it marks the stall and blocks in WaitForRelease; once released, the remaining bytes
            // follow normally.
            if (shared->stallAfter && !*stalled) {
                if (offset >= *shared->stallAfter) {
                    *stalled = true;
                    if (!self->WaitForRelease()) {
                        return false;
                    }
                } else {
                    limit = std::min(limit, *shared->stallAfter);
                }
            }
            // Reached only after every byte has gone out; done() ends the body for both kinds of
            // provider.
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            const std::size_t piece = pieces->Next(limit - offset);
            return sink.write(body.data() + offset, piece);
        };
        if (shared->chunked) {
            // The chunked provider sends no length. The sized provider announces the full body in
            // Content-Length and ignores the length httplib asks for, because writeFrom picks its
            // own piece sizes.
            response.set_chunked_content_provider(shared->contentType, writeFrom);
        } else {
            response.set_content_provider(
                shared->body.size(), shared->contentType,
                [writeFrom](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    return writeFrom(offset, sink);
                });
        }
    }
};

CTestHttpServer::CTestHttpServer() : impl_(std::make_unique<Impl>()) {
    auto& server = impl_->server;
    // One request per connection: no idle keep-alive connection outlives a test.
    server.set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        Impl::Handle(*this, request, response);
    };
    // The pattern ".*" matches every path, so any GET or POST reaches Handle.
    server.Get(".*", handler);
    server.Post(".*", handler);
    port_ = server.bind_to_any_port("127.0.0.1");
    listener_ = std::thread([this] { impl_->server.listen_after_bind(); });
    // A stop before the listening loop has begun would be lost, and the loop would never end.
    while (port_ > 0 && !server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// stopping_ is set and broadcast before server.stop(), so no handler stays blocked in a delay or
// in WaitForRelease while the listener shuts down.
CTestHttpServer::~CTestHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    impl_->server.stop();
    listener_.join();
}

std::string CTestHttpServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void CTestHttpServer::SetReply(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    defaultReply_ = std::move(reply);
}

// The key is compared with request.path, which has no query, so a key that includes "?..." never
// matches.
void CTestHttpServer::SetReply(const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

// released_ is never reset, so once Release is called, every later stall point passes without
// waiting.
void CTestHttpServer::Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

std::vector<RecordedRequest> CTestHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t CTestHttpServer::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool CTestHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return requests_.size() >= count; });
}

bool CTestHttpServer::WaitForStall(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    // stalled_ counts only replies held right now, so this returns true only while a stall is
    // actually in progress.
    return changed_.wait_for(lock, deadline, [&] { return stalled_ > 0; });
}

// The increment is broadcast so WaitForStall can see the stall. The result is false whenever the
// server is stopping, even if Release was also called.
bool CTestHttpServer::WaitForRelease() {
    std::unique_lock lock(mutex_);
    ++stalled_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ || stopping_; });
    --stalled_;
    return released_ && !stopping_;
}

// Port 0 lets the system choose a port, and getsockname reads it back. If any step fails, port_
// stays 0 and no thread starts; the destructor still closes the socket if one was opened.
CRawTcpServer::CRawTcpServer(std::string reply) : reply_(std::move(reply)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (listenFd_ < 0 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

// Serve rechecks stopping_ after every 20 ms poll, so the join waits at most about one poll period
// or one read poll.
CRawTcpServer::~CRawTcpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
    }
}

std::string CRawTcpServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Serve records an entry for every accepted connection, even one that sent nothing, so the count
// equals the number of connections.
std::size_t CRawTcpServer::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    return received_.size();
}

std::vector<std::string> CRawTcpServer::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void CRawTcpServer::Serve() {
    constexpr int kPollMs = 20;
    constexpr int kReadLimitMs = 3000;
    auto stopping = [this] {
        std::lock_guard lock(mutex_);
        return stopping_;
    };
    while (!stopping()) {
        pollfd listening{listenFd_, POLLIN, 0};
        // A short poll timeout keeps the loop returning to its stopping check instead of blocking
        // in accept.
        if (::poll(&listening, 1, kPollMs) <= 0) {
            continue;
        }
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Read the request headers and a body of the announced length (leaving bytes unread
        // would make the close reset the connection before the client reads the reply).
        std::string request;
        std::size_t wanted = std::string::npos;
        // waited grows only on idle polls, so a client that keeps sending is never cut off.
        // Reading stops once the wanted length has arrived, when the peer closes, or when the
        // server stops.
        for (int waited = 0; waited < kReadLimitMs && !stopping();) {
            if (request.size() >= wanted) {
                break;
            }
            pollfd peer{fd, POLLIN, 0};
            if (::poll(&peer, 1, kPollMs) <= 0) {
                waited += kPollMs;
                continue;
            }
            char buffer[4096];
            ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(n));
            std::size_t end = request.find("\r\n\r\n");
            // wanted is set once, from the first complete header block. The 17 skipped characters
            // are the length of "\r\ncontent-length:", and strtoul skips any spaces after the
            // colon. For example, headers ending at offset 100 with Content-Length 3 give wanted =
            // 100 + 4 + 3 = 107.
            if (end != std::string::npos && wanted == std::string::npos) {
                std::size_t bodyLength = 0;
                std::string lower = request.substr(0, end);
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                std::size_t field = lower.find("\r\ncontent-length:");
                if (field != std::string::npos) {
                    bodyLength = std::strtoul(lower.c_str() + field + 17, nullptr, 10);
                }
                wanted = end + 4 + bodyLength;
            }
        }
        {
            std::lock_guard lock(mutex_);
            received_.push_back(request);
        }
        // An empty reply sends nothing. MSG_NOSIGNAL turns a peer that has already closed into a
        // failed send instead of a SIGPIPE. Shutting down the write side before close ends the
        // reply cleanly for the client.
        std::size_t sent = 0;
        while (sent < reply_.size()) {
            ssize_t n = ::send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
}

}  // namespace voztest
