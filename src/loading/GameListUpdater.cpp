#include "loading/GameListUpdater.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include <vozudevuz/MessageBus.h>

#include "catalogue/CatalogueFile.h"
#include "catalogue/GameXml.h"
#include "loading/AutoDownload.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/OleDate.h"
#include "platform/Process.h"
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
        voz::RemoveDirectoryAnsi(downloadDirectory_);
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
        const std::string created = voz::CreateUniqueDirectory(
            temp + kDownloadDirectoryPrefix + std::to_string(voz::CurrentProcessId()) + "-");
        if (!created.empty()) {
            downloadDirectory_ = voz::PathJoin(created, "");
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
        const unsigned long pid = std::strtoul(digits, &end, 10);
        if (end == digits || *end != '-' || pid == 0 || pid > UINT32_MAX ||
            pid == voz::CurrentProcessId()) {
            continue;
        }
        if (!voz::ProcessHasEnded(static_cast<std::uint32_t>(pid))) {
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
    std::string path = config_.ReadString("datapath") + voz::kLocalCatalogueName;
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

CGameListUpdater::FetchResult CGameListUpdater::Fetch(const std::string& url,
                                                      const std::string& file,
                                                      const STRU_LIST_VALIDATORS& sent,
                                                      STRU_LIST_VALIDATORS* received) {
    if (stopping_) {
        return FetchResult::kFailed;
    }
    CAutoDownload download;
    download.SetMaxBytes(kMaxGameListBytes);
    // The list the server sent last is what the local catalogue was compared with: a server that
    // still has the same list says so in a few bytes instead of sending it again.
    std::vector<std::string> conditions;
    if (!sent.etag.empty()) {
        conditions.push_back("If-None-Match: " + sent.etag);
    }
    if (!sent.lastModified.empty()) {
        conditions.push_back("If-Modified-Since: " + sent.lastModified);
    }
    download.SetRequestHeaders(std::move(conditions));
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
    if (download.GetStatus() == kDownloadNotModified) {
        return FetchResult::kNotModified;
    }
    if (download.GetState() != kDownloadFinished) {
        return FetchResult::kFailed;
    }
    received->etag = download.GetReplyETag();
    received->lastModified = download.GetReplyLastModified();
    return FetchResult::kComplete;
}

UpdateResult CGameListUpdater::DownloadGameList() {
    const std::string url = config_.ReadString("zed_izezuriro");
    const std::string local = LocalPath();
    if (DownloadDirectory().empty()) {
        return UpdateResult::kFailed;  // nowhere private to put the download
    }
    const STRU_LIST_VALIDATORS sent = ValidatorsFor(local);
    for (const char* name : {kFirstDownloadName, kSecondDownloadName}) {
        const std::string file = voz::PathJoin(DownloadDirectory(), name);
        STRU_LIST_VALIDATORS received;
        const FetchResult fetched = Fetch(url, file, sent, &received);
        if (fetched == FetchResult::kNotModified) {
            voz::DeleteFileAnsi(file);
            voz::TraceEvent("install",
                            {{"result", static_cast<std::int32_t>(UpdateResult::kNotNewer)},
                             {"reason", "not modified"}});
            return UpdateResult::kNotNewer;
        }
        if (fetched == FetchResult::kComplete) {
            UpdateResult result = InstallIfNewer(file, local);
            voz::DeleteFileAnsi(file);
            if (result != UpdateResult::kFailed) {
                // The local catalogue now stands compared with this list.
                RememberValidators(local, received);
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

// A validator value as it may be kept and sent back: printable ASCII only.
bool UsableValidator(const std::string& value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

STRU_LIST_VALIDATORS CGameListUpdater::ValidatorsFor(const std::string& local) {
    const std::string path = local + kValidatorsSuffix;
    if (path != validatorsPath_) {
        // First use of this catalogue path: what an earlier run kept, if it reads cleanly.
        validatorsPath_ = path;
        validators_ = STRU_LIST_VALIDATORS{};
        std::ifstream in(voz::OsPath(path), std::ios::binary);
        std::string line;
        STRU_LIST_VALIDATORS read;
        while (std::getline(in, line) && line.size() < 1024) {
            const std::size_t eq = line.find('=');
            const std::string key = line.substr(0, eq),
                              value = eq == std::string::npos ? "" : line.substr(eq + 1);
            if (key == "etag") {
                read.etag = value;
            } else if (key == "last-modified") {
                read.lastModified = value;
            } else if (key == "size") {
                read.local.size = std::strtoull(value.c_str(), nullptr, 10);
            } else if (key == "modified-ns") {
                read.local.modifiedNs = std::strtoll(value.c_str(), nullptr, 10);
            }
        }
        if (UsableValidator(read.etag) && UsableValidator(read.lastModified)) {
            validators_ = std::move(read);
        }
    }
    voz::FileStamp now;
    if (!voz::GetFileStamp(local, &now) || !(now == validators_.local)) {
        return {};  // the catalogue changed (or went) since the list was compared with it
    }
    return validators_;
}

void CGameListUpdater::RememberValidators(const std::string& local,
                                          const STRU_LIST_VALIDATORS& received) {
    validatorsPath_ = local + kValidatorsSuffix;
    validators_ = STRU_LIST_VALIDATORS{};
    if ((received.etag.empty() && received.lastModified.empty()) ||
        !UsableValidator(received.etag) || !UsableValidator(received.lastModified) ||
        !voz::GetFileStamp(local, &validators_.local)) {
        validators_ = STRU_LIST_VALIDATORS{};
        voz::DeleteFileAnsi(validatorsPath_);
        return;
    }
    validators_.etag = received.etag;
    validators_.lastModified = received.lastModified;
    const std::string text = "etag=" + validators_.etag +
                             "\nlast-modified=" + validators_.lastModified +
                             "\nsize=" + std::to_string(validators_.local.size) +
                             "\nmodified-ns=" + std::to_string(validators_.local.modifiedNs) + "\n";
    voz::WriteFileAtomically(validatorsPath_, text);
}

namespace {

// The time of a timestamp text as a point on a continuous line, when it is a date.
bool TimestampAt(const std::string& text, double* when) {
    double days = 0;
    if (!voz::ParseOleDate(text, &days)) {
        return false;
    }
    *when = voz::LinearOleDate(days);
    return true;
}

}  // namespace

UpdateResult CGameListUpdater::InstallIfNewer(const std::string& downloaded,
                                              const std::string& local) {
    auto finish = [&](UpdateResult result, const char* why) {
        voz::TraceEvent("install",
                        {{"result", static_cast<std::int32_t>(result)}, {"reason", why}});
        return result;
    };
    // Only the two timestamps and that both files parse decide: no records are built, and the
    // download's own bytes are what is installed.
    std::string localTime;
    const bool localParses = voz::ReadCatalogueTimestamp(local, &localTime, &stopping_) == kParseOk;
    if (stopping_) {
        return finish(UpdateResult::kFailed, "stopped");  // a read cut short proves nothing
    }
    std::string downloadTime;
    if (voz::ReadCatalogueTimestamp(downloaded, &downloadTime, &stopping_) != kParseOk) {
        return finish(UpdateResult::kFailed, stopping_ ? "stopped" : "download does not parse");
    }
    double currentAt = 0;
    const bool currentDated = localParses && TimestampAt(localTime, &currentAt);
    const char* why =
        voz::PathExists(local) ? "local catalogue does not parse" : "no local catalogue";
    if (currentDated && currentAt > voz::LinearOleDate(voz::CurrentOleDate()) + kMaxFutureDays) {
        // A list dated far ahead of the clock would otherwise keep every real list out for good.
        why = "local catalogue dated ahead of the clock";
    } else if (localParses) {
        double downloadedAt = 0;
        const bool newer =
            TimestampAt(downloadTime, &downloadedAt) && currentDated && downloadedAt > currentAt;
        if (!newer) {
            return finish(UpdateResult::kNotNewer, "not newer");
        }
        why = "newer";
    }
    if (stopping_) {
        return finish(UpdateResult::kFailed, "stopped");
    }
    if (!voz::CopyFileAtomically(downloaded, local, &stopping_)) {
        return finish(UpdateResult::kFailed, stopping_ ? "stopped" : "local catalogue not written");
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
    voz::AdoptParsedCatalogue(document_->Root(), parsed);
    liveGeneration_ = generation;
    return true;
}

int CGameListUpdater::Reload(const std::string& path) {
    std::int32_t result = 0;
    {
        const std::uint64_t generation = FileGeneration();
        CGameXml parsed;
        result = voz::ParseCatalogueFile(parsed, path, &stopping_);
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
