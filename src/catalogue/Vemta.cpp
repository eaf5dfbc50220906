/*
 * Looks records up in a CVemta by copying the live categories, and each one's items, out of their
 * lists one element at a time, so no reference into a list is kept once its lock is released.
 */
#include "catalogue/Vemta.h"

#include <string>
#include <utility>

std::int32_t CVemta::FindNode(std::int32_t number, CComXmlNode** out,
                              std::int32_t categoriesOnly) const {
    // Converted once; 42 becomes "42" and matches only a unid of exactly "42".
    const std::string wanted = std::to_string(number);
    const CXmlNodeList<CCategory>& categories = gameList.categories;
    for (std::int32_t i = 0; i < categories.GetCount(); ++i) {
        // Fresh each pass: GetAt assigns, and assignment appends lists, so a reused record would
        // gather earlier categories' items.
        CCategory category;
        if (!categories.GetAt(i, category)) {
            break;
        }
        if (category.unid == wanted) {
            if (categoriesOnly == 0 && out != nullptr) {
                *out = new CCategory(std::move(category));
            }
            return 1;
        }
        if (categoriesOnly != 0) {
            continue;
        }
        // Reached only when the category's own unid did not match.
        for (std::int32_t j = 0; j < category.items.GetCount(); ++j) {
            CWebLink item;
            if (!category.items.GetAt(j, item)) {
                break;
            }
            if (item.unid == wanted) {
                if (out != nullptr) {
                    *out = new CWebLink(std::move(item));
                }
                return 1;
            }
        }
    }
    return 0;
}
