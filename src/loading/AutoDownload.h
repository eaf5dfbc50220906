#pragma once

// CAutoDownload fetches one URL over HTTP into a local file on a worker thread of its own,
// optionally posting form data, and reports its progress as a numbered status code. The
// catalogue updater downloads the game list with it; the lobby login posts its form with it.
//
// States and the status codes that set them (kDownload... below):
//   idle (0)     : 0 constructed, 1 Init accepted the URL, 2 Init refused it
//   running (1)  : 3 worker started, 4 resolving, 5 resolved, 6 connecting, 7 connected,
//                  8 redirected (one report per redirect followed), 9 reply status 200,
//                  10 receiving (before the first body byte and after each chunk written)
//   finished (2) : 11 body complete, file closed
//   failed (3)   : 12 cancelled (the partial file is deleted), 13 stalled beyond the time
//                  limit, 14 the local file could not be created or written, 15 the transfer
//                  could not be set up, 17 no connection, 19 sending the request failed,
//                  20 no usable reply status, 21 reply 407, 22 reply 401, 23 any other reply
//                  than 200 (also when redirects never end, or a redirect when redirects are
//                  not followed), 24 the body broke off, 25 the body is longer than the
//                  byte limit (announced or received; the partial file is deleted), 26 the
//                  server answered 304: its copy has not changed since the validators sent
//                  (SetRequestHeaders); nothing is written
// One object serves any number of transfers in sequence: Init and Start again once a transfer
// has ended. A failed transfer leaves the output file as far as it was written, except after a
// cancel or an oversized body. The output file is created for its owner alone (mode 0600) and
// never through a symbolic link: a link at the path fails the transfer with status 14.
//
// Threads: Init, SetPostData, Start, Wait and the destructor belong to the owner's thread and
// are refused while a transfer runs (Init returns 0, SetPostData does nothing, Start returns 0).
// The transfer, its status reports and the final status run on the worker; the callback
// therefore runs on both threads (codes 1, 2 and 3 on the owner's). Cancel, GetStatus, GetState
// and GetProgress are thread-safe. GetUrl and GetLocalPath may be read from any thread while no
// Init runs.
//
// Binary layout: the virtual operations keep their slot order (Init, Start, GetStatus, GetState,
// GetUrl, GetLocalPath, GetProgress, OnInternetStatus, OnStatus, destructor). A class that
// overrides OnStatus or OnInternetStatus must Cancel and Wait in its own destructor, because the
// worker may call them until it has been joined.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loading/HttpTransport.h"
#include "platform/WorkerThread.h"

class CAutoDownload;

// Called on every status report with the context given to Init; a non-zero result asks the
// transfer to stop (the result of every call replaces the previous one).
using DownloadCallback = std::int32_t (*)(void* context, CAutoDownload* downloader);

// Status codes.
inline constexpr std::int32_t kDownloadConstructed = 0;
inline constexpr std::int32_t kDownloadAccepted = 1;
inline constexpr std::int32_t kDownloadRefused = 2;
inline constexpr std::int32_t kDownloadStarted = 3;
inline constexpr std::int32_t kDownloadResolving = 4;
inline constexpr std::int32_t kDownloadResolved = 5;
inline constexpr std::int32_t kDownloadConnecting = 6;
inline constexpr std::int32_t kDownloadConnected = 7;
inline constexpr std::int32_t kDownloadRedirected = 8;
inline constexpr std::int32_t kDownloadReplyOk = 9;
inline constexpr std::int32_t kDownloadReceiving = 10;
inline constexpr std::int32_t kDownloadComplete = 11;
inline constexpr std::int32_t kDownloadCancelled = 12;
inline constexpr std::int32_t kDownloadTimedOut = 13;
inline constexpr std::int32_t kDownloadFileFailed = 14;
inline constexpr std::int32_t kDownloadSessionFailed = 15;
inline constexpr std::int32_t kDownloadCallbackFailed = 16;  // kept for its number; not reported
inline constexpr std::int32_t kDownloadConnectFailed = 17;
inline constexpr std::int32_t kDownloadRequestFailed = 18;  // kept for its number; not reported
inline constexpr std::int32_t kDownloadSendFailed = 19;
inline constexpr std::int32_t kDownloadStatusFailed = 20;
inline constexpr std::int32_t kDownloadProxyAuth = 21;
inline constexpr std::int32_t kDownloadUnauthorised = 22;
inline constexpr std::int32_t kDownloadBadStatus = 23;
inline constexpr std::int32_t kDownloadReadFailed = 24;
inline constexpr std::int32_t kDownloadTooLarge = 25;
inline constexpr std::int32_t kDownloadNotModified = 26;

