#pragma once

// The binary interface between a host game-lobby client and the VozudevuzIredavizo component.
//
// A host implementer includes this header (with MessageBus.h and WindowTypes.h, which it
// includes, and VozWin.h for the shared windowing services), implements the host-side interfaces
// (IHostService, IHostUI, IHostWindow, IHostDialog, IHostTreeCtrl), loads the component library
// and calls its one export, GetIComponent. The headers include nothing but the standard library.
//
// BINARY INTERFACE: the virtual operations of every interface below are declared in their fixed
// slot order. Never reorder, insert or remove an operation; host and component are built
// separately and call each other by slot. Values that carry pointers or handles (wParam, lParam,
// window handles, tree items, the parent window) are pointer-sized; values that are numbers are
// 32-bit. Texts are 8-bit in the system's ANSI code page (GBK) and are borrowed for the length
// of a call unless said otherwise. std::string crosses the boundary, so host and component must
// be built with the same C++ toolchain and standard library (on Linux, g++ with libstdc++; on
// Windows, the i686 mingw-w64 g++ with its libstdc++, linked statically on both sides).
//
// CALL ORDER. The host
//   1. loads the library and calls GetIComponent (reference count 1);
//   2. calls IComponent::Initialize with a context whose ui is not null, before anything else.
//      Before it, IUISite::Create returns false and host messages find no configuration;
//   3. sends OnHostMessage("loginsystem", .., "loginsuccess", ..) when its user has logged in
//      (again for every new login), and ExecuteCommand("logout") when the user logs out;
//   4. calls GetUISite()->Create(parent) to get the panel, Show/Hide/Move as it lays out, and
//      Destroy() when the panel goes. Login and Create may come in either order: a catalogue
//      loaded while no dialog exists is shown when the dialog is created. Create may follow a
//      Destroy;
//   5. calls Destroy() before its last Release (a component released with its dialog still up
//      leaves the host's dialog pointing at a deleted event object), then Release, and unloads
//      the library only after the last Release has returned (it joins every worker).
//
// THREADS. The host calls IComponent, IUISite and the event interfaces on one thread, its user-
// interface (UI) thread. The component calls the host's UI interfaces (IHostUI, IHostDialog,
// IHostTreeCtrl, IHostService::SendHostCommand) on that thread only. It reads configuration
// (IHostService::GetString/GetInt64/GetBinary) from its worker threads too, and its workers call
// IHostWindow::PostWindowMessage (through the message bus) from any thread.
//
// MESSAGE ROUTING. For every message a dialog's window receives, the host, on its UI thread:
//   1. offers it to the event's OnWindowMessage(message, wParam, lParam, 0); false means the
//      event consumed it (the component consumes only 0x404, its queued bus copies);
//   2. otherwise, for WM_NOTIFY_MESSAGE (0x004E, lParam = STRU_NOTIFY_HEADER*), calls
//      OnCmdMsg(0x004E, header->code & 0xFFFF, (uint32) header->idFrom, &extra) with
//      STRU_NOTIFY_EXTRA extra{&result, header}. The code MUST be masked to its low 16 bits:
//      notification codes are negative numbers (NM_CLICK is -2, 0xFFFFFFFE), and the panel's
//      message map holds their low halves (0xFFFE); an unmasked code is simply not handled.
//      For WM_COMMAND_MESSAGE (0x0111), calls OnCmdMsg(0x0111, HIWORD(wParam) (the
//      notification code, 0 for a click), LOWORD(wParam) (the control id), nullptr);
//   3. unless OnCmdMsg returned non-zero, calls OnWndMsg(message, wParam, lParam, &result) for
//      every message, notifications and commands included; the dialog's result is `result`.
//   IHostWindow::HandleMessage runs steps 2-3 for one message on the calling thread.
//
// TREE NOTIFICATIONS the panel expects from the tree control (id 3001): a click that selects an
// item sends 0x004E with code NM_CLICK (-2) after the selection has changed; a double click
// sends NM_DBLCLK (-3); a click on a button added with AddItemButton sends 0x1512 with a
// STRU_TREE_ITEM_EVENT of kind 1 (kTreeEventButtonClicked) for the button's item; opening the
// selected item (Enter, or the host's "navigate" gesture) sends 0x1512 with kind 4
// (kTreeEventNavigate). The static control 3010 sends 0x0111 with code 0 when clicked.
//
// LIFETIME. The component object is reference counted (GetIComponent returns it with count 1;
// the host's last Release deletes it). Host window objects are reference counted; an event
// object holds one reference to its window or dialog. Control objects returned by
// GetDialogItem belong to their dialog and must stay valid until the dialog's window is
// destroyed; the component stops using them when OnDialogDestroyed is called and never calls
// the destroyed dialog or its controls again. DetachEvent may be called more than once (by the
// event's destructor after the host has already detached it): the second call must do nothing.
// The dialog must stop calling its event object once DetachEvent has been called or after
// OnDialogDestroyed, and must drop messages still queued for a destroyed window.
//
// DIALOG TEMPLATE AND WINDOW STYLES. Create makes the component's module the calling thread's
// current resource module (VozWin.h) while it calls CreateFromTemplate; the host finds template
// 106 there with vozwin::FindResource (kDialog) and builds the dialog from it. The host
// registers each window it creates with its style (vozwin::RegisterWindow), because the panel
// reads its own window's style (vozwin::GetWindowStyle) to decide FilterCloseA/B.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <vozudevuz/MessageBus.h>
#include <vozudevuz/WindowTypes.h>

