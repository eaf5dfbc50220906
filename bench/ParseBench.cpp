// Times ParseGameList against two references on the same game list, at two sizes (1,000
// categories of 100 entries, and ten times that), and prints the ratios:
//   - the tree floor: libxml2 reads the file into its tree (xmlReadFile) and a walk visits every
//     element and reads every attribute value;
//   - the SAX floor: libxml2's SAX2 parse of the file with no tree, every attribute value
//     converted to GBK as it arrives (what any reader of the list must at least do);
//   - the limit: pugixml reads the file in place into its compact tree and a walk visits every
//     element and reads every attribute value, with no encoding conversion at all (pugixml
//     knows no GBK and passes the bytes through): about the least any tree of the list costs.
// The document load by itself (CMarkupMSXML::Load, no catalogue records) runs alongside, so that
// the records' share of ParseGameList shows.
//
// The lists (GameListGenerator.h) are generated at start into the private temporary directory
// and removed at the end.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <string>

#include "GameListGenerator.h"
#include "TimesReporter.h"
#include "catalogue/GameXml.h"
#include "platform/TempDir.h"
#include "platform/Text.h"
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

// The document load alone: what ParseGameList costs without building catalogue records.
void BM_MarkupLoad(benchmark::State& state) {
    const std::string path = GameListPath(static_cast<int>(state.range(0)));
    CMarkupMSXML doc;
    for (auto _ : state) {
        if (!doc.Load(path)) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(doc.FindElement());
    }
    state.counters["entries"] = static_cast<double>(state.range(0)) * kEntriesPerCategory;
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

// SAX2 start-of-element event: every attribute value converted to GBK; the converted bytes are
// counted so that the work cannot be dropped.
void CountConvertedAttributes(void* context, const xmlChar*, const xmlChar*, const xmlChar*, int,
                              const xmlChar**, int attributeCount, int,
                              const xmlChar** attributes) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    size_t& bytes = *static_cast<size_t*>(parser->_private);
    for (int i = 0; i < attributeCount; ++i) {
        const xmlChar* const* attribute = attributes + 5 * i;  // local, prefix, URI, value, end
        const std::string ansi =
            voz::Utf8ToAnsi(std::string_view(reinterpret_cast<const char*>(attribute[3]),
                                             static_cast<size_t>(attribute[4] - attribute[3])));
        bytes += ansi.size();
    }
}

// libxml2's SAX2 parse with no tree: the least any reader of the list does.
void BM_PlainLibxml2Sax(benchmark::State& state) {
    const std::string path = GameListPath(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        xmlParserCtxt* parser = xmlNewParserCtxt();
        if (parser == nullptr) {
            state.SkipWithError("no parser");
            break;
        }
        std::memset(parser->sax, 0, sizeof(*parser->sax));
        parser->sax->initialized = XML_SAX2_MAGIC;
        parser->sax->startElementNs = CountConvertedAttributes;
        size_t bytes = 0;
        parser->_private = &bytes;
        xmlDoc* doc = xmlCtxtReadFile(parser, path.c_str(), nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        const bool ok = parser->wellFormed != 0;
        xmlFreeDoc(doc);
        xmlFreeParserCtxt(parser);
        if (!ok || bytes == 0) {
            state.SkipWithError("SAX parse failed");
            break;
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["entries"] = static_cast<double>(state.range(0)) * kEntriesPerCategory;
}

// Visits every element below node and reads every attribute value.
size_t WalkPugixml(const pugi::xml_node& node) {
    size_t bytes = 0;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute()) {
            bytes += std::strlen(a.value());
        }
        bytes += WalkPugixml(child);
    }
    return bytes;
}

// The limit reference: pugixml's in-place parse with its default options and a walk.
void BM_PugixmlWalk(benchmark::State& state) {
    const std::string path = GameListPath(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_file(path.c_str())) {
            state.SkipWithError("pugixml read failed");
            break;
        }
        benchmark::DoNotOptimize(WalkPugixml(doc));
    }
    state.counters["entries"] = static_cast<double>(state.range(0)) * kEntriesPerCategory;
}

