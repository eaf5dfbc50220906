#pragma once

// Helpers shared by the lobby service tests: a scratch directory, the login request body
// exactly as the component builds it, and a loopback connection whose every byte the test
// controls.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "login/Passcode.h"
#include "platform/TempDir.h"

namespace lobbytest {

// A fresh directory under the private temporary directory, removed with its contents.
class ScratchDirectory {
public:
    ScratchDirectory() {
        static std::atomic<unsigned> counter{0};
        path_ = voz::PrivateTempDirectory() + "lobby-test-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter.fetch_add(1));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

    // Writes beside the target and renames over it, as a publisher replacing a file would.
    void Replace(std::string_view name, std::string_view bytes) const {
        const std::string target = File(name);
        const std::string temporary = target + ".new";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        std::filesystem::rename(temporary, target);
    }

private:
    std::string path_;
};

// "userid=%s&passcode=%s&version=%s" with every value URL-encoded, the passcode made from the
// (GBK) password with the passcode key: the body both logins of the component post.
inline std::string LoginBody(std::string_view userId, std::string_view password) {
    const std::string id(userId);
    const std::string passcode = voz::MakePasscode(password);
    return "userid=" + voz::UrlEncode(id.c_str()) +
           "&passcode=" + voz::UrlEncode(passcode.c_str()) +
           "&version=" + voz::UrlEncode("2.0.0.0");
}

// Sets a file's modification time, to the second.
inline bool SetModificationTime(const std::string& path, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// A TCP connection to 127.0.0.1:port that sends exactly what the test says, when it says so.
class RawConnection {
public:
    explicit RawConnection(int port) {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (socket_ >= 0 &&
            ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(socket_);
            socket_ = -1;
        }
    }
    ~RawConnection() {
        if (socket_ >= 0) {
            ::close(socket_);
        }
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connected() const { return socket_ >= 0; }

    // False when the bytes could not all be sent (the server closed the connection).
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Waits up to timeout for the server; collects what it sent. True once the server has
    // closed the connection (or reset it).
    bool WaitForClose(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!closed_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                break;
            }
            pollfd entry{socket_, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left)) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
            } else {
                received_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return closed_;
    }

    const std::string& Received() const { return received_; }

private:
    int socket_ = -1;
    bool closed_ = false;
    std::string received_;
};

// An HTTP response taken apart: the status, the header fields (names lower-cased; the last one
// of a name wins) and everything after the blank line.
struct RawResponse {
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    bool complete = false;  // a status line and a blank line were found
};

inline RawResponse ParseRawResponse(const std::string& bytes) {
    RawResponse response;
    const std::size_t end = bytes.find("\r\n\r\n");
    if (bytes.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) {
        return response;
    }
    response.status = std::atoi(bytes.c_str() + 9);
    std::size_t at = bytes.find("\r\n") + 2;
    while (at < end) {
        const std::size_t lineEnd = bytes.find("\r\n", at);
        const std::string line = bytes.substr(at, lineEnd - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            const std::size_t value = line.find_first_not_of(' ', colon + 1);
            response.headers[name] = value == std::string::npos ? "" : line.substr(value);
        }
        at = lineEnd + 2;
    }
    response.body = bytes.substr(end + 4);
    response.complete = true;
    return response;
}

}  // namespace lobbytest
