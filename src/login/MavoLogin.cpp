#include "login/MavoLogin.h"

#include <cstdio>

#include "login/DirectoryTree.h"
#include "login/LobbyServer.h"
#include "platform/FileSystem.h"
#include "platform/Secret.h"
#include "platform/TempDir.h"
#include "platform/Text.h"
#include "platform/Trace.h"

namespace {

std::string FormatDate(const STRU_SYSTEM_TIME& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned{t.year}, unsigned{t.month},
                  unsigned{t.day});
    return text;
}

std::string FormatDateTime(const STRU_SYSTEM_TIME& t) {
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.year},
                  unsigned{t.month}, unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
                  unsigned{t.second});
    return text;
}

}  // namespace

CMavoLogin::~CMavoLogin() {
    Stop();
}

bool CMavoLogin::Login(const char* userId, const char* password, std::int32_t wait,
                       LobbyLoginCallback callback, std::uintptr_t context) {
    if (OnWorkerThread()) {
        return false;
    }
    std::lock_guard guard(lock_);
    // A login still under way is superseded: its transfer is cancelled and its worker has ended
    // before the record is zeroed for the new one, so two workers never write one record and
    // the UI thread does not wait for a stalled server.
    Stop();

    callback_ = callback;
    context_ = context;
    wait_ = wait;
    url_ = LobbyLoginUrl(config_);
    {
        std::lock_guard result(resultLock_);
        state_ = kLobbyLoginPrepared;
        record_ = STRU_USER_INFO{};
    }
    StartLoginThread(userId != nullptr ? userId : "", password != nullptr ? password : "");
    return true;
}

void CMavoLogin::StartLoginThread(const char* userId, const char* password) {
    {
        std::lock_guard result(resultLock_);
        state_ = kLobbyLoginRunning;
        record_.succeeded = 0;
        voz::CopyTextField(record_.userId, userId);
        voz::CopyTextField(record_.password, password);
    }
    password_ = password;
    if (!thread_.Start([this] { ThreadEntry(); })) {
        // Without a worker the login cannot reach the service; it ends here rather than
        // staying "running" for ever.
        Finish(kLobbyLoginFailed, voz::kErrorNetworkTimeout);
        TraceEnd();
        if (callback_ != nullptr) {
            callback_(context_);
        }
        return;
    }
    if (wait_ != 0) {
        thread_.Join();
    }
}

void CMavoLogin::Stop() {
    if (OnWorkerThread()) {
        return;
    }
    {
        std::lock_guard stop(stopLock_);
        stopping_ = true;
        downloader_.Cancel();
    }
    thread_.Join();
    stopping_ = false;
}

void CMavoLogin::Clear() {
    if (OnWorkerThread()) {
        return;
    }
    std::lock_guard guard(lock_);
    Stop();
    voz::WipeString(password_);
    std::lock_guard result(resultLock_);
    voz::WipeBytes(&record_, sizeof record_);
    record_ = STRU_USER_INFO{};
    errorText_.clear();
    state_ = kLobbyLoginPrepared;
}

void CMavoLogin::Wait() {
    if (OnWorkerThread()) {
        return;
    }
    thread_.Join();
}

STRU_LOBBY_LOGIN_RESULT CMavoLogin::Snapshot() const {
    std::lock_guard result(resultLock_);
    return STRU_LOBBY_LOGIN_RESULT{state_.load(), errorText_, record_};
}

bool CMavoLogin::OnWorkerThread() const {
    return workerId_.load() == std::this_thread::get_id();
}

void CMavoLogin::ThreadEntry() {
    workerId_ = std::this_thread::get_id();
    try {
        RunLobbyLogin();
    } catch (...) {
        // Nothing may leave the worker. A login that raised (out of memory) has failed; it does
        // not stay "running".
        if (state_ == kLobbyLoginRunning) {
            Finish(kLobbyLoginFailed, nullptr);
        }
    }
    try {
        TraceEnd();
        // The owner that stops a login may be taking the callback's context down with it.
        if (callback_ != nullptr && !stopping_) {
            callback_(context_);
        }
    } catch (...) {
    }
    workerId_ = std::thread::id{};
}

