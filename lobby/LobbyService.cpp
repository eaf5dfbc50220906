#include "lobby/LobbyService.h"

#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "lobby/DemoPages.h"
#include "lobby/GameListPublisher.h"
#include "login/KeyValues.h"
#include "login/Passcode.h"

namespace vozlobby {
namespace {

// A login form is a few hundred bytes; anything much larger is refused by the server (413).
constexpr std::size_t kMaxRequestBody = 64 * 1024;
// Every connection carries one request and is then closed, so that no idle connection holds the
// service up when it stops. A client that connects and sends nothing is dropped after this.
constexpr time_t kIdleConnectionSeconds = 1;
constexpr time_t kReadTimeoutSeconds = 2;
constexpr time_t kWriteTimeoutSeconds = 2;
constexpr auto kStartWait = std::chrono::seconds(5);
constexpr auto kStopPoll = std::chrono::milliseconds(5);
constexpr std::size_t kMaxLoggedPath = 200;

constexpr char kReplyType[] = "text/plain";
constexpr char kGameListType[] = "text/xml";

// What identifies the content of a file: replacing it (a rename over it) or rewriting it changes
// at least one of these.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> StatFile(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return FileStamp{
        info.st_dev, info.st_ino, info.st_size,
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) {
        return std::nullopt;
    }
    return content.str();
}

