#pragma once

// What the fault and soak checks compare with ExpectedLabels (GameLists.h): the labels a
// catalogue file gives the tree, as the component reads the file, and the labels the host's
// tree shows.
//
// Functions of their arguments; the tree is read on its UI thread.

#include <cstdint>
#include <string>
#include <vector>

namespace vozhost {
class TreeModel;
}

namespace voztest {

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
