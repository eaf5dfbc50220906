/*
 * Implements CAutoDownload. Init checks and splits the URL on the owner's thread. Start launches a
 * worker that is held at a gate until status 3 has been reported. The worker's Transfer runs
 * RunTransfer, which opens the output file, builds an HttpRequest and drives PerformHttpRequest
 * with a CReceiver; the receiver writes the body and turns stages and reply codes into statuses.
 * Every status passes through Report and OnStatus, which derive the state, close the file at the
 * end and call the callback, whose result can cancel. Stop requests from Cancel, the destructor or
 * the callback are polled through ShouldStop, and the receiver keeps the first stop reason as the
 * final status.
 */
#include "loading/AutoDownload.h"

#include <condition_variable>
#include <mutex>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/FileSystem.h"
#include "platform/Secret.h"
#include "platform/Text.h"
#include "platform/Tick.h"
#include "platform/Trace.h"

namespace {

// Statuses up to 2 (and any negative one) map to idle, 3 to 10 to running, 11 to finished and
// everything else to failed; for example 8 gives running and 25 gives failed.
std::int32_t StateOfStatus(std::int32_t status) {
    if (status <= kDownloadRefused) {
        return kDownloadIdle;
    }
    if (status <= kDownloadReceiving && status >= kDownloadConstructed) {
        return kDownloadRunning;
    }
    return status == kDownloadComplete ? kDownloadFinished : kDownloadFailed;
}

// Size of the stream buffer handed to setvbuf for the output file.
constexpr std::size_t kFileBufferSize = 128 * 1024;

// Saturates instead of wrapping: 5000000000 becomes 4294967295.
std::uint32_t Clamp32(std::uint64_t value) {
    return value > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(value);
}

// Holds a thread until another opens it; opened once, for good.
class CGate {
public:
    void Open() {
        {
            // The flag is set under the lock before notifying, so a Wait that begins after Open
            // sees it and returns at once.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wake-ups and also covers an Open that ran before
        // Wait.
        opened_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

}  // namespace

// Receives the exchange on the worker thread: writes the body to the output file and turns the
// exchange's events into status reports. A reason to stop is kept as the final status.
class CAutoDownload::CReceiver final : public voz::IHttpReceiver {
public:
    // Lives on RunTransfer's stack for a single exchange and writes the owner's fields directly.
    explicit CReceiver(CAutoDownload& owner) : owner_(owner) {}

    std::int32_t FinalStatus() const { return finalStatus_; }

    void OnStage(voz::HttpStage stage) override { owner_.OnInternetStatus(stage); }

    void OnReplyHeader(std::string_view name, std::string_view value) override {
        // Header names are compared without regard to case; any other header is ignored.
        std::string* kept = voz::AnsiEqualsIgnoreCase(name, "ETag")            ? &owner_.replyETag_
                            : voz::AnsiEqualsIgnoreCase(name, "Last-Modified") ? &owner_.replyLastModified_
                                                                               : nullptr;
        if (kept != nullptr) {
            // A value longer than kMaxValidatorLength is stored empty, not truncated, and a
            // repeated header overwrites the earlier value.
            kept->assign(value.size() <= kMaxValidatorLength ? value : std::string_view());
        }
    }

    // Only 200 lets the exchange go on; every other code records its reason, and the false result
    // stops the exchange.
    bool OnReply(int statusCode, std::int64_t contentLength) override {
        switch (statusCode) {
            case 200:
                break;
            case 304:
                return StopWith(kDownloadNotModified);
            case 407:
                return StopWith(kDownloadProxyAuth);
            case 401:
                return StopWith(kDownloadUnauthorised);
            default:
                return StopWith(kDownloadBadStatus);
        }
        // A cancel that arrives while the reply is read stops the exchange before anything is
        // reported.
        if (ShouldStop()) {
            return false;
        }
        // A negative length means none was announced, so the limit waits for the body. With
        // maxBytes 1000 and an announced 1500, the result is 25 before any byte is read.
        if (owner_.maxBytes_ != 0 && contentLength >= 0 &&
            static_cast<std::uint64_t>(contentLength) > owner_.maxBytes_) {
            return StopWith(kDownloadTooLarge);
        }
        // Status 9 comes first, then 10 with received reset to 0, so the first receiving report
        // shows no bytes.
        owner_.Report(kDownloadReplyOk);
        if (contentLength >= 0) {
            owner_.lengthKnown_ = 1;
            owner_.contentLength_ = static_cast<std::uint64_t>(contentLength);
        }
        owner_.received_ = 0;
        owner_.Report(kDownloadReceiving);
        return !ShouldStop();
    }

    bool OnBody(const char* data, std::size_t size) override {
        if (ShouldStop()) {
            return false;
        }
        // The check is on the running total before writing: with 900 received, a piece of 200 and
        // a limit of 1000, the result is 25 and the piece is never written.
        if (owner_.maxBytes_ != 0 && owner_.received_ + size > owner_.maxBytes_) {
            return StopWith(kDownloadTooLarge);
        }
        // A short write ends the exchange with 14.
        if (std::fwrite(data, 1, size, owner_.file_) != size) {
            return StopWith(kDownloadFileFailed);
        }
        // Counted only after fwrite accepts the piece, so progress covers bytes handed to the
        // stream, some of which may still sit in its buffer.
        owner_.received_ += size;
        owner_.Report(kDownloadReceiving);
        return !ShouldStop();
    }

    bool ShouldStop() override {
        if (owner_.CancelRequested()) {
            // A cancel records 12 only when no earlier reason was kept.
            StopWith(kDownloadCancelled);
            return true;
        }
        // Once any reason is recorded, every later poll keeps stopping the exchange.
        return finalStatus_ != 0;
    }

private:
    bool StopWith(std::int32_t status) {
        // The first reason wins. The result is always false so that callers can return it
        // directly.
        if (finalStatus_ == 0) {
            finalStatus_ = status;
        }
        return false;
    }

    CAutoDownload& owner_;
    std::int32_t finalStatus_ = 0;
};

CAutoDownload::CAutoDownload() = default;

CAutoDownload::~CAutoDownload() {
    // The callback is cleared before the join, so reports the worker still makes while ending no
    // longer reach it.
    callback_ = nullptr;
    cancelRequested_ = true;
    // Blocks until the worker has ended; the cancel flag makes it stop early.
    thread_.Join();
}

std::int32_t CAutoDownload::Init(std::string_view url, std::string_view localPath, void* context,
                                 DownloadCallback callback, std::int32_t timeLimitSeconds,
                                 std::int32_t /*unused*/) {
    // Refused without any status report, so the running transfer's fields stay untouched.
    if (IsRunning()) {
        return 0;
    }
    // A worker that has ended is joined here so that thread_ can take a new one.
    thread_.Join();  // release a worker that has ended
    callbackCancel_ = false;
    cancelRequested_ = false;
    url_ = url;
    localPath_ = localPath;
    context_ = context;
    callback_ = callback;
    // Zero or a negative limit becomes -1, which RunTransfer later passes on as a stall time of 0.
    timeLimitSeconds_ = timeLimitSeconds > 0 ? timeLimitSeconds : -1;
    // The previous split is dropped first, so a refused URL leaves the scheme unknown and a later
    // Start ends with 17 without touching any file.
    scheme_ = voz::kSchemeUnknown;
    host_.clear();
    requestPath_.clear();
    port_ = 80;

    // Texts are zero-terminated in the rest of the component: an embedded zero byte would make
    // GetUrl and GetLocalPath name something else than what is fetched and written.
    const bool usable = !url.empty() && !localPath.empty() && url.size() <= kMaxDownloadUrl &&
                        url.find('\0') == std::string_view::npos &&
                        localPath.find('\0') == std::string_view::npos;
    voz::UrlParts parts;
    if (!usable || !voz::SplitUrl(url, &parts)) {
        // Reported on the owner's thread, so the callback sees status 2 with the state idle.
        Report(kDownloadRefused);
        return 0;
    }
    scheme_ = parts.scheme;
    host_ = std::move(parts.host);
    requestPath_ = std::move(parts.path);
    port_ = parts.port;
    Report(kDownloadAccepted);
    return 1;
}

std::int32_t CAutoDownload::Start(bool wait) {
    if (IsRunning()) {
        return 0;
    }
    thread_.Join();
    // libcurl's global state is set up here, on the owner's thread, before any worker exists.
    voz::InitHttpTransport();

    // The worker waits at the gate until status 3 has been reported, so that every report of
    // the transfer comes after it. (A mutex and condition variable rather than std::latch:
    // the latch of mingw-w64's GCC 12 library can miss its wake-up and leave the worker
    // waiting for ever.)
    auto gate = std::make_shared<CGate>();
    // When the thread cannot start, the counters and status below stay as they were.
    if (!thread_.Start([this, gate] {
            gate->Wait();
            Transfer();
        })) {
        return 0;
    }
    // Counters are reset before status 3 and before the gate opens, so the callback at 3 sees zero
    // progress and the worker cannot overwrite them.
    lengthKnown_ = 0;
    contentLength_ = 0;
    received_ = 0;
    Report(kDownloadStarted);
    startTime_ = voz::TickCount();
    // Opened only after status 3 has been applied, so every report the worker makes comes later.
    gate->Open();
    if (wait) {
        thread_.Join();
    }
    return 1;
}

std::int32_t CAutoDownload::GetStatus() const {
    return status_;
}

std::int32_t CAutoDownload::GetState() const {
    return state_;
}

const char* CAutoDownload::GetUrl() const {
    // The pointer stays valid until the next Init replaces url_.
    return url_.c_str();
}

const char* CAutoDownload::GetLocalPath() const {
    return localPath_.c_str();
}

std::uint32_t CAutoDownload::GetProgress(std::uint32_t* lengthKnown, std::uint32_t* contentLength,
                                         std::uint32_t* received) const {
    // received_ is read once, so the return value and *received always agree.
    const std::uint32_t bytes = Clamp32(received_);
    if (lengthKnown != nullptr) {
        *lengthKnown = lengthKnown_;
    }
    if (contentLength != nullptr) {
        *contentLength = Clamp32(contentLength_);
    }
    if (received != nullptr) {
        *received = bytes;
    }
    return bytes;
}

void CAutoDownload::OnInternetStatus(voz::HttpStage stage) {
    switch (stage) {
        case voz::HttpStage::kResolving:
            Report(kDownloadResolving);
            break;
        case voz::HttpStage::kResolved:
            Report(kDownloadResolved);
            break;
        case voz::HttpStage::kConnecting:
            Report(kDownloadConnecting);
            break;
        case voz::HttpStage::kConnected:
            Report(kDownloadConnected);
            break;
        case voz::HttpStage::kRedirected:
            Report(kDownloadRedirected);
            break;
    }
}

void CAutoDownload::OnStatus() {
    // The state is stored before the callback runs, so GetState inside the callback matches the
    // status.
    const std::int32_t state = StateOfStatus(status_);
    state_ = state;
    if (state == kDownloadFinished || state == kDownloadFailed) {
        // After this the file pointer is null, so a later CloseFile finds nothing and returns
        // true.
        CloseFile();
    }
    if (DownloadCallback callback = callback_) {
        // Each result replaces the last: a zero from a later call withdraws an earlier request,
        // but never a Cancel.
        callbackCancel_ = callback(context_, this) != 0;
    }
}

void CAutoDownload::SetPostData(const char* data, std::size_t length) {
    if (IsRunning()) {
        return;
    }
    // Post data may carry a secret (a login's passcode): the copy being replaced is wiped.
    if (postData_) {
        // Wiped before it is reset or replaced.
        voz::WipeString(*postData_);
    }
    if (data == nullptr) {
        postData_.reset();
    } else {
        // Copies exactly length bytes, so zero bytes inside the data are kept.
        postData_.emplace(data, length);
    }
}

void CAutoDownload::SetFollowRedirects(bool follow) {
    if (!IsRunning()) {
        followRedirects_ = follow;
    }
}

void CAutoDownload::SetRequestHeaders(std::vector<std::string> lines) {
    if (IsRunning()) {
        return;
    }
    // A line such as "X: a\r\nY: b" is dropped whole; the remaining lines keep their order.
    std::erase_if(lines, [](const std::string& line) {
        return line.find_first_of("\r\n") != std::string::npos;
    });
    requestHeaders_ = std::move(lines);
}

void CAutoDownload::SetMaxBytes(std::uint64_t maxBytes) {
    if (!IsRunning()) {
        maxBytes_ = maxBytes;
    }
}

void CAutoDownload::Cancel() {
    // Init clears this flag, so a cancel made before Init does not carry over to the transfer it
    // prepares.
    cancelRequested_ = true;
}

void CAutoDownload::Wait() {
    thread_.Join();
}

bool CAutoDownload::IsRunning() const {
    // A worker that is held but has ended counts as not running; Init and Start join it.
    return thread_.IsHeld() && !thread_.HasEnded();
}

bool CAutoDownload::CancelRequested() const {
    return cancelRequested_ || callbackCancel_;
}

void CAutoDownload::Report(std::int32_t status) {
    // Runs on whichever thread reports: the owner's for 1 to 3, the worker's for the rest.
    status_ = status;
    OnStatus();
}

void CAutoDownload::Transfer() {
    // Kept only when RunTransfer throws before returning.
    std::int32_t status = kDownloadSessionFailed;
    try {
        status = RunTransfer();
    } catch (...) {
        // Nothing may leave the worker; a transfer that raised ends as one that could not run.
        status = CancelRequested() ? kDownloadCancelled : kDownloadSessionFailed;
    }
    // Closes a file that an early return of RunTransfer left open, before the final report.
    if (file_ != nullptr && !CloseFile() && status == kDownloadComplete) {
        status = kDownloadFileFailed;
    }
    // The partial file is deleted only for 12, 25 and 26; any other failure leaves what was
    // written.
    if (status == kDownloadCancelled || status == kDownloadTooLarge ||
        status == kDownloadNotModified) {
        voz::DeleteFileAnsi(localPath_);
    }
    try {
        Report(status);
    } catch (...) {
        // The callback raised on the final report; the status stands.
    }
    // The trace records the URL in the form that voz::TraceUrl gives it, and adds a reason only
    // for an oversized body.
    nlohmann::json event = {{"status", status},
                            {"state", state_.load()},
                            {"bytes", received_.load()},
                            {"url", voz::TraceUrl(url_)}};
    if (status == kDownloadTooLarge) {
        event["reason"] = "over the limit of " + std::to_string(maxBytes_) + " bytes";
    }
    voz::TraceEvent("download", std::move(event));
}

std::int32_t CAutoDownload::RunTransfer() {
    // A cancel made before the exchange gives 12 without creating the file.
    if (CancelRequested()) {
        return kDownloadCancelled;
    }
    // A URL refused by Init gives 17 here, again without creating the file.
    if (scheme_ == voz::kSchemeUnknown) {
        return kDownloadConnectFailed;
    }
    // Created for the owner alone, never through a symbolic link planted at the path; an
    // existing file of looser mode is narrowed before anything is written to it.
    file_ = voz::OpenPrivateFileForWriting(localPath_);
    if (file_ == nullptr) {
        return kDownloadFileFailed;
    }
    // Pieces of the body are small; a larger file buffer saves a system call per piece. The
    // buffer is ours (the C library may ignore a size given without one) and outlives the file.
    if (fileBuffer_ == nullptr) {
        fileBuffer_ = std::make_unique<char[]>(kFileBufferSize);
    }
    // Set before anything is written, which setvbuf requires.
    std::setvbuf(file_, fileBuffer_.get(), _IOFBF, kFileBufferSize);

    voz::HttpRequest request;
    request.url.scheme = scheme_;
    request.url.host = host_;
    request.url.path = requestPath_;
    request.url.port = port_;
    request.userAgent = agent_;
    // The fixed headers come first, then the caller's lines in their order.
    request.headers = {"Accept: */*", "Cache-Control: no-cache", "Pragma: no-cache"};
    request.headers.insert(request.headers.end(), requestHeaders_.begin(), requestHeaders_.end());
    // Cleared so that a transfer that gets no reply leaves both validators empty.
    replyETag_.clear();
    replyLastModified_.clear();
    if (postData_) {
        request.post = true;
        // The body points into postData_, which stays unchanged during the transfer because
        // SetPostData is refused while one runs.
        request.body = postData_->data();
        request.bodyLength = postData_->size();
        request.headers.push_back("Content-Type: application/x-www-form-urlencoded");
    }
    request.followRedirects = followRedirects_;
    request.maxChunk = kDownloadChunk;
    // 0 asks for no stall limit.
    request.stallSeconds = timeLimitSeconds_ > 0 ? timeLimitSeconds_ : 0;

    CReceiver receiver(*this);
    const voz::HttpOutcome outcome = voz::PerformHttpRequest(request, receiver);
    // A cancel outranks both the receiver's reason and the outcome.
    if (CancelRequested()) {
        return kDownloadCancelled;
    }
    // The receiver's recorded reason comes next, ahead of the transport outcome.
    if (receiver.FinalStatus() != 0) {
        return receiver.FinalStatus();
    }
    switch (outcome) {
        case voz::HttpOutcome::kComplete:
            // Complete only when the final flush and close succeed; otherwise the result is 14.
            return CloseFile() ? kDownloadComplete : kDownloadFileFailed;
        case voz::HttpOutcome::kStopped:
            return kDownloadCancelled;
        case voz::HttpOutcome::kStalled:
            return kDownloadTimedOut;
        case voz::HttpOutcome::kSetupFailed:
            return kDownloadSessionFailed;
        case voz::HttpOutcome::kUnsupported:
        case voz::HttpOutcome::kConnectFailed:
            return kDownloadConnectFailed;
        case voz::HttpOutcome::kProxyAuthRequired:
            return kDownloadProxyAuth;
        case voz::HttpOutcome::kSendFailed:
            return kDownloadSendFailed;
        case voz::HttpOutcome::kNoReply:
            return kDownloadStatusFailed;
        case voz::HttpOutcome::kRedirectFailed:
            return kDownloadBadStatus;
        case voz::HttpOutcome::kReadFailed:
            return kDownloadReadFailed;
    }
    // An outcome outside the listed values ends as a body that broke off.
    return kDownloadReadFailed;
}

bool CAutoDownload::CloseFile() {
    // With no open file the call returns true, so repeated calls do nothing.
    if (file_ == nullptr) {
        return true;
    }
    // file_ is cleared even when fclose fails, because the stream cannot be used after fclose in
    // either case.
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
}
