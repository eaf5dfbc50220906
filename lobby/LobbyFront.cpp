#include "lobby/DemoPages.h"
#include "lobby/LobbyFront.h"

#include <curl/curl.h>
#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "lobby/GameListDesk.h"
#include "lobby/LoginDesk.h"

namespace vozlobby {
namespace {

using Clock = std::chrono::steady_clock;

// A login form is a few hundred bytes; anything much larger is refused by the server (413).
constexpr std::size_t kMaxRequestBody = 64 * 1024;
constexpr auto kStartWait = std::chrono::seconds(5);
constexpr auto kStopPoll = std::chrono::milliseconds(5);
constexpr std::size_t kMaxLoggedPath = 200;
constexpr std::size_t kReadBufferSize = 4096;
constexpr int kListenBacklog = 128;

constexpr char kReplyType[] = "text/plain";
constexpr char kGameListType[] = "text/xml";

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

template <typename T>
void PushCapped(std::deque<T>& records, T record) {
    records.push_back(std::move(record));
    if (records.size() > LobbyService::kMaxRecords) {
        records.pop_front();
    }
}

// ---------------------------------------------------------------------------------------------
// Validators

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), written without the locale.
std::string HttpDate(std::time_t time) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                  utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

bool IsListBlank(char c) {
    return c == ' ' || c == '\t' || c == ',';
}

// Whether an "If-None-Match" value ("*", or entity tags separated by commas, each perhaps
// marked weak with "W/") names etag, compared weakly as HTTP asks for this field. A value that
// does not parse matches nothing, so the full answer is sent.
bool EntityTagListMatches(std::string_view list, std::string_view etag) {
    std::size_t at = 0;
    bool matched = false;
    while (true) {
        while (at < list.size() && IsListBlank(list[at])) {
            ++at;
        }
        if (at >= list.size()) {
            return matched;
        }
        if (list[at] == '*') {
            matched = true;
            ++at;
            continue;
        }
        if (list.substr(at, 2) == "W/") {
            at += 2;
        }
        if (at >= list.size() || list[at] != '"') {
            return false;
        }
        const std::size_t close = list.find('"', at + 1);
        if (close == std::string_view::npos) {
            return false;
        }
        for (std::size_t i = at + 1; i < close; ++i) {
            const auto byte = static_cast<unsigned char>(list[i]);
            if (byte <= 0x20 || byte == 0x7F) {
                return false;
            }
        }
        matched = matched || list.substr(at, close + 1 - at) == etag;
        at = close + 1;
    }
}

// Whether the request's conditions say the client's copy of list is current. "If-None-Match"
// decides when present; "If-Modified-Since" counts only without it, and only when it appears
// once and holds one valid date that is not in the future.
bool NotModified(const httplib::Request& request, const GameListCopy& list) {
    const std::size_t tagLists = request.get_header_value_count("If-None-Match");
    if (tagLists > 0) {
        for (std::size_t i = 0; i < tagLists; ++i) {
            if (EntityTagListMatches(request.get_header_value("If-None-Match", i), list.etag)) {
                return true;
            }
        }
        return false;
    }
    if (request.get_header_value_count("If-Modified-Since") != 1) {
        return false;
    }
    const std::string since = request.get_header_value("If-Modified-Since");
    // A date holds at most one comma (after the day's name); more means a list of values,
    // which the field may not carry.
    if (std::count(since.begin(), since.end(), ',') > 1) {
        return false;
    }
    // curl_getdate reads the three date forms HTTP allows, independent of the locale; it keeps
    // no state and needs no global initialisation.
    const std::time_t date = curl_getdate(since.c_str(), nullptr);
    return date >= 0 && date <= std::time(nullptr) && list.lastModified <= date;
}

// ---------------------------------------------------------------------------------------------
// Connections with deadlines

struct ConnectionLimits {
    std::chrono::milliseconds firstByte;
    std::chrono::milliseconds request;
    std::chrono::milliseconds write;
    std::chrono::milliseconds reply;
};

void AddressOf(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host,
                    service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

// A connection's socket for the server's request reader and reply writer: every wait for the
// socket ends at the connection's deadline for what is being done, so a client cannot hold a
// worker longer by spacing out its bytes.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(socket_t sock, const ConnectionLimits& limits)
        : sock_(sock), limits_(limits), accepted_(Clock::now()) {}

    bool is_readable() const override {
        return begin_ < end_ || WaitFor(POLLIN, ReadDeadline());
    }

    bool is_writable() const override { return WaitFor(POLLOUT, WriteDeadline()); }

    ssize_t read(char* ptr, size_t size) override {
        if (begin_ == end_) {
            if (!WaitFor(POLLIN, ReadDeadline())) {
                expired_ = expired_ || Clock::now() >= ReadDeadline();
                return -1;
            }
            ssize_t n = 0;
            do {
                n = ::recv(sock_, buffer_, sizeof buffer_, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                return n;
            }
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
            received_ = true;
        }
        const std::size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_ + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!WaitFor(POLLOUT, WriteDeadline())) {
            return -1;
        }
        ssize_t n = 0;
        do {
            n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            AddressOf(address, length, ip, port);
        }
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            AddressOf(address, length, ip, port);
        }
    }

