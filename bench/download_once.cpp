// One download through CAutoDownload, as the catalogue updater runs it (a GET into a local file,
// waiting for the end, the updater's stall limit), timed from Init to the joined worker.
//
//   bench_download_once URL FILE
//
// Prints "bytes=N seconds=S status=C" and exits 0 when the body arrived in full (status 11).
// The HTTP client's one-time initialisation happens before the clock starts, as it does in the
// component long before a list is downloaded.

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "loading/AutoDownload.h"
#include "loading/GameListUpdater.h"
#include "loading/HttpTransport.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
        return 2;
    }
    voz::InitHttpTransport();
    const auto start = std::chrono::steady_clock::now();
    CAutoDownload download;
    download.Init(argv[1], argv[2], nullptr, nullptr, CGameListUpdater::kDownloadStallSeconds, 0);
    download.Start(true);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::error_code ec;
    const auto bytes = std::filesystem::file_size(argv[2], ec);
    std::printf("bytes=%ju seconds=%.6f status=%d\n", static_cast<std::uintmax_t>(ec ? 0 : bytes),
                seconds, download.GetStatus());
    return download.GetStatus() == kDownloadComplete ? 0 : 1;
}
