#pragma once

// The host's tree control (IHostTreeCtrl) as an in-memory model: items with labels, images,
// skins, item data, row buttons, expansion and one selection. Item handles are unique in the
// process and never reused, so a stale handle is always recognised as unknown.
//
// UI thread only (the thread that created the dialog owning the tree), for the component's calls
// and the host-side operations alike; a call from another thread aborts the process.
//
// Host choices for values the component passes as constants:
// - InsertItem: parent 0 is the top level; after 0xFFFF0001 inserts first, after an existing
//   sibling inserts behind it, anything else (0xFFFF0002 included) appends. An unknown parent
//   fails (returns 0).
// - DeleteChildItems removes the items under parent (0: the whole tree), whatever the flag; the
//   parent item itself stays, with its data, button and expansion.
// - ResetItems clears the selection (the items themselves are cleared by DeleteChildItems).
// - Expand: action 1 collapses, 2 expands, 3 toggles.
// - Labels, skin names and button texts are kept exactly as given (GBK).

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <vozudevuz/HostInterfaces.h>
#include "host/UiThread.h"

namespace vozhost {

inline constexpr TreeItem kTreeInsertFirst = 0xFFFF0001;
inline constexpr std::uint32_t kTreeCollapse = 1;
inline constexpr std::uint32_t kTreeToggle = 3;

// A button on an item's row (AddItemButton).
struct TreeButton {
    std::uint32_t data = 0;
    std::string text;  // GBK
    std::string skin;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string tip;  // GBK
};

// One item and its subtree as the host shows it; texts in UTF-8.
struct TreeNodeSnapshot {
    TreeItem item = 0;
    std::string label;
    std::uint32_t data = 0;
    std::int32_t image = 0;
    std::int32_t selectedImage = 0;
    std::string skin;
    bool button = false;
    bool expanded = false;
    bool selected = false;
    std::vector<TreeNodeSnapshot> children;
};

// {"label", "data", "image", "selectedImage", "button", "expanded", "selected", "children"} per
// item, in that order, as an array.
nlohmann::ordered_json TreeToJson(const std::vector<TreeNodeSnapshot>& nodes);
// The tree as indented UTF-8 text, one item per line: "[-]" expanded and "[+]" collapsed items
// with children, then the label, "#data", and markers "(button)" and "(selected)". Labels come
// from the catalogue: they go through PrintableText, so a label never breaks or forges a line.
std::string TreeToText(const std::vector<TreeNodeSnapshot>& nodes, int indent = 0);

// A walk over a tree (TreeModel::Walk), called on the tree's UI thread. The visitor must not
// change the tree.
class TreeVisitor {
public:
    virtual ~TreeVisitor() = default;
    // An item, before its children: node holds what Snapshot() holds for it, but no children
    // (node is reused for the next item; copy what is kept); childCount items follow, each with
    // its own subtree, before the item's Leave.
    virtual void Enter(const TreeNodeSnapshot& node, std::size_t childCount) = 0;
    virtual void Leave() = 0;
};

class TreeModel;
class JsonStream;

// The tree (null: none) written as the array TreeToJson gives, straight to json as the tree is
// walked. UI thread of the tree.
void WriteTreeJson(const TreeModel* tree, JsonStream& json);
// The lines TreeToText gives for the tree (null: none), straight to out as the tree is walked;
// returns how many lines were written. UI thread of the tree.
std::size_t WriteTreeText(const TreeModel* tree, std::ostream& out, int indent = 0);

class TreeModel final : public IHostTreeCtrl {
public:
    // A tree shown in window handle with the given style, owned by a dialog of the UI thread.
    TreeModel(UiThread uiThread, WindowHandle handle, std::uint32_t style, HostRect rect);
    ~TreeModel() override = default;
    TreeModel(const TreeModel&) = delete;
    TreeModel& operator=(const TreeModel&) = delete;

