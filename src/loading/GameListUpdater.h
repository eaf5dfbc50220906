#pragma once

// The catalogue updater: a worker thread that keeps the panel's game list current.
//
// States: idle (no worker) -> running (Start created the worker; it downloads whenever the
// download request is set, then sleeps a pass) -> stopping (StopForLogout or destruction asked it
// to leave; the transfer in flight is cancelled) -> idle again (worker joined, handle released).
//
// Threads: Start, RequestDownload, StopForLogout and the destructor run on the host's UI thread;
// Run and the download/install/reload steps on the worker. The flags are atomic because both
// threads read and write them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/ConfigSource.h"
#include "platform/FileSystem.h"
#include "platform/WorkerThread.h"

class CGameXml;
class CVemta;
class IMessageSubscriber;

// The two temporary file names of a download's first and second attempt.
inline constexpr const char* kFirstDownloadName = "zazadovozorizodar.xml";
inline constexpr const char* kSecondDownloadName = "vedavorozazedarerara.xml";

// The HTTP validators of the game list a server sent last, and the state of the local
// catalogue that list was compared with. They let the next download ask "only if changed".
struct STRU_LIST_VALIDATORS {
    std::string etag;          // the reply's ETag, as sent
    std::string lastModified;  // the reply's Last-Modified, as sent
    voz::FileStamp local;      // the local catalogue after the comparison
};

// "<local catalogue>.validators": where the validators are kept between runs.
inline constexpr const char* kValidatorsSuffix = ".validators";

// What one download pass or one install came to.
enum class UpdateResult : std::int32_t {
    kInstalled = 0,  // a newer list replaced the local catalogue
    kNotNewer = 1,   // the list is valid but not newer: nothing was written
    kFailed = 2,     // no list, a list that does not parse, a stop, or the write failed
};