// States.
inline constexpr std::int32_t kDownloadIdle = 0;
inline constexpr std::int32_t kDownloadRunning = 1;
inline constexpr std::int32_t kDownloadFinished = 2;
inline constexpr std::int32_t kDownloadFailed = 3;

// The user-agent text of every download.
inline constexpr const char* kDownloadUserAgent = "Kavlor";
// Largest piece of the body read and written at a time.
inline constexpr std::size_t kDownloadChunk = 10240;
// Longest URL Init accepts.
inline constexpr std::size_t kMaxDownloadUrl = 2083;
// Longest validator (ETag, Last-Modified) kept from a reply.
inline constexpr std::size_t kMaxValidatorLength = 256;

class CAutoDownload {
public:
    CAutoDownload();
    CAutoDownload(const CAutoDownload&) = delete;
    CAutoDownload& operator=(const CAutoDownload&) = delete;

    // Prepares a transfer of url into the file at localPath (8-bit texts). context is handed
    // back to callback (null for none). timeLimitSeconds > 0 is a stall limit: a transfer that
    // makes no progress (a connection step or bytes moved) for that long ends with status 13;
    // otherwise only the HTTP client's own time-outs apply. The last argument is not used.
    // Returns 1 with status 1 when the URL splits into one of the known schemes (ftp, gopher,
    // http, https, file, news, mailto); 0 with status 2 when the URL or the path is empty, the
    // URL is longer than kMaxDownloadUrl, or it does not split. The state stays idle either way.
    // Clears a previous Cancel. Post data is kept.
    virtual std::int32_t Init(std::string_view url, std::string_view localPath, void* context,
                              DownloadCallback callback, std::int32_t timeLimitSeconds = -1,
                              std::int32_t unused = 0);

    // Starts the transfer on a new worker thread (status 3 is reported before it runs). With
    // wait, returns only after the final status has been applied and the worker has been
    // joined. Returns 1 when the worker was started, 0 when it could not be (or a transfer is
    // still running); nothing changes then. The transfer runs even when Init refused the URL:
    // it then fails at once with status 17, touching no file.
    virtual std::int32_t Start(bool wait);

    virtual std::int32_t GetStatus() const;
    virtual std::int32_t GetState() const;
    virtual const char* GetUrl() const;
    virtual const char* GetLocalPath() const;

    // Stores whether the reply carried a Content-Length, its value and the body bytes written
    // so far (any pointer may be null); returns the bytes written. Values above 32 bits are
    // clamped.
    virtual std::uint32_t GetProgress(std::uint32_t* lengthKnown, std::uint32_t* contentLength,
                                      std::uint32_t* received) const;

protected:
    // Worker thread: turns a connection milestone into status 4 to 8 and reports it.
    virtual void OnInternetStatus(voz::HttpStage stage);

    // Applies the current status: sets the state from it, closes the output file when the
    // state is finished or failed, then calls the callback and keeps its result as the
    // callback's cancel request.
    virtual void OnStatus();

public:
    // Cancels and joins a running transfer (it ends with status 12).
    virtual ~CAutoDownload();