    // IHostTreeCtrl.
    bool SetSkinName(const char* skin) override;
    std::int32_t MoveWindow(const HostRect* rect, std::int32_t repaint) override;
    // Keeps the style bits and updates the window's registered style.
    bool ModifyStyle(std::uint32_t remove, std::uint32_t add, std::uint32_t flags) override;
    TreeItem GetNextSiblingItem(TreeItem item) override;
    TreeItem GetSelectedItem() override;
    TreeItem GetRootItem() override;
    std::string GetItemText(TreeItem item) override;
    std::int32_t ItemHasChildren(TreeItem item) override;
    // Returns the previous height.
    std::int32_t SetItemHeight(std::int32_t height) override;
    bool Expand(TreeItem item, std::uint32_t action) override;
    TreeItem InsertItem(const char* label, std::int32_t image, std::int32_t selectedImage,
                        TreeItem parent, TreeItem after, const char* skin, HostArg a,
                        HostArg b) override;
    bool DeleteChildItems(TreeItem parent, std::int32_t flag) override;
    void ResetItems() override;
    // Adds or replaces the item's button; 1, or 0 for an unknown item.
    std::int32_t AddItemButton(TreeItem item, std::uint32_t data, const char* text,
                               const char* skin, std::int32_t width, std::int32_t height,
                               const char* tip, std::uint32_t a, std::int32_t b, std::int32_t c,
                               std::int32_t d, std::int32_t e, std::int32_t f, std::uint32_t g,
                               std::uint32_t h, std::uint32_t i) override;
    bool SetItemData(TreeItem item, std::uint32_t data, std::uint32_t flags) override;
    std::uint32_t GetItemData(TreeItem item) override;
    bool SetImageList(const char* skin, std::int32_t a, std::int32_t b) override;

    // Host side (UI thread).
    WindowHandle Handle() const { return handle_; }
    std::uint32_t Style() const { return style_; }
    const std::string& SkinName() const { return skin_; }
    const std::string& ImageListSkin() const { return imageListSkin_; }
    std::int32_t ItemHeight() const { return itemHeight_; }
    HostRect Rect() const { return rect_; }

    bool Contains(TreeItem item) const { return items_.count(item) != 0; }
    std::size_t ItemCount() const { return items_.size(); }
    // The children of an item in order (parent 0: the top-level items); empty for unknown.
    std::vector<TreeItem> Children(TreeItem parent) const;
    TreeItem Parent(TreeItem item) const;
    std::optional<TreeButton> Button(TreeItem item) const;
    bool IsExpanded(TreeItem item) const;
    std::int32_t Image(TreeItem item) const;
    std::int32_t SelectedImage(TreeItem item) const;
    std::string ItemSkin(TreeItem item) const;

    // The item reached by a path of UTF-8 labels separated by '/' ("Category/Entry"), taking
    // the first item with each label; 0 when there is none. Labels are compared after their
    // conversion from GBK to UTF-8.
    TreeItem FindPath(std::string_view utf8Path) const;
    // Selects an item (0 clears the selection); false for an unknown item.
    bool Select(TreeItem item);

    std::vector<TreeNodeSnapshot> Snapshot() const;
    // Visits every item in the order Snapshot() lists them, depth first, without copying the
    // tree (for reports of large trees).
    void Walk(TreeVisitor& visitor) const;

    // How often DeleteChildItems and ResetItems have been called (a refill starts with them).
    std::uint64_t DeleteCount() const { return deleteCount_; }
    std::uint64_t ResetCount() const { return resetCount_; }

private:
    struct Item {
        TreeItem parent = 0;
        std::vector<TreeItem> children;
        std::string label;
        std::int32_t image = 0;
        std::int32_t selectedImage = 0;
        const std::string* skin = nullptr;  // one of skins_: a few skins serve many items
        std::uint32_t data = 0;
        std::unique_ptr<TreeButton> button;  // few items have one
        bool expanded = false;
    };

    Item* Find(TreeItem item);
    const Item* Find(TreeItem item) const;
    std::vector<TreeItem>& ChildList(TreeItem parent);
    void RemoveSubtree(TreeItem item);
    TreeNodeSnapshot SnapshotOf(TreeItem item) const;
    // node's fields but its children, for the item.
    void Describe(TreeItem handle, const Item& item, TreeNodeSnapshot* node) const;
    void WalkItem(TreeItem item, TreeVisitor& visitor, TreeNodeSnapshot* node) const;

    UiThread uiThread_;
    WindowHandle handle_;
    std::uint32_t style_;
    HostRect rect_;
    std::string skin_;
    std::string imageListSkin_;
    std::int32_t itemHeight_ = 16;
    std::unordered_map<TreeItem, Item> items_;
    std::set<std::string, std::less<>> skins_;  // every item skin seen; items point into it
    std::vector<TreeItem> roots_;
    TreeItem selection_ = 0;
    std::uint64_t deleteCount_ = 0;
    std::uint64_t resetCount_ = 0;
};

}  // namespace vozhost
