#pragma once

// The "TOP 10" category as the panel fills a host tree, for tests of what the host makes of a
// tree: data 1, the refresh button, expanded, holding the entry 游戏 (GBK label, data 11),
// which is selected.

#include "host/TreeModel.h"

namespace voztest {

inline constexpr char kGamesGbk[] = "\xD3\xCE\xCF\xB7";  // 游戏

// Adds the category at the end of the top level; returns it.
inline TreeItem AddTopTen(vozhost::TreeModel& tree) {
    TreeItem top = tree.InsertItem("TOP 10", 5, 4, 0, kTreeInsertLast, "treectrl_gamelobby", 0, 0);
    tree.SetItemData(top, 1, 0);
    tree.AddItemButton(top, 1, "", "r", 52, 22, "", 0, -1, -1, -1, -1, -1, 0, 0, 1);
    tree.Expand(top, kTreeExpand);
    TreeItem entry = tree.InsertItem(kGamesGbk, 3, 3, top, kTreeInsertLast, "c", 0, 0);
    tree.SetItemData(entry, 11, 0);
    tree.Select(entry);
    return top;
}

}  // namespace voztest
