/*
 * Implements the host's dialog objects, the core they share and the queue that carries posted
 * window messages to them. Any thread may post through a dialog's PostWindowMessage into the
 * core's MessageQueue. Pump, on the UI thread, pops the messages present when it was called, finds
 * each window's dialog in UiCore::windows with a reference taken by AcquireWindow, and hands the
 * message to Route. HostDialog counts its own references and deletes itself at zero. Its
 * destructor and DestroyWindow both go through UnregisterWindows, which takes the window out of
 * the core's map and drops its queued messages.
 */
#include "host/MessageRouting.h"
#include "host/HostUI.h"

#include <algorithm>

#include "platform/Text.h"
#include <vozudevuz/VozWin.h>

namespace vozhost {
namespace {

// Compared without regard to case, this class name makes a dialog item a TreeModel instead of a
// PlainControl.
constexpr const char* kTreeViewClass = "SysTreeView32";

bool EqualsIgnoringCase(const std::string& a, const char* b) {
    std::string_view bv(b);
    // The sizes are compared first because this form of std::equal reads b only as far as a's
    // length. Only ASCII letters are folded, so "systreeview32" matches while "SysTreeView" does
    // not.
    return a.size() == bv.size() && std::equal(a.begin(), a.end(), bv.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

WindowHandle NewWindowHandle() {
    // The counter starts above 0, which the dialog uses to mean "no window". fetch_add gives each
    // caller a distinct value from any thread: 0x10000 first, then 0x10004, and so on.
    static std::atomic<WindowHandle> next{0x00010000};
    return next.fetch_add(4);
}

// ---------------------------------------------------------------------------------------------
// MessageQueue

void MessageQueue::Post(const QueuedMessage& message) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    // The notification is sent after the lock is released, so a woken waiter does not block at
    // once on the mutex. notify_all wakes every WaitForMessage caller.
    posted_.notify_all();
}

std::optional<QueuedMessage> MessageQueue::Pop() {
    std::lock_guard lock(mutex_);
    // An empty queue returns nullopt instead of blocking.
    if (messages_.empty()) {
        return std::nullopt;
    }
    QueuedMessage message = messages_.front();
    messages_.pop_front();
    return message;
}

std::size_t MessageQueue::Size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

std::size_t MessageQueue::DropFor(WindowHandle window) {
    std::lock_guard lock(mutex_);
    std::size_t before = messages_.size();
    // Erase-remove keeps the order of the messages that remain. With 5 queued and 2 for the
    // window, it returns 2.
    messages_.erase(std::remove_if(messages_.begin(), messages_.end(),
                                   [window](const QueuedMessage& m) { return m.window == window; }),
                    messages_.end());
    return before - messages_.size();
}

bool MessageQueue::WaitForMessage(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate form returns true at once when messages are already queued, and it ignores
    // spurious wakeups. Nothing is removed from the queue.
    return posted_.wait_for(lock, timeout, [this] { return !messages_.empty(); });
}

// ---------------------------------------------------------------------------------------------
// UiCore

HostDialog* UiCore::AcquireWindow(WindowHandle window) {
    std::lock_guard lock(mutex);
    auto it = windows.find(window);
    // TryAddRef fails for a dialog whose count already reached 0. Such a dialog stays in the map
    // until its destructor's UnregisterWindows erases it, and it must not be revived.
    if (it == windows.end() || !it->second->TryAddRef()) {
        return nullptr;
    }
    return it->second;
}

bool UiCore::Owns(IHostDialog* dialog) {
    std::lock_guard lock(mutex);
    // A pointer from another host is never in the set, so the cast only serves the lookup.
    return dialogs.count(static_cast<HostDialog*>(dialog)) != 0;
}

void UiCore::SetLastError(std::string error) {
    std::lock_guard lock(mutex);
    lastError = std::move(error);
}

// ---------------------------------------------------------------------------------------------
// HostDialog

HostDialog::HostDialog(std::shared_ptr<UiCore> core) : core_(std::move(core)) {
    std::lock_guard lock(core_->mutex);
    // Being in this set is what lets Owns accept the dialog. The shared core_ keeps the core alive
    // for the dialog's whole life.
    core_->dialogs.insert(this);
}

HostDialog::~HostDialog() {
    // A dialog whose window was never destroyed (its holders released it without DestroyDialog)
    // still takes its windows away; its event is not called, as it may be gone already.
    UnregisterWindows();
    std::lock_guard lock(core_->mutex);
    core_->dialogs.erase(this);
}

WindowHandle HostDialog::GetHwnd() {
    return hwnd_.load();
}

LResult HostDialog::Relay(std::uint32_t, WParam, LParam) {
    core_->uiThread.Check("IHostWindow::Relay");
    return 0;
}

LResult HostDialog::HandleMessage(std::uint32_t message, WParam wParam, LParam lParam) {
    core_->uiThread.Check("IHostWindow::HandleMessage");
    LResult result = 0;
    if (event_ != nullptr) {
        event_->OnWndMsg(message, wParam, lParam, &result);
    }
    return result;
}

// This is callable from any thread. Once UnregisterWindows has set hwnd_ to 0, nothing more is
// queued, and anything queued earlier is dropped by DropFor or skipped by Pump.
bool HostDialog::PostWindowMessage(std::uint32_t message, WParam wParam, LParam lParam) {
    WindowHandle window = hwnd_.load();
    if (window == 0) {
        return false;
    }
    core_->queue.Post(QueuedMessage{window, message, wParam, lParam});
    return true;
}

std::int32_t HostDialog::MoveWindow(const HostRect* rect, std::int32_t) {
    core_->uiThread.Check("IHostWindow::MoveWindow");
    if (rect == nullptr) {
        return 0;
    }
    // Only the width and height are compared. A move from {0,0,100,50} to {10,10,110,60} updates
    // rect_ without calling OnSize.
    bool resized = rect->right - rect->left != rect_.right - rect_.left ||
                   rect->bottom - rect->top != rect_.bottom - rect_.top;
    rect_ = *rect;
    if (resized && event_ != nullptr && hwnd_.load() != 0) {
        event_->OnSize(0, rect_.right - rect_.left, rect_.bottom - rect_.top);
    }
    return 1;
}

bool HostDialog::GetClientRect(HostRect* rect) {
    core_->uiThread.Check("IHostWindow::GetClientRect");
    if (rect == nullptr || hwnd_.load() == 0) {
        return false;
    }
    *rect = HostRect{0, 0, rect_.right - rect_.left, rect_.bottom - rect_.top};
    return true;
}

bool HostDialog::ShowWindow(std::int32_t command) {
    core_->uiThread.Check("IHostWindow::ShowWindow");
    bool previous = visible_;
    // Any nonzero command counts as showing the window, and 0 hides it.
    visible_ = command != 0;
    return previous;
}

void HostDialog::FireNamedEvent(const char* name, HostArg a, HostArg b) {
    core_->uiThread.Check("IHostWindow::FireNamedEvent");
    // A null name is recorded as an empty string. The conversion happens before the lock is taken,
    // and records pile up in firing order.
    NamedEventRecord record{hwnd_.load(), name != nullptr ? voz::AnsiToUtf8(name) : "", a, b};
    std::lock_guard lock(core_->mutex);
    core_->namedEvents.push_back(std::move(record));
}

void HostDialog::DetachEvent() {
    core_->uiThread.Check("IHostWindow::DetachEvent");
    // This only forgets the pointer; SetDialog is not called.
    event_ = nullptr;
}

std::int32_t HostDialog::AddRef() {
    return refs_.fetch_add(1) + 1;
}

bool HostDialog::TryAddRef() {
    std::int32_t count = refs_.load();
    // On failure compare_exchange_weak reloads count. A concurrent Release down to 0 therefore
    // ends the loop with false instead of raising the count from 0.
    while (count > 0) {
        if (refs_.compare_exchange_weak(count, count + 1)) {
            return true;
        }
    }
    return false;
}

std::int32_t HostDialog::Release() {
    std::int32_t count = refs_.fetch_sub(1) - 1;
    // The object deletes itself on the last release. Callers must not touch it after a Release
    // that may be the last.
    if (count == 0) {
        delete this;
    }
    return count;
}

bool HostDialog::CreateFromTemplate(std::uint32_t templateId, WindowHandle parent,
                                    IDialogEvent* event, HostArg, std::uint32_t style, HostArg) {
    core_->uiThread.Check("IHostDialog::CreateFromTemplate");
    // Every check below runs before any member changes, so a failure leaves the dialog untouched
    // and records its reason in the core's lastError.
    auto fail = [this](std::string error) {
        core_->SetLastError(std::move(error));
        return false;
    };
    if (hwnd_.load() != 0) {
        return fail("the dialog already has a window");
    }
    if (event == nullptr) {
        return fail("no event object");
    }
    vozwin::ResourceBlob blob;
    if (!vozwin::FindResource(vozwin::ResourceType::kDialog, templateId, &blob)) {
        return fail("dialog template " + std::to_string(templateId) +
                    " is not in the current resource module");
    }
    DialogTemplate parsed;
    std::string error;
    if (!ParseDialogTemplate(blob.data, blob.size, &parsed, &error)) {
        return fail("dialog template " + std::to_string(templateId) + ": " + error);
    }
    // A parent whose registered style reads 0 is treated as a window that does not exist.
    if ((parsed.style & vozwin::kStyleChild) != 0 &&
        (parent == 0 || vozwin::GetWindowStyle(parent) == 0)) {
        return fail("a child dialog needs an existing parent window");
    }

    // Keep this object alive through the event's calls, whatever they do with their references.
    AddRef();
    template_ = std::move(parsed);
    templateId_ = templateId;
    parent_ = parent;
    style_ = template_.style;
    createStyle_ = style;
    // For example, x=10 and cx=100 give left 15 and right 165, since 110*3/2 rounds to 165.
    rect_ = HostRect{DialogUnitsToPixels(template_.x), DialogUnitsToPixels(template_.y),
                     DialogUnitsToPixels(template_.x + template_.cx),
                     DialogUnitsToPixels(template_.y + template_.cy)};
    // Visibility comes from the template's style, not from the style argument.
    visible_ = (style_ & 0x10000000) != 0;  // WS_VISIBLE

    WindowHandle window = NewWindowHandle();
    // All handles are registered before hwnd_ and the map entry are set. A post or a Pump
    // therefore finds the window only once its controls exist.
    vozwin::RegisterWindow(window, style_);
    for (const DialogItemTemplate& item : template_.items) {
        ControlSlot slot;
        slot.id = item.id;
        slot.className = item.ClassName();
        slot.handle = NewWindowHandle();
        HostRect itemRect{DialogUnitsToPixels(item.x), DialogUnitsToPixels(item.y),
                          DialogUnitsToPixels(item.x + item.cx),
                          DialogUnitsToPixels(item.y + item.cy)};
        // Each slot gets exactly one of tree or plain, which Control relies on.
        if (EqualsIgnoringCase(slot.className, kTreeViewClass)) {
            slot.tree =
                std::make_unique<TreeModel>(core_->uiThread, slot.handle, item.style, itemRect);
        } else {
            slot.plain = std::make_unique<PlainControl>();
        }
        vozwin::RegisterWindow(slot.handle, item.style);
        controls_.push_back(std::move(slot));
    }
    hwnd_.store(window);
    {
        std::lock_guard lock(core_->mutex);
        core_->windows[window] = this;
    }

    // event_ is set before SetDialog so the event can reach the dialog. Each later call checks
    // event_ again, because an earlier callback may have called DetachEvent or DestroyDialog.
    event_ = event;
    event->SetDialog(this);
    if (event_ != nullptr) {
        event_->OnInitDialog();
    }
    if (event_ != nullptr) {
        event_->OnDialogCreated();
    }
    if (event_ != nullptr) {
        event_->OnSize(0, rect_.right - rect_.left, rect_.bottom - rect_.top);
    }
    // If a callback gave back the creation reference, the object is deleted here. Nothing after
    // this line reads a member.
    Release();
    return true;
}

LResult HostDialog::Route(std::uint32_t message, WParam wParam, LParam lParam) {
    core_->uiThread.Check("HostDialog::Route");
    if (event_ == nullptr) {
        return 0;
    }
    {
        std::lock_guard lock(core_->mutex);
        // Only messages that reach an attached event are counted.
        ++core_->routed[message];
    }
    // The event's handlers may destroy the dialog: keep the object alive, and look at the event
    // pointer again before each call.
    AddRef();
    const LResult result = RouteToEvent(event_, message, wParam, lParam);
    // This Release may delete the dialog when a handler destroyed it. The result is held in a
    // local so no member is read afterwards.
    Release();
    return result;
}

LResult HostDialog::SendNotify(std::uint32_t controlId, std::uint32_t code) {
    core_->uiThread.Check("HostDialog::SendNotify");
    STRU_NOTIFY_HEADER header;
    header.idFrom = controlId;
    header.code = code;
    // The header lives on this stack frame and is valid only during Route. If several items share
    // the id, the last one's handle wins; for an unknown id, hwndFrom is not set here.
    for (const ControlSlot& slot : controls_) {
        if (slot.id == controlId) {
            header.hwndFrom = slot.handle;
        }
    }
    return Route(WM_NOTIFY_MESSAGE, 0, reinterpret_cast<LParam>(&header));
}

LResult HostDialog::SendTreeItemEvent(TreeItem item, std::uint32_t kind) {
    core_->uiThread.Check("HostDialog::SendTreeItemEvent");
    STRU_TREE_ITEM_EVENT record;
    record.item = item;
    record.kind = kind;
    // The record's address travels in wParam and is valid only for the duration of the call.
    return Route(WM_TREE_ITEM_EVENT, reinterpret_cast<WParam>(&record), 0);
}

IHostControl* HostDialog::Control(std::uint32_t id) const {
    for (const ControlSlot& slot : controls_) {
        if (slot.id == id) {
            // The first item with the id wins, and its tree object is returned when it has one.
            return slot.tree ? static_cast<IHostControl*>(slot.tree.get()) : slot.plain.get();
        }
    }
    return nullptr;
}

TreeModel* HostDialog::Tree(std::uint32_t id) const {
    for (const ControlSlot& slot : controls_) {
        if (slot.id == id && slot.tree) {
            return slot.tree.get();
        }
    }
    return nullptr;
}

void HostDialog::UnregisterWindows() {
    // The exchange lets only the first caller proceed. DestroyWindow followed by the destructor
    // therefore unregisters once, and the second call returns here.
    WindowHandle window = hwnd_.exchange(0);
    if (window == 0) {
        return;
    }
    {
        std::lock_guard lock(core_->mutex);
        core_->windows.erase(window);
    }
    vozwin::UnregisterWindow(window);
    for (const ControlSlot& slot : controls_) {
        vozwin::UnregisterWindow(slot.handle);
    }
    // Queued messages are dropped after the map entry goes, so Pump can no longer route them to
    // this dialog.
    core_->queue.DropFor(window);
}

void HostDialog::DestroyWindow() {
    core_->uiThread.Check("HostDialog::DestroyWindow");
    // This reference keeps the object alive while OnDialogDestroyed and SetDialog(null) give back
    // the event's reference.
    AddRef();
    if (event_ != nullptr && hwnd_.load() != 0) {
        event_->OnDialogDestroyed();
    }
    if (event_ != nullptr) {
        IDialogEvent* event = event_;
        event->SetDialog(nullptr);
        event_ = nullptr;
    }
    UnregisterWindows();
    Release();
}

// ---------------------------------------------------------------------------------------------
// HostUI

HostUI::HostUI() : core_(std::make_shared<UiCore>()) {}

HostUI::~HostUI() = default;

IHostDialog* HostUI::CreateDialog() {
    core_->uiThread.Check("IHostUI::CreateDialog");
    // The new dialog starts with one reference, the creation reference.
    return new HostDialog(core_);
}

IHostControl* HostUI::GetDialogItem(std::uint32_t id, IHostDialog* dialog, HostArg) {
    core_->uiThread.Check("IHostUI::GetDialogItem");
    if (dialog == nullptr || !core_->Owns(dialog)) {
        return nullptr;
    }
    return static_cast<HostDialog*>(dialog)->Control(id);
}

std::int32_t HostUI::DestroyDialog(IHostDialog** dialog) {
    core_->uiThread.Check("IHostUI::DestroyDialog");
    // Owns turns away other hosts' dialogs before the static_cast below.
    if (dialog == nullptr || *dialog == nullptr || !core_->Owns(*dialog)) {
        return 0;
    }
    auto* host = static_cast<HostDialog*>(*dialog);
    host->DestroyWindow();
    *dialog = nullptr;
    host->Release();
    return 1;
}

std::size_t HostUI::Pump() {
    core_->uiThread.Check("HostUI::Pump");
    // Taking the count first confines this call to what was queued at entry. With 3 queued and a
    // handler that posts 1 more, 3 are routed now and 1 waits for the next Pump.
    std::size_t count = core_->queue.Size();
    std::size_t delivered = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::optional<QueuedMessage> message = core_->queue.Pop();
        if (!message) {
            break;
        }
        HostDialog* dialog = core_->AcquireWindow(message->window);
        if (dialog == nullptr) {
            // A message for a window that is gone is dropped and not counted.
            continue;
        }
        dialog->Route(message->message, message->wParam, message->lParam);
        // This gives back the reference from AcquireWindow and may delete the dialog.
        dialog->Release();
        ++delivered;
    }
    return delivered;
}

bool HostUI::WaitForMessage(std::chrono::milliseconds timeout) const {
    return core_->queue.WaitForMessage(timeout);
}

std::size_t HostUI::PendingMessages() const {
    return core_->queue.Size();
}

std::vector<HostDialog*> HostUI::Dialogs() const {
    std::lock_guard lock(core_->mutex);
    std::vector<HostDialog*> dialogs;
    // The map is ordered by handle, and handles only grow, so the oldest window comes first.
    for (const auto& [window, dialog] : core_->windows) {
        dialogs.push_back(dialog);
    }
    return dialogs;
}

HostDialog* HostUI::FindDialog(WindowHandle window) const {
    std::lock_guard lock(core_->mutex);
    auto it = core_->windows.find(window);
    return it == core_->windows.end() ? nullptr : it->second;
}

std::vector<NamedEventRecord> HostUI::NamedEvents() const {
    std::lock_guard lock(core_->mutex);
    // The list is returned as a copy made under the lock.
    return core_->namedEvents;
}

std::uint64_t HostUI::RoutedCount(std::uint32_t message) const {
    std::lock_guard lock(core_->mutex);
    auto it = core_->routed.find(message);
    return it == core_->routed.end() ? 0 : it->second;
}

std::string HostUI::LastError() const {
    std::lock_guard lock(core_->mutex);
    return core_->lastError;
}

}  // namespace vozhost
