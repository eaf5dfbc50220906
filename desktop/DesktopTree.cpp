/*
 * Implements a tree control on a GtkTreeStore shown in a GtkTreeView inside a scrolled window. It
 * serves two sides: the IHostTreeCtrl calls a component makes (insert, delete, expand, data, row
 * buttons), and host-side calls the steps use (FindPath, FirstButtonItem, Select, PressButton,
 * ActivateSelectedRow, Snapshot). Each item is an entry in items_ keyed by a handle, holding its
 * store iter, parent, label, images, data, optional button and intended expansion; the store's
 * item column maps a row back to its handle. The tree's own selection_ and expanded flags are the
 * truth: changes made in code run under a ProgrammaticChange so that view signals don't overwrite
 * them, and the outermost guard puts the view's selection back in line when it ends. Pointer, key
 * and activation events become notifications to the owning dialog: a click after the release,
 * double click, navigate and row-button clicks.
 */
#include "desktop/DesktopTree.h"

#include <algorithm>
#include <atomic>

#include <vozudevuz/VozWin.h>
#include "platform/Text.h"

namespace vozdesk {
namespace {

// Image numbers as the component passes them. IconForImage maps exactly these three to icons, and
// the two category images also make the label bold.
constexpr std::int32_t kEntryImage = 3;
constexpr std::int32_t kOpenCategoryImage = 4;
constexpr std::int32_t kCategoryImage = 5;
constexpr std::uint32_t kStyleHasLines = 0x0002;   // TVS_HASLINES
constexpr std::uint32_t kStyleNoHScroll = 0x8000;  // TVS_NOHSCROLL
// Width in pixels of the fixed column that holds the row buttons.
constexpr int kButtonColumnWidth = 28;
constexpr const char* kButtonIcon = "view-refresh-symbolic";
constexpr const char* kButtonTip = "Refresh";

// Item handles of every tree of the process come from one counter, so that no handle is ever
// reused, not even by another tree.
TreeItem NextItemHandle() {
    // Handles start at 0x00100000 and step by four, so the first call returns 0x00100000 and the
    // second 0x00100004. Since the counter never starts at 0, a handle of 0 is free to mean "no
    // item" everywhere in this tree.
    static std::atomic<TreeItem> next{0x00100000};
    return next.fetch_add(4);
}

// Turns a null C string into an empty string, so later code never has to test for null.
std::string Text(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

bool IsCategoryImage(std::int32_t image) {
    return image == kCategoryImage || image == kOpenCategoryImage;
}

}  // namespace

// Returns the icon name for an image number, or nullptr for any other number. RenderIcon passes
// that nullptr on as the cell's icon name, so such rows show no icon.
const char* IconForImage(std::int32_t image) {
    switch (image) {
        case kEntryImage:
            return "text-html";
        case kOpenCategoryImage:
            return "folder-open";
        case kCategoryImage:
            return "folder";
        default:
            return nullptr;
    }
}

// Guard for changes made in code, which can nest. Only the outermost guard's destructor calls
// KeepSelection, and it does so before the count drops to zero, so any selection signals
// KeepSelection itself causes are still ignored by OnSelectionChanged.
class DesktopTree::ProgrammaticChange {
public:
    explicit ProgrammaticChange(DesktopTree& tree) : tree_(tree) { ++tree_.programmatic_; }
    ~ProgrammaticChange() {
        if (tree_.programmatic_ == 1) {
            tree_.KeepSelection();
        }
        --tree_.programmatic_;
    }
    ProgrammaticChange(const ProgrammaticChange&) = delete;
    ProgrammaticChange& operator=(const ProgrammaticChange&) = delete;

private:
    DesktopTree& tree_;
};

DesktopTree::DesktopTree(const UiThread& uiThread, DesktopDialog* owner, std::uint32_t controlId,
                         WindowHandle handle, std::uint32_t style)
    : uiThread_(uiThread), owner_(owner), controlId_(controlId), handle_(handle), style_(style) {
    // The six columns are a uint64, a string, three ints and a boolean. InsertItem writes
    // kColumnItem as a guint64, kColumnLabel as a string, weight and both images as ints, and
    // kColumnButton as a boolean, so each kColumn index must name the column of the matching type.
    store_ = gtk_tree_store_new(kColumnCount, G_TYPE_UINT64, G_TYPE_STRING, G_TYPE_INT, G_TYPE_INT,
                                G_TYPE_INT, G_TYPE_BOOLEAN);
    // The view adds its own reference to the model. store_ keeps the reference from
    // gtk_tree_store_new, which Detach drops.
    view_ = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_)));
    gtk_widget_set_name(GTK_WIDGET(view_), "vozdesk-tree");
    gtk_tree_view_set_headers_visible(view_, FALSE);
    gtk_tree_view_set_enable_search(view_, FALSE);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(view_), GTK_SELECTION_SINGLE);

    labelColumn_ = gtk_tree_view_column_new();
    iconCell_ = gtk_cell_renderer_pixbuf_new();
    gtk_tree_view_column_pack_start(labelColumn_, iconCell_, FALSE);
    // The icon comes from a cell function rather than a column attribute, because which image to
    // show depends on selection_, which the store does not hold.
    gtk_tree_view_column_set_cell_data_func(labelColumn_, iconCell_, RenderIcon, this, nullptr);
    textCell_ = gtk_cell_renderer_text_new();
    gtk_tree_view_column_pack_start(labelColumn_, textCell_, TRUE);
    gtk_tree_view_column_add_attribute(labelColumn_, textCell_, "text", kColumnLabel);
    gtk_tree_view_column_add_attribute(labelColumn_, textCell_, "weight", kColumnWeight);
    gtk_tree_view_column_set_expand(labelColumn_, TRUE);
    gtk_tree_view_append_column(view_, labelColumn_);
    gtk_tree_view_set_expander_column(view_, labelColumn_);

    // Second column: a pixbuf with the refresh icon, shown only in rows whose kColumnButton is
    // TRUE, which AddItemButton sets.
    buttonColumn_ = gtk_tree_view_column_new();
    GtkCellRenderer* button = gtk_cell_renderer_pixbuf_new();
    g_object_set(button, "icon-name", kButtonIcon, nullptr);
    gtk_tree_view_column_pack_start(buttonColumn_, button, FALSE);
    gtk_tree_view_column_add_attribute(buttonColumn_, button, "visible", kColumnButton);
    gtk_tree_view_column_set_sizing(buttonColumn_, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(buttonColumn_, kButtonColumnWidth);
    gtk_tree_view_append_column(view_, buttonColumn_);

    // The floating reference is sunk so that the tree owns one reference to the scroller whether
    // or not a container holds it. MoveWindow places it when its parent is a GtkFixed, and Detach
    // drops the reference.
    scroller_ = gtk_scrolled_window_new(nullptr, nullptr);
    g_object_ref_sink(scroller_);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller_), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(scroller_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    // Must come after the scroller exists, since ApplyStyle sets the scroller's scrollbar policy.
    ApplyStyle();

    gtk_widget_set_has_tooltip(GTK_WIDGET(view_), TRUE);
    g_signal_connect(view_, "query-tooltip", G_CALLBACK(OnQueryTooltip), this);
    // Every handler is connected with this as user data, which is what lets Detach remove them all
    // with disconnect_by_data.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(OnButtonRelease), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(OnKeyPress), this);
    g_signal_connect(view_, "row-activated", G_CALLBACK(OnRowActivated), this);
    g_signal_connect(view_, "row-expanded", G_CALLBACK(OnRowExpanded), this);
    g_signal_connect(view_, "row-collapsed", G_CALLBACK(OnRowCollapsed), this);
    g_signal_connect(gtk_tree_view_get_selection(view_), "changed", G_CALLBACK(OnSelectionChanged),
                     this);
}