    socket_t socket() const override { return sock_; }

    // Whether reading stopped because the request was not in by its deadline, and whether the
    // client had sent anything by then.
    bool Expired() const { return expired_; }
    bool ReceivedAny() const { return received_; }

private:
    Clock::time_point ReadDeadline() const {
        const auto whole = accepted_ + limits_.request;
        return received_ ? whole : std::min(whole, accepted_ + limits_.firstByte);
    }

    Clock::time_point WriteDeadline() const {
        const auto now = Clock::now();
        if (!replyStarted_) {
            replyStarted_ = now;
        }
        return std::min(now + limits_.write, *replyStarted_ + limits_.reply);
    }

    // Waits until the socket is ready for events or deadline passes.
    bool WaitFor(short events, Clock::time_point deadline) const {
        while (true) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            pollfd entry{sock_, events, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(left));
            if (ready > 0) {
                return true;
            }
            if (ready < 0 && errno != EINTR) {
                return false;
            }
        }
    }

    const socket_t sock_;
    const ConnectionLimits limits_;
    const Clock::time_point accepted_;
    mutable std::optional<Clock::time_point> replyStarted_;
    char buffer_[kReadBufferSize];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool received_ = false;
    bool expired_ = false;
};

// The library's server with each connection read and written through a DeadlineStream; one
// request per connection. The library lets a server class bring its own stream this way (as
// its TLS server does) and keeps everything else: parsing, routing, writing.
class DeadlineServer final : public httplib::Server {
public:
    // Told the client's address, and whether it had sent anything, whenever a request was not
    // in by its deadline.
    using CutOff = std::function<void(const std::string& client, bool sentAny)>;

    DeadlineServer(ConnectionLimits limits, CutOff cutOff)
        : limits_(limits), cutOff_(std::move(cutOff)) {}

