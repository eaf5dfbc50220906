#pragma once

// The host's tree control (IHostTreeCtrl) as a GtkTreeView over a GtkTreeStore.
//
// UI thread only (GTK's main thread), for the component's calls, the host's operations and the
// signal handlers alike.
//
// The calls behave as the reference host's in-memory tree (host/TreeModel.h) does:
// - Item handles are unique in the process and never reused, so a stale handle is recognised.
// - InsertItem: parent 0 is the top level; after 0xFFFF0001 inserts first, after an existing
//   sibling inserts behind it, anything else appends. An unknown parent fails (0).
// - DeleteChildItems removes the items under parent (0: the whole tree) whatever the flag; the
//   parent keeps its data, button and expansion. ResetItems clears the selection.
// - Expand: 1 collapses, 2 expands, 3 toggles. An item keeps its expansion as its own state,
//   whether or not it has children: an item expanded while empty, or whose children were all
//   removed and inserted again (a branch refill), shows its children expanded as soon as it has
//   some. (A GtkTreeView can only expand a row that has children and forgets the expansion of a
//   row whose last child goes, so the tree re-applies the state itself.)
// - Labels are kept as given (GBK) and shown in UTF-8. Categories (images 4 and 5, the closed
//   and open folder) are shown bold with a folder icon, web-link entries (image 3) with a page
//   icon; a selected row shows its selected image.
// - A row button (AddItemButton) is a refresh icon in the tree's second column.
//
// What the user does reaches the dialog as a real tree control sends it:
// - a click on a row (button released over the row it was pressed on): 0x004E NM_CLICK from the
//   tree, after the selection has changed; a change of selection by the keyboard (arrows) sends
//   NM_CLICK as well, as the reference host does;
// - a double click: NM_DBLCLK, then the row's activation;
// - row activation (double click, Enter): 0x1512 with kind 4 (navigate) for the selected item;
// - a click on a row button: 0x1512 with kind 1 for the button's item (the selection stays).
// Changes the host or the component make (Select, InsertItem, DeleteChildItems, ...) send
// nothing.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <vozudevuz/HostInterfaces.h>
#include "desktop/DesktopUi.h"
#include "host/TreeModel.h"

namespace vozdesk {

class DesktopDialog;

// The tree store's columns.
enum TreeColumn : int {
    kColumnItem = 0,  // TreeItem (guint64)
    kColumnLabel,     // UTF-8
    kColumnWeight,    // PangoWeight
    kColumnImage,     // the item's image index
    kColumnSelectedImage,
    kColumnButton,  // gboolean: the row has a button
    kColumnCount
};

inline constexpr TreeItem kTreeInsertFirst = 0xFFFF0001;
inline constexpr std::uint32_t kTreeCollapse = 1;
inline constexpr std::uint32_t kTreeToggle = 3;
inline constexpr std::uint32_t kNotifyClickCode = static_cast<std::uint32_t>(-2);  // NM_CLICK
inline constexpr std::uint32_t kNotifyDoubleClickCode =
    static_cast<std::uint32_t>(-3);  // NM_DBLCLK

// The icon of an item image: 3 a web-link entry, 4 an open category, 5 a category.
const char* IconForImage(std::int32_t image);

class DesktopTree final : public IHostTreeCtrl {
public:
    // The tree control controlId of dialog owner, in window handle, with its template style; the
    // widgets are made here and placed by the dialog.
    DesktopTree(const UiThread& uiThread, DesktopDialog* owner, std::uint32_t controlId,
                WindowHandle handle, std::uint32_t style);
    ~DesktopTree() override;
    DesktopTree(const DesktopTree&) = delete;
    DesktopTree& operator=(const DesktopTree&) = delete;

    // IHostTreeCtrl.
    bool SetSkinName(const char* skin) override;
    // Places the tree in its dialog (dialog client coordinates).
    std::int32_t MoveWindow(const HostRect* rect, std::int32_t repaint) override;
    // Keeps the style and re-registers the window's style; 0x8000 (no horizontal scrolling)
    // hides the horizontal scroll bar, 0x2 (lines) draws the tree lines.
    bool ModifyStyle(std::uint32_t remove, std::uint32_t add, std::uint32_t flags) override;
    TreeItem GetNextSiblingItem(TreeItem item) override;
    TreeItem GetSelectedItem() override;
    TreeItem GetRootItem() override;
    std::string GetItemText(TreeItem item) override;
    std::int32_t ItemHasChildren(TreeItem item) override;
    // Every row's height from now on; returns the previous height.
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