// <windows.h> names its CreateDialogW CreateDialog with a macro, which would rename
// IHostUI::CreateDialog in every file that includes both.
#if defined(_WIN32) && defined(CreateDialog)
#undef CreateDialog
#endif

class IHostService;
class IHostUI;
class IHostWindow;
class IHostDialog;
class IUISite;

// ---------------------------------------------------------------------------------------------
// Records

// What the host passes to IComponent::Initialize. The component copies the text and keeps the
// two pointers (it never releases or deletes them); the host keeps both objects alive until the
// component is deleted.
struct COMPONENT_CONTEXT {
    char text[1028] = {};           // zero-terminated; kept as a copy, not otherwise used
    IHostService* service = nullptr;  // configuration and host commands
    IHostUI* ui = nullptr;            // dialogs and controls; must not be null
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(COMPONENT_CONTEXT, service) == 1028);
static_assert(offsetof(COMPONENT_CONTEXT, ui) == 1032);
#endif

// Out-parameter of IHostService::GetBinary, owned by the caller. The host fills data with an
// array allocated with new[]; the destructor frees it with delete[].
struct STRU_BUFF_STATE {
    STRU_BUFF_STATE() = default;
    STRU_BUFF_STATE(const STRU_BUFF_STATE&) = delete;
    STRU_BUFF_STATE& operator=(const STRU_BUFF_STATE&) = delete;
    virtual ~STRU_BUFF_STATE() {
        delete[] data;
        data = nullptr;
        length = 0;
    }

    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
};

// ---------------------------------------------------------------------------------------------
// Interfaces implemented by the host (called by the component)

// Configuration and host commands. The configuration reads are called from any thread of the
// component, concurrently, without a lock of the component's: they must be thread-safe.
// Section and key texts are borrowed for the call.
class IHostService {
public:
    // Slot 0. Asks the host to act on a command; the component uses only ("webctrl",
    // "Navigate", address of a zero-terminated URL text valid for the call, 0, 0, 0).
    // UI thread.
    virtual std::int32_t SendHostCommand(const char* target, const char* command,
                                         std::int64_t argument, std::uint32_t reserved1,
                                         std::uint32_t reserved2, std::uint32_t reserved3) = 0;
    // Slots 1-3: host operations the component never calls.
    virtual std::int32_t HostReserved1() { return 0; }
    virtual std::int32_t HostReserved2() { return 0; }
    virtual std::int32_t HostReserved3() { return 0; }
    // Slot 4. value is empty on entry; a key the host does not have leaves it empty.
    virtual bool GetString(const char* section, const char* key, std::string& value) = 0;
    virtual std::int32_t HostReserved5() { return 0; }
    virtual std::int32_t HostReserved6() { return 0; }
    // Slot 7. *value is 0 on entry; a key the host does not have leaves it 0.
    virtual bool GetInt64(const char* section, const char* key, std::int64_t* value) = 0;
    virtual std::int32_t HostReserved8() { return 0; }
    virtual std::int32_t HostReserved9() { return 0; }
    // Slot 10. state is empty on entry; the host fills data (new[]) and length, or leaves them.
    virtual bool GetBinary(const char* section, const char* key, STRU_BUFF_STATE* state) = 0;

protected:
    virtual ~IHostService() = default;
};