    // The library listens with a backlog of 5, compiled in. Connections beyond it that arrive
    // at once are only taken when their client sends again, a second or more later; listening
    // again on the bound socket lets a burst in at once.
    bool WidenBacklog(int backlog) { return ::listen(svr_sock_, backlog) == 0; }

private:
    bool process_and_close_socket(socket_t sock) override {
        bool served = false;
        {
            DeadlineStream stream(sock, limits_);
            bool connectionClosed = false;
            served = process_request(stream, /*close_connection=*/true, connectionClosed, nullptr);
            if (stream.Expired() && cutOff_) {
                std::string ip = "?";
                int port = 0;
                stream.get_remote_ip_and_port(ip, port);
                cutOff_(ip, stream.ReceivedAny());
            }
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return served;
    }

    const ConnectionLimits limits_;
    const CutOff cutOff_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

LobbyFront::LobbyFront(const LobbyOptions& options, LoginDesk& logins, GameListDesk& gameList,
                       std::function<void(const std::string&)> log)
    : gameListPath_(options.gameListPath),
      recordLoginBodies_(options.recordLoginBodies),
      requestDeadline_(options.requestDeadline),
      workers_(std::max<std::size_t>(options.workers, 1)),
      logins_(logins),
      gameList_(gameList),
      log_(std::move(log)) {}

LobbyFront::~LobbyFront() {
    Stop();
}

void LobbyFront::Log(const std::string& line) const {
    if (log_) {
        log_(line);
    }
}

void LobbyFront::SetState(State state) {
    {
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    stateChanged_.notify_all();
}

bool LobbyFront::Sleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !stateChanged_.wait_for(lock, duration,
                                   [this] { return state_ == State::kStopping; });
}

bool LobbyFront::Start(const std::string& bindHost, int bindPort, std::string* error) {
    auto fail = [error](std::string reason) {
        if (error != nullptr) {
            *error = std::move(reason);
        }
        return false;
    };
    {
        std::unique_lock lock(mutex_);
        stateChanged_.wait(lock, [this] {
            return state_ == State::kStopped || state_ == State::kRunning;
        });
        if (state_ == State::kRunning) {
            return fail("the lobby service is already running");
        }
        if (bindPort < 0 || bindPort > 65535) {
            return fail("port " + std::to_string(bindPort) + " is out of range");
        }
        state_ = State::kStarting;
    }
    // From here until the state settles, only this thread touches the server and the listener.
    const ConnectionLimits limits{kFirstByteWait, requestDeadline_, kWriteTimeout, kReplyDeadline};
    auto created = std::make_unique<DeadlineServer>(limits, [this](const std::string& client,
                                                                    bool sentAny) {
        Log("connection from " + client + " cut off: " +
            (sentAny ? "request incomplete" : "nothing sent") + " by its deadline");
    });
    const std::size_t workers = workers_;
    // The library owns the queue it gets from here and deletes it when it stops.
    created->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    created->set_payload_max_length(kMaxRequestBody);
    // The library sets these on each accepted socket as the limit of a single receive or send;
    // our stream waits for the socket before each of them and keeps the deadlines.
    created->set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kFirstByteWait));
    created->set_write_timeout(std::chrono::duration_cast<std::chrono::seconds>(kWriteTimeout));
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
                     std::optional<GameListCopy> list = gameList_.Current();
                     DemoPage page = RenderDemoPage(
                         list ? std::optional<std::string>(*list->bytes) : std::nullopt,
                         request.path);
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
        SetState(State::kStopped);
        return fail("cannot listen on " + bindHost + " port " + std::to_string(bindPort));
    }
    created->WidenBacklog(kListenBacklog);
    listenerEnded_ = false;
    httplib::Server* raw = created.get();
    server_ = std::move(created);
    listener_ = std::thread([this, raw] {
        raw->listen_after_bind();
        listenerEnded_ = true;
    });
    // The server's stop only takes effect once its accept loop runs, so wait for that here;
    // Stop then always finds a server it can stop.
    const auto deadline = Clock::now() + kStartWait;
    while (!raw->is_running() && !listenerEnded_ && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!raw->is_running()) {
        EndServer();
        SetState(State::kStopped);
        return fail("the server on " + bindHost + " port " + std::to_string(bound) +
                    " did not start");
    }
    gameList_.StartPublisher();
    {
        std::lock_guard lock(mutex_);
        host_ = bindHost;
        port_ = bound;
        state_ = State::kRunning;
    }
    stateChanged_.notify_all();
    return true;
}

void LobbyFront::EndServer() {
    while (!listenerEnded_) {
        server_->stop();
        std::this_thread::sleep_for(kStopPoll);
    }
    listener_.join();
    server_.reset();
}

void LobbyFront::Stop() {
    {
        std::unique_lock lock(mutex_);
        stateChanged_.wait(lock, [this] {
            return state_ == State::kStopped || state_ == State::kRunning;
        });
        if (state_ == State::kStopped) {
            return;
        }
        state_ = State::kStopping;
        host_.clear();
        port_ = 0;
    }
    // Wakes requests that are being delayed or held back.
    stateChanged_.notify_all();
    gameList_.StopPublisher();
    EndServer();
    SetState(State::kStopped);
}

bool LobbyFront::IsRunning() const {
    std::lock_guard lock(mutex_);
    return state_ == State::kRunning;
}

int LobbyFront::Port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

