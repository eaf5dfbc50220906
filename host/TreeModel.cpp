/*
 * Keeps an in-memory tree for a host tree control. Items live in a map-like container keyed by
 * handle, each holding its parent, its ordered child handles and its display state; roots_ lists
 * the top level, and a parent of 0 stands for the root. The IHostTreeCtrl methods check that they
 * run on the UI thread and change this state, while snapshots, path lookup and walks read it back.
 * Walk drives a TreeVisitor with Enter and Leave calls in depth-first order. The JSON and text
 * writers at the end use it to stream the tree without building a snapshot.
 */
#include "host/TreeModel.h"

#include <algorithm>
#include <atomic>
#include <ostream>

#include "host/JsonStream.h"
#include "host/PrintableText.h"
#include "platform/Text.h"
#include <vozudevuz/VozWin.h>

namespace vozhost {
namespace {

// Item handles of every tree of the process come from one counter, so that no handle is ever
// reused, not even by another tree.
TreeItem NextItemHandle() {
    // The first handle is 0x00100000, not 0, which the methods use for the root and for no item;
    // each call moves on by 4.
    static std::atomic<TreeItem> next{0x00100000};
    return next.fetch_add(4);
}

std::string Text(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

TreeModel::TreeModel(UiThread uiThread, WindowHandle handle, std::uint32_t style, HostRect rect)
    : uiThread_(uiThread), handle_(handle), style_(style), rect_(rect) {}

TreeModel::Item* TreeModel::Find(TreeItem item) {
    auto it = items_.find(item);
    return it == items_.end() ? nullptr : &it->second;
}

const TreeModel::Item* TreeModel::Find(TreeItem item) const {
    auto it = items_.find(item);
    return it == items_.end() ? nullptr : &it->second;
}

std::vector<TreeItem>& TreeModel::ChildList(TreeItem parent) {
    // Precondition: parent is 0 or an existing item, which InsertItem checks before calling.
    return parent == 0 ? roots_ : Find(parent)->children;
}

bool TreeModel::SetSkinName(const char* skin) {
    uiThread_.Check("IHostTreeCtrl::SetSkinName");
    skin_ = Text(skin);
    return true;
}

std::int32_t TreeModel::MoveWindow(const HostRect* rect, std::int32_t) {
    uiThread_.Check("IHostTreeCtrl::MoveWindow");
    if (rect == nullptr) {
        return 0;
    }
    rect_ = *rect;
    return 1;
}

bool TreeModel::ModifyStyle(std::uint32_t remove, std::uint32_t add, std::uint32_t) {
    uiThread_.Check("IHostTreeCtrl::ModifyStyle");
    // For example, style 0x3 with remove 0x1 and add 0x4 gives 0x6. The window is registered again
    // only when the bits actually change.
    std::uint32_t style = (style_ & ~remove) | add;
    if (style != style_) {
        style_ = style;
        vozwin::RegisterWindow(handle_, style_);
    }
    return true;
}

TreeItem TreeModel::GetNextSiblingItem(TreeItem item) {
    uiThread_.Check("IHostTreeCtrl::GetNextSiblingItem");
    const Item* it = Find(item);
    if (it == nullptr) {
        return 0;
    }
    // Looks the item up in its parent's list; the last sibling and an unknown item both give 0.
    const std::vector<TreeItem>& siblings = it->parent == 0 ? roots_ : Find(it->parent)->children;
    auto pos = std::find(siblings.begin(), siblings.end(), item);
    return (pos == siblings.end() || pos + 1 == siblings.end()) ? 0 : *(pos + 1);
}

TreeItem TreeModel::GetSelectedItem() {
    uiThread_.Check("IHostTreeCtrl::GetSelectedItem");
    return selection_;
}

TreeItem TreeModel::GetRootItem() {
    uiThread_.Check("IHostTreeCtrl::GetRootItem");
    return roots_.empty() ? 0 : roots_.front();
}

std::string TreeModel::GetItemText(TreeItem item) {
    uiThread_.Check("IHostTreeCtrl::GetItemText");
    const Item* it = Find(item);
    return it == nullptr ? std::string() : it->label;
}

std::int32_t TreeModel::ItemHasChildren(TreeItem item) {
    uiThread_.Check("IHostTreeCtrl::ItemHasChildren");
    const Item* it = Find(item);
    return it != nullptr && !it->children.empty() ? 1 : 0;
}

std::int32_t TreeModel::SetItemHeight(std::int32_t height) {
    uiThread_.Check("IHostTreeCtrl::SetItemHeight");
    std::int32_t previous = itemHeight_;
    itemHeight_ = height;
    return previous;
}

bool TreeModel::Expand(TreeItem item, std::uint32_t action) {
    uiThread_.Check("IHostTreeCtrl::Expand");
    Item* it = Find(item);
    if (it == nullptr) {
        return false;
    }
    // Any action other than the three known ones changes nothing and returns false.
    if (action == kTreeCollapse) {
        it->expanded = false;
    } else if (action == kTreeExpand) {
        it->expanded = true;
    } else if (action == kTreeToggle) {
        it->expanded = !it->expanded;
    } else {
        return false;
    }
    return true;
}

TreeItem TreeModel::InsertItem(const char* label, std::int32_t image, std::int32_t selectedImage,
                               TreeItem parent, TreeItem after, const char* skin, HostArg,
                               HostArg) {
    uiThread_.Check("IHostTreeCtrl::InsertItem");
    // An unknown parent creates nothing and returns 0.
    if (parent != 0 && Find(parent) == nullptr) {
        return 0;
    }
    TreeItem handle = NextItemHandle();
    Item item;
    item.parent = parent;
    item.label = Text(label);
    item.image = image;
    item.selectedImage = selectedImage;
    // Skin names are stored once in skins_ and each item points at that copy, so items with the
    // same skin share one string.
    item.skin = &*skins_.insert(Text(skin)).first;
    items_.emplace(handle, std::move(item));

    std::vector<TreeItem>& siblings = ChildList(parent);
    auto pos = siblings.end();
    // kTreeInsertFirst puts the item in front. kTreeInsertLast, or an after that is not among the
    // siblings, puts it at the end. Otherwise it goes directly after that sibling: siblings A, B,
    // C with after B give A, B, new, C.
    if (after == kTreeInsertFirst) {
        pos = siblings.begin();
    } else if (after != kTreeInsertLast) {
        auto sibling = std::find(siblings.begin(), siblings.end(), after);
        if (sibling != siblings.end()) {
            pos = sibling + 1;
        }
    }
    siblings.insert(pos, handle);
    return handle;
}

void TreeModel::RemoveSubtree(TreeItem item) {
    Item* it = Find(item);
    if (it == nullptr) {
        return;
    }
    // Moves the children out before recursing and erases depth-first, children before their
    // parent. The caller unlinks item from its parent's list.
    std::vector<TreeItem> children = std::move(it->children);
    for (TreeItem child : children) {
        RemoveSubtree(child);
    }
    // Removing the selected item clears the selection, so it does not keep a handle that is gone.
    if (selection_ == item) {
        selection_ = 0;
    }
    items_.erase(item);
}

bool TreeModel::DeleteChildItems(TreeItem parent, std::int32_t) {
    uiThread_.Check("IHostTreeCtrl::DeleteChildItems");
    // Parent 0 empties the whole tree at once without walking it.
    if (parent == 0) {
        ++deleteCount_;
        items_.clear();
        roots_.clear();
        selection_ = 0;
        return true;
    }
    Item* it = Find(parent);
    if (it == nullptr) {
        return false;
    }
    ++deleteCount_;
    std::vector<TreeItem> children = std::move(it->children);
    // A moved-from vector is valid but has unspecified contents; clear makes the parent's child
    // list certainly empty.
    it->children.clear();
    for (TreeItem child : children) {
        RemoveSubtree(child);
    }
    return true;
}

void TreeModel::ResetItems() {
    uiThread_.Check("IHostTreeCtrl::ResetItems");
    // Only counts the call and clears the selection; every item stays in place.
    ++resetCount_;
    selection_ = 0;
}

std::int32_t TreeModel::AddItemButton(TreeItem item, std::uint32_t data, const char* text,
                                      const char* skin, std::int32_t width, std::int32_t height,
                                      const char* tip, std::uint32_t, std::int32_t, std::int32_t,
                                      std::int32_t, std::int32_t, std::int32_t, std::uint32_t,
                                      std::uint32_t, std::uint32_t) {
    uiThread_.Check("IHostTreeCtrl::AddItemButton");
    Item* it = Find(item);
    if (it == nullptr) {
        return 0;
    }
    // Replaces any earlier button of the item. Of the arguments, only data, text, skin, size and
    // tip are kept.
    it->button = std::make_unique<TreeButton>(
        TreeButton{data, Text(text), Text(skin), width, height, Text(tip)});
    return 1;
}

bool TreeModel::SetItemData(TreeItem item, std::uint32_t data, std::uint32_t) {
    uiThread_.Check("IHostTreeCtrl::SetItemData");
    Item* it = Find(item);
    if (it == nullptr) {
        return false;
    }
    it->data = data;
    return true;
}

std::uint32_t TreeModel::GetItemData(TreeItem item) {
    uiThread_.Check("IHostTreeCtrl::GetItemData");
    const Item* it = Find(item);
    return it == nullptr ? 0 : it->data;
}

bool TreeModel::SetImageList(const char* skin, std::int32_t, std::int32_t) {
    uiThread_.Check("IHostTreeCtrl::SetImageList");
    imageListSkin_ = Text(skin);
    return true;
}

std::vector<TreeItem> TreeModel::Children(TreeItem parent) const {
    if (parent == 0) {
        return roots_;
    }
    const Item* it = Find(parent);
    return it == nullptr ? std::vector<TreeItem>() : it->children;
}

TreeItem TreeModel::Parent(TreeItem item) const {
    const Item* it = Find(item);
    return it == nullptr ? 0 : it->parent;
}

std::optional<TreeButton> TreeModel::Button(TreeItem item) const {
    const Item* it = Find(item);
    if (it == nullptr || it->button == nullptr) {
        return std::nullopt;
    }
    return *it->button;
}

bool TreeModel::IsExpanded(TreeItem item) const {
    const Item* it = Find(item);
    return it != nullptr && it->expanded;
}

std::int32_t TreeModel::Image(TreeItem item) const {
    const Item* it = Find(item);
    return it == nullptr ? 0 : it->image;
}

std::int32_t TreeModel::SelectedImage(TreeItem item) const {
    const Item* it = Find(item);
    return it == nullptr ? 0 : it->selectedImage;
}

std::string TreeModel::ItemSkin(TreeItem item) const {
    const Item* it = Find(item);
    return it == nullptr ? std::string() : *it->skin;
}

TreeItem TreeModel::FindPath(std::string_view utf8Path) const {
    uiThread_.Check("TreeModel::FindPath");
    // Matches one slash-separated label per level: "Games/Cards" finds a root labelled Games, then
    // its child Cards. Any unmatched part gives 0, and an empty part matches only an empty label.
    TreeItem current = 0;
    const std::vector<TreeItem>* level = &roots_;
    while (true) {
        std::size_t slash = utf8Path.find('/');
        std::string_view label = utf8Path.substr(0, slash);
        TreeItem found = 0;
        for (TreeItem candidate : *level) {
            // Stored labels are ANSI and are converted to UTF-8 before comparing. When labels
            // repeat, the first sibling in order wins.
            if (voz::AnsiToUtf8(Find(candidate)->label) == label) {
                found = candidate;
                break;
            }
        }
        if (found == 0) {
            return 0;
        }
        current = found;
        if (slash == std::string_view::npos) {
            return current;
        }
        utf8Path.remove_prefix(slash + 1);
        level = &Find(current)->children;
    }
}

bool TreeModel::Select(TreeItem item) {
    uiThread_.Check("TreeModel::Select");
    // 0 clears the selection; an unknown item leaves it unchanged and returns false.
    if (item != 0 && Find(item) == nullptr) {
        return false;
    }
    selection_ = item;
    return true;
}

void TreeModel::Describe(TreeItem handle, const Item& item, TreeNodeSnapshot* node) const {
    node->item = handle;
    node->label = voz::AnsiToUtf8(item.label);
    node->data = item.data;
    node->image = item.image;
    node->selectedImage = item.selectedImage;
    node->skin = *item.skin;
    node->button = item.button != nullptr;
    node->expanded = item.expanded;
    node->selected = handle == selection_;
}

TreeNodeSnapshot TreeModel::SnapshotOf(TreeItem item) const {
    // Precondition: item exists. Snapshot and the recursion pass only handles taken from roots_
    // and child lists.
    const Item* it = Find(item);
    TreeNodeSnapshot node;
    Describe(item, *it, &node);
    for (TreeItem child : it->children) {
        node.children.push_back(SnapshotOf(child));
    }
    return node;
}

std::vector<TreeNodeSnapshot> TreeModel::Snapshot() const {
    uiThread_.Check("TreeModel::Snapshot");
    std::vector<TreeNodeSnapshot> nodes;
    for (TreeItem root : roots_) {
        nodes.push_back(SnapshotOf(root));
    }
    return nodes;
}

void TreeModel::WalkItem(TreeItem item, TreeVisitor& visitor, TreeNodeSnapshot* node) const {
    const Item* it = Find(item);
    Describe(item, *it, node);
    // One snapshot object is reused for every item, so a visitor must copy what it needs during
    // Enter. Its children list stays empty, and the child count is passed instead.
    visitor.Enter(*node, it->children.size());
    for (TreeItem child : it->children) {
        WalkItem(child, visitor, node);
    }
    // Leave comes after all of the item's descendants, letting visitors close what Enter opened.
    visitor.Leave();
}

void TreeModel::Walk(TreeVisitor& visitor) const {
    uiThread_.Check("TreeModel::Walk");
    TreeNodeSnapshot node;
    for (TreeItem root : roots_) {
        WalkItem(root, visitor, &node);
    }
}

// Recursive counterpart of JsonTreeWriter, with the same members in the same order, built as one
// value in memory.
nlohmann::ordered_json TreeToJson(const std::vector<TreeNodeSnapshot>& nodes) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const TreeNodeSnapshot& node : nodes) {
        array.push_back({{"label", node.label},
                         {"data", node.data},
                         {"image", node.image},
                         {"selectedImage", node.selectedImage},
                         {"button", node.button},
                         {"expanded", node.expanded},
                         {"selected", node.selected},
                         {"children", TreeToJson(node.children)}});
    }
    return array;
}

namespace {

// One line of TreeToText.
void AppendTreeLine(std::string& text, const TreeNodeSnapshot& node, bool hasChildren,
                    int indent) {
    // Indents four spaces per level, and a leaf gets four spaces in place of the marker so labels
    // line up. For example, indent 1, collapsed, label Cards and data 7 give "    [+] Cards  #7".
    text.append(static_cast<std::size_t>(indent) * 4, ' ');
    text += hasChildren ? (node.expanded ? "[-] " : "[+] ") : "    ";
    // Labels may hold control characters or invalid bytes, which PrintableText turns into '?'.
    text += PrintableText(node.label);
    text += "  #" + std::to_string(node.data);
    if (node.button) {
        text += "  (button)";
    }
    if (node.selected) {
        text += "  (selected)";
    }
    text += '\n';
}

// TreeToJson's array, item by item as the walk meets them.
class JsonTreeWriter final : public TreeVisitor {
public:
    explicit JsonTreeWriter(JsonStream& json) : json_(json) {}

