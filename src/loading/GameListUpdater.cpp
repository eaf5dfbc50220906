#include "loading/GameListUpdater.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>

#include <vozudevuz/MessageBus.h>

#include "catalogue/CatalogueFile.h"
#include "catalogue/GameXml.h"
#include "loading/AutoDownload.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/OleDate.h"
#include "platform/TempDir.h"
#include "platform/Text.h"
#include "platform/Trace.h"
#include "xml/ComError.h"

CGameListUpdater::CGameListUpdater(CGameXml* document, const voz::IConfigSource& config,
                                   IMessageSubscriber& bus, std::chrono::milliseconds passInterval)
    : document_(document), config_(config), bus_(bus), passInterval_(passInterval) {}

CGameListUpdater::~CGameListUpdater() {
    // Destruction stops the worker but leaves the other flags: nothing starts it again.
    StopWorker();
    if (!downloadDirectory_.empty()) {
        voz::DeleteFileAnsi(voz::PathJoin(downloadDirectory_, kFirstDownloadName));
        voz::DeleteFileAnsi(voz::PathJoin(downloadDirectory_, kSecondDownloadName));
        ::rmdir(voz::OsPath(downloadDirectory_).c_str());
    }
}

namespace {

constexpr char kDownloadDirectoryPrefix[] = "updater-";

}  // namespace

const std::string& CGameListUpdater::DownloadDirectory() {
    if (downloadDirectory_.empty() && !downloadDirectoryTried_) {
        downloadDirectoryTried_ = true;
        const std::string& temp = voz::PrivateTempDirectory();
        if (temp.empty()) {
            voz::TraceEvent("download-directory",
                            {{"result", false}, {"reason", "no private temporary directory"}});
            return downloadDirectory_;
        }
        RemoveStaleDownloadDirectories();
        std::string pattern = voz::OsPath(temp) + kDownloadDirectoryPrefix +
                              std::to_string(::getpid()) + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            downloadDirectory_ = voz::Utf8ToAnsi(pattern) + "/";
        } else {
            downloadDirectory_ = temp;  // still private to the user
        }
    }
    return downloadDirectory_;
}

int CGameListUpdater::RemoveStaleDownloadDirectories() {
    const std::string& temp = voz::PrivateTempDirectory();
    if (temp.empty()) {
        return 0;
    }
    int removed = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(voz::OsPath(temp), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kDownloadDirectoryPrefix, 0) != 0) {
            continue;
        }
        // "updater-<pid>-XXXXXX": the directory belongs to process <pid>.
        const char* digits = name.c_str() + sizeof(kDownloadDirectoryPrefix) - 1;
        char* end = nullptr;
        const long pid = std::strtol(digits, &end, 10);
        if (end == digits || *end != '-' || pid <= 0 || pid == ::getpid()) {
            continue;
        }
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            continue;  // still running (or not ours to ask about)
        }
        std::error_code ignored;
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored) &&
            std::filesystem::remove_all(entry.path(), ignored) > 0) {
            ++removed;
        }
    }
    if (removed > 0) {
        voz::TraceEvent("download-directory", {{"stale-removed", removed}});
    }
    return removed;
}

std::string CGameListUpdater::LocalPath() const {
    std::lock_guard lock(pathMutex_);
    return localPath_;
}

void CGameListUpdater::RefreshLocalPath() {
    std::string path = config_.ReadString("datapath") + kLocalCatalogueName;
    std::lock_guard lock(pathMutex_);
    localPath_ = std::move(path);
}

bool CGameListUpdater::Start() {
    RefreshLocalPath();
    if (started_ != 0) {
        started_ = 1;
        RequestDownload();
        return true;
    }
    // The worker's first pass must see the request, so it is set before the thread runs; it is
    // taken back when the thread cannot be created.
    downloadRequest_ = 1;
    keepRunning_ = 1;
    stopping_ = false;
    if (!thread_.Start([this] { Run(); })) {
        downloadRequest_ = 0;
        keepRunning_ = 0;
        return false;
    }
    started_ = 1;
    return true;
}

void CGameListUpdater::RequestDownload() {
    std::lock_guard lock(wakeMutex_);
    downloadRequest_ = 1;
    ++requestSerial_;
    wake_ = true;
    wakeCv_.notify_all();
}

void CGameListUpdater::StopForLogout() {
    downloadRequest_ = 0;
    started_ = 0;
    StopWorker();
}

void CGameListUpdater::StopWorker() {
    keepRunning_ = 0;
    // The worker may be inside a transfer (which has no end of its own while the server keeps
    // the connection open) or a parse: both are asked to end at once, so the worker leaves its
    // loop within a fraction of kStopWait and never touches the panel's objects afterwards.
    stopping_ = true;
    {
        std::lock_guard lock(wakeMutex_);
        wake_ = true;
        wakeCv_.notify_all();
    }
    {
        std::lock_guard lock(activeMutex_);
        if (activeDownload_ != nullptr) {
            activeDownload_->Cancel();
        }
    }
    if (thread_.IsHeld()) {
        thread_.Join();
    }
}

int CGameListUpdater::Run() {
    // keep-running was set by Start before the thread existed, so a stop that comes before the
    // first pass is not lost.
    while (keepRunning_ != 0) {
        if (downloadRequest_ == 1) {
            std::uint32_t serial = RequestSerial();
            if (DownloadGameList() == UpdateResult::kInstalled) {
                Reload(LocalPath());
                // A request that came in while this list was being installed (a refresh click)
                // asks for a newer list than this one: it stays set for the next pass.
                std::lock_guard lock(wakeMutex_);
                if (requestSerial_ == serial) {
                    downloadRequest_ = 0;
                }
            }
        }
        SleepOnePass();
    }
    return 1;
}

