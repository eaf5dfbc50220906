/*
 * Turns a catalogue file and the host's tree into label lists that can be compared. ReadCatalogue
 * parses the file with the component's parser and keeps the parse result and the timestamp. It
 * then emits each category's name, followed by "category/link" for each of its links. TreeLabels
 * reads the tree's top-level items and their children into the same form.
 */
#include "support/CatalogueViews.h"

#include <algorithm>
#include <cstdlib>

#include "catalogue/CatalogueFile.h"
#include "catalogue/GameXml.h"
#include "host/TreeModel.h"
#include "platform/Text.h"

namespace voztest {

CatalogueView ReadCatalogue(const std::string& path) {
    CatalogueView view;
    CGameXml document;
    view.result = voz::ParseCatalogueFile(document, path);
    view.time = document.Root().timestamp.time;
    const auto& categories = document.Root().gameList.categories;
    for (std::int32_t c = 0; c < categories.GetCount(); ++c) {
        CCategory category;
        // A category that cannot be fetched ends the walk, so it and every later category are left
        // out.
        if (!categories.GetAt(c, category)) {
            break;
        }
        const std::string name = voz::AnsiToUtf8(category.name);
        view.labels.push_back(name);
        std::vector<CWebLink> links;
        for (std::int32_t i = 0; i < category.items.GetCount(); ++i) {
            CWebLink link;
            if (category.items.GetAt(i, link)) {
                links.push_back(std::move(link));
            }
        }
        // The tree places links by their position among the category's links and games.
        std::stable_sort(links.begin(), links.end(), [](const CWebLink& a, const CWebLink& b) {
            // atoi reads a missing or non-numeric Order as 0, and the stable sort keeps file order
            // among equal values; orders "2", "", "1" come out as "", "1", "2".
            return std::atoi(a.Order.c_str()) < std::atoi(b.Order.c_str());
        });
        for (const CWebLink& link : links) {
            view.labels.push_back(name + "/" + voz::AnsiToUtf8(link.name));
        }
    }
    return view;
}

std::vector<std::string> TreeLabels(vozhost::TreeModel& tree) {
    std::vector<std::string> labels;
    // Only the items under handle 0 and one level below them are read.
    for (TreeItem category : tree.Children(0)) {
        const std::string name = voz::AnsiToUtf8(tree.GetItemText(category));
        labels.push_back(name);
        for (TreeItem link : tree.Children(category)) {
            labels.push_back(name + "/" + voz::AnsiToUtf8(tree.GetItemText(link)));
        }
    }
    return labels;
}

}  // namespace voztest