    void Enter(const TreeNodeSnapshot& node, std::size_t) override {
        json_.BeginObject();
        json_.StringMember("label", node.label);
        json_.Member("data", node.data);
        json_.Member("image", node.image);
        json_.Member("selectedImage", node.selectedImage);
        json_.Member("button", node.button);
        json_.Member("expanded", node.expanded);
        json_.Member("selected", node.selected);
        // The children array opened here stays open while the walk visits the descendants. Leave
        // closes it along with the object.
        json_.Key("children");
        json_.BeginArray();
    }
    void Leave() override {
        json_.EndArray();
        json_.EndObject();
    }

private:
    JsonStream& json_;
};

// TreeToText's lines, one per item as the walk meets it.
class TextTreeWriter final : public TreeVisitor {
public:
    TextTreeWriter(std::ostream& out, int indent) : out_(out), depth_(indent) {}

    void Enter(const TreeNodeSnapshot& node, std::size_t childCount) override {
        // line_ is reused as a buffer between items. depth_ rises in Enter and falls in Leave, so
        // it tracks the current item's depth from the starting indent.
        line_.clear();
        AppendTreeLine(line_, node, childCount > 0, depth_);
        out_ << line_;
        ++depth_;
        ++lines_;
    }
    void Leave() override { --depth_; }

    std::size_t Lines() const { return lines_; }

private:
    std::ostream& out_;
    int depth_;
    std::string line_;
    std::size_t lines_ = 0;
};

}  // namespace

std::string TreeToText(const std::vector<TreeNodeSnapshot>& nodes, int indent) {
    std::string text;
    for (const TreeNodeSnapshot& node : nodes) {
        AppendTreeLine(text, node, !node.children.empty(), indent);
        // Each level of children adds one indent, matching TextTreeWriter's depth count.
        text += TreeToText(node.children, indent + 1);
    }
    return text;
}

void WriteTreeJson(const TreeModel* tree, JsonStream& json) {
    json.BeginArray();
    // A null tree writes an empty array.
    if (tree != nullptr) {
        JsonTreeWriter writer(json);
        tree->Walk(writer);
    }
    json.EndArray();
}

std::size_t WriteTreeText(const TreeModel* tree, std::ostream& out, int indent) {
    // A null tree writes nothing and reports 0 lines.
    if (tree == nullptr) {
        return 0;
    }
    TextTreeWriter writer(out, indent);
    tree->Walk(writer);
    return writer.Lines();
}

}  // namespace vozhost