DesktopTree::~DesktopTree() {
    Detach();
}

// Does nothing on a second call, since store_ is null after the first. The pending idle click is
// removed first so that ClickLater never runs on a tree that is gone.
void DesktopTree::Detach() {
    if (store_ == nullptr) {
        return;
    }
    if (clickSource_ != 0) {
        g_source_remove(clickSource_);
        clickSource_ = 0;
    }
    g_signal_handlers_disconnect_by_data(gtk_tree_view_get_selection(view_), this);
    g_signal_handlers_disconnect_by_data(view_, this);
    // The view keeps drawing until its dialog destroys it, without the cell function of ours.
    gtk_tree_view_column_set_cell_data_func(labelColumn_, iconCell_, nullptr, nullptr, nullptr);
    // Only the scroller and the store are unreferenced. The view belongs to the scroller and is
    // not unreferenced here. Afterwards items_ is empty, so Find returns null and most calls
    // return 0 or false.
    g_object_unref(scroller_);
    g_object_unref(store_);
    scroller_ = nullptr;
    view_ = nullptr;
    store_ = nullptr;
    items_.clear();
    selection_ = 0;
}

DesktopTree::Item* DesktopTree::Find(TreeItem item) {
    auto it = items_.find(item);
    return it == items_.end() ? nullptr : &it->second;
}

const DesktopTree::Item* DesktopTree::Find(TreeItem item) const {
    auto it = items_.find(item);
    return it == items_.end() ? nullptr : &it->second;
}

// Reads the handle from the row's item column; a row whose column was never set yields 0.
TreeItem DesktopTree::ItemAt(GtkTreeIter* iter) const {
    guint64 item = 0;
    gtk_tree_model_get(GTK_TREE_MODEL(store_), iter, kColumnItem, &item, -1);
    return static_cast<TreeItem>(item);
}

// The iter is copied because gtk_tree_model_get_path takes a non-const iter. GtkTreeStore iters
// stay valid while their row exists, which is why an Item may keep one. The caller frees the
// returned path.
GtkTreePath* DesktopTree::PathOf(const Item& item) const {
    GtkTreeIter iter = item.iter;
    return gtk_tree_model_get_path(GTK_TREE_MODEL(store_), &iter);
}

// ---------------------------------------------------------------------------------------------
// IHostTreeCtrl

bool DesktopTree::SetSkinName(const char* skin) {
    // The skin name is only stored; nothing here draws with it.
    uiThread_.Check("IHostTreeCtrl::SetSkinName");
    skin_ = Text(skin);
    return true;
}

// A null rect returns 0 and changes nothing. Width and height are clamped at zero, so a rect with
// left 10 and right 5 requests a width of 0. The widget moves only when its parent is a GtkFixed,
// and the last argument is ignored.
std::int32_t DesktopTree::MoveWindow(const HostRect* rect, std::int32_t) {
    uiThread_.Check("IHostTreeCtrl::MoveWindow");
    if (rect == nullptr) {
        return 0;
    }
    rect_ = *rect;
    if (scroller_ != nullptr) {
        GtkWidget* parent = gtk_widget_get_parent(scroller_);
        if (parent != nullptr && GTK_IS_FIXED(parent)) {
            gtk_fixed_move(GTK_FIXED(parent), scroller_, rect_.left, rect_.top);
        }
        gtk_widget_set_size_request(scroller_, std::max(rect_.right - rect_.left, 0),
                                    std::max(rect_.bottom - rect_.top, 0));
    }
    return 1;
}