// A request value: URL-decoded into a buffer sized from the value (UrlDecode writes at most
// dstSize bytes and then a terminator).
std::string DecodeFormValue(const std::string& encoded) {
    std::string buffer(encoded.size() + 1, '\0');
    const std::int32_t length = UrlDecode(encoded.data(), static_cast<std::int32_t>(encoded.size()),
                                          buffer.data(), static_cast<std::int32_t>(encoded.size()));
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

std::optional<std::int64_t> ParseUserId(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, status] = std::from_chars(text.data(), end, value);
    if (text.empty() || status != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// Text from a request made fit for a one-line log: control bytes become "?", long text is cut.
std::string Printable(std::string_view text) {
    std::string out(text.substr(0, kMaxLoggedPath));
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    if (text.size() > kMaxLoggedPath) {
        out += "...";
    }
    return out;
}

std::string RandomHex(std::mt19937_64& random, std::size_t digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    while (out.size() < digits) {
        std::uint64_t bits = random();
        for (int i = 0; i < 16 && out.size() < digits; ++i, bits >>= 4) {
            out.push_back(kDigits[bits & 0x0F]);
        }
    }
    return out;
}

template <typename T>
void PushCapped(std::deque<T>& records, T record) {
    records.push_back(std::move(record));
    if (records.size() > LobbyService::kMaxRecords) {
        records.pop_front();
    }
}

// What a login handler decided, for the record and the log line.
struct LoginOutcome {
    std::string userId;
    std::string reason;  // empty on success
    std::string reply;
};

}  // namespace

struct LobbyService::Impl {
    explicit Impl(LobbyOptions o) : options(std::move(o)), random(std::random_device{}()) {
        loginLimit = options.loginLimit;
        loginWindow = options.loginWindow;
    }

    // Set at construction, read-only afterwards.
    const LobbyOptions options;

    // Users, login limit, records and faults.
    mutable std::mutex mutex;
    std::map<std::int64_t, LobbyUser> users;
    int loginLimit = 0;
    std::chrono::milliseconds loginWindow{0};
    std::map<std::pair<std::int64_t, std::string>,
             std::deque<std::chrono::steady_clock::time_point>>
        recentLogins;
    std::deque<LoginRecord> logins;
    std::deque<RequestRecord> requests;
    std::map<std::string, FaultPlan> faults;
    std::mt19937_64 random;

    // The game list: the file's last content read and the published edition made from it.
    mutable std::mutex gameListMutex;
    std::optional<FileStamp> gameListStamp;
    std::string gameListBytes;
    std::optional<std::string> published;
    std::mt19937_64 shuffleRandom{std::random_device{}()};
    std::atomic<std::size_t> gameListServed{0};

    std::mutex logMutex;

    // Start and Stop, one at a time.
    std::mutex lifecycleMutex;
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    std::atomic<bool> listenerEnded{true};
    std::thread publisher;

    // Read by any thread.
    mutable std::mutex addressMutex;
    std::string host;
    std::atomic<int> port{0};

    // Wakes delayed requests and the publisher when the service stops.
    std::mutex stopMutex;
    std::condition_variable stopCv;
    bool stopping = false;

    void Log(const std::string& line) {
        if (options.log) {
            std::lock_guard lock(logMutex);
            options.log(line);
        }
    }

    // Waits for duration; false when the service began to stop meanwhile.
    bool Sleep(std::chrono::milliseconds duration) {
        std::unique_lock lock(stopMutex);
        return !stopCv.wait_for(lock, duration, [this] { return stopping; });
    }

    std::optional<std::string> CurrentGameListLocked() {
        const auto stamp = StatFile(options.gameListFile);
        if (!stamp) {
            gameListStamp.reset();
            gameListBytes.clear();
            published.reset();
            return std::nullopt;
        }
        if (stamp != gameListStamp) {
            auto bytes = ReadFile(options.gameListFile);
            if (!bytes) {
                gameListStamp.reset();
                published.reset();
                return std::nullopt;
            }
            // The stamp taken before reading: a file changed while it was read differs from it
            // and is read again next time.
            gameListStamp = stamp;
            gameListBytes = std::move(*bytes);
            published.reset();
        }
        return published ? *published : gameListBytes;
    }

    bool Publish(std::string* error) {
        std::lock_guard lock(gameListMutex);
        const auto current = CurrentGameListLocked();
        if (!current) {
            if (error != nullptr) {
                *error = options.gameListFile.empty()
                             ? "no game-list file is configured"
                             : "cannot read the game-list file " + options.gameListFile;
            }
            return false;
        }
        GameListEdition edition;
        if (!MakeNextEdition(*current, CurrentLocalTime(), shuffleRandom, &edition, error)) {
            return false;
        }
        published = std::move(edition.bytes);
        Log("published the game list, timestamp " + edition.time + ", " +
            std::to_string(edition.topItems) + " TOP 10 entries reshuffled");
        return true;
    }

    LoginOutcome HandleLogin(const std::string& path, const std::string& body) {
        LoginOutcome outcome;
        auto fail = [&outcome](const char* reason) {
            outcome.reason = reason;
            outcome.reply = std::string("result=fail&reason=") + reason;
            return outcome;
        };
        KeyValueMap form;
        ParseKeyValues(body, form, false);
        outcome.userId = DecodeFormValue(form["userid"]);
        const std::string passcode = DecodeFormValue(form["passcode"]);
        const std::string version = DecodeFormValue(form["version"]);
        const auto id = ParseUserId(outcome.userId);
        if (!id || passcode.empty() || version.empty()) {
            return fail(kReasonMalformedRequest);
        }

        std::lock_guard lock(mutex);
        const auto found = users.find(*id);
        if (found == users.end()) {
            return fail(kReasonUnknownUser);
        }
        const LobbyUser& user = found->second;
        const auto password = DecodePasscode(kPasscodeKey, passcode);
        if (!password || *password != user.password) {
            return fail(kReasonWrongPassword);
        }
        if (loginLimit > 0) {
            auto& recent = recentLogins[{user.userId, path}];
            const auto now = std::chrono::steady_clock::now();
            while (!recent.empty() && now - recent.front() >= loginWindow) {
                recent.pop_front();
            }
            if (recent.size() >= static_cast<std::size_t>(loginLimit)) {
                return fail(kReasonTooManyLogins);
            }
            recent.push_back(now);
        }
        outcome.reply = path == kCookieMakerPath ? CookieReply(user) : AccountReply(user);
        return outcome;
    }

    // Called with mutex held (for the random source).
    std::string CookieReply(const LobbyUser& user) {
        std::vector<std::string> cookies = user.cookies;
        if (cookies.empty()) {
            cookies.push_back("vozsid=" + RandomHex(random, 32) + "; path=/");
            cookies.push_back("vozuid=" + std::to_string(user.userId) + "; path=/");
        }
        std::string text;
        for (const std::string& cookie : cookies) {
            if (!text.empty()) {
                text += ' ';
            }
            text += "Set-Cookie: " + cookie;
        }
        return "result=succ&cookies=" + UrlEncode(text.c_str());
    }

    static std::string AccountReply(const LobbyUser& user) {
        std::string reply = "result=succ";
        reply += "&gender=" + std::to_string(user.gender);
        reply += "&uniqueid=" + user.uniqueId;
        reply += "&vemtaid=" + user.vemtaId;
        reply += "&birthday=" + user.birthday;
        reply += "&enrolltime=" + user.enrollTime;
        if (!user.avatar.empty()) {
            reply += "&avatar=" + user.avatar;
        }
        reply += std::string("&isfilled=") + (user.isFilled ? "true" : "false");
        reply += std::string("&bnewfcmuser=") + (user.newFcmUser ? "true" : "false");
        reply += "&enpasscode=" + EncodeMaskedHex(MakePasscode(user.password));
        return reply;
    }

    // Every request comes through here (the server routes all paths to it).
    void Dispatch(const httplib::Request& request, httplib::Response& response) {
        const std::string& path = request.path;
        std::optional<FaultPlan> fault;
        {
            std::lock_guard lock(mutex);
            if (auto found = faults.find(path); found != faults.end()) {
                fault = found->second;
            }
        }
        std::string logDetail;
        if (fault && fault->delay.count() > 0) {
            Log(request.method + " " + Printable(path) + " delayed by " +
                std::to_string(fault->delay.count()) + " ms (injected)");
        }
        if (fault && fault->delay.count() > 0 && !Sleep(fault->delay)) {
            response.status = 503;
            response.set_content("stopping\n", kReplyType);
        } else if (fault && fault->status != 0) {
            response.status = fault->status;
            response.set_content("injected fault " + std::to_string(fault->status) + "\n",
                                 kReplyType);
            logDetail = " (injected)";
        } else {
            logDetail = Answer(request, response);
        }
        if (fault && fault->closeAfterBytes) {
            CutShort(response, *fault->closeAfterBytes);
            logDetail += " (cut after " + std::to_string(*fault->closeAfterBytes) + " bytes)";
        }
        {
            std::lock_guard lock(mutex);
            PushCapped(requests, RequestRecord{request.method, path, response.status,
                                               request.get_header_value("User-Agent")});
        }
        Log(request.method + " " + Printable(path) + " " + std::to_string(response.status) +
            logDetail);
    }

    // The normal answer; returns what the log line adds after the status.
    std::string Answer(const httplib::Request& request, httplib::Response& response) {
        const std::string& path = request.path;
        const bool isLogin = path == kCookieMakerPath || path == kLobbyLoginPath;
        const bool isGameList = path == options.gameListPath;
        const bool isGet = request.method == "GET" || request.method == "HEAD";
        if (isLogin && request.method == "POST") {
            LoginOutcome outcome = HandleLogin(path, request.body);
            response.status = 200;
            response.set_content(outcome.reply, kReplyType);
            const auto id = ParseUserId(outcome.userId);
            std::string detail = " userid=" + (id ? std::to_string(*id) : std::string("-"));
            detail +=
                outcome.reason.empty() ? " result=succ" : " result=fail reason=" + outcome.reason;
            std::lock_guard lock(mutex);
            PushCapped(
                logins,
                LoginRecord{path, request.body, request.get_header_value("User-Agent"),
                            std::move(outcome.userId), outcome.reason.empty() ? "succ" : "fail",
                            std::move(outcome.reason), std::move(outcome.reply)});
            return detail;
        }
        if (isGameList && isGet) {
            std::optional<std::string> list;
            {
                std::lock_guard lock(gameListMutex);
                list = CurrentGameListLocked();
            }
            if (!list) {
                response.status = 404;
                response.set_content("no game list\n", kReplyType);
                return {};
            }
            response.status = 200;
            const std::string detail = " " + std::to_string(list->size()) + " bytes";
            response.set_content(std::move(*list), kGameListType);
            ++gameListServed;
            return detail;
        }
        if (isLogin || isGameList) {
            response.status = 405;
            response.set_content("method not allowed\n", kReplyType);
            return {};
        }
        response.status = 404;
        response.set_content("not found\n", kReplyType);
        return {};
    }

    // Announces the whole body but sends only its first bytes, then the server closes the
    // connection (a content provider that fails ends the response).
    static void CutShort(httplib::Response& response, std::size_t keep) {
        auto body = std::make_shared<std::string>(std::move(response.body));
        std::string type = response.get_header_value("Content-Type");
        if (type.empty()) {
            type = kReplyType;
        }
        response.body.clear();
        response.set_content_provider(
            body->size(), type,
            [body, keep](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset >= keep) {
                    return false;
                }
                const std::size_t n = std::min(length, keep - offset);
                return sink.write(body->data() + offset, n);
            });
    }

    bool Start(const std::string& bindHost, int bindPort, std::string* error) {
        std::lock_guard lifecycle(lifecycleMutex);
        auto fail = [error](std::string reason) {
            if (error != nullptr) {
                *error = std::move(reason);
            }
            return false;
        };
        if (server) {
            return fail("the lobby service is already running");
        }
        if (bindPort < 0 || bindPort > 65535) {
            return fail("port " + std::to_string(bindPort) + " is out of range");
        }
        auto created = std::make_unique<httplib::Server>();
        created->set_payload_max_length(kMaxRequestBody);
        created->set_keep_alive_max_count(1);
        created->set_keep_alive_timeout(kIdleConnectionSeconds);
        created->set_read_timeout(kReadTimeoutSeconds, 0);
        created->set_write_timeout(kWriteTimeoutSeconds, 0);
        // The library's default also sets SO_REUSEPORT, which lets a second server bind the same
        // port and silently take part of its requests. SO_REUSEADDR alone still allows a quick
        // restart on a port whose old connections linger in TIME_WAIT.
        created->set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        const auto route = [this](const httplib::Request& request, httplib::Response& response) {
            Dispatch(request, response);
        };
        // The pages of the served list's entries (lobby/DemoPages.h), ahead of the catch-all.
        created->Get(std::string(kDemoPagesPath) + ".*",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         std::unique_lock lock(gameListMutex);
                         const std::optional<std::string> list = CurrentGameListLocked();
                         lock.unlock();
                         DemoPage page = RenderDemoPage(list, request.path);
                         response.status = page.status;
                         response.set_content(std::move(page.html), kDemoPageType);
                     });
        created->Get(".*", route);
        created->Post(".*", route);
        int bound = -1;
        if (bindPort == 0) {
            bound = created->bind_to_any_port(bindHost);
        } else if (created->bind_to_port(bindHost, bindPort)) {
            bound = bindPort;
        }
        if (bound <= 0) {
            return fail("cannot listen on " + bindHost + " port " + std::to_string(bindPort));
        }
        {
            std::lock_guard lock(stopMutex);
            stopping = false;
        }
        listenerEnded = false;
        httplib::Server* raw = created.get();
        listener = std::thread([this, raw] {
            raw->listen_after_bind();
            listenerEnded = true;
        });
        // The server's stop only takes effect once its accept loop runs, so wait for that here;
        // Stop then always finds a server it can stop.
        const auto deadline = std::chrono::steady_clock::now() + kStartWait;
        while (!raw->is_running() && !listenerEnded &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        server = std::move(created);
        if (!raw->is_running()) {
            StopLocked();
            return fail("the server on " + bindHost + " port " + std::to_string(bound) +
                        " did not start");
        }
        {
            std::lock_guard lock(addressMutex);
            host = bindHost;
        }
        port = bound;
        if (options.publishEvery.count() > 0) {
            publisher = std::thread([this] { RunPublisher(); });
        }
        return true;
    }

    void RunPublisher() {
        std::unique_lock lock(stopMutex);
        while (!stopCv.wait_for(lock, options.publishEvery, [this] { return stopping; })) {
            lock.unlock();
            std::string error;
            if (!Publish(&error)) {
                Log("publishing the game list failed: " + error);
            }
            lock.lock();
        }
    }

    void StopLocked() {
        if (!server) {
            return;
        }
        {
            std::lock_guard lock(stopMutex);
            stopping = true;
        }
        stopCv.notify_all();
        if (publisher.joinable()) {
            publisher.join();
        }
        while (!listenerEnded) {
            server->stop();
            std::this_thread::sleep_for(kStopPoll);
        }
        listener.join();
        server.reset();
        port = 0;
        std::lock_guard lock(addressMutex);
        host.clear();
    }
};

