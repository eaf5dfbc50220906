#pragma once

// The desktop host's UI framework (IHostUI) and dialogs (IHostDialog) on GTK 3.
//
// Threads. The GTK main loop's thread (the thread that constructs the DesktopUi) is the host's UI
// thread: every UI operation (creating, routing to and destroying dialogs, the dialog and tree
// operations) runs on it, and a call from another thread stops the process with a message naming
// the operation. Callable from any thread: IHostWindow::PostWindowMessage, GetHwnd, AddRef and
// Release.
//
// Messages. PostWindowMessage appends the message to a queue and, when the queue was empty,
// schedules one idle callback on the default main context (g_idle_add); it never waits for the UI
// thread. The callback delivers every message queued by then, in order, through Route; a message
// whose window has been destroyed meanwhile is dropped, never delivered. Route offers the message
// to the event's OnWindowMessage (false consumes it); then a notification (0x004E) goes to
// OnCmdMsg(0x4E, code & 0xFFFF, idFrom, &STRU_NOTIFY_EXTRA{&result, header}) and a command
// (0x0111) to OnCmdMsg(0x111, HIWORD(wParam), LOWORD(wParam), null); what OnCmdMsg did not
// handle, and every other message, goes to OnWndMsg(message, wParam, lParam, &result).
// HandleMessage goes straight to OnWndMsg.
//
// Dialogs. CreateFromTemplate looks the template up in the calling thread's current resource
// module (vozwin::FindResource), parses it, and builds GTK widgets: the dialog is a GtkFixed placed
// in its parent window's container, a "SysTreeView32" item becomes a DesktopTree (a GtkTreeView
// over a GtkTreeStore), a "Static" item a clickable label that sends 0x0111 with code 0 and its id,
// any other item an empty placeholder. Dialog units become pixels through the template's font
// (DialogScale). Every window and control is registered with vozwin under its template style. It
// then calls the event's SetDialog, OnInitDialog, OnDialogCreated and OnSize(0, width, height).
// DestroyDialog calls OnDialogDestroyed, SetDialog(null), detaches the event, unregisters the
// windows, drops the window's queued messages, destroys the widgets and gives back the creation
// reference. A dialog object is deleted with its last reference; its controls live as long.

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <vozudevuz/HostInterfaces.h>

namespace vozhost {
struct DialogTemplate;
}

namespace vozdesk {

class DesktopTree;

// Stops the process when called off the UI thread: a host UI call from another thread is the
// caller's fault and would corrupt GTK's state, so it is never let through.
class UiThread {
public:
    UiThread() : id_(std::this_thread::get_id()) {}
    bool IsCurrent() const { return std::this_thread::get_id() == id_; }
    void Check(const char* operation) const;

private:
    std::thread::id id_;
};

// A new window handle, never reused in the process.
WindowHandle NewWindowHandle();

// Dialog units to pixels, from the average character width and the height of the dialog's font,
// as a windowing system maps a dialog template: x * baseX / 4, y * baseY / 8.
struct DialogScale {
    int baseX = 6;
    int baseY = 12;
    std::int32_t X(std::int32_t units) const { return units * baseX / 4; }
    std::int32_t Y(std::int32_t units) const { return units * baseY / 8; }
};
// The scale of a font (typeface in UTF-8, size in points) as the widget's screen renders it; an
// empty typeface or a size of 0 takes the widget's own font.
DialogScale ScaleForFont(GtkWidget* widget, const std::string& typeface, int pointSize);

// A named event fired by a dialog (IHostWindow::FireNamedEvent); name in UTF-8.
struct NamedEventRecord {
    WindowHandle window = 0;
    std::string name;
};

class DesktopDialog;

// What the UI, its dialogs and the queued-message callback share; each keeps it alive.
struct UiCore : std::enable_shared_from_this<UiCore> {
    UiThread uiThread;

    std::mutex queueMutex;  // guards the queue and drainSource
    struct Queued {
        WindowHandle window = 0;
        std::uint32_t message = 0;
        WParam wParam = 0;
        LParam lParam = 0;
    };
    std::deque<Queued> queue;
    guint drainSource = 0;  // the idle callback that will deliver the queue; 0 when none

    std::mutex mutex;  // guards the members below
    std::set<DesktopDialog*> dialogs;
    std::map<WindowHandle, DesktopDialog*> windows;
    std::map<std::uint32_t, std::uint64_t> routed;
    std::vector<NamedEventRecord> namedEvents;
    std::string lastError;

    // UI thread only: the host's own windows that can hold child dialogs, by handle.
    std::map<WindowHandle, GtkFixed*> containers;
    // UI thread only: called before a row button's click reaches the dialog (the host's chance to
    // prepare what the click will ask for).
    std::function<void(TreeItem)> beforeRowButton;

    DesktopDialog* AcquireWindow(WindowHandle window);
    bool Owns(IHostDialog* dialog);
    void SetLastError(std::string error);
    // Any thread.
    void Post(const Queued& message);
    // Delivers what is queued now; UI thread.
    std::size_t Drain();
    std::size_t DropFor(WindowHandle window);
    // Removes the idle callback that has not run yet; UI thread, once nothing posts any more.
    void CancelDrain();
};

class DesktopDialog final : public IHostDialog {
public:
    explicit DesktopDialog(std::shared_ptr<UiCore> core);
    DesktopDialog(const DesktopDialog&) = delete;
    DesktopDialog& operator=(const DesktopDialog&) = delete;