bool DesktopTree::ModifyStyle(std::uint32_t remove, std::uint32_t add, std::uint32_t) {
    uiThread_.Check("IHostTreeCtrl::ModifyStyle");
    // Example: style 0x0002 with remove 0x0002 and add 0x8000 gives 0x8000. The window is
    // registered again and the style reapplied only when the result differs from the current
    // style.
    const std::uint32_t style = (style_ & ~remove) | add;
    if (style != style_) {
        style_ = style;
        vozwin::RegisterWindow(handle_, style_);
        ApplyStyle();
    }
    return true;
}

// Maps the two style bits to GTK: the no-horizontal-scroll bit turns the horizontal scrollbar off,
// and the lines bit turns tree lines on. It does nothing after Detach.
void DesktopTree::ApplyStyle() {
    if (view_ == nullptr) {
        return;
    }
    gtk_scrolled_window_set_policy(
        GTK_SCROLLED_WINDOW(scroller_),
        (style_ & kStyleNoHScroll) != 0 ? GTK_POLICY_NEVER : GTK_POLICY_AUTOMATIC,
        GTK_POLICY_AUTOMATIC);
    gtk_tree_view_set_enable_tree_lines(view_, (style_ & kStyleHasLines) != 0);
}

TreeItem DesktopTree::GetNextSiblingItem(TreeItem item) {
    uiThread_.Check("IHostTreeCtrl::GetNextSiblingItem");
    const Item* it = Find(item);
    if (it == nullptr) {
        return 0;
    }
    GtkTreeIter iter = it->iter;
    // Returns 0 both for the last child and for an unknown item.
    return gtk_tree_model_iter_next(GTK_TREE_MODEL(store_), &iter) ? ItemAt(&iter) : 0;
}

TreeItem DesktopTree::GetSelectedItem() {
    uiThread_.Check("IHostTreeCtrl::GetSelectedItem");
    // Returns the tree's own selection, which can differ from the row the view highlights (see
    // KeepSelection).
    return selection_;
}

TreeItem DesktopTree::GetRootItem() {
    uiThread_.Check("IHostTreeCtrl::GetRootItem");
    GtkTreeIter iter;
    if (store_ == nullptr || !gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store_), &iter)) {
        return 0;
    }
    return ItemAt(&iter);
}

std::string DesktopTree::GetItemText(TreeItem item) {
    uiThread_.Check("IHostTreeCtrl::GetItemText");
    const Item* it = Find(item);
    return it == nullptr ? std::string() : it->label;
}

std::int32_t DesktopTree::ItemHasChildren(TreeItem item) {
    uiThread_.Check("IHostTreeCtrl::ItemHasChildren");
    const Item* it = Find(item);
    if (it == nullptr) {
        return 0;
    }
    GtkTreeIter iter = it->iter;
    return gtk_tree_model_iter_has_child(GTK_TREE_MODEL(store_), &iter) ? 1 : 0;
}

// Returns the previous height. A height of 0 or less lets the rows size themselves again, and
// columns_autosize makes the view measure the rows anew.
std::int32_t DesktopTree::SetItemHeight(std::int32_t height) {
    uiThread_.Check("IHostTreeCtrl::SetItemHeight");
    const std::int32_t previous = itemHeight_;
    itemHeight_ = height;
    if (textCell_ != nullptr && view_ != nullptr) {
        gtk_cell_renderer_set_fixed_size(textCell_, -1, height > 0 ? height : -1);
        gtk_tree_view_columns_autosize(view_);
    }
    return previous;
}

// The intended state is recorded first and then applied, so it survives even when GTK cannot
// expand the row yet. An unknown action returns false and changes nothing.
bool DesktopTree::Expand(TreeItem item, std::uint32_t action) {
    uiThread_.Check("IHostTreeCtrl::Expand");
    Item* it = Find(item);
    if (it == nullptr) {
        return false;
    }
    if (action == kTreeCollapse) {
        it->expanded = false;
    } else if (action == kTreeExpand) {
        it->expanded = true;
    } else if (action == kTreeToggle) {
        it->expanded = !it->expanded;
    } else {
        return false;
    }
    ApplyExpansion(item);
    return true;
}

// Runs under the guard so that OnRowExpanded and OnRowCollapsed do not record this change as the
// user's.
void DesktopTree::ApplyExpansion(TreeItem item) {
    const Item* it = Find(item);
    if (it == nullptr || view_ == nullptr) {
        return;
    }
    ProgrammaticChange change(*this);
    GtkTreePath* path = PathOf(*it);
    if (it->expanded) {
        // Only a shown row with children expands; the others do once their parent is expanded
        // or they have children (see OnRowExpanded and InsertItem).
        gtk_tree_view_expand_row(view_, path, FALSE);
    } else {
        gtk_tree_view_collapse_row(view_, path);
    }
    gtk_tree_path_free(path);
}

