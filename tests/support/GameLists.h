#pragma once

// Game lists made to measure for the fault and soak suites, and the labels each gives the tree
// (CatalogueViews.h reads the labels of a catalogue file and of the host's tree to compare).
//
// A made list holds `categories` categories of `items` web links each, every name carrying the
// edition, so two editions never share a label. Items can be padded (a long weblink) to reach a
// size without more records. A list can be produced whole or streamed piece by piece, so a
// server can send 100 MB without holding them (StreamedListReply).
//
// Plain values and functions; a CGameListStream is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/ScriptedServer.h"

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

// Where the suites' servers serve their game lists.
inline constexpr const char* kGameListPath = "/gamelist.xml";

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

// 200 with the whole list (text/xml).
Reply ListReply(const ListRecipe& recipe);
// 200 with the list made while it is sent (text/xml).
Reply StreamedListReply(const ListRecipe& recipe);

// The labels a list shows in the tree, in order: "category" for each category and
// "category/item" for each of its links.
std::vector<std::string> ExpectedLabels(const ListRecipe& recipe);

}  // namespace voztest