    // IHostWindow.
    WindowHandle GetHwnd() override;                                              // any thread
    LResult Relay(std::uint32_t message, WParam wParam, LParam lParam) override;  // returns 0
    LResult HandleMessage(std::uint32_t message, WParam wParam, LParam lParam) override;
    bool PostWindowMessage(std::uint32_t message, WParam wParam, LParam lParam) override;
    // Places the dialog (client coordinates of its parent) and sizes it; a change of size
    // reaches the event as OnSize(0, width, height).
    std::int32_t MoveWindow(const HostRect* rect, std::int32_t repaint) override;
    bool GetClientRect(HostRect* rect) override;
    // Returns whether the window was visible before.
    bool ShowWindow(std::int32_t command) override;
    void FireNamedEvent(const char* name, HostArg a, HostArg b) override;
    void DetachEvent() override;
    std::int32_t AddRef() override;   // any thread
    std::int32_t Release() override;  // any thread

    // IHostDialog. False, with nothing created and the reason in the UI's LastError, when the
    // dialog already has a window, the event is null, the template is missing or malformed, or a
    // child dialog's parent is not a window of this host.
    bool CreateFromTemplate(std::uint32_t templateId, WindowHandle parent, IDialogEvent* event,
                            HostArg a, std::uint32_t style, HostArg b) override;

    // Host side, UI thread.
    LResult Route(std::uint32_t message, WParam wParam, LParam lParam);
    // A notification (0x004E with header {control window, id, code}) through Route.
    LResult SendNotify(std::uint32_t controlId, std::uint32_t code);
    // The tree's item event (0x1512, wParam = STRU_TREE_ITEM_EVENT{item, kind}) through Route.
    LResult SendTreeItemEvent(TreeItem item, std::uint32_t kind);
    // A control's command (0x0111, wParam = MAKEWPARAM(id, code)) through Route.
    LResult SendCommand(std::uint32_t controlId, std::uint32_t code);
    // What the host does before a row button's click reaches the event (see UiCore).
    void BeforeRowButton(TreeItem item);

    IDialogEvent* Event() const { return event_; }
    WindowHandle Parent() const { return parent_; }
    std::uint32_t Style() const { return style_; }
    HostRect Rect() const { return rect_; }
    bool Visible() const { return visible_; }
    GtkWidget* Widget() const { return root_; }
    const DialogScale& Scale() const { return scale_; }
    IHostControl* Control(std::uint32_t id) const;
    DesktopTree* Tree(std::uint32_t id = kTreeControlId) const;
    // The widget of a control; null when there is none or the window is gone.
    GtkWidget* ControlWidget(std::uint32_t id) const;

    // The window's end (IHostUI::DestroyDialog without the final release).
    void DestroyWindow();
    bool TryAddRef();

private:
    ~DesktopDialog() override;

    struct ControlSlot;

    void UnregisterWindows();
    void BuildControls(const vozhost::DialogTemplate& dialog);
    static gboolean OnStaticPressed(GtkWidget* widget, GdkEventButton* event, gpointer data);

    std::shared_ptr<UiCore> core_;
    std::atomic<std::int32_t> refs_{1};
    std::atomic<WindowHandle> hwnd_{0};
    IDialogEvent* event_ = nullptr;
    WindowHandle parent_ = 0;
    std::uint32_t style_ = 0;
    DialogScale scale_;
    HostRect rect_;
    bool visible_ = false;
    GtkWidget* root_ = nullptr;       // the dialog's GtkFixed (one reference of ours)
    GtkWidget* toplevel_ = nullptr;   // a window of its own for a dialog that is not a child
    GtkFixed* container_ = nullptr;   // where root_ sits
    GtkCssProvider* font_ = nullptr;  // the template's font for the controls
    std::vector<std::unique_ptr<ControlSlot>> controls_;
};

class DesktopUi final : public IHostUI {
public:
    // The calling thread (GTK's main thread) becomes the UI thread.
    DesktopUi();
    ~DesktopUi() override;
    DesktopUi(const DesktopUi&) = delete;
    DesktopUi& operator=(const DesktopUi&) = delete;

    // IHostUI.
    IHostDialog* CreateDialog() override;
    IHostControl* GetDialogItem(std::uint32_t id, IHostDialog* dialog, HostArg a) override;
    // 1 when destroyed; 0 (nothing done) for null or another host's dialog.
    std::int32_t DestroyDialog(IHostDialog** dialog) override;

    // Host side, UI thread.
    // Makes container the window that handle stands for, so child dialogs of handle go into it.
    void AddContainer(WindowHandle handle, GtkFixed* container);
    void RemoveContainer(WindowHandle handle);
    void SetBeforeRowButton(std::function<void(TreeItem)> hook);
    // Delivers the queued messages now (the idle callback does so by itself).
    std::size_t Drain();
    // Removes the delivery callback that has not run yet, once nothing posts any more.
    void CancelDrain();
    std::size_t PendingMessages() const;  // any thread
    // The dialogs that have a window, oldest handle first.
    std::vector<DesktopDialog*> Dialogs() const;
    std::vector<NamedEventRecord> NamedEvents() const;
    std::uint64_t RoutedCount(std::uint32_t message) const;
    std::string LastError() const;
    const UiThread& Thread() const { return core_->uiThread; }

private:
    std::shared_ptr<UiCore> core_;
};

}  // namespace vozdesk
