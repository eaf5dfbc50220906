// Memory of one catalogue load, in a fresh process.
//
//   bench_load_memory --write DIR CATEGORIES
//       writes a generated game list of CATEGORIES x 100 entries as DIR/Zivaruved.xml
//   bench_load_memory --child-peak PROGRAM [ARGS...]
//       runs the program and prints its peak resident size (child_peak_kb=, from wait4's
//       ru_maxrss) and exit status (child_status=); the reference's figure comes from here
//   bench_load_memory DIR
//       builds the panel with "datapath" DIR, reads the process's memory figures, runs
//       LoadCatalogue once and reads them again; prints key=value lines (sizes in KiB unless
//       named _bytes):
//         file_bytes       size of DIR/Zivaruved.xml
//         baseline_rss_kb  resident before the load (kit, component and panel created)
//         baseline_hwm_kb  peak resident before the load
//         peak_hwm_kb      peak resident once LoadCatalogue has returned (VmHWM)
//         loaded_rss_kb    resident once LoadCatalogue has returned, tree filled (VmRSS)
//         heap_baseline_kb, heap_loaded_kb
//                          heap in use (allocated, not freed) before and after the load
//         heap_tree_kb     of that, freed by emptying the host's tree
//         heap_records_kb  of that, freed by emptying the live catalogue
//         tree_items, categories

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchPanel.h"
#include "GameListGenerator.h"
#include "catalogue/CatalogueFile.h"
#include "loading/GameListUpdater.h"

namespace {

// A "Vm...:   123 kB" line of /proc/self/status, in KiB; -1 when absent.
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

// Bytes allocated from the heap and not freed, in KiB.
long HeapInUseKiB() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// Runs argv[0] with its arguments and reports its peak resident size.
int ChildPeak(char** argv) {
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        ::execvp(argv[0], argv);
        std::perror(argv[0]);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) {
        std::perror("wait4");
        return 1;
    }
    std::printf("child_peak_kb=%ld\nchild_status=%d\n", usage.ru_maxrss,
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
}

std::string WithSlash(std::string directory) {
    if (directory.empty() || directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--write") {
        const std::string path = WithSlash(argv[2]) + voz::kLocalCatalogueName;
        if (!vozbench::WriteGameList(path, std::atoi(argv[3]))) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        return 0;
    }
    if (argc >= 3 && std::string(argv[1]) == "--child-peak") {
        return ChildPeak(argv + 2);
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s --write DIR CATEGORIES | %s DIR\n", argv[0], argv[0]);
        return 2;
    }
    const std::string dataPath = WithSlash(argv[1]);
    std::error_code ec;
    const auto fileBytes = std::filesystem::file_size(dataPath + voz::kLocalCatalogueName, ec);
    if (ec) {
        std::fprintf(stderr, "no %s in %s\n", voz::kLocalCatalogueName, dataPath.c_str());
        return 1;
    }

    vozbench::BenchPanel panel(dataPath);
    if (!panel.Created()) {
        std::fprintf(stderr, "no panel\n");
        return 1;
    }
    const long baselineRss = StatusKiB("VmRSS");
    const long baselineHwm = StatusKiB("VmHWM");
    const long heapBaseline = HeapInUseKiB();

    panel.Panel().LoadCatalogue();
    const long peakHwm = StatusKiB("VmHWM");
    const long loadedRss = StatusKiB("VmRSS");

    panel.Panel().Updater().StopForLogout();
    const long heapLoaded = HeapInUseKiB();
    const std::size_t treeItems = panel.Tree().ItemCount();
    const int categories = panel.Panel().Document().Root().gameList.categories.GetCount();
    panel.Tree().DeleteChildItems(0, 0);
    const long heapWithoutTree = HeapInUseKiB();
    panel.Reset();
    const long heapWithoutRecords = HeapInUseKiB();

    std::printf("file_bytes=%ju\n", static_cast<std::uintmax_t>(fileBytes));
    std::printf("baseline_rss_kb=%ld\nbaseline_hwm_kb=%ld\n", baselineRss, baselineHwm);
    std::printf("peak_hwm_kb=%ld\nloaded_rss_kb=%ld\n", peakHwm, loadedRss);
    std::printf("heap_baseline_kb=%ld\nheap_loaded_kb=%ld\n", heapBaseline, heapLoaded);
    std::printf("heap_tree_kb=%ld\nheap_records_kb=%ld\n", heapLoaded - heapWithoutTree,
                heapWithoutTree - heapWithoutRecords);
    std::printf("tree_items=%zu\ncategories=%d\n", treeItems, categories);
    return treeItems > 0 ? 0 : 1;
}