// A host window object (dialogs derive from it). Reference counted. UI thread only, except
// GetHwnd, PostWindowMessage, AddRef and Release, which any thread may call (the message bus's
// responders run on the publishing thread).
class IHostWindow {
public:
    // The window handle; 0 while the object has no window.
    virtual WindowHandle GetHwnd() = 0;
    // The target of IWindowEvent::RelayToDialog: handles the message as the window's own.
    virtual LResult Relay(std::uint32_t message, WParam wParam, LParam lParam) = 0;
    // Runs the window's own handling of a message on the calling thread: the dialog routes it
    // to its event object's OnWndMsg.
    virtual LResult HandleMessage(std::uint32_t message, WParam wParam, LParam lParam) = 0;
    // Queues a window message and returns at once, never waiting for it to be handled (the
    // message bus calls this while holding its lock). Any thread. The window's UI thread then
    // offers it to the event's OnWindowMessage and, unless consumed there, to its message map.
    virtual bool PostWindowMessage(std::uint32_t message, WParam wParam, LParam lParam) = 0;
    // Moves the window to the rectangle (client coordinates of its parent).
    virtual std::int32_t MoveWindow(const HostRect* rect, std::int32_t repaint) = 0;
    virtual bool GetClientRect(HostRect* rect) = 0;
    // 5 shows, 0 hides.
    virtual bool ShowWindow(std::int32_t command) = 0;
    // Hands a named event to the host's handling of the dialog.
    virtual void FireNamedEvent(const char* name, HostArg a, HostArg b) = 0;
    // The window stops calling its event object.
    virtual void DetachEvent() = 0;
    virtual std::int32_t AddRef() = 0;
    virtual std::int32_t Release() = 0;

protected:
    virtual ~IHostWindow() = default;
};

class IDialogEvent;

// A host dialog. Created by IHostUI::CreateDialog with one reference for the caller.
class IHostDialog : public IHostWindow {
public:
    // Creates the dialog's window from the dialog template with that id in the current resource
    // module, as a child of parent; event receives all its events (the dialog calls SetDialog,
    // OnInitDialog and OnDialogCreated on it, in that order, before returning).
    virtual bool CreateFromTemplate(std::uint32_t templateId, WindowHandle parent,
                                    IDialogEvent* event, HostArg a, std::uint32_t style,
                                    HostArg b) = 0;
};

// The common base of the host's control objects; GetDialogItem returns one, which the caller
// converts to the control's interface (a tree view item is an IHostTreeCtrl).
class IHostControl {
protected:
    ~IHostControl() = default;
};

// The host's skinned tree control. UI thread only. Labels are ANSI texts (copied by the host).
class IHostTreeCtrl : public IHostControl {
public:
    virtual bool SetSkinName(const char* skin) = 0;
    virtual std::int32_t MoveWindow(const HostRect* rect, std::int32_t repaint) = 0;
    virtual bool ModifyStyle(std::uint32_t remove, std::uint32_t add, std::uint32_t flags) = 0;
    virtual TreeItem GetNextSiblingItem(TreeItem item) = 0;
    virtual TreeItem GetSelectedItem() = 0;
    virtual TreeItem GetRootItem() = 0;
    virtual std::string GetItemText(TreeItem item) = 0;
    virtual std::int32_t ItemHasChildren(TreeItem item) = 0;
    virtual std::int32_t SetItemHeight(std::int32_t height) = 0;
    virtual bool Expand(TreeItem item, std::uint32_t action) = 0;
    // parent 0 inserts at the top level; after kTreeInsertLast appends. Returns the new item.
    virtual TreeItem InsertItem(const char* label, std::int32_t image, std::int32_t selectedImage,
                                TreeItem parent, TreeItem after, const char* skin, HostArg a,
                                HostArg b) = 0;
    // parent 0 with flag 0 clears the whole tree; an item with flag 1 removes its children.
    virtual bool DeleteChildItems(TreeItem parent, std::int32_t flag) = 0;
    virtual void ResetItems() = 0;
    // Adds a clickable button to the item's row; a click reaches the dialog's event object as
    // message 0x1512 with event kind 1.
    virtual std::int32_t AddItemButton(TreeItem item, std::uint32_t data, const char* text,
                                       const char* skin, std::int32_t width, std::int32_t height,
                                       const char* tip, std::uint32_t a, std::int32_t b,
                                       std::int32_t c, std::int32_t d, std::int32_t e,
                                       std::int32_t f, std::uint32_t g, std::uint32_t h,
                                       std::uint32_t i) = 0;
    virtual bool SetItemData(TreeItem item, std::uint32_t data, std::uint32_t flags) = 0;
    virtual std::uint32_t GetItemData(TreeItem item) = 0;
    virtual bool SetImageList(const char* skin, std::int32_t a, std::int32_t b) = 0;

protected:
    virtual ~IHostTreeCtrl() = default;
};

