// Times the panel's LoadCatalogue (parse the local catalogue, make it live, fill the tree, start
// the updater) and FillTree alone (copy of the live catalogue into the host kit's tree model) at
// 10,000 and 100,000 entries, and prints how each grows with ten times the entries. Two of their
// parts run alongside: the parse by itself (ParseCatalogueFile into a fresh document) and the
// copy of the live catalogue that a fill is given (CGameList's copy).
//
// With --million, every benchmark also runs at 1,000,000 entries, where the catalogue is far
// beyond the processor's caches (memory: about 1 GB at the moment LoadCatalogue prepares the
// fill, now that the records' texts are compact).
//
// Each iteration starts from the state at login: an empty tree, an empty live catalogue and no
// updater. The updater that LoadCatalogue starts finds no address to download from and is
// stopped (untimed) after every iteration.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchPanel.h"
#include "GameListGenerator.h"
#include "TimesReporter.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/GameXml.h"
#include "loading/GameListUpdater.h"
#include "support/TempFiles.h"

namespace {

constexpr int kSmallCategories = 100;      // 10,000 entries
constexpr int kLargeCategories = 1000;     // 100,000 entries
constexpr int kMillionCategories = 10000;  // 1,000,000 entries (--million)

// A data directory holding the generated "Zivaruved.xml" per size.
std::map<int, std::unique_ptr<voztest::TempDirectory>> g_data;

// The data directory of that size, ending with '/' as the host's "datapath" does.
std::string DataPath(int categories) {
    return g_data.at(categories)->Path() + "/";
}

void SetEntries(benchmark::State& state) {
    state.counters["entries"] = static_cast<double>(state.range(0)) * vozbench::kEntriesPerCategory;
}

void SetCounters(benchmark::State& state, vozbench::BenchPanel& panel) {
    SetEntries(state);
    state.counters["tree_items"] = static_cast<double>(panel.Tree().ItemCount());
}

// A panel with the catalogue of the benchmark's size loaded and its updater stopped; null, the
// benchmark skipped, when no panel can be made.
std::unique_ptr<vozbench::BenchPanel> LoadedPanel(benchmark::State& state) {
    auto panel = std::make_unique<vozbench::BenchPanel>(DataPath(static_cast<int>(state.range(0))));
    if (!panel->Created()) {
        state.SkipWithError("no panel");
        return nullptr;
    }
    panel->Panel().LoadCatalogue();
    panel->Panel().Updater().StopForLogout();
    return panel;
}

void BM_LoadCatalogue(benchmark::State& state) {
    vozbench::BenchPanel panel(DataPath(static_cast<int>(state.range(0))));
    if (!panel.Created()) {
        state.SkipWithError("no panel");
        return;
    }
    for (auto _ : state) {
        panel.Panel().LoadCatalogue();
        state.PauseTiming();
        panel.Panel().Updater().StopForLogout();
        if (panel.Tree().ItemCount() == 0) {
            state.SkipWithError("tree not filled");
            break;
        }
        SetCounters(state, panel);
        panel.Reset();
        state.ResumeTiming();
    }
}

void BM_FillTree(benchmark::State& state) {
    auto panel = LoadedPanel(state);
    if (panel == nullptr) {
        return;
    }
    for (auto _ : state) {
        panel->Panel().FillTree(CGameList(panel->Panel().Document().Root().gameList));
        state.PauseTiming();
        SetCounters(state, *panel);
        panel->Tree().DeleteChildItems(0, 0);
        state.ResumeTiming();
    }
}

// The copy of the live catalogue that FillTree is given (and consumes), without the fill.
void BM_CopyCatalogue(benchmark::State& state) {
    auto panel = LoadedPanel(state);
    if (panel == nullptr) {
        return;
    }
    for (auto _ : state) {
        auto copy = std::make_unique<CGameList>(panel->Panel().Document().Root().gameList);
        state.PauseTiming();
        benchmark::DoNotOptimize(copy->categories.GetCount());
        copy.reset();
        state.ResumeTiming();
    }
    SetEntries(state);
}

void BM_ParseCatalogueFile(benchmark::State& state) {
    const std::string path = DataPath(static_cast<int>(state.range(0))) + voz::kLocalCatalogueName;
    for (auto _ : state) {
        // The document is made and its records freed outside the timing, as LoadCatalogue
        // keeps them.
        state.PauseTiming();
        auto document = std::make_unique<CGameXml>();
        state.ResumeTiming();
        if (voz::ParseCatalogueFile(*document, path) != kParseOk) {
            state.SkipWithError("parse failed");
            break;
        }
        state.PauseTiming();
        benchmark::DoNotOptimize(document->Root().gameList.categories.GetCount());
        document.reset();
        state.ResumeTiming();
    }
    SetEntries(state);
}

using BenchmarkFunction = void (*)(benchmark::State&);

void Register(const char* name, BenchmarkFunction function, int categories) {
    auto* b = benchmark::RegisterBenchmark(name, function);
    b->Unit(benchmark::kMillisecond)->Arg(categories);
    if (categories == kSmallCategories) {
        b->MinTime(2.0);
    } else {
        b->Iterations(categories == kLargeCategories ? 5 : 2);
    }
}

// Growth with each tenfold size, on CPU time (the work is single-threaded and the machine may be
// shared), with wall-clock time beside it.
void PrintGrowth(const vozbench::TimesReporter& times, const std::vector<int>& sizes) {
    for (const char* name :
         {"BM_LoadCatalogue", "BM_FillTree", "BM_CopyCatalogue", "BM_ParseCatalogueFile"}) {
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
            const std::string small = name + ("/" + std::to_string(sizes[i]));
            const std::string large = name + ("/" + std::to_string(sizes[i + 1]));
            const double smallCpu = times.Cpu(small);
            const double largeCpu = times.Cpu(large);
            if (smallCpu <= 0 || largeCpu <= 0) {
                continue;
            }
            std::printf(
                "%s: %d entries %.1f ms, %d entries %.1f ms CPU (growth %.2fx; wall %.1f -> %.1f "
                "ms, %.2fx)\n",
                name + 3, sizes[i] * vozbench::kEntriesPerCategory, smallCpu,
                sizes[i + 1] * vozbench::kEntriesPerCategory, largeCpu, largeCpu / smallCpu,
                times.Real(small), times.Real(large), times.Real(large) / times.Real(small));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<int> sizes = {kSmallCategories, kLargeCategories};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--million") == 0) {
            sizes.push_back(kMillionCategories);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    for (int categories : sizes) {
        auto directory =
            std::make_unique<voztest::TempDirectory>("bench-load-" + std::to_string(categories));
        if (!vozbench::WriteGameList(directory->File(voz::kLocalCatalogueName), categories)) {
            std::fprintf(stderr, "cannot write the game lists\n");
            return 1;
        }
        g_data[categories] = std::move(directory);
    }
    for (int categories : sizes) {
        Register("BM_LoadCatalogue", BM_LoadCatalogue, categories);
        Register("BM_FillTree", BM_FillTree, categories);
        Register("BM_CopyCatalogue", BM_CopyCatalogue, categories);
        Register("BM_ParseCatalogueFile", BM_ParseCatalogueFile, categories);
    }
    vozbench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintGrowth(reporter, sizes);
    g_data.clear();
    benchmark::Shutdown();
    return 0;
}
