#pragma once

// Game lists made to measure for the fault and soak suites, and the views the checks compare:
// the labels a catalogue file gives the tree, and the labels the host's tree shows.
//
// A made list holds `categories` categories of `items` web links each, every name carrying the
// edition, so two editions never share a label. Items can be padded (a long weblink) to reach a
// size without more records. A list can be produced whole or streamed piece by piece, so a
// server can send 100 MB without holding them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vozhost {
class TreeModel;
}

namespace voztest {

struct ListRecipe {
    std::string edition = "A";
    // The "time" of the timestamp element; none: the list has no timestamp element.
    std::optional<std::string> time = "2026-01-01 00:00:00";
    std::string documentElement = "organization";
    bool declaration = true;  // <?xml ...?> first
    int categories = 3;
    int items = 4;            // per category
    std::size_t padding = 0;  // extra characters in each item's weblink
};

// The lists the fault suites start from (old) and move to (new).
inline const ListRecipe kOld{.edition = "Old", .time = "2026-01-01 00:00:00"};
inline const ListRecipe kNew{
    .edition = "New", .time = "2026-06-01 12:00:00", .categories = 4, .items = 3};

// The whole list.
std::string MakeGameList(const ListRecipe& recipe);

// The same bytes as MakeGameList, produced in pieces.
class CGameListStream {
public:
    explicit CGameListStream(ListRecipe recipe);
    // The next bytes (at most max, at least one unless the list is at its end).
    std::string Next(std::size_t max);
    bool AtEnd() const;
    // The list's size in bytes (produces it once without keeping it).
    static std::uint64_t SizeOf(const ListRecipe& recipe);

private:
    void Produce();

    ListRecipe spec_;
    std::string pending_;
    std::size_t taken_ = 0;
    int category_ = -1;  // -1: header not produced yet
    int item_ = 0;
    bool done_ = false;
};

// The labels a list shows in the tree, in order: "category" for each category and
// "category/item" for each of its links.
std::vector<std::string> ExpectedLabels(const ListRecipe& recipe);

// A catalogue file as the component reads it.
struct CatalogueView {
    std::int32_t result = 0;          // ParseGameList's result
    std::string time;                 // the timestamp's time
    std::vector<std::string> labels;  // as ExpectedLabels, links in their tree order
};
CatalogueView ReadCatalogue(const std::string& path);

// The labels of the host's tree in the same form (UTF-8).
std::vector<std::string> TreeLabels(vozhost::TreeModel& tree);

}  // namespace voztest