LobbyService::LobbyService() : LobbyService(LobbyOptions{}) {}

LobbyService::LobbyService(LobbyOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

LobbyService::~LobbyService() {
    Stop();
}

bool LobbyService::Start(const std::string& host, int port, std::string* error) {
    return impl_->Start(host, port, error);
}

void LobbyService::Stop() {
    std::lock_guard lifecycle(impl_->lifecycleMutex);
    impl_->StopLocked();
}

bool LobbyService::IsRunning() const {
    return impl_->port != 0;
}

int LobbyService::Port() const {
    return impl_->port;
}

std::string LobbyService::BaseUrl() const {
    const int port = impl_->port;
    std::lock_guard lock(impl_->addressMutex);
    if (port == 0 || impl_->host.empty()) {
        return {};
    }
    const bool ipv6 = impl_->host.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + impl_->host + "]" : impl_->host) + ":" + std::to_string(port);
}

std::string LobbyService::GameListUrl() const {
    const std::string base = BaseUrl();
    return base.empty() ? base : base + impl_->options.gameListPath;
}

bool LobbyService::SetUsers(std::vector<LobbyUser> users, std::string* error) {
    std::map<std::int64_t, LobbyUser> byId;
    for (LobbyUser& user : users) {
        std::string problem = CheckUser(user);
        if (problem.empty() && byId.count(user.userId) != 0) {
            problem = "appears twice";
        }
        if (!problem.empty()) {
            if (error != nullptr) {
                *error = "user " + std::to_string(user.userId) + ": " + problem;
            }
            return false;
        }
        const std::int64_t id = user.userId;
        byId.emplace(id, std::move(user));
    }
    std::lock_guard lock(impl_->mutex);
    impl_->users = std::move(byId);
    impl_->recentLogins.clear();
    return true;
}