    // Host side.
    GtkWidget* Widget() const { return scroller_; }  // the scrolled window holding the view
    GtkTreeView* View() const { return view_; }
    GtkTreeModel* Model() const { return GTK_TREE_MODEL(store_); }
    WindowHandle Handle() const { return handle_; }
    std::uint32_t Style() const { return style_; }
    HostRect Rect() const { return rect_; }
    std::int32_t ItemHeight() const { return itemHeight_; }
    const std::string& SkinName() const { return skin_; }
    std::size_t ItemCount() const { return items_.size(); }
    bool Contains(TreeItem item) const { return items_.count(item) != 0; }
    bool IsExpanded(TreeItem item) const;
    // Whether the view shows the item's row open (its children shown below it).
    bool IsShownOpen(TreeItem item) const;
    bool HasButton(TreeItem item) const;
    // The children of an item in order (0: the top-level items); empty for unknown.
    std::vector<TreeItem> Children(TreeItem parent) const;
    // The UTF-8 label shown for an item; empty for unknown.
    std::string Label(TreeItem item) const;
    // The item at a path of UTF-8 labels separated by '/', taking the first item with each label;
    // 0 when there is none.
    TreeItem FindPath(std::string_view utf8Path) const;
    // The first item that has a row button; 0 when none has.
    TreeItem FirstButtonItem() const;
    // Selects an item as the host (no notification): expands its ancestors and moves the cursor
    // there. 0 clears the selection. False for an unknown item.
    bool Select(TreeItem item);
    // The user's gestures, as the signal handlers perform them.
    void Click();                     // NM_CLICK
    void PressButton(TreeItem item);  // the row button: 0x1512 kind 1
    void Activate();                  // the selection's activation: 0x1512 kind 4
    // Activates the selected row as Enter does (the view's row-activated signal); without a
    // selection the navigation event goes out for no item, as the reference host sends it.
    void ActivateSelectedRow();
    // Where a row's button is drawn, in the view's bin-window coordinates; empty when the item
    // is not shown or has no button.
    std::optional<GdkRectangle> ButtonArea(TreeItem item) const;
    // Scrolls the view so that the item's row is shown (when its ancestors are open).
    void ScrollTo(TreeItem item);
    std::optional<GdkRectangle> RowArea(TreeItem item) const;

    std::vector<vozhost::TreeNodeSnapshot> Snapshot() const;

    // The dialog's window is going: the signals are disconnected and the widgets and the model
    // given up; later calls find an empty tree and change nothing.
    void Detach();

private:
    struct Item {
        GtkTreeIter iter{};
        TreeItem parent = 0;
        std::string label;  // GBK, as given
        std::int32_t image = 0;
        std::int32_t selectedImage = 0;
        std::string skin;
        std::uint32_t data = 0;
        std::optional<vozhost::TreeButton> button;
        bool expanded = false;
    };

    // Changes made by the host or the component, during which the view's signals are the
    // model's echo and not the user's doing.
    class ProgrammaticChange;

    Item* Find(TreeItem item);
    const Item* Find(TreeItem item) const;
    TreeItem ItemAt(GtkTreeIter* iter) const;
    GtkTreePath* PathOf(const Item& item) const;
    void ForgetSubtree(GtkTreeIter* iter);
    void ApplyExpansion(TreeItem item);
    void SyncSelection();  // the selection from the view's, after the user's doing
    void KeepSelection();  // the view's selection from the tree's, after a change of the host's
    vozhost::TreeNodeSnapshot SnapshotOf(GtkTreeIter* iter) const;
    bool HitButton(GdkEventButton* event, TreeItem* item) const;

    void ScheduleClick();
    void ApplyStyle();
    static gboolean ClickLater(gpointer data);
    static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer data);
    static gboolean OnButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer data);
    static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer data);
    static void OnSelectionChanged(GtkTreeSelection* selection, gpointer data);
    static void OnRowActivated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn* column,
                               gpointer data);
    static void OnRowExpanded(GtkTreeView* view, GtkTreeIter* iter, GtkTreePath* path,
                              gpointer data);
    static void OnRowCollapsed(GtkTreeView* view, GtkTreeIter* iter, GtkTreePath* path,
                               gpointer data);
    static gboolean OnQueryTooltip(GtkWidget* widget, gint x, gint y, gboolean keyboard,
                                   GtkTooltip* tooltip, gpointer data);
    static void RenderIcon(GtkTreeViewColumn* column, GtkCellRenderer* cell, GtkTreeModel* model,
                           GtkTreeIter* iter, gpointer data);

    const UiThread& uiThread_;
    DesktopDialog* owner_;
    std::uint32_t controlId_;
    WindowHandle handle_;
    std::uint32_t style_;
    HostRect rect_;
    std::string skin_;
    std::string imageListSkin_;
    std::int32_t itemHeight_ = 16;

    GtkTreeStore* store_ = nullptr;
    GtkWidget* scroller_ = nullptr;  // one reference of ours
    GtkTreeView* view_ = nullptr;
    GtkTreeViewColumn* labelColumn_ = nullptr;
    GtkTreeViewColumn* buttonColumn_ = nullptr;
    GtkCellRenderer* textCell_ = nullptr;
    GtkCellRenderer* iconCell_ = nullptr;
    guint clickSource_ = 0;  // a click notification waiting for the end of its event

    std::unordered_map<TreeItem, Item> items_;
    TreeItem selection_ = 0;
    int programmatic_ = 0;      // depth of ProgrammaticChange
    bool pointerDown_ = false;  // a press on a row is waiting for its release
    TreeItem pressedRow_ = 0;
    TreeItem pressedButton_ = 0;
    guint32 doubleClickNotified_ = 0;  // the time of the press whose double click was notified
};

}  // namespace vozdesk