// Returns 0 when the tree is detached or a nonzero parent is unknown. The two trailing HostArg
// arguments are ignored.
TreeItem DesktopTree::InsertItem(const char* label, std::int32_t image, std::int32_t selectedImage,
                                 TreeItem parent, TreeItem after, const char* skin, HostArg,
                                 HostArg) {
    uiThread_.Check("IHostTreeCtrl::InsertItem");
    if (store_ == nullptr) {
        return 0;
    }
    const Item* parentItem = parent != 0 ? Find(parent) : nullptr;
    if (parent != 0 && parentItem == nullptr) {
        return 0;
    }
    ProgrammaticChange change(*this);
    GtkTreeIter parentIter = parentItem != nullptr ? parentItem->iter : GtkTreeIter{};
    GtkTreeIter* under = parentItem != nullptr ? &parentIter : nullptr;
    // Placement: kTreeInsertFirst prepends. A known sibling under the same parent puts the new row
    // right after it. Anything else appends: kTreeInsertLast, an unknown handle, or a sibling
    // under another parent.
    const Item* sibling = Find(after);
    GtkTreeIter iter;
    if (after == kTreeInsertFirst) {
        gtk_tree_store_prepend(store_, &iter, under);
    } else if (after != kTreeInsertLast && sibling != nullptr && sibling->parent == parent) {
        GtkTreeIter siblingIter = sibling->iter;
        gtk_tree_store_insert_after(store_, &iter, under, &siblingIter);
    } else {
        gtk_tree_store_append(store_, &iter, under);
    }
    // The handle is taken only after the row exists, and it goes both into the row's item column
    // and into items_.
    const TreeItem handle = NextItemHandle();
    Item item;
    item.iter = iter;
    item.parent = parent;
    item.label = Text(label);
    item.image = image;
    item.selectedImage = selectedImage;
    item.skin = Text(skin);
    // The Item keeps the label in the component's encoding, which GetItemText returns as is. The
    // store gets it converted to UTF-8 for display.
    const std::string shown = voz::AnsiToUtf8(item.label);
    gtk_tree_store_set(
        store_, &iter, kColumnItem, static_cast<guint64>(handle), kColumnLabel, shown.c_str(),
        kColumnWeight, IsCategoryImage(image) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL,
        kColumnImage, image, kColumnSelectedImage, selectedImage, kColumnButton, FALSE, -1);
    items_.emplace(handle, std::move(item));
    // A parent meant to be expanded shows its children as soon as it has some.
    const Item* parentNow = parent != 0 ? Find(parent) : nullptr;
    if (parentNow != nullptr && parentNow->expanded) {
        ApplyExpansion(parent);
    }
    return handle;
}

// Erases from items_ the handles of the row and of every row below it, depth first. The rows
// themselves stay in the store; the caller removes them.
void DesktopTree::ForgetSubtree(GtkTreeIter* iter) {
    GtkTreeIter child;
    if (gtk_tree_model_iter_children(GTK_TREE_MODEL(store_), &child, iter)) {
        do {
            ForgetSubtree(&child);
        } while (gtk_tree_model_iter_next(GTK_TREE_MODEL(store_), &child));
    }
    items_.erase(ItemAt(iter));
}

// Parent 0 empties the whole tree and clears the selection. For another parent, the first child is
// fetched again after each removal and its subtree forgotten, until none is left. If the selection
// was in a removed subtree, KeepSelection at the end of the guard finds it gone and sets it to 0.
bool DesktopTree::DeleteChildItems(TreeItem parent, std::int32_t) {
    uiThread_.Check("IHostTreeCtrl::DeleteChildItems");
    if (store_ == nullptr) {
        return false;
    }
    ProgrammaticChange change(*this);
    if (parent == 0) {
        gtk_tree_store_clear(store_);
        items_.clear();
        selection_ = 0;
        return true;
    }
    const Item* it = Find(parent);
    if (it == nullptr) {
        return false;
    }
    GtkTreeIter parentIter = it->iter;
    GtkTreeIter child;
    while (gtk_tree_model_iter_children(GTK_TREE_MODEL(store_), &child, &parentIter)) {
        ForgetSubtree(&child);
        gtk_tree_store_remove(store_, &child);
    }
    return true;
}

// Clears only the selection, both in the view and in selection_; the items stay.
void DesktopTree::ResetItems() {
    uiThread_.Check("IHostTreeCtrl::ResetItems");
    if (view_ == nullptr) {
        return;
    }
    ProgrammaticChange change(*this);
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(view_));
    selection_ = 0;
}

// A second call replaces the item's button. Every argument after tip is ignored, and an unknown
// item returns 0.
std::int32_t DesktopTree::AddItemButton(TreeItem item, std::uint32_t data, const char* text,
                                        const char* skin, std::int32_t width, std::int32_t height,
                                        const char* tip, std::uint32_t, std::int32_t, std::int32_t,
                                        std::int32_t, std::int32_t, std::int32_t, std::uint32_t,
                                        std::uint32_t, std::uint32_t) {
    uiThread_.Check("IHostTreeCtrl::AddItemButton");
    Item* it = Find(item);
    if (it == nullptr) {
        return 0;
    }
    it->button = vozhost::TreeButton{data, Text(text), Text(skin), width, height, Text(tip)};
    gtk_tree_store_set(store_, &it->iter, kColumnButton, TRUE, -1);
    return 1;
}

bool DesktopTree::SetItemData(TreeItem item, std::uint32_t data, std::uint32_t) {
    uiThread_.Check("IHostTreeCtrl::SetItemData");
    Item* it = Find(item);
    if (it == nullptr) {
        return false;
    }
    it->data = data;
    return true;
}

std::uint32_t DesktopTree::GetItemData(TreeItem item) {
    uiThread_.Check("IHostTreeCtrl::GetItemData");
    const Item* it = Find(item);
    // An unknown item also yields 0, which cannot be told apart from data set to 0.
    return it == nullptr ? 0 : it->data;
}

