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

#include "platform/WorkerThread.h"

class CGameXml;
class CVemta;

// Parses the game list at path into document (which should be fresh), containing the XML
// layer's exception as a failed parse: returns the parse result (1, or negative on failure).
// stop, when given, ends a long parse early (negative result).
std::int32_t ParseCatalogueFile(CGameXml& document, const std::string& path,
                                const std::atomic<bool>* stop = nullptr);

// Makes the records of a freshly parsed catalogue the live catalogue's: the categories, ping and
// download servers are exchanged under their lists' locks, so a reader sees the old or the new
// catalogue, never a half-filled one; the avatar, timestamp and hash string are taken when the
// new list gives them. parsed is left empty.
void AdoptParsedCatalogue(CVemta& live, CVemta& parsed);

// "Zivaruved.xml": the local catalogue's file name, appended to the data and program directories.
inline constexpr const char* kLocalCatalogueName = "Zivaruved.xml";
// The two temporary file names of a download's first and second attempt.
inline constexpr const char* kFirstDownloadName = "zazadovozorizodar.xml";
inline constexpr const char* kSecondDownloadName = "vedavorozazedarerara.xml";

class CGameListUpdater {
public:
    // Length of one pass: after a download that installed nothing the worker tries again this
    // much later.
    static constexpr std::chrono::milliseconds kUpdatePassInterval{50'000};
    // A download that makes no progress for this long is abandoned (and tried again later).
    static constexpr std::int32_t kDownloadStallSeconds = 30;

    explicit CGameListUpdater(std::chrono::milliseconds passInterval = kUpdatePassInterval);
    ~CGameListUpdater();
    CGameListUpdater(const CGameListUpdater&) = delete;
    CGameListUpdater& operator=(const CGameListUpdater&) = delete;

    // The panel's live document (not owned). Set before the first Start.
    void SetDocument(CGameXml* document) { document_ = document; }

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
    // it when newer: 0 installed, 1 valid but not newer, 2 failure. A failed first attempt (no
    // transfer, or a list that does not parse) is repeated once into a second file name.
    int DownloadGameList();
    // Compares a downloaded list with the local catalogue and writes the download's parsed
    // document over the local path (atomically) when it is newer or the local one does not
    // parse: 0 written, 1 not newer (nothing written), 2 failure (nothing written).
    int InstallIfNewer(const std::string& downloaded, const std::string& local);
    // Re-parses the local catalogue into the live document and announces WM_GAMELIST_UPDATED on
    // the bus (also when the parse fails, in which case the live catalogue is kept). Returns 0.
    int Reload(const std::string& path);

    bool IsStarted() const { return started_ != 0; }
    bool IsDownloadRequested() const { return downloadRequest_ != 0; }
    bool HoldsThread() const { return thread_.IsHeld(); }
    std::string LocalPath() const;
    // Reads the local catalogue's path ("datapath" + "Zivaruved.xml") again; Start does this.
    void RefreshLocalPath();
    // Where this updater keeps its two download files: a directory of its own inside the user's
    // private temporary directory, so that two updaters (two panels, or two host processes of
    // one user) never write the same file. Created on first use, removed with the updater.
    const std::string& DownloadDirectory();

private:
    // The worker's loop; returns 1 when it ends.
    int Run();
    // One transfer of url into file, cancellable by a stop; true when the body is complete.
    bool Fetch(const std::string& url, const std::string& file);
    // Clears keep-running, wakes the worker, cancels what is in flight, joins.
    void StopWorker();
    // Sleeps one pass, leaving early when asked to stop or for a download.
    void SleepOnePass();
    std::uint32_t RequestSerial();

    CGameXml* document_ = nullptr;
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

    const std::chrono::milliseconds passInterval_;
    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    bool wake_ = false;  // guarded by wakeMutex_: a request or a stop arrived
    std::uint32_t requestSerial_ = 0;  // guarded by wakeMutex_: counts download requests
};