void CMavoLogin::RunLobbyLogin() {
    const std::string cacheDirectory =
        voz::PathJoin(config_.ReadString(kDataPathKey), kReplyCacheDirectory);
    const std::string replyPath = voz::PathJoin(cacheDirectory, kReplyFileName);
    // A path the system's path buffer cannot hold could not name the reply file: the login
    // fails as one whose reply never arrived, before anything is created or sent.
    if (replyPath.size() > kMaxReplyPathLength) {
        Finish(kLobbyLoginFailed, voz::kErrorNetworkTimeout);
        return;
    }
    // The reply holds account data: its directory is the user's alone, and never a link that
    // someone planted to make the reply land elsewhere.
    const STRU_SECURITY_ATTRIBUTES ownerOnly;
    voz::CreateDirectoryTree(cacheDirectory, &ownerOnly);
    if (!voz::EnsurePrivateDirectory(cacheDirectory)) {
        voz::TraceEvent("lobby-login-cache", {{"reason", "reply directory is not private"}});
        Finish(kLobbyLoginFailed, voz::kErrorNetworkTimeout);
        return;
    }

    // The password serves only to make the passcode; the body that carries the passcode lives
    // only as long as the transfer.
    voz::CWipedString body(voz::MakeLoginBody(record_.userId, password_));
    voz::WipeString(password_);
    {
        std::lock_guard stop(stopLock_);
        if (stopping_) {
            Finish(kLobbyLoginFailed, voz::kErrorNetworkTimeout);
            return;
        }
        // Init clears an earlier cancel; under the stop lock no Stop can fall between the check
        // above and Init, and a later one reaches the transfer.
        downloader_.Init(url_, replyPath, this, nullptr, kLobbyLoginStallSeconds, 0);
    }
    // The passcode goes to the lobby server named and nowhere else, and a reply longer than the
    // account record's parser takes is cut off as it arrives.
    downloader_.SetFollowRedirects(false);
    downloader_.SetMaxBytes(voz::kMaxUserInfoFileSize);
    downloader_.SetPostData(body.Get().data(), body.Get().size());
    downloader_.Start(true);
    // The body carries the passcode; it is not kept for longer than the transfer.
    downloader_.SetPostData(nullptr, 0);

    if (downloader_.GetState() != kDownloadFinished) {
        // A transfer that failed part-way leaves what it wrote; the reply file exists only
        // while a login reads it.
        voz::DeleteFileAnsi(replyPath);
        Finish(kLobbyLoginFailed, voz::kErrorNetworkTimeout);
        return;
    }

    STRU_USER_INFO record;
    std::string errorText;
    {
        std::lock_guard result(resultLock_);
        record = record_;
        errorText = errorText_;
    }
    const std::string localPath = downloader_.GetLocalPath();
    record.succeeded = voz::ParseUserInfoFile(localPath, record, errorText) != 0 ? 1 : 0;
    voz::DeleteFileAnsi(localPath);

    std::lock_guard result(resultLock_);
    record_ = record;
    errorText_ = errorText;
    state_ = record.succeeded == 1 ? kLobbyLoginSucceeded : kLobbyLoginFailed;
    voz::WipeBytes(&record, sizeof record);  // the working copy held the password too
}

void CMavoLogin::Finish(std::int32_t state, const char* errorText) {
    std::lock_guard result(resultLock_);
    if (errorText != nullptr) {
        errorText_ = errorText;
    }
    state_ = state;
}

void CMavoLogin::TraceEnd() const {
    if (!voz::TraceEnabled()) {
        return;
    }
    const STRU_LOBBY_LOGIN_RESULT result = Snapshot();
    const STRU_USER_INFO& r = result.record;
    voz::TraceEvent("lobby-login", {{"state", result.state},
                                    {"error", voz::AnsiToUtf8(result.errorText)},
                                    {"gender", r.gender},
                                    {"uniqueid", voz::AnsiToUtf8(r.uniqueId)},
                                    {"vemtaid", voz::AnsiToUtf8(r.vemtaId)},
                                    {"birthday", FormatDate(r.birthday)},
                                    {"enrolltime", FormatDateTime(r.enrollTime)},
                                    {"filled", r.filled},
                                    {"newFcmUser", r.newFcmUser}});
}
