#pragma once

// The host's UI framework (IHostUI) and its dialog objects (IHostDialog), with a window-message
// queue and the routing of messages to the component's event objects.
//
// Threads. The thread that constructs the HostUI is its UI thread. Every UI operation (creating,
// destroying and routing to dialogs, the dialog operations, the tree control) runs on it; a
// call from another thread aborts the process. The exceptions, callable from any thread:
// IHostWindow::PostWindowMessage, GetHwnd, AddRef and Release, and PendingMessages.
//
// Messages. PostWindowMessage appends to the queue and returns at once, never waiting for the
// UI thread. Pump, on the UI thread, delivers the messages queued when it was called, in order,
// each through Route; a message whose window no longer exists is dropped. Route offers the
// message to the event's OnWindowMessage (false consumes it); then a notification (0x004E) goes
// to OnCmdMsg(0x4E, code & 0xFFFF, idFrom, &STRU_NOTIFY_EXTRA{&result, header}) and a command
// (0x0111) to OnCmdMsg(0x111, HIWORD(wParam), LOWORD(wParam), null); what OnCmdMsg did not
// handle, and every other message, goes to OnWndMsg(message, wParam, lParam, &result).
// HandleMessage skips the first two stages and goes straight to OnWndMsg.
//
// Dialogs. CreateDialog returns a dialog with one reference (the creation reference). Its
// CreateFromTemplate looks the template up in the calling thread's current resource module,
// creates the window and its controls (a "SysTreeView32" item becomes a TreeModel), registers
// their handles with their template styles, then calls the event's SetDialog, OnInitDialog,
// OnDialogCreated and OnSize(0, width, height). Sizes in pixels are the template's dialog units
// times 1.5, rounded down: a fixed scale of this host, which draws nothing and so has no font
// to measure (a windowing host derives the scale from the template's font). DestroyDialog calls
// OnDialogDestroyed, SetDialog(null) (the event gives its reference back), detaches the event,
// unregisters the windows, drops the window's queued messages, and gives back the creation
// reference. A dialog object is deleted when its last reference goes.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <vozudevuz/HostInterfaces.h>
#include "host/DialogTemplate.h"
#include "host/TreeModel.h"
#include "host/UiThread.h"

namespace vozhost {

// The scale from dialog units of the template to pixels.
inline constexpr int kDialogUnitScaleNumerator = 3;
inline constexpr int kDialogUnitScaleDenominator = 2;
inline std::int32_t DialogUnitsToPixels(std::int32_t units) {
    return units * kDialogUnitScaleNumerator / kDialogUnitScaleDenominator;
}

// A new window handle, never reused in the process.
WindowHandle NewWindowHandle();

struct QueuedMessage {
    WindowHandle window = 0;
    std::uint32_t message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
};

// The UI thread's message queue. Thread-safe.
class MessageQueue {
public:
    void Post(const QueuedMessage& message);
    std::optional<QueuedMessage> Pop();
    std::size_t Size() const;
    // Removes every message for the window; returns how many.
    std::size_t DropFor(WindowHandle window);
    // Waits until a message is queued or the timeout passes; true when one is queued.
    bool WaitForMessage(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable posted_;
    std::deque<QueuedMessage> messages_;
};

// A named event fired by a dialog (IHostWindow::FireNamedEvent); name in UTF-8.
struct NamedEventRecord {
    WindowHandle window = 0;
    std::string name;
    HostArg a = 0;
    HostArg b = 0;
};

class HostDialog;

// What the UI and its dialogs share; a dialog keeps it alive for as long as the dialog lives.
struct UiCore {
    UiThread uiThread;
    MessageQueue queue;

    std::mutex mutex;                             // guards the members below
    std::set<HostDialog*> dialogs;                // every dialog object alive
    std::map<WindowHandle, HostDialog*> windows;  // dialogs that have a window
    std::vector<NamedEventRecord> namedEvents;
    std::map<std::uint32_t, std::uint64_t> routed;  // messages routed, by message number
    std::string lastError;

    // The dialog of a live window with one more reference for the caller, or null when the
    // window does not exist or its dialog is being deleted.
    HostDialog* AcquireWindow(WindowHandle window);
    bool Owns(IHostDialog* dialog);
    void SetLastError(std::string error);
};

// A control of a dialog that the host models only as a window (anything but a tree view).
class PlainControl final : public IHostControl {
public:
    PlainControl() = default;
};

class HostDialog final : public IHostDialog {
public:
    explicit HostDialog(std::shared_ptr<UiCore> core);
    HostDialog(const HostDialog&) = delete;
    HostDialog& operator=(const HostDialog&) = delete;