bool DesktopTree::SetImageList(const char* skin, std::int32_t, std::int32_t) {
    uiThread_.Check("IHostTreeCtrl::SetImageList");
    imageListSkin_ = Text(skin);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Host side

bool DesktopTree::IsExpanded(TreeItem item) const {
    const Item* it = Find(item);
    return it != nullptr && it->expanded;
}

// Unlike IsExpanded, which reports the intended state, this asks the view whether the row is open.
// The two differ while an ancestor is closed or the row has no children.
bool DesktopTree::IsShownOpen(TreeItem item) const {
    const Item* it = Find(item);
    if (it == nullptr || view_ == nullptr) {
        return false;
    }
    GtkTreePath* path = PathOf(*it);
    const bool open = gtk_tree_view_row_expanded(view_, path);
    gtk_tree_path_free(path);
    return open;
}

bool DesktopTree::HasButton(TreeItem item) const {
    const Item* it = Find(item);
    return it != nullptr && it->button.has_value();
}

// Parent 0 lists the top-level items. An unknown parent, or a detached tree, gives an empty list.
std::vector<TreeItem> DesktopTree::Children(TreeItem parent) const {
    std::vector<TreeItem> children;
    if (store_ == nullptr) {
        return children;
    }
    GtkTreeIter child;
    bool more = false;
    if (parent == 0) {
        more = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store_), &child);
    } else if (const Item* it = Find(parent)) {
        GtkTreeIter iter = it->iter;
        more = gtk_tree_model_iter_children(GTK_TREE_MODEL(store_), &child, &iter);
    }
    for (; more; more = gtk_tree_model_iter_next(GTK_TREE_MODEL(store_), &child)) {
        children.push_back(ItemAt(&child));
    }
    return children;
}

std::string DesktopTree::Label(TreeItem item) const {
    const Item* it = Find(item);
    return it == nullptr ? std::string() : voz::AnsiToUtf8(it->label);
}

// Matches one label per level. For "A/B", the first pass looks for "A" among the top-level items,
// then "B" among A's children. The first child with a matching label wins when labels repeat. A
// segment that matches nothing returns 0, and an empty segment matches only an empty label.
TreeItem DesktopTree::FindPath(std::string_view utf8Path) const {
    TreeItem current = 0;
    while (true) {
        const std::size_t slash = utf8Path.find('/');
        const std::string_view label = utf8Path.substr(0, slash);
        TreeItem found = 0;
        for (TreeItem candidate : Children(current)) {
            if (Label(candidate) == label) {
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
    }
}

// Breadth-first search that returns the first item with a button, in level order. The list grows
// while it is read, so it is walked by index; push_back would invalidate an iterator.
TreeItem DesktopTree::FirstButtonItem() const {
    std::vector<TreeItem> pending = Children(0);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (HasButton(pending[i])) {
            return pending[i];
        }
        for (TreeItem child : Children(pending[i])) {
            pending.push_back(child);
        }
    }
    return 0;
}

// Item 0 clears the selection and returns true. An unknown item returns false and changes nothing.
bool DesktopTree::Select(TreeItem item) {
    uiThread_.Check("DesktopTree::Select");
    if (view_ == nullptr) {
        return false;
    }
    ProgrammaticChange change(*this);
    if (item == 0) {
        gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(view_));
        selection_ = 0;
        return true;
    }
    const Item* it = Find(item);
    if (it == nullptr) {
        return false;
    }
    // A selected item is shown: its ancestors expand, and keep that as their state.
    for (TreeItem up = it->parent; up != 0;) {
        // Relies on every live item's parent being in items_. ForgetSubtree keeps that true by
        // always erasing whole subtrees.
        Item* ancestor = Find(up);
        ancestor->expanded = true;
        up = ancestor->parent;
    }
    GtkTreePath* path = PathOf(*it);
    GtkTreePath* parentPath = gtk_tree_path_copy(path);
    // For a top-level row, going up leaves a path of depth 0. That is why only deeper rows expand
    // their ancestors here.
    if (gtk_tree_path_up(parentPath) && gtk_tree_path_get_depth(parentPath) > 0) {
        gtk_tree_view_expand_to_path(view_, parentPath);
    }
    gtk_tree_path_free(parentPath);
    // Moving the cursor there selects the row and scrolls it into view.
    gtk_tree_view_set_cursor(view_, path, nullptr, FALSE);
    gtk_tree_path_free(path);
    selection_ = item;
    return true;
}

// Pushes selection_ onto the view, the reverse of SyncSelection. If the selected item no longer
// exists, selection_ becomes 0 and the view selects nothing.
void DesktopTree::KeepSelection() {
    if (view_ == nullptr) {
        return;
    }
    const Item* it = Find(selection_);
    if (it == nullptr) {
        selection_ = 0;
    }
    GtkTreeSelection* selection = gtk_tree_view_get_selection(view_);
    if (it == nullptr) {
        gtk_tree_selection_unselect_all(selection);
        return;
    }
    GtkTreeIter iter = it->iter;
    // The view is in single-selection mode, so its current selection is cleared before the item's
    // row is selected.
    if (!gtk_tree_selection_iter_is_selected(selection, &iter)) {
        // A row below a closed one cannot be selected in the view; the item stays the selection.
        gtk_tree_selection_unselect_all(selection);
        gtk_tree_selection_select_iter(selection, &iter);
    }
}

