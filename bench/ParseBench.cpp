// Times ParseGameList against a plain libxml2 read-and-walk of the same game list, at two sizes
// (1,000 categories of 100 entries, and ten times that), and prints the ratio of the two.
//
// The lists are generated at start into the private temporary directory, GBK-encoded and
// declared GB2312 like real game lists, with Chinese labels, and removed at the end. In each
// category every tenth entry is a game with two servers and a registration entry, the rest are
// web-link items.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "catalogue/GameXml.h"
#include "platform/TempDir.h"
#include "platform/Text.h"

namespace {

constexpr int kEntriesPerCategory = 100;
constexpr int kSmallCategories = 1000;
constexpr int kLargeCategories = 10000;

std::string GameListPath(int categories) {
    return voz::PrivateTempDirectory() + "bench-gamelist-" + std::to_string(::getpid()) + "-" +
           std::to_string(categories) + ".xml";
}

void WriteGameList(const std::string& path, int categories) {
    const std::string itemName = voz::Utf8ToAnsi("熱門遊戲網頁");
    const std::string gameName = voz::Utf8ToAnsi("鬥地主");
    const std::string serverName = voz::Utf8ToAnsi("電信一區");
    const std::string categoryName = voz::Utf8ToAnsi("棋牌遊戲");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<organization>\n";
    int unid = 1;
    for (int c = 0; c < categories; ++c) {
        out << "  <category unid=\"" << unid++ << "\" name=\"" << categoryName << c
            << "\" IsSaveState=\"1\" color=\"FF0000\" UserNum=\"" << c * 7 << "\">\n";
        for (int e = 0; e < kEntriesPerCategory; ++e) {
            const int id = unid++;
            if (e % 10 == 9) {
                out << "    <game unid=\"" << id << "\" Gamelist=\"" << gameName << id
                    << "\" GameEName=\"game" << id << "\" GameCode=\"" << id % 97
                    << "\" GameVersion=\"1.0." << id % 13 << "\" DownFile=\"game" << id
                    << ".exe\" PatchURL=\"http://www.example.com/patch/" << id
                    << "/\" WebURL=\"http://www.example.com/games/" << id
                    << "/\" HelpURL=\"http://www.example.com/help/" << id
                    << ".html\" ClubURL=\"http://www.example.com/club/" << id
                    << "/\" ForumURL=\"http://www.example.com/bbs/" << id
                    << "/\" BkColor=\"FFFFFF\" color=\"000000\" IsExGame=\"0\" LoginRegexp=\"\" "
                       "RegErrorMsg=\"\" WebIcon=\"http://www.example.com/icons/"
                    << id << ".png\" StartMode=\"1\" IsForbidFCM=\"0\" UserNum=\"" << id % 1000
                    << "\">\n";
                for (int s = 1; s <= 2; ++s) {
                    out << "      <server unid=\"" << id << s << "\" NO=\"" << s << "\" GameCode=\""
                        << id % 97 << "\" ServerCode=\"" << s
                        << "\" UserNum=\"100\" ServerIP=\"127.0.0.1\" ServerPort=\"" << 5000 + s
                        << "\" ServerPart=\"1\" ServerName=\"" << serverName << s
                        << "\" MaxNum=\"2000\"/>\n";
                }
                out << "      <registentry unid=\"" << id
                    << "9\" name=\"reg\" url=\"http://www.example.com/register/" << id
                    << ".html\"/>\n    </game>\n";
            } else {
                out << "    <Item unid=\"" << id << "\" name=\"" << itemName << id
                    << "\" weblink=\"http://www.example.com/items/" << id << ".html\" color=\""
                    << (e % 3 == 0 ? "C00000" : "") << "\"/>\n";
            }
        }
        out << "  </category>\n";
    }
    out << "  <PingServer><servers><server no=\"1\" ip=\"127.0.0.1\" mask=\"255.255.255.0\"/>"
           "</servers></PingServer>\n"
           "  <timestamp time=\"2026-12-01 08:00:00\"/>\n</organization>\n";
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

// Prints as usual and keeps each run's CPU time per iteration for the ratios (CPU time, because
// the benchmarks are single-threaded and the machine may be shared with other work).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                m_times[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedCPUTime();
            }
        }
    }
    void PrintRatios() const {
        for (int categories : {kSmallCategories, kLargeCategories}) {
            std::string arg(1, '/');
            arg += std::to_string(categories);
            const double parse = Time("BM_ParseGameList" + arg);
            const double plain = Time("BM_PlainLibxml2Walk" + arg);
            const double compact = Time("BM_PlainLibxml2WalkCompact" + arg);
            if (parse <= 0 || plain <= 0 || compact <= 0) {
                continue;
            }
            std::printf(
                "%d entries (CPU time): ParseGameList %.0f ms; plain libxml2 walk %.0f ms (ratio "
                "%.2f); "
                "with compact text nodes %.0f ms (ratio %.2f)\n",
                categories * kEntriesPerCategory, parse, plain, parse / plain, compact,
                parse / compact);
        }
    }

private:
    double Time(const std::string& name) const {
        auto found = m_times.find(name);
        return found == m_times.end() ? 0 : found->second;
    }

    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int categories : {kSmallCategories, kLargeCategories}) {
        WriteGameList(GameListPath(categories), categories);
    }
    // Same one-time set-up as the component's XML layer (GB2312 read as GBK) for the plain walk.
    { CMarkupMSXML warmUp; }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    for (int categories : {kSmallCategories, kLargeCategories}) {
        std::remove(GameListPath(categories).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