// The small lists run for a while; the large ones a few times each (each parse takes seconds).
void SmallAndLarge(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ParseGameList)->Apply(SmallAndLarge)->Arg(kSmallCategories)->MinTime(2.0);
BENCHMARK(BM_MarkupLoad)->Apply(SmallAndLarge)->Arg(kSmallCategories)->MinTime(2.0);
BENCHMARK(BM_PlainLibxml2Walk)->Apply(SmallAndLarge)->Arg(kSmallCategories)->MinTime(2.0);
BENCHMARK(BM_PlainLibxml2WalkCompact)->Apply(SmallAndLarge)->Arg(kSmallCategories)->MinTime(2.0);
BENCHMARK(BM_PlainLibxml2Sax)->Apply(SmallAndLarge)->Arg(kSmallCategories)->MinTime(2.0);
BENCHMARK(BM_PugixmlWalk)->Apply(SmallAndLarge)->Arg(kSmallCategories)->MinTime(2.0);
BENCHMARK(BM_ParseGameList)->Apply(SmallAndLarge)->Arg(kLargeCategories)->Iterations(3);
BENCHMARK(BM_MarkupLoad)->Apply(SmallAndLarge)->Arg(kLargeCategories)->Iterations(3);
BENCHMARK(BM_PlainLibxml2Walk)->Apply(SmallAndLarge)->Arg(kLargeCategories)->Iterations(3);
BENCHMARK(BM_PlainLibxml2WalkCompact)->Apply(SmallAndLarge)->Arg(kLargeCategories)->Iterations(3);
BENCHMARK(BM_PlainLibxml2Sax)->Apply(SmallAndLarge)->Arg(kLargeCategories)->Iterations(3);
BENCHMARK(BM_PugixmlWalk)->Apply(SmallAndLarge)->Arg(kLargeCategories)->Iterations(3);

// Prints the ratios of the run's CPU times per iteration (CPU time, because the benchmarks are
// single-threaded and the machine may be shared with other work).
void PrintRatios(const vozbench::TimesReporter& times) {
    for (int categories : {kSmallCategories, kLargeCategories}) {
        const std::string arg = "/" + std::to_string(categories);
        const double parse = times.Cpu("BM_ParseGameList" + arg);
        const double load = times.Cpu("BM_MarkupLoad" + arg);
        const double plain = times.Cpu("BM_PlainLibxml2Walk" + arg);
        const double compact = times.Cpu("BM_PlainLibxml2WalkCompact" + arg);
        const double sax = times.Cpu("BM_PlainLibxml2Sax" + arg);
        if (parse <= 0 || load <= 0 || plain <= 0 || compact <= 0 || sax <= 0) {
            continue;
        }
        std::printf(
            "%d entries (CPU time): ParseGameList %.0f ms; plain libxml2 walk %.0f ms (ratio "
            "%.2f); with compact text nodes %.0f ms (ratio %.2f); libxml2 SAX2 with GBK "
            "conversion %.0f ms (ratio %.2f)\n",
            categories * kEntriesPerCategory, parse, plain, parse / plain, compact, parse / compact,
            sax, parse / sax);
        std::printf(
            "%d entries (CPU time): document load alone %.0f ms; ratio to the plain walk %.2f, "
            "to the SAX2 pass %.2f\n",
            categories * kEntriesPerCategory, load, load / plain, load / sax);
        const double pugixml = times.Cpu("BM_PugixmlWalk" + arg);
        if (pugixml > 0) {
            std::printf(
                "%d entries (CPU time): pugixml read-and-walk (the limit) %.0f ms; ParseGameList "
                "ratio %.2f, document load alone %.2f\n",
                categories * kEntriesPerCategory, pugixml, parse / pugixml, load / pugixml);
        }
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