    // IHostWindow.
    WindowHandle GetHwnd() override;  // any thread
    // The window's own handling of a message: this host has none, so it returns 0.
    LResult Relay(std::uint32_t message, WParam wParam, LParam lParam) override;
    LResult HandleMessage(std::uint32_t message, WParam wParam, LParam lParam) override;
    bool PostWindowMessage(std::uint32_t message, WParam wParam, LParam lParam) override;
    // Keeps the rectangle; a change of size reaches the event as OnSize(0, width, height).
    std::int32_t MoveWindow(const HostRect* rect, std::int32_t repaint) override;
    bool GetClientRect(HostRect* rect) override;
    // Returns whether the window was visible before.
    bool ShowWindow(std::int32_t command) override;
    void FireNamedEvent(const char* name, HostArg a, HostArg b) override;
    void DetachEvent() override;
    std::int32_t AddRef() override;   // any thread
    std::int32_t Release() override;  // any thread

    // IHostDialog. False, with nothing created, when the dialog already has a window, the event
    // is null, a child dialog has no existing parent window, or the template is missing or
    // malformed (the reason is in HostUI::LastError).
    bool CreateFromTemplate(std::uint32_t templateId, WindowHandle parent, IDialogEvent* event,
                            HostArg a, std::uint32_t style, HostArg b) override;

    // Host side, UI thread.
    // Routes a message to the event as the queue does (see the header comment); returns the
    // result. 0 when no event is attached.
    LResult Route(std::uint32_t message, WParam wParam, LParam lParam);
    // Sends a notification from a control (0x004E with a header {control window, id, code})
    // through Route.
    LResult SendNotify(std::uint32_t controlId, std::uint32_t code);
    // Sends the tree's item event (0x1512 with a STRU_TREE_ITEM_EVENT{item, kind}) through Route.
    LResult SendTreeItemEvent(TreeItem item, std::uint32_t kind);

    IDialogEvent* Event() const { return event_; }
    WindowHandle Parent() const { return parent_; }
    std::uint32_t Style() const { return style_; }
    std::uint32_t CreateStyle() const { return createStyle_; }
    std::uint32_t TemplateId() const { return templateId_; }
    const DialogTemplate& Template() const { return template_; }
    HostRect Rect() const { return rect_; }
    bool Visible() const { return visible_; }
    // The control object of a dialog item; null when there is none.
    IHostControl* Control(std::uint32_t id) const;
    TreeModel* Tree(std::uint32_t id = kTreeControlId) const;
    std::int32_t RefCount() const { return refs_.load(); }

    // The window's end (IHostUI::DestroyDialog without the final release).
    void DestroyWindow();

    // Takes one more reference unless the count has already dropped to 0.
    bool TryAddRef();

private:
    ~HostDialog() override;

    struct ControlSlot {
        std::uint32_t id = 0;
        std::string className;
        WindowHandle handle = 0;
        std::unique_ptr<TreeModel> tree;
        std::unique_ptr<PlainControl> plain;
    };

    void UnregisterWindows();

    std::shared_ptr<UiCore> core_;
    std::atomic<std::int32_t> refs_{1};
    std::atomic<WindowHandle> hwnd_{0};
    IDialogEvent* event_ = nullptr;
    WindowHandle parent_ = 0;
    std::uint32_t style_ = 0;
    std::uint32_t createStyle_ = 0;
    std::uint32_t templateId_ = 0;
    DialogTemplate template_;
    HostRect rect_;
    bool visible_ = false;
    std::vector<ControlSlot> controls_;
};

class HostUI final : public IHostUI {
public:
    // The calling thread becomes the UI thread.
    HostUI();
    ~HostUI() override;
    HostUI(const HostUI&) = delete;
    HostUI& operator=(const HostUI&) = delete;

    // IHostUI.
    IHostDialog* CreateDialog() override;
    // The control of the dialog's item, or null for another host's dialog or an unknown id.
    IHostControl* GetDialogItem(std::uint32_t id, IHostDialog* dialog, HostArg a) override;
    // 1 when the dialog was destroyed, 0 (and nothing done) for null or another host's dialog.
    std::int32_t DestroyDialog(IHostDialog** dialog) override;

    // Delivers the messages queued at the time of the call; returns how many reached a window.
    std::size_t Pump();
    // Waits (without delivering) until a message is queued or the timeout passes.
    bool WaitForMessage(std::chrono::milliseconds timeout) const;
    std::size_t PendingMessages() const;  // any thread

    const UiThread& Thread() const { return core_->uiThread; }
    // The dialogs that have a window, oldest first.
    std::vector<HostDialog*> Dialogs() const;
    HostDialog* FindDialog(WindowHandle window) const;
    std::vector<NamedEventRecord> NamedEvents() const;
    // How many messages with that number have been routed to a dialog's event.
    std::uint64_t RoutedCount(std::uint32_t message) const;
    // Why the last CreateFromTemplate failed.
    std::string LastError() const;

private:
    std::shared_ptr<UiCore> core_;
};

}  // namespace vozhost
