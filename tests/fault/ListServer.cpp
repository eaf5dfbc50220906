/*
 * Serves game lists over HTTP on the loopback interface from worker threads, answering each
 * request by calling a script with the request's per-path index. Replies can be sent whole, or
 * piece by piece through a content provider that can cut the connection, stop at an announced
 * length, end a chunked body, or block in Hold until Release or destruction. One mutex and
 * condition variable guard every counter and flag shared with the test thread, so the Wait methods
 * can block on requests, held replies or completed bodies. Serve replaces the script and restarts
 * the per-path counts. CFullBacklogListener instead gives a port whose accept queue is already
 * full.
 */
#include "fault/ListServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace voztest {

namespace {

// Enough request workers that replies held by earlier cases never starve later requests.
constexpr std::size_t kServerThreads = 24;
// Each content-provider call writes at most this many bytes, so a 100 MB streamed list never sits
// in memory whole.
constexpr std::size_t kPiece = 64 * 1024;

}  // namespace

ListReply ListReply::Ok(std::string body) {
    ListReply reply;
    reply.body = std::move(body);
    return reply;
}

ListReply ListReply::Status(int status, std::string body) {
    ListReply reply;
    reply.status = status;
    reply.contentType = "text/html";
    reply.body = std::move(body);
    return reply;
}

ListReply ListReply::Redirect(std::string location) {
    ListReply reply;
    reply.status = 302;
    reply.contentType = "text/html";
    reply.headers.emplace_back("Location", std::move(location));
    reply.body = "moved";
    return reply;
}

struct CListServer::Impl {
    httplib::Server server;

    // What one reply still has to send.
    struct Sending {
        ListReply reply;
        std::optional<CGameListStream> stream;
        std::uint64_t bodySize = 0;
        bool held = false;
    };

    static void Handle(CListServer& owner, const httplib::Request& request,
                       httplib::Response& response) {
        Script script;
        std::size_t index = 0;
        {
            std::lock_guard lock(owner.mutex_);
            ++owner.requests_;
            // The index is taken before the script runs, so concurrent requests on one path each
            // get a distinct position starting at 0.
            index = owner.perPath_[request.path]++;
            // The script is copied under the lock, so a Serve call from the test thread cannot
            // change it while it runs.
            script = owner.script_;
            owner.changed_.notify_all();
        }
        ListReply reply = script ? script(index, request.path) : ListReply::Status(404, "no list");
        // A stalled reply that is woken by shutdown rather than Release answers 503 instead of its
        // body.
        if (reply.stallBeforeReply && !owner.Hold()) {
            response.status = 503;
            return;
        }
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            response.set_header(name, value);
        }
        // A reply with no streaming, length, chunking, cut or stall option goes out in one piece.
        // It counts as completed when it is handed to the library, not when its last byte leaves.
        const bool plain = !reply.streamed && !reply.announcedLength && !reply.chunked &&
                           !reply.closeAfter && !reply.stallAfter;
        if (plain) {
            response.set_content(reply.body, reply.contentType);
            owner.CountCompleted();
            return;
        }

