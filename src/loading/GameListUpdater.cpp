#include "loading/GameListUpdater.h"

#include <new>

#include "catalogue/GameXml.h"
#include "component/ComUIMgr.h"
#include "xml/ComError.h"

std::int32_t ParseCatalogueFile(CGameXml& document, const std::string& path,
                                const std::atomic<bool>* stop) {
    document.SetPath(path);
    document.SetStopFlag(stop);
    try {
        return document.ParseGameList();
    } catch (const CComError&) {
        return kParseLoadFailed;
    } catch (const std::bad_alloc&) {
        return kParseLoadFailed;
    }
}

void AdoptParsedCatalogue(CVemta& live, CVemta& parsed) {
    // The categories list's lock also covers the three texts, which have no list of their own.
    CComAutoLock lock(&live.gameList.categories);
    live.gameList.categories.ReplaceWith(std::move(parsed.gameList.categories));
    live.pingServers.ReplaceWith(std::move(parsed.pingServers));
    live.downServers.ReplaceWith(std::move(parsed.downServers));
    if (!parsed.avatar.PatchURL.empty()) {
        live.avatar.PatchURL = parsed.avatar.PatchURL;
    }
    if (!parsed.timestamp.time.empty()) {
        live.timestamp.time = parsed.timestamp.time;
    }
    if (!parsed.hashString.value.empty()) {
        live.hashString.value = parsed.hashString.value;
    }
}

CGameListUpdater::CGameListUpdater(std::chrono::milliseconds passInterval)
    : passInterval_(passInterval) {}

CGameListUpdater::~CGameListUpdater() {
    // Destruction stops the worker but leaves the other flags: nothing starts it again.
    StopWorker();
}

std::string CGameListUpdater::LocalPath() const {
    std::lock_guard lock(pathMutex_);
    return localPath_;
}

bool CGameListUpdater::Start() {
    {
        std::lock_guard lock(pathMutex_);
        localPath_ = ReadHostString("datapath") + kLocalCatalogueName;
    }
    if (started_ != 0) {
        started_ = 1;
        RequestDownload();
        return true;
    }
    // The worker's first pass must see the request, so it is set before the thread runs; it is
    // taken back when the thread cannot be created.
    downloadRequest_ = 1;
    keepRunning_ = 1;
    if (!thread_.Start([this] { Run(); })) {
        downloadRequest_ = 0;
        keepRunning_ = 0;
        return false;
    }
    started_ = 1;
    return true;
}

void CGameListUpdater::RequestDownload() {
    downloadRequest_ = 1;
    std::lock_guard lock(wakeMutex_);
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
    {
        std::lock_guard lock(wakeMutex_);
        wake_ = true;
        wakeCv_.notify_all();
    }
    if (!thread_.IsHeld()) {
        return;
    }
    thread_.WaitFor(kStopWait);
    thread_.Join();
}

int CGameListUpdater::Run() {
    // keep-running was set by Start before the thread existed, so a stop that comes before the
    // first pass is not lost.
    while (keepRunning_ != 0) {
        if (downloadRequest_ == 1) {
            if (DownloadGameList() == 0) {
                downloadRequest_ = 0;
            }
        }
        SleepOnePass();
    }
    return 1;
}

void CGameListUpdater::SleepOnePass() {
    std::unique_lock lock(wakeMutex_);
    wakeCv_.wait_for(lock, passInterval_, [this] { return wake_ || keepRunning_ == 0; });
    wake_ = false;
}

int CGameListUpdater::DownloadGameList() { return 2; }