// The host's UI framework. UI thread only.
class IHostUI {
public:
    // A new dialog object (one reference for the caller) without a window yet.
    virtual IHostDialog* CreateDialog() = 0;
    // The control object of a dialog item (the tree for id 3001), owned by the dialog.
    virtual IHostControl* GetDialogItem(std::uint32_t id, IHostDialog* dialog, HostArg a) = 0;
    // Destroys the dialog's window and gives back the caller's reference; sets *dialog to null.
    virtual std::int32_t DestroyDialog(IHostDialog** dialog) = 0;

protected:
    virtual ~IHostUI() = default;
};

// ---------------------------------------------------------------------------------------------
// Interfaces implemented by the component (called by the host)

// The component object. All operations run on the host's UI thread; only the reference count is
// locked.
class IComponent {
public:
    IComponent() = default;
    IComponent(const IComponent&) = delete;
    IComponent& operator=(const IComponent&) = delete;

    // Slot 0. Keeps the context's pointers and a copy of its text; false when ui is null.
    virtual bool Initialize(const COMPONENT_CONTEXT* context) = 0;
    virtual bool Reserved1(std::uint32_t value) = 0;
    virtual bool Reserved2() = 0;
    // Slot 3. Host command to the component ("logout"); returns 0.
    virtual std::int64_t ExecuteCommand(const char* command, HostArg a, HostArg b, HostArg c,
                                        HostArg d) = 0;
    // Slot 4. Host message ("loginsystem"/"loginsuccess").
    virtual void OnHostMessage(const char* category, HostArg value, const char* name, HostArg a,
                               HostArg b, HostArg c, HostArg d) = 0;
    virtual std::int32_t Reserved5() { return 1; }
    // Slot 6. The component's UI site, owned by the component.
    virtual IUISite* GetUISite(HostArg ignored) = 0;
    virtual std::int32_t Reserved7() { return 0; }
    virtual std::int32_t Reserved8(std::uint32_t) { return 0; }
    virtual void Reserved9(std::uint32_t) {}
    virtual void Reserved10(std::uint32_t) {}
    // Slots 11-13: reference counting under the object's lock.
    virtual void AddRef() {
        std::lock_guard lock(refLock_);
        ++refCount_;
    }
    // Deletes the object when the count drops below 1.
    virtual void Release() {
        std::int32_t count;
        {
            std::lock_guard lock(refLock_);
            count = --refCount_;
        }
        if (count < 1) {
            delete this;
        }
    }
    virtual std::int32_t GetRefCount() {
        std::lock_guard lock(refLock_);
        return refCount_;
    }
    // Slot 14.
    virtual ~IComponent() = default;

private:
    std::recursive_mutex refLock_;
    std::int32_t refCount_ = 0;
};

// The component's UI site: creates and places the panel dialog. UI thread only.
class IUISite {
public:
    // Creates and shows the panel dialog as a child of parent; true.
    virtual bool Create(WindowHandle parent) = 0;
    // Has the host destroy the dialog; returns the host's result.
    virtual std::int32_t Destroy() = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // Moves the dialog; valid only after Create.
    virtual std::int32_t Move(const HostRect* rect) = 0;
    virtual ~IUISite() = default;
};

// The event side of a host window. Holds one reference to its window. UI thread only.
class IWindowEvent {
public:
    IWindowEvent() = default;
    IWindowEvent(const IWindowEvent&) = delete;
    IWindowEvent& operator=(const IWindowEvent&) = delete;