std::string LobbyFront::BaseUrl() const {
    std::lock_guard lock(mutex_);
    if (port_ == 0 || host_.empty()) {
        return {};
    }
    const bool ipv6 = host_.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

std::string LobbyFront::GameListUrl() const {
    const std::string base = BaseUrl();
    return base.empty() ? base : base + gameListPath_;
}

std::vector<LoginRecord> LobbyFront::Logins() const {
    std::lock_guard lock(mutex_);
    return {loginRecords_.begin(), loginRecords_.end()};
}

std::vector<RequestRecord> LobbyFront::Requests() const {
    std::lock_guard lock(mutex_);
    return {requestRecords_.begin(), requestRecords_.end()};
}

void LobbyFront::ClearRecords() {
    std::lock_guard lock(mutex_);
    loginRecords_.clear();
    requestRecords_.clear();
}

std::size_t LobbyFront::GameListServed() const {
    return gameListServed_;
}

// Every request comes through here (the server routes all paths to it).
void LobbyFront::Dispatch(const httplib::Request& request, httplib::Response& response) {
    const std::string& path = request.path;
    const std::string logDetail = Answer(request, response);
    {
        std::lock_guard lock(mutex_);
        PushCapped(requestRecords_, RequestRecord{request.method, path, response.status,
                                                  request.get_header_value("User-Agent")});
    }
    Log(request.method + " " + Printable(path) + " " + std::to_string(response.status) +
        logDetail);
}

std::string LobbyFront::Answer(const httplib::Request& request, httplib::Response& response) {
    const std::string& path = request.path;
    const bool isLogin = path == kCookieMakerPath || path == kLobbyLoginPath;
    const bool isGameList = path == gameListPath_;
    if (isLogin && request.method == "POST") {
        return AnswerLogin(request, response);
    }
    if (isGameList && (request.method == "GET" || request.method == "HEAD")) {
        return AnswerGameList(request, response);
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

std::string LobbyFront::AnswerLogin(const httplib::Request& request,
                                    httplib::Response& response) {
    const std::string& path = request.path;
    const LoginKind kind = path == kCookieMakerPath ? LoginKind::kCookie : LoginKind::kLobby;
    LoginAnswer answer = logins_.Answer(kind, request.body, request.remote_addr);
    if (answer.holdBack.count() > 0 && !Sleep(answer.holdBack)) {
        response.status = 503;
        response.set_content("stopping\n", kReplyType);
        return {};
    }
    response.status = 200;
    response.set_content(answer.reply, kReplyType);
    // Only a user id that is a number reaches the log: the field is the client's to fill.
    const auto id = ParseUserId(answer.userId);
    std::string detail = " userid=" + (id ? std::to_string(*id) : std::string("-"));
    detail += answer.reason.empty() ? " result=succ" : " result=fail reason=" + answer.reason;
    if (answer.holdBack.count() > 0) {
        detail += " (held back " + std::to_string(answer.holdBack.count()) + " ms)";
    }
    LoginRecord record;
    record.path = path;
    if (recordLoginBodies_) {
        record.body = request.body;
        record.reply = answer.reply;
    }
    record.userAgent = request.get_header_value("User-Agent");
    record.result = answer.reason.empty() ? "succ" : "fail";
    record.userId = std::move(answer.userId);
    record.reason = std::move(answer.reason);
    std::lock_guard lock(mutex_);
    PushCapped(loginRecords_, std::move(record));
    return detail;
}

std::string LobbyFront::AnswerGameList(const httplib::Request& request,
                                       httplib::Response& response) {
    const std::optional<GameListCopy> list = gameList_.Current();
    if (!list) {
        response.status = 404;
        response.set_content("no game list\n", kReplyType);
        return {};
    }
    response.set_header("ETag", list->etag);
    response.set_header("Last-Modified", HttpDate(list->lastModified));
    if (NotModified(request, *list)) {
        response.status = 304;
        // HTTP allows a Content-Length on a 304 only when it is the length the full answer
        // would have had; the library would otherwise write 0.
        response.set_header("Content-Length", std::to_string(list->bytes->size()));
        return " not modified";
    }
    response.status = 200;
    response.set_content(*list->bytes, kGameListType);
    ++gameListServed_;
    return " " + std::to_string(list->bytes->size()) + " bytes";
}

}  // namespace vozlobby
