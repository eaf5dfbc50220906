#pragma once

// Helpers shared by the lobby service tests: a scratch directory, and the login request body
// exactly as the component builds it.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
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
    const std::string passcode = MakePasscode(password);
    return "userid=" + UrlEncode(id.c_str()) + "&passcode=" + UrlEncode(passcode.c_str()) +
           "&version=" + UrlEncode("2.0.0.0");
}

}  // namespace lobbytest