    // Slot 0. Stores the window (one stored before is not released) and takes a reference.
    virtual std::int32_t SetWindow(IHostWindow* window) {
        window_ = window;
        return window != nullptr ? window->AddRef() : 0;
    }
    // Slot 1. False consumes the message; true lets it pass on to the message map.
    virtual bool OnWindowMessage(std::uint32_t, WParam, LParam, HostArg) { return true; }
    // Slot 2. Hands the message on to the attached window's Relay.
    virtual LResult RelayToDialog(std::uint32_t message, WParam wParam, LParam lParam) {
        return GetWindow()->Relay(message, wParam, lParam);
    }
    virtual void Reserved3() {}
    // Slot 4. Commands and notifications; extra is a STRU_NOTIFY_EXTRA* for notifications.
    // Returns non-zero when handled.
    virtual std::int32_t OnCmdMsg(std::uint32_t, std::uint32_t, std::uint32_t, void*) { return 0; }
    // Slot 5. Window messages; stores the handler's result in *result. Non-zero when handled.
    virtual std::int32_t OnWndMsg(std::uint32_t, WParam, LParam, LResult*) { return 0; }
    virtual std::int32_t Reserved6(std::uint32_t, std::uint32_t) { return 0; }
    // Slot 7.
    virtual WindowHandle GetHwnd() {
        IHostWindow* window = GetWindow();
        return window != nullptr ? window->GetHwnd() : 0;
    }
    // Slot 8.
    virtual IHostWindow* GetWindow() { return window_; }
    // Slot 9.
    virtual ~IWindowEvent() {
        if (window_ != nullptr) {
            window_->Release();
        }
    }

protected:
    IHostWindow* window_ = nullptr;
};

// The event side of a host dialog. Holds one reference to its dialog. UI thread only.
class IDialogEvent : public IWindowEvent {
public:
    // Slot 8: the stored dialog, not the window.
    IHostWindow* GetWindow() override { return dialog_; }
    // Slot 9.
    ~IDialogEvent() override {
        if (dialog_ != nullptr) {
            dialog_->DetachEvent();
            dialog_->Release();
            dialog_ = nullptr;
        }
    }
    // Slot 10. Null releases and clears a stored dialog; otherwise stores the new one (one
    // stored before is not released) and takes a reference.
    virtual std::int32_t SetDialog(IHostDialog* dialog) {
        if (dialog == nullptr) {
            if (dialog_ == nullptr) {
                return 0;
            }
            IHostDialog* old = dialog_;
            dialog_ = nullptr;
            return old->Release();
        }
        dialog_ = dialog;
        return dialog->AddRef();
    }
    virtual void Reserved11() {}
    // Slot 12. Called once the dialog's window and controls exist.
    virtual std::int32_t OnInitDialog() { return 1; }
    virtual void Reserved13() {}
    virtual void Reserved14(std::uint32_t) {}
    // Slots 15, 16. The host asks whether the dialog may be closed; set *flag to keep it.
    virtual void FilterCloseA(std::uint8_t*) {}
    virtual void FilterCloseB(std::uint8_t*) {}
    // Slot 17. The dialog's client area changed size.
    virtual void OnSize(std::uint32_t, std::int32_t, std::int32_t) {}
    // Slot 18. The dialog exists (after OnInitDialog).
    virtual std::int32_t OnDialogCreated() = 0;
    // Slot 19. The dialog's window is being destroyed.
    virtual std::int32_t OnDialogDestroyed() = 0;
    virtual void Reserved20() {}
    virtual void Reserved21(std::uint32_t) {}
    virtual void Reserved22(std::uint32_t) {}
    virtual bool Reserved23() = 0;
    virtual std::int32_t Reserved24(std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
    virtual std::int32_t Reserved25(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                    std::uint32_t) {
        return 0;
    }
    virtual std::int32_t Reserved26(std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
    virtual void Reserved27(std::uint32_t, std::uint32_t) {}
    virtual void Reserved28(std::uint32_t, std::uint32_t) {}
    virtual std::int32_t Reserved29(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
        return 0;
    }
    virtual std::int32_t Reserved30(std::uint32_t, std::uint32_t) { return 1; }

    IHostDialog* Dialog() const { return dialog_; }

protected:
    IHostDialog* dialog_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The library's one export

// Returns a new component with reference count 1, or null when it cannot be allocated.
extern "C" {
using GetIComponentFunction = IComponent* (*)();
}
inline constexpr const char* kGetIComponentSymbol = "GetIComponent";