bool LobbyService::AddUser(LobbyUser user, std::string* error) {
    std::string problem = CheckUser(user);
    if (!problem.empty()) {
        if (error != nullptr) {
            *error = "user " + std::to_string(user.userId) + ": " + problem;
        }
        return false;
    }
    std::lock_guard lock(impl_->mutex);
    const std::int64_t id = user.userId;
    impl_->users.insert_or_assign(id, std::move(user));
    return true;
}

bool LobbyService::LoadUsers(const std::string& path, std::string* error) {
    std::vector<LobbyUser> users;
    return LoadUserStore(path, &users, error) && SetUsers(std::move(users), error);
}

std::size_t LobbyService::UserCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->users.size();
}

void LobbyService::SetLoginLimit(int count, std::chrono::milliseconds window) {
    std::lock_guard lock(impl_->mutex);
    impl_->loginLimit = count;
    impl_->loginWindow = window;
    impl_->recentLogins.clear();
}

std::vector<LoginRecord> LobbyService::Logins() const {
    std::lock_guard lock(impl_->mutex);
    return {impl_->logins.begin(), impl_->logins.end()};
}

std::vector<RequestRecord> LobbyService::Requests() const {
    std::lock_guard lock(impl_->mutex);
    return {impl_->requests.begin(), impl_->requests.end()};
}

void LobbyService::ClearRecords() {
    std::lock_guard lock(impl_->mutex);
    impl_->logins.clear();
    impl_->requests.clear();
}

bool LobbyService::PublishGameList(std::string* error) {
    return impl_->Publish(error);
}

std::optional<std::string> LobbyService::GameList() const {
    std::lock_guard lock(impl_->gameListMutex);
    return impl_->CurrentGameListLocked();
}

std::size_t LobbyService::GameListServed() const {
    return impl_->gameListServed;
}

void LobbyService::SetFault(const std::string& path, FaultPlan fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.insert_or_assign(path, fault);
}

void LobbyService::ClearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

}  // namespace vozlobby
