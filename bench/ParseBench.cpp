// Times ParseGameList against a plain libxml2 read-and-walk of the same game list, at two sizes
// (1,000 categories of 100 entries, and ten times that), and prints the ratio of the two.
//
// The lists (GameListGenerator.h) are generated at start into the private temporary directory
// and removed at the end.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <string>

#include "GameListGenerator.h"
#include "TimesReporter.h"
#include "catalogue/GameXml.h"
#include "support/TempFiles.h"

namespace {

using vozbench::kEntriesPerCategory;
using vozbench::WriteGameList;

constexpr int kSmallCategories = 1000;
constexpr int kLargeCategories = 10000;

// Where main writes the lists; removed with them when main returns.
voztest::TempDirectory* g_lists = nullptr;

std::string GameListPath(int categories) {
    return g_lists->File("gamelist-" + std::to_string(categories) + ".xml");
}

void BM_ParseGameList(benchmark::State& state) {
    const int categories = static_cast<int>(state.range(0));
    CGameXml doc;
    doc.SetPath(GameListPath(categories));
    for (auto _ : state) {
        if (doc.ParseGameList() != kParseOk) {
            state.SkipWithError("parse failed");
            break;
        }
        state.PauseTiming();
        benchmark::DoNotOptimize(doc.Root().gameList.categories.GetCount());
        doc.Root().gameList.categories.RemoveAll();
        doc.Root().pingServers.RemoveAll();
        doc.Root().downServers.RemoveAll();
        state.ResumeTiming();
    }
    state.counters["entries"] = categories * kEntriesPerCategory;
}

// Visits every element below node and reads every attribute value.
size_t WalkElements(xmlDoc* doc, xmlNode* node) {
    size_t bytes = 0;
    for (xmlNode* n = node; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) {
            continue;
        }
        for (xmlAttr* a = n->properties; a != nullptr; a = a->next) {
            xmlChar* value = xmlNodeListGetString(doc, a->children, 1);
            bytes += value ? xmlStrlen(value) : 0;
            xmlFree(value);
        }
        bytes += WalkElements(doc, n->children);
    }
    return bytes;
}

void PlainWalk(benchmark::State& state, int options) {
    const std::string path = GameListPath(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, options);
        if (doc == nullptr) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(WalkElements(doc, xmlDocGetRootElement(doc)));
        xmlFreeDoc(doc);
    }
    state.counters["entries"] = static_cast<double>(state.range(0)) * kEntriesPerCategory;
}

// The plain walk as a typical libxml2 user writes it.
void BM_PlainLibxml2Walk(benchmark::State& state) {
    PlainWalk(state, XML_PARSE_NONET);
}

// The same with the compact text nodes that the component's parse options include.
void BM_PlainLibxml2WalkCompact(benchmark::State& state) {
    PlainWalk(state, XML_PARSE_NONET | XML_PARSE_COMPACT);
}

// The small lists run for a while; the large ones a few times each (each parse takes seconds).
void SmallAndLarge(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ParseGameList)->Apply(SmallAndLarge)->Arg(kSmallCategories)->MinTime(2.0);
BENCHMARK(BM_PlainLibxml2Walk)->Apply(SmallAndLarge)->Arg(kSmallCategories)->MinTime(2.0);
BENCHMARK(BM_PlainLibxml2WalkCompact)->Apply(SmallAndLarge)->Arg(kSmallCategories)->MinTime(2.0);
BENCHMARK(BM_ParseGameList)->Apply(SmallAndLarge)->Arg(kLargeCategories)->Iterations(3);
BENCHMARK(BM_PlainLibxml2Walk)->Apply(SmallAndLarge)->Arg(kLargeCategories)->Iterations(3);
BENCHMARK(BM_PlainLibxml2WalkCompact)->Apply(SmallAndLarge)->Arg(kLargeCategories)->Iterations(3);

// Prints the ratios of the run's CPU times per iteration (CPU time, because the benchmarks are
// single-threaded and the machine may be shared with other work).
void PrintRatios(const vozbench::TimesReporter& times) {
    for (int categories : {kSmallCategories, kLargeCategories}) {
        const std::string arg = "/" + std::to_string(categories);
        const double parse = times.Cpu("BM_ParseGameList" + arg);
        const double plain = times.Cpu("BM_PlainLibxml2Walk" + arg);
        const double compact = times.Cpu("BM_PlainLibxml2WalkCompact" + arg);
        if (parse <= 0 || plain <= 0 || compact <= 0) {
            continue;
        }
        std::printf(
            "%d entries (CPU time): ParseGameList %.0f ms; plain libxml2 walk %.0f ms (ratio "
            "%.2f); with compact text nodes %.0f ms (ratio %.2f)\n",
            categories * kEntriesPerCategory, parse, plain, parse / plain, compact,
            parse / compact);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    voztest::TempDirectory lists("bench-gamelist");
    g_lists = &lists;
    for (int categories : {kSmallCategories, kLargeCategories}) {
        if (!WriteGameList(GameListPath(categories), categories)) {
            std::fprintf(stderr, "cannot write %s\n", GameListPath(categories).c_str());
            return 1;
        }
    }
    // Same one-time set-up as the component's XML layer (GB2312 read as GBK) for the plain walk.
    { CMarkupMSXML warmUp; }
    vozbench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
