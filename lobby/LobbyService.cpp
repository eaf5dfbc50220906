#include "lobby/LobbyService.h"

#include <mutex>

#include "lobby/GameListDesk.h"
#include "lobby/LobbyFront.h"

namespace vozlobby {
namespace {

// The log callback is called by the front's workers and by the publisher; this makes the
// calls one at a time, as LobbyOptions::log promises. Its lock guards nothing but the call.
class SerialLog {
public:
    explicit SerialLog(std::function<void(const std::string&)> target)
        : target_(std::move(target)) {}

    void Write(const std::string& line) {
        if (target_) {
            std::lock_guard lock(mutex_);
            target_(line);
        }
    }

    // A callback for the parts, or null when the service is quiet.
    std::function<void(const std::string&)> Callback() {
        if (!target_) {
            return nullptr;
        }
        return [this](const std::string& line) { Write(line); };
    }

private:
    const std::function<void(const std::string&)> target_;
    std::mutex mutex_;
};

}  // namespace

// Members in construction order: the front goes first when the service is destroyed, so no
// request reaches a desk that is gone.
struct LobbyService::Impl {
    explicit Impl(const LobbyOptions& options)
        : log(options.log),
          logins(options.loginLimit, options.loginWindow, options.failedLogins),
          gameList(options.gameListFile, options.publishEvery, log.Callback()),
          front(options, logins, gameList, log.Callback()) {}

    SerialLog log;
    LoginDesk logins;
    GameListDesk gameList;
    LobbyFront front;
};

LobbyService::LobbyService() : LobbyService(LobbyOptions{}) {}

LobbyService::LobbyService(LobbyOptions options) : impl_(std::make_unique<Impl>(options)) {}

LobbyService::~LobbyService() {
    Stop();
}

bool LobbyService::Start(const std::string& host, int port, std::string* error) {
    return impl_->front.Start(host, port, error);
}

void LobbyService::Stop() {
    impl_->front.Stop();
}

bool LobbyService::IsRunning() const {
    return impl_->front.IsRunning();
}

int LobbyService::Port() const {
    return impl_->front.Port();
}

std::string LobbyService::BaseUrl() const {
    return impl_->front.BaseUrl();
}

std::string LobbyService::GameListUrl() const {
    return impl_->front.GameListUrl();
}

bool LobbyService::SetUsers(std::vector<LobbyUser> users, std::string* error) {
    return impl_->logins.SetUsers(std::move(users), error);
}

bool LobbyService::AddUser(LobbyUser user, std::string* error) {
    return impl_->logins.AddUser(std::move(user), error);
}

bool LobbyService::LoadUsers(const std::string& path, std::string* error) {
    std::vector<LobbyUser> users;
    return LoadUserStore(path, &users, error) && SetUsers(std::move(users), error);
}

std::size_t LobbyService::UserCount() const {
    return impl_->logins.UserCount();
}

void LobbyService::SetLoginLimit(int count, std::chrono::milliseconds window) {
    impl_->logins.SetLoginLimit(count, window);
}

std::vector<LoginRecord> LobbyService::Logins() const {
    return impl_->front.Logins();
}

std::vector<RequestRecord> LobbyService::Requests() const {
    return impl_->front.Requests();
}

void LobbyService::ClearRecords() {
    impl_->front.ClearRecords();
}

bool LobbyService::PublishGameList(std::string* error) {
    return impl_->gameList.Publish(error);
}

std::optional<std::string> LobbyService::GameList() const {
    const std::optional<GameListCopy> list = impl_->gameList.Current();
    if (!list) {
        return std::nullopt;
    }
    return *list->bytes;
}

std::size_t LobbyService::GameListServed() const {
    return impl_->front.GameListServed();
}

}  // namespace vozlobby
