#include "support/LoopbackPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace voztest {

namespace {

constexpr int kPollMs = 20;
// A raw connection gets this long to send its request.
constexpr int kReadLimitMs = 3000;
// Connections never accepted that fill a listener's queue (a backlog of 0 holds one or two).
constexpr int kBacklogFillers = 4;
// Lets the fillers' handshakes settle, so that the next connect finds the queue full.
constexpr std::chrono::milliseconds kBacklogSettle{50};

// A TCP socket bound to a free loopback port; its port in *port. -1 on failure.
int BindLoopback(int* port, int extraFlags = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | extraFlags, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// The size of the whole request once its headers are in: headers plus the announced body.
std::size_t RequestSize(const std::string& request, std::size_t headersEnd) {
    std::string lower = request.substr(0, headersEnd);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::size_t bodyLength = 0;
    const std::string field = "\r\ncontent-length:";
    if (std::size_t at = lower.find(field); at != std::string::npos) {
        bodyLength = std::strtoul(lower.c_str() + at + field.size(), nullptr, 10);
    }
    return headersEnd + 4 + bodyLength;
}

}  // namespace

std::string LoopbackUrl(int port, std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

CRawTcpServer::CRawTcpServer(std::string reply) : reply_(std::move(reply)) {
    int port = 0;
    listenFd_ = BindLoopback(&port);
    if (listenFd_ < 0 || ::listen(listenFd_, 16) != 0) {
        return;
    }
    port_ = port;
    thread_ = std::thread([this] { Serve(); });
}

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

std::size_t CRawTcpServer::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    return received_.size();
}

std::vector<std::string> CRawTcpServer::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool CRawTcpServer::Stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void CRawTcpServer::Serve() {
    while (!Stopping()) {
        pollfd listening{listenFd_, POLLIN, 0};
        if (::poll(&listening, 1, kPollMs) <= 0) {
            continue;
        }
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Read the whole request (leaving bytes unread would make the close reset the connection
        // before the client reads the reply).
        std::string request;
        std::size_t wanted = std::string::npos;
        for (int waited = 0; waited < kReadLimitMs && !Stopping() && request.size() < wanted;) {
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
            if (end != std::string::npos && wanted == std::string::npos) {
                wanted = RequestSize(request, end);
            }
        }
        {
            std::lock_guard lock(mutex_);
            received_.push_back(request);
        }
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

CHungConnectPort::CHungConnectPort() {
    int port = 0;
    listenFd_ = BindLoopback(&port);
    if (listenFd_ < 0 || ::listen(listenFd_, 0) != 0) {
        return;
    }
    port_ = port;
    // Connections that are never accepted fill the queue; from then on the system drops the
    // opening packets of every further connection, which keeps retrying for minutes.
    const sockaddr_in address = LoopbackAddress(port_);
    for (int i = 0; i < kBacklogFillers; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            continue;
        }
        (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        fillers_.push_back(fd);
    }
    std::this_thread::sleep_for(kBacklogSettle);
}

CHungConnectPort::~CHungConnectPort() {
    for (int fd : fillers_) {
        ::close(fd);
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
    }
}

CClosedPort::CClosedPort() {
    int port = 0;
    fd_ = BindLoopback(&port);
    if (fd_ >= 0) {
        port_ = port;
    }
}

CClosedPort::~CClosedPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace voztest
