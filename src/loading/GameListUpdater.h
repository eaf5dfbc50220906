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

class CGameListUpdater {
public:
    // Length of one pass: after a download that installed nothing the worker tries again this
    // much later.
    static constexpr std::chrono::milliseconds kUpdatePassInterval{50'000};
    // How long a stop waits for the worker before it cancels the transfer in flight.
    static constexpr std::chrono::milliseconds kStopWait{300};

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

    // The "logout" stop: clears the request, started and keep-running flags, waits for the
    // worker (at most kStopWait before the transfer in flight is cancelled), joins it and
    // releases its handle. A later Start creates a new worker.
    void StopForLogout();

    bool IsStarted() const { return started_ != 0; }
    bool IsDownloadRequested() const { return downloadRequest_ != 0; }
    bool HoldsThread() const { return thread_.IsHeld(); }
    std::string LocalPath() const;

private:
    // The worker's loop; returns 1 when it ends.
    int Run();
    // Download and install step: 0 installed a newer list, 1 not newer, 2 failure.
    int DownloadGameList();
    // Clears keep-running, wakes the worker, waits, cancels what is in flight, joins.
    void StopWorker();
    // Sleeps one pass, leaving early when asked to stop or for a download.
    void SleepOnePass();

    CGameXml* document_ = nullptr;
    std::atomic<std::int32_t> started_{0};
    voz::CWorkerThread thread_;
    std::atomic<std::int32_t> keepRunning_{0};
    mutable std::mutex pathMutex_;
    std::string localPath_;  // guarded by pathMutex_
    std::atomic<std::uint8_t> downloadRequest_{0};

    const std::chrono::milliseconds passInterval_;
    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    bool wake_ = false;  // guarded by wakeMutex_: a request or a stop arrived
};