// Copies the view's selected row into selection_; it becomes 0 when the view has no selection or
// the tree is detached.
void DesktopTree::SyncSelection() {
    if (view_ == nullptr) {
        selection_ = 0;
        return;
    }
    GtkTreeIter iter;
    selection_ = gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view_), nullptr, &iter)
                     ? ItemAt(&iter)
                     : 0;
}

void DesktopTree::Click() {
    uiThread_.Check("DesktopTree::Click");
    if (view_ != nullptr) {
        owner_->SendNotify(controlId_, kNotifyClickCode);
    }
}

// Does nothing for an item without a button. The owner hears about the button before it receives
// the button-clicked event.
void DesktopTree::PressButton(TreeItem item) {
    uiThread_.Check("DesktopTree::PressButton");
    if (view_ == nullptr || !HasButton(item)) {
        return;
    }
    owner_->BeforeRowButton(item);
    owner_->SendTreeItemEvent(item, kTreeEventButtonClicked);
}

void DesktopTree::Activate() {
    uiThread_.Check("DesktopTree::Activate");
    if (view_ == nullptr) {
        return;
    }
    SyncSelection();
    // Sends navigate with 0 when nothing is selected.
    owner_->SendTreeItemEvent(selection_, kTreeEventNavigate);
}

// Activates the row through the view, so the row-activated handler runs just as it does for the
// user. With no selected item it sends navigate with 0 directly. No double click is reported
// unless a primary button press is being handled at that moment.
void DesktopTree::ActivateSelectedRow() {
    uiThread_.Check("DesktopTree::ActivateSelectedRow");
    if (view_ == nullptr) {
        return;
    }
    SyncSelection();
    const Item* it = Find(selection_);
    if (it == nullptr) {
        owner_->SendTreeItemEvent(0, kTreeEventNavigate);
        return;
    }
    GtkTreePath* path = PathOf(*it);
    gtk_tree_view_row_activated(view_, path, labelColumn_);
    gtk_tree_path_free(path);
}

void DesktopTree::ScrollTo(TreeItem item) {
    const Item* it = Find(item);
    if (it == nullptr || view_ == nullptr) {
        return;
    }
    GtkTreePath* path = PathOf(*it);
    // With use_align FALSE, the view scrolls only as far as needed to show the row.
    gtk_tree_view_scroll_to_cell(view_, path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
}

// Returns the button cell's rectangle in the view's bin-window coordinates. There is none for an
// item without a button, or when the row has height 0.
std::optional<GdkRectangle> DesktopTree::ButtonArea(TreeItem item) const {
    const Item* it = Find(item);
    if (it == nullptr || !it->button || view_ == nullptr) {
        return std::nullopt;
    }
    GtkTreePath* path = PathOf(*it);
    GdkRectangle area{};
    gtk_tree_view_get_cell_area(view_, path, buttonColumn_, &area);
    gtk_tree_path_free(path);
    if (area.height == 0) {
        return std::nullopt;  // not shown: a collapsed ancestor
    }
    return area;
}

std::optional<GdkRectangle> DesktopTree::RowArea(TreeItem item) const {
    const Item* it = Find(item);
    if (it == nullptr || view_ == nullptr) {
        return std::nullopt;
    }
    GtkTreePath* path = PathOf(*it);
    GdkRectangle area{};
    gtk_tree_view_get_cell_area(view_, path, labelColumn_, &area);
    gtk_tree_path_free(path);
    if (area.height == 0) {
        return std::nullopt;
    }
    return area;
}

// Dereferences the Find result, so every row in the store must have an entry in items_; InsertItem
// and ForgetSubtree keep the two in step. "selected" reflects selection_, not the view's
// highlight.
vozhost::TreeNodeSnapshot DesktopTree::SnapshotOf(GtkTreeIter* iter) const {
    const TreeItem item = ItemAt(iter);
    const Item* it = Find(item);
    vozhost::TreeNodeSnapshot node;
    node.item = item;
    node.label = voz::AnsiToUtf8(it->label);
    node.data = it->data;
    node.image = it->image;
    node.selectedImage = it->selectedImage;
    node.skin = it->skin;
    node.button = it->button.has_value();
    node.expanded = it->expanded;
    node.selected = item == selection_;
    GtkTreeIter child;
    if (gtk_tree_model_iter_children(GTK_TREE_MODEL(store_), &child, iter)) {
        do {
            node.children.push_back(SnapshotOf(&child));
        } while (gtk_tree_model_iter_next(GTK_TREE_MODEL(store_), &child));
    }
    return node;
}

std::vector<vozhost::TreeNodeSnapshot> DesktopTree::Snapshot() const {
    std::vector<vozhost::TreeNodeSnapshot> nodes;
    GtkTreeIter iter;
    if (store_ == nullptr || !gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store_), &iter)) {
        return nodes;
    }
    do {
        nodes.push_back(SnapshotOf(&iter));
    } while (gtk_tree_model_iter_next(GTK_TREE_MODEL(store_), &iter));
    return nodes;
}

// ---------------------------------------------------------------------------------------------
// What the user does

bool DesktopTree::HitButton(GdkEventButton* event, TreeItem* item) const {
    GtkTreePath* path = nullptr;
    GtkTreeViewColumn* column = nullptr;
    if (!gtk_tree_view_get_path_at_pos(view_, static_cast<gint>(event->x),
                                       static_cast<gint>(event->y), &path, &column, nullptr,
                                       nullptr)) {
        return false;
    }
    GtkTreeIter iter;
    const bool found = column == buttonColumn_ &&
                       gtk_tree_model_get_iter(GTK_TREE_MODEL(store_), &iter, path) &&
                       HasButton(ItemAt(&iter));
    if (found) {
        *item = ItemAt(&iter);
    }
    gtk_tree_path_free(path);
    return found;
}