class CGameListUpdater {
public:
    // Length of one pass: after a download that installed nothing the worker tries again this
    // much later.
    static constexpr std::chrono::milliseconds kUpdatePassInterval{50'000};
    // A download that makes no progress for this long is abandoned (and tried again later).
    static constexpr std::int32_t kDownloadStallSeconds = 30;
    // The largest game list taken from the server: far above any real list (a few megabytes),
    // low enough that a hostile server cannot fill the disk or the memory of the parse.
    static constexpr std::uint64_t kMaxGameListBytes = 256ull * 1024 * 1024;
    // A local catalogue dated further ahead of the clock than this cannot be trusted to be
    // newer than anything the server has: any list that parses replaces it.
    static constexpr double kMaxFutureDays = 1.0;

    // document: the live catalogue a reload replaces (not owned; null for none), set for the
    // updater's life. config: where the data directory and the game list's address are read.
    // bus: where WM_GAMELIST_UPDATED is announced after a reload. All three are borrowed and
    // must outlive the updater.
    CGameListUpdater(CGameXml* document, const voz::IConfigSource& config, IMessageSubscriber& bus,
                     std::chrono::milliseconds passInterval = kUpdatePassInterval);
    ~CGameListUpdater();
    CGameListUpdater(const CGameListUpdater&) = delete;
    CGameListUpdater& operator=(const CGameListUpdater&) = delete;

    // Refreshes the local path; creates the worker, or asks the running one for a download.
    // Returns false when no worker could be created (nothing is set; the next Start retries).
    bool Start();

    // Asks the worker to download in its next pass (the refresh button) and wakes it.
    void RequestDownload();

    // The "logout" stop: clears the request, started and keep-running flags, cancels the
    // transfer in flight and ends a parse at its next category, joins the worker and releases
    // its handle. Returns promptly whatever the server does. A later Start creates a new worker.
    void StopForLogout();

    // Worker-thread steps, public so tests can run them on their own thread.
    //
    // Downloads the game list ("zed_izezuriro") into the private temporary directory and installs
    // it when newer. A failed first attempt (no transfer, or a list that does not parse) is
    // repeated once into a second file name. When the server gave validators (ETag,
    // Last-Modified) for the list the local catalogue was last compared with, and the local
    // catalogue has not changed since, the request carries them (If-None-Match,
    // If-Modified-Since) and a 304 reply counts as not newer without any body. A server without
    // validators gets plain requests.
    UpdateResult DownloadGameList();
    // Compares a downloaded list with the local catalogue and writes the download's parsed
    // document over the local path (atomically) when it is newer or the local one does not
    // parse; nothing is written unless the result is kInstalled.
    UpdateResult InstallIfNewer(const std::string& downloaded, const std::string& local);
    // Re-parses the local catalogue into the live document and announces WM_GAMELIST_UPDATED on
    // the bus (also when the parse fails, in which case the live catalogue is kept). Returns 0.
    int Reload(const std::string& path);

    // How many times a list has been installed over the local catalogue. Any thread.
    std::uint64_t FileGeneration() const { return fileGeneration_.load(); }
    // Makes a parse of the local catalogue live (AdoptParsedCatalogue) unless a parse of a later
    // edition of the file is live already, so that a slow parse (a login's) never replaces what
    // a reload after an install brought in. generation is FileGeneration() read before the file
    // was opened. False, leaving parsed alone, when the parse is older. Any thread.
    bool AdoptParse(CVemta& parsed, std::uint64_t generation);

    bool IsStarted() const { return started_ != 0; }
    bool IsDownloadRequested() const { return downloadRequest_ != 0; }
    bool HoldsThread() const { return thread_.IsHeld(); }
    std::string LocalPath() const;
    // Reads the local catalogue's path ("datapath" + "Zivaruved.xml") again; Start does this.
    void RefreshLocalPath();
    // Where this updater keeps its two download files: a directory of its own inside the user's
    // private temporary directory ("updater-<process id>-XXXXXX"), so that two updaters (two
    // panels, or two host processes of one user) never write the same file. Created on first
    // use, removed with the updater; empty when there is no private temporary directory (then
    // nothing is downloaded).
    const std::string& DownloadDirectory();

    // Removes what updaters of processes that no longer run left in the private temporary
    // directory (a crashed host's partial downloads). Returns how many directories went.
    static int RemoveStaleDownloadDirectories();

private:
    enum class FetchResult { kComplete, kNotModified, kFailed };

    // The worker's loop; returns 1 when it ends.
    int Run();
    // One transfer of url into file, cancellable by a stop, asking only for a changed list when
    // sent holds validators; received gets the reply's validators of a complete transfer.
    FetchResult Fetch(const std::string& url, const std::string& file,
                      const STRU_LIST_VALIDATORS& sent, STRU_LIST_VALIDATORS* received);
    // The validators to send for the local catalogue at local: the kept ones (read from beside
    // the catalogue the first time) while the catalogue is unchanged since, else none.
    STRU_LIST_VALIDATORS ValidatorsFor(const std::string& local);
    // Keeps received (with the local catalogue's present stamp) in memory and beside the local
    // catalogue; a list without validators forgets the kept ones.
    void RememberValidators(const std::string& local, const STRU_LIST_VALIDATORS& received);
    // Clears keep-running, wakes the worker, cancels what is in flight, joins.
    void StopWorker();
    // Sleeps one pass, leaving early when asked to stop or for a download.
    void SleepOnePass();
    std::uint32_t RequestSerial();

    CGameXml* const document_;
    const voz::IConfigSource& config_;
    IMessageSubscriber& bus_;
    std::atomic<std::int32_t> started_{0};
    voz::CWorkerThread thread_;
    std::atomic<std::int32_t> keepRunning_{0};
    mutable std::mutex pathMutex_;
    std::string localPath_;  // guarded by pathMutex_
    std::atomic<std::uint8_t> downloadRequest_{0};

    // Set by a stop: the transfer in flight is cancelled and a parse ends between categories.
    std::atomic<bool> stopping_{false};
    std::mutex activeMutex_;
    class CAutoDownload* activeDownload_ = nullptr;  // guarded by activeMutex_

    std::string downloadDirectory_;  // worker thread (or a test's thread) only
    bool downloadDirectoryTried_ = false;  // worker thread (or a test's thread) only

    // Worker thread (or a test's thread) only.
    STRU_LIST_VALIDATORS validators_;
    std::string validatorsPath_;  // the file validators_ were read from or written to

    std::atomic<std::uint64_t> fileGeneration_{0};
    std::mutex adoptMutex_;
    std::uint64_t liveGeneration_ = 0;  // guarded by adoptMutex_

    const std::chrono::milliseconds passInterval_;
    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    bool wake_ = false;  // guarded by wakeMutex_: a request or a stop arrived
    std::uint32_t requestSerial_ = 0;  // guarded by wakeMutex_: counts download requests
};