std::uint32_t CGameListUpdater::RequestSerial() {
    std::lock_guard lock(wakeMutex_);
    return requestSerial_;
}

void CGameListUpdater::SleepOnePass() {
    std::unique_lock lock(wakeMutex_);
    wakeCv_.wait_for(lock, passInterval_, [this] { return wake_ || keepRunning_ == 0; });
    wake_ = false;
}

namespace {

// A stop seen through the downloader's status reports cancels the transfer at its next report.
std::int32_t CancelWhenStopping(void* context, CAutoDownload*) {
    return static_cast<std::atomic<bool>*>(context)->load() ? 1 : 0;
}

}  // namespace

bool CGameListUpdater::Fetch(const std::string& url, const std::string& file) {
    if (stopping_) {
        return false;
    }
    CAutoDownload download;
    download.SetMaxBytes(kMaxGameListBytes);
    download.Init(url, file, &stopping_, CancelWhenStopping, kDownloadStallSeconds, 0);
    {
        std::lock_guard lock(activeMutex_);
        activeDownload_ = &download;
    }
    if (!stopping_) {
        download.Start(true);
    }
    {
        std::lock_guard lock(activeMutex_);
        activeDownload_ = nullptr;
    }
    return download.GetState() == kDownloadFinished;
}

UpdateResult CGameListUpdater::DownloadGameList() {
    const std::string url = config_.ReadString("zed_izezuriro");
    const std::string local = LocalPath();
    if (DownloadDirectory().empty()) {
        return UpdateResult::kFailed;  // nowhere private to put the download
    }
    for (const char* name : {kFirstDownloadName, kSecondDownloadName}) {
        const std::string file = voz::PathJoin(DownloadDirectory(), name);
        if (Fetch(url, file)) {
            UpdateResult result = InstallIfNewer(file, local);
            voz::DeleteFileAnsi(file);
            if (result != UpdateResult::kFailed) {
                return result;
            }
        }
        if (stopping_) {
            break;
        }
    }
    return UpdateResult::kFailed;
}

namespace {

// The timestamp of a parsed list as a point in time, when it is a date.
bool TimestampOf(const CGameXml& document, double* when) {
    double days = 0;
    if (!voz::ParseOleDate(document.Root().timestamp.time, &days)) {
        return false;
    }
    *when = voz::LinearOleDate(days);
    return true;
}

}  // namespace

UpdateResult CGameListUpdater::InstallIfNewer(const std::string& downloaded,
                                              const std::string& local) {
    auto finish = [&](UpdateResult result, const char* why) {
        voz::TraceEvent("install", {{"result", static_cast<std::int32_t>(result)}, {"reason", why}});
        return result;
    };
    // Of the local catalogue only its timestamp is needed (and that it parses): it is parsed and
    // freed before the download is parsed, so the two documents are never in memory together.
    bool localParses = false;
    double currentAt = 0;
    bool currentDated = false;
    {
        CGameXml current;
        if (ParseCatalogueFile(current, local, &stopping_) >= 0) {
            localParses = true;
            currentDated = TimestampOf(current, &currentAt);
        }
    }
    if (stopping_) {
        return finish(UpdateResult::kFailed, "stopped");  // a parse cut short by a stop proves nothing
    }
    CGameXml download;
    if (ParseCatalogueFile(download, downloaded, &stopping_) < 0) {
        return finish(UpdateResult::kFailed, stopping_ ? "stopped" : "download does not parse");
    }
    const char* why = voz::PathExists(local) ? "local catalogue does not parse"
                                             : "no local catalogue";
    if (localParses && currentDated && currentAt > voz::LinearOleDate(voz::CurrentOleDate()) +
                                                       kMaxFutureDays) {
        // A list dated far ahead of the clock would otherwise keep every real list out for good.
        why = "local catalogue dated ahead of the clock";
    } else if (localParses) {
        double downloadedAt = 0;
        const bool newer =
            TimestampOf(download, &downloadedAt) && currentDated && downloadedAt > currentAt;
        if (!newer) {
            return finish(UpdateResult::kNotNewer, "not newer");
        }
        why = "newer";
    }
    if (stopping_) {
        return finish(UpdateResult::kFailed, "stopped");
    }
    if (!download.Save(local)) {
        return finish(UpdateResult::kFailed, "local catalogue not written");
    }
    ++fileGeneration_;
    return finish(UpdateResult::kInstalled, why);
}

bool CGameListUpdater::AdoptParse(CVemta& parsed, std::uint64_t generation) {
    if (document_ == nullptr) {
        return false;
    }
    std::lock_guard lock(adoptMutex_);
    if (generation < liveGeneration_) {
        return false;
    }
    AdoptParsedCatalogue(document_->Root(), parsed);
    liveGeneration_ = generation;
    return true;
}

int CGameListUpdater::Reload(const std::string& path) {
    std::int32_t result = 0;
    {
        const std::uint64_t generation = FileGeneration();
        CGameXml parsed;
        result = ParseCatalogueFile(parsed, path, &stopping_);
        if (result > 0) {
            AdoptParse(parsed.Root(), generation);
        }
    }
    // The parser's document and the catalogue it replaced are gone: give their pages back.
    voz::ReleaseFreeMemory();
    voz::TraceEvent("reload", {{"result", result}, {"path", voz::AnsiToUtf8(path)}});
    bus_.SendMsg(WM_GAMELIST_UPDATED, 0, 0, 0, kBusImmediate);
    return 0;
}