namespace {

// The item of the row under the pointer of a button event; 0 over no row.
TreeItem RowAt(GtkTreeView* view, GtkTreeModel* model, GdkEventButton* event) {
    GtkTreePath* path = nullptr;
    if (!gtk_tree_view_get_path_at_pos(view, static_cast<gint>(event->x),
                                       static_cast<gint>(event->y), &path, nullptr, nullptr,
                                       nullptr)) {
        return 0;
    }
    GtkTreeIter iter;
    guint64 item = 0;
    if (gtk_tree_model_get_iter(model, &iter, path)) {
        gtk_tree_model_get(model, &iter, kColumnItem, &item, -1);
    }
    gtk_tree_path_free(path);
    return static_cast<TreeItem>(item);
}

}  // namespace

// Events from buttons other than the primary one, or from outside the rows' window, go to the view
// untouched. A hit on a row button returns TRUE, so the view neither selects nor activates the
// row. Only a single press arms the button; a double press on it is swallowed.
gboolean DesktopTree::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* tree = static_cast<DesktopTree*>(data);
    if (event->button != GDK_BUTTON_PRIMARY ||
        event->window != gtk_tree_view_get_bin_window(tree->view_)) {
        return FALSE;
    }
    TreeItem button = 0;
    if (tree->HitButton(event, &button)) {
        // A row button is a button of its own: pressing it neither selects nor activates the row.
        if (event->type == GDK_BUTTON_PRESS) {
            tree->pressedButton_ = button;
        }
        return TRUE;
    }
    const TreeItem row = RowAt(tree->view_, tree->Model(), event);
    if (event->type == GDK_BUTTON_PRESS) {
        tree->pointerDown_ = true;
        tree->pressedRow_ = row;
    } else if (event->type == GDK_2BUTTON_PRESS && row != 0 &&
               event->time != tree->doubleClickNotified_) {
        tree->owner_->SendNotify(tree->controlId_, kNotifyDoubleClickCode);
    }
    return FALSE;
}

gboolean DesktopTree::OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* tree = static_cast<DesktopTree*>(data);
    if (event->button != GDK_BUTTON_PRIMARY) {
        return FALSE;
    }
    // A pressed row button fires only if the release lands on the same item's button, so dragging
    // off cancels it. The release is swallowed either way.
    if (tree->pressedButton_ != 0) {
        const TreeItem pressed = tree->pressedButton_;
        tree->pressedButton_ = 0;
        TreeItem released = 0;
        if (event->window == gtk_tree_view_get_bin_window(tree->view_) &&
            tree->HitButton(event, &released) && released == pressed) {
            tree->PressButton(pressed);
        }
        return TRUE;
    }
    if (tree->pointerDown_) {
        tree->pointerDown_ = false;
        const TreeItem row = event->window == gtk_tree_view_get_bin_window(tree->view_)
                                 ? RowAt(tree->view_, tree->Model(), event)
                                 : 0;
        // A click on a row needs both the press and the release on that same row.
        if (row != 0 && row == tree->pressedRow_) {
            // The view changes its selection while it handles the press or the release; the
            // notification follows once the release has been handled.
            tree->ScheduleClick();
        }
    }
    return FALSE;
}

// At most one click is pending at a time. The high-priority idle runs once the current event has
// been handled.
void DesktopTree::ScheduleClick() {
    if (clickSource_ == 0) {
        clickSource_ = g_idle_add_full(G_PRIORITY_HIGH, ClickLater, this, nullptr);
    }
}

gboolean DesktopTree::ClickLater(gpointer data) {
    auto* tree = static_cast<DesktopTree*>(data);
    // The id is cleared first so that Detach will not try to remove a source that has already run.
    // The selection is then read from the view, which has settled by now.
    tree->clickSource_ = 0;
    tree->SyncSelection();
    tree->Click();
    return G_SOURCE_REMOVE;
}

gboolean DesktopTree::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* tree = static_cast<DesktopTree*>(data);
    // Only unmodified Left and Right are handled here. Other keys, such as Up and Down, go to the
    // view; the selection changes they cause reach OnSelectionChanged.
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (modifiers != 0 || (event->keyval != GDK_KEY_Left && event->keyval != GDK_KEY_Right)) {
        return FALSE;
    }
    tree->SyncSelection();
    Item* it = tree->Find(tree->selection_);
    if (it == nullptr) {
        return FALSE;
    }
    // Right opens a closed branch; Left closes an open one, or goes up to the parent.
    GtkTreeIter iter = it->iter;
    const bool hasChildren = gtk_tree_model_iter_has_child(tree->Model(), &iter);
    GtkTreePath* path = tree->PathOf(*it);
    const bool open = gtk_tree_view_row_expanded(tree->view_, path);
    // Returns TRUE even when nothing changes, such as Right on a leaf or Left on a closed
    // top-level row, so the view's own Left and Right handling never runs.
    if (event->keyval == GDK_KEY_Right) {
        if (hasChildren && !open) {
            gtk_tree_view_expand_row(tree->view_, path, FALSE);
        }
    } else if (hasChildren && open) {
        gtk_tree_view_collapse_row(tree->view_, path);
    } else if (it->parent != 0) {
        GtkTreePath* up = gtk_tree_path_copy(path);
        gtk_tree_path_up(up);
        // Moving the cursor to the parent changes the selection, which OnSelectionChanged then
        // reports as a click.
        gtk_tree_view_set_cursor(tree->view_, up, nullptr, FALSE);
        gtk_tree_path_free(up);
    }
    gtk_tree_path_free(path);
    return TRUE;
}

