#pragma once

// Loopback ports that misbehave below HTTP, for what no HTTP server library would do:
//
//   CRawTcpServer     answers every connection with fixed bytes (or nothing) and closes it: a
//                     close-delimited body, a broken status line, garbage instead of HTTP, a
//                     connection closed before any reply. It keeps what each connection sent,
//                     so a test can prove that nothing reached it.
//   CHungConnectPort  a listener that never accepts and whose queue is full: a client's connect
//                     neither completes nor fails (the system drops its opening packets).
//   CClosedPort       a port bound but not listening: a connect is refused at once, and no
//                     other program can take the port while the object lives.
//
// All on 127.0.0.1 with a port the system assigns; Port() is 0 when none could be had. Thread-
// safe; destructors close every socket and join their threads.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace voztest {

// "http://127.0.0.1:<port>" + path.
std::string LoopbackUrl(int port, std::string_view path);

class CRawTcpServer {
public:
    // Every connection receives reply (nothing at all when empty) after its request headers and
    // a body of the announced length have arrived, and is then closed.
    explicit CRawTcpServer(std::string reply);
    ~CRawTcpServer();
    CRawTcpServer(const CRawTcpServer&) = delete;
    CRawTcpServer& operator=(const CRawTcpServer&) = delete;

    int Port() const { return port_; }
    std::string Url(std::string_view path = "") const { return LoopbackUrl(port_, path); }

    std::size_t ConnectionCount() const;
    // The bytes received on each connection, in order.
    std::vector<std::string> Received() const;

private:
    void Serve();
    bool Stopping() const;

    std::string reply_;
    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    bool stopping_ = false;
};

class CHungConnectPort {
public:
    CHungConnectPort();
    ~CHungConnectPort();
    CHungConnectPort(const CHungConnectPort&) = delete;
    CHungConnectPort& operator=(const CHungConnectPort&) = delete;

    int Port() const { return port_; }
    std::string Url(std::string_view path = "") const { return LoopbackUrl(port_, path); }

private:
    int listenFd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

class CClosedPort {
public:
    CClosedPort();
    ~CClosedPort();
    CClosedPort(const CClosedPort&) = delete;
    CClosedPort& operator=(const CClosedPort&) = delete;

    int Port() const { return port_; }
    std::string Url(std::string_view path = "") const { return LoopbackUrl(port_, path); }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace voztest