    // Replaces the post data: a copy of length bytes, or none when data is null. With post data
    // the transfer is a POST with "Content-Type: application/x-www-form-urlencoded"; without,
    // a GET with no extra header. Kept across transfers until replaced (the replaced copy is
    // wiped from memory). Ignored while a transfer runs.
    void SetPostData(const char* data, std::size_t length);

    // Whether redirect replies are followed (the default) or end the transfer with status 23.
    // A form whose body carries a secret is posted with redirects off, so the body never goes
    // to another server than the one named. Kept across transfers; ignored while one runs.
    void SetFollowRedirects(bool follow);

    // The most body bytes a transfer takes (0: no limit, the default). A reply announcing a
    // longer body is refused before any of it is read; one that runs past the limit ends there.
    // Both end with status 25 and the partial file deleted. Kept across transfers; ignored
    // while one runs.
    void SetMaxBytes(std::uint64_t maxBytes);

    // Extra request header lines ("Name: value"), sent with every following transfer until
    // replaced; lines holding a CR or LF are dropped. Ignored while a transfer runs.
    void SetRequestHeaders(std::vector<std::string> lines);

    // The reply's "ETag" and "Last-Modified" values of the last transfer that got a reply (empty
    // when it carried none; at most kMaxValidatorLength bytes, else empty). Owner's thread,
    // while no transfer runs.
    const std::string& GetReplyETag() const { return replyETag_; }
    const std::string& GetReplyLastModified() const { return replyLastModified_; }

    // Thread-safe: asks the running transfer (or, before the next Init, the next one) to stop.
    // The transfer sees the request within a tenth of a second and ends with status 12.
    void Cancel();

    // Waits for a transfer started without waiting and joins its worker. No-op when none.
    void Wait();

    // The URL's split, for the owner thread: scheme number (-1 when Init refused the URL),
    // host, request path (path and query) and port (80 until a URL was split).
    std::int32_t GetScheme() const { return scheme_; }
    const std::string& GetHost() const { return host_; }
    const std::string& GetRequestPath() const { return requestPath_; }
    std::uint16_t GetPort() const { return port_; }

private:
    class CReceiver;

    bool IsRunning() const;
    bool CancelRequested() const;
    void Report(std::int32_t status);
    // The worker's body.
    void Transfer();
    // Runs the exchange and returns the final status.
    std::int32_t RunTransfer();
    // Closes the output file; false when buffered bytes could not be written.
    bool CloseFile();

    std::atomic<DownloadCallback> callback_{nullptr};
    std::atomic<std::int32_t> state_{kDownloadIdle};
    std::atomic<std::int32_t> status_{kDownloadConstructed};
    std::string url_;
    std::string localPath_;
    const std::string agent_{kDownloadUserAgent};
    void* context_ = nullptr;
    std::int32_t scheme_ = voz::kSchemeUnknown;
    std::string host_;
    std::string requestPath_;
    std::uint16_t port_ = 80;
    voz::CWorkerThread thread_;
    std::atomic<bool> callbackCancel_{false};   // the callback's last result
    std::atomic<bool> cancelRequested_{false};  // Cancel() or destruction
    std::int32_t timeLimitSeconds_ = -1;
    std::atomic<std::uint32_t> startTime_{0};
    std::atomic<std::uint32_t> lengthKnown_{0};
    std::atomic<std::uint64_t> contentLength_{0};
    std::atomic<std::uint64_t> received_{0};
    std::FILE* file_ = nullptr;  // worker thread only, while a transfer runs
    std::unique_ptr<char[]> fileBuffer_;  // file_'s stream buffer, made on the first transfer
    std::optional<std::string> postData_;
    bool followRedirects_ = true;
    std::uint64_t maxBytes_ = 0;
    std::vector<std::string> requestHeaders_;
    std::string replyETag_;          // worker writes during a transfer; owner reads after
    std::string replyLastModified_;  // worker writes during a transfer; owner reads after
};