void DesktopTree::OnSelectionChanged(GtkTreeSelection*, gpointer data) {
    auto* tree = static_cast<DesktopTree*>(data);
    // While the host or the component changes the tree, the view moves its selection on its own
    // (to a neighbour of a removed row, to a closed row's parent); the tree's selection is what
    // they set, and KeepSelection puts the view back in line afterwards.
    if (tree->programmatic_ != 0) {
        return;
    }
    const TreeItem before = tree->selection_;
    tree->SyncSelection();
    // The keyboard moved the selection (a press of the pointer notifies on its release).
    if (!tree->pointerDown_ && tree->selection_ != before && tree->selection_ != 0) {
        tree->Click();
    }
}

void DesktopTree::OnRowActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data) {
    auto* tree = static_cast<DesktopTree*>(data);
    // The view opens a row on the second press of a double click, before GDK reports the double
    // click itself: the double-click notification goes first, as a real tree sends it.
    if (GdkEvent* current = gtk_get_current_event()) {
        if (current->type == GDK_BUTTON_PRESS && current->button.button == GDK_BUTTON_PRIMARY) {
            tree->doubleClickNotified_ = current->button.time;
            tree->owner_->SendNotify(tree->controlId_, kNotifyDoubleClickCode);
        }
        gdk_event_free(current);
    }
    // Activate runs only if the tree is still attached once the double-click notification has been
    // sent.
    if (tree->view_ != nullptr) {
        tree->Activate();
    }
}

// Only an expansion by the user is recorded; expansions made in code already come from the
// recorded state. Each child re-expanded here raises this signal again, so recorded expansions are
// restored all the way down.
void DesktopTree::OnRowExpanded(GtkTreeView*, GtkTreeIter* iter, GtkTreePath*, gpointer data) {
    auto* tree = static_cast<DesktopTree*>(data);
    const TreeItem item = tree->ItemAt(iter);
    if (tree->programmatic_ == 0) {
        if (Item* it = tree->Find(item)) {
            it->expanded = true;
        }
    }
    // The view forgot the expansion of the rows below while this one was closed.
    for (TreeItem child : tree->Children(item)) {
        if (tree->IsExpanded(child)) {
            tree->ApplyExpansion(child);
        }
    }
}

// Collapsing a row leaves the recorded state of the rows below it alone, which is what lets
// OnRowExpanded reopen them later.
void DesktopTree::OnRowCollapsed(GtkTreeView*, GtkTreeIter* iter, GtkTreePath*, gpointer data) {
    auto* tree = static_cast<DesktopTree*>(data);
    if (tree->programmatic_ != 0) {
        return;
    }
    if (Item* it = tree->Find(tree->ItemAt(iter))) {
        it->expanded = false;
    }
}

// A tooltip appears only over the button column of a row that has a button. When the button's tip
// is empty, the text "Refresh" is shown instead.
gboolean DesktopTree::OnQueryTooltip(GtkWidget*, gint x, gint y, gboolean keyboard,
                                     GtkTooltip* tooltip, gpointer data) {
    auto* tree = static_cast<DesktopTree*>(data);
    GtkTreeModel* model = nullptr;
    GtkTreePath* path = nullptr;
    GtkTreeIter iter;
    if (!gtk_tree_view_get_tooltip_context(tree->view_, &x, &y, keyboard, &model, &path, &iter)) {
        return FALSE;
    }
    GtkTreeViewColumn* column = nullptr;
    gint binX = 0;
    gint binY = 0;
    gtk_tree_view_convert_widget_to_bin_window_coords(tree->view_, x, y, &binX, &binY);
    const bool overButton = gtk_tree_view_get_path_at_pos(tree->view_, binX, binY, nullptr, &column,
                                                          nullptr, nullptr) &&
                            column == tree->buttonColumn_;
    const Item* it = tree->Find(tree->ItemAt(&iter));
    const bool shown = overButton && it != nullptr && it->button.has_value();
    if (shown) {
        const std::string tip = voz::AnsiToUtf8(it->button->tip);
        gtk_tooltip_set_text(tooltip, tip.empty() ? kButtonTip : tip.c_str());
        gtk_tree_view_set_tooltip_cell(tree->view_, tooltip, path, tree->buttonColumn_, nullptr);
    }
    gtk_tree_path_free(path);
    return shown ? TRUE : FALSE;
}

// The selected image goes to the row that is selection_. That can differ from the row the view
// highlights, for example under a closed parent. Both image numbers are read from the store's
// columns rather than from items_.
void DesktopTree::RenderIcon(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model,
                             GtkTreeIter* iter, gpointer data) {
    auto* tree = static_cast<DesktopTree*>(data);
    guint64 item = 0;
    gint image = 0;
    gint selectedImage = 0;
    gtk_tree_model_get(model, iter, kColumnItem, &item, kColumnImage, &image, kColumnSelectedImage,
                       &selectedImage, -1);
    const bool selected = static_cast<TreeItem>(item) == tree->selection_;
    g_object_set(cell, "icon-name", IconForImage(selected ? selectedImage : image), nullptr);
}

}  // namespace vozdesk