        auto sending = std::make_shared<Sending>();
        sending->bodySize =
            reply.streamed ? CGameListStream::SizeOf(*reply.streamed) : reply.body.size();
        if (reply.streamed) {
            sending->stream.emplace(*reply.streamed);
        }
        const std::string contentType = reply.contentType;
        const bool chunked = reply.chunked;
        // Without an announced length the real size is sent, so a body that is only cut or stalled
        // still carries a truthful Content-Length.
        const std::uint64_t announced = reply.announcedLength.value_or(sending->bodySize);
        sending->reply = std::move(reply);
        CListServer* self = &owner;
        // Sends the next piece from offset; false closes the connection.
        auto writeFrom = [self, sending](std::size_t offset, httplib::DataSink& sink) {
            const ListReply& r = sending->reply;
            if (r.closeAfter && offset >= *r.closeAfter) {
                return false;
            }
            // held is set before waiting, so the stall happens once per reply even though later
            // pieces start past stallAfter.
            if (r.stallAfter && !sending->held && offset >= *r.stallAfter) {
                sending->held = true;
                if (!self->Hold()) {
                    return false;
                }
            }
            if (offset >= sending->bodySize) {
                if (r.chunked) {
                    sink.done();
                    return true;
                }
                // Returning false here closes the connection. For example, with 4096 bytes sent
                // against 5 GiB announced, the call at offset 4096 ends the transfer.
                return false;  // an announced length beyond the body: the rest never comes
            }
            std::uint64_t n = std::min<std::uint64_t>(kPiece, sending->bodySize - offset);
            if (r.closeAfter) {
                // Pieces are clipped to the cut point: with closeAfter 5000 and a 10000-byte body,
                // the first piece is 5000 bytes and the next call, at offset 5000, closes.
                n = std::min<std::uint64_t>(n, *r.closeAfter - offset);
            }
            if (r.stallAfter && !sending->held) {
                // Clipping to stallAfter makes some call begin exactly at that offset, so the hold
                // fires before any later byte is sent.
                n = std::min<std::uint64_t>(n, *r.stallAfter - offset);
            }
            std::string piece =
                sending->stream ? sending->stream->Next(n) : r.body.substr(offset, n);
            if (!sink.write(piece.data(), piece.size())) {
                return false;
            }
            // A body counts as completed only when its final byte is written, so cut transfers
            // never raise completed_.
            if (offset + piece.size() == sending->bodySize) {
                self->CountCompleted();
            }
            return true;
        };
        if (chunked) {
            response.set_chunked_content_provider(contentType, writeFrom);
        } else {
            response.set_content_provider(
                announced, contentType,
                [writeFrom](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    return writeFrom(offset, sink);
                });
        }
    }
};

CListServer::CListServer() : impl_(std::make_unique<Impl>()) {
    auto& server = impl_->server;
    // A fixed pool of workers lets several replies stay blocked in Hold while new requests are
    // still answered.
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // Limiting each connection to one request means every download opens a fresh connection and
    // gets its own reply.
    server.set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        Impl::Handle(*this, request, response);
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    port_ = server.bind_to_any_port("127.0.0.1");
    listener_ = std::thread([this] { impl_->server.listen_after_bind(); });
    // The wait is skipped when binding failed (port_ not positive), since the server would then
    // never report running.
    while (port_ > 0 && !server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

CListServer::~CListServer() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ wakes every handler blocked in Hold before stop. Otherwise the blocked workers
        // would keep the thread pool, and so the join below, from finishing.
        stopping_ = true;
        changed_.notify_all();
    }
    impl_->server.stop();
    listener_.join();
}

std::string CListServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void CListServer::Serve(ListReply reply) {
    Serve([reply = std::move(reply)](std::size_t, const std::string&) { return reply; });
}

void CListServer::Serve(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
    // Clearing the per-path counts makes the new script see index 0 for its first request on each
    // path.
    perPath_.clear();
}

void CListServer::Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

std::size_t CListServer::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool CListServer::WaitForRequests(std::size_t count, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return requests_ >= count; });
}

bool CListServer::WaitForStall(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return held_ > 0; });
}

std::size_t CListServer::CompletedBodies() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

bool CListServer::WaitForCompletedBodies(std::size_t count, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return completed_ >= count; });
}

void CListServer::CountCompleted() {
    std::lock_guard lock(mutex_);
    ++completed_;
    changed_.notify_all();
}

bool CListServer::Hold() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ || stopping_; });
    --held_;
    // Shutdown wins over Release, so a reply held while the server stops never sends more of its
    // body.
    return released_ && !stopping_;
}

CFullBacklogListener::CFullBacklogListener() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listenFd_ < 0 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listenFd_, 0) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    // Connections that are never accepted fill the queue; from then on the system drops the
    // opening packets of every further connection, which keeps retrying for minutes.
    for (int i = 0; i < 3; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            continue;
        }
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        fillers_.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

CFullBacklogListener::~CFullBacklogListener() {
    // Closing the fillers before the listener frees the queue entries they held.
    for (int fd : fillers_) {
        ::close(fd);
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
    }
}

std::string CFullBacklogListener::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace voztest
