/*
 * Runs the host's dialogs on GTK. UiCore holds a queue that any thread can post window messages
 * to; an idle source on the main loop drains it and hands each message to its dialog's Route,
 * which passes it to the dialog's event object. DesktopDialog builds a GtkFixed from a parsed
 * dialog template, with one ControlSlot per item: a DesktopTree for tree views, a label in an
 * event box for statics, and a bare event box for anything else. A dialog is reference counted; it
 * is deleted on the UI thread whenever it still has widgets. Creation publishes the window handle
 * only after the controls exist, and destruction unregisters the handle before the widgets go.
 * DesktopUi is the front end over one shared core.
 */
#include "desktop/DesktopUi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <vozudevuz/VozWin.h>
#include "desktop/DesktopTree.h"
#include "host/MessageRouting.h"
#include "host/DialogTemplate.h"
#include "platform/Text.h"

namespace vozdesk {
namespace {

// Class names are compared without regard to ASCII case; any class other than these two becomes a
// plain event box.
constexpr const char* kTreeViewClass = "SysTreeView32";
constexpr const char* kStaticClass = "Static";
// Tested on the dialog's style and on each item's style for the initial visibility.
constexpr std::uint32_t kStyleVisible = 0x10000000;  // WS_VISIBLE
// ShowWindow treats only this command as hiding; every other command shows.
constexpr std::int32_t kHide = 0;
// The pixel density of the classic dialog metrics, which dialog fonts are sized for.
constexpr double kPointsPerInch = 72.0;
// Used when GDK reports no resolution. At 96 dpi a 9-point font becomes 9 * 96 / 72 = 12 pixels.
constexpr double kDefaultResolution = 96.0;

// Only ASCII letters are folded. The lengths are checked first, so the three-iterator std::equal
// stays within b.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
    const std::string_view bv(b);
    return a.size() == bv.size() && std::equal(a.begin(), a.end(), bv.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}


// The CSS that gives a dialog's controls its template font.
std::string FontCss(const std::string& typeface, int pointSize) {
    // Drops quote, backslash and newline characters so the typeface cannot end the quoted CSS
    // string early. For "MS Shell Dlg" at 8 the result is * { font-family: "MS Shell Dlg",
    // sans-serif; font-size: 8pt; }.
    std::string family;
    for (char c : typeface) {
        if (c != '"' && c != '\\' && c != '\n') {
            family.push_back(c);
        }
    }
    return "* { font-family: \"" + family +
           "\", sans-serif; font-size: " + std::to_string(pointSize) + "pt; }";
}

// The data is a heap shared_ptr that keeps the core alive. drainSource is cleared under the queue
// lock before draining, so a Post made during the drain schedules a fresh source. Returning
// G_SOURCE_REMOVE makes each source run once, after which ReleaseCore frees the pointer.
gboolean DrainQueue(gpointer data) {
    UiCore& core = **static_cast<std::shared_ptr<UiCore>*>(data);
    {
        std::lock_guard lock(core.queueMutex);
        core.drainSource = 0;
    }
    core.Drain();
    return G_SOURCE_REMOVE;
}

// The idle source's destroy notify. It runs after the callback, or on g_source_remove, and drops
// that source's reference to the core.
void ReleaseCore(gpointer data) {
    delete static_cast<std::shared_ptr<UiCore>*>(data);
}

}  // namespace

// Aborts instead of returning, so no operation goes on off the UI thread.
void UiThread::Check(const char* operation) const {
    if (!IsCurrent()) {
        std::fprintf(stderr, "vozdesk: %s called off the UI thread\n", operation);
        std::abort();
    }
}

// A process-wide counter starting at 0x00010000 and stepping by 4 (0x00010000, 0x00010004, ...).
// It is shared by dialogs and controls, so handles are never 0, which hwnd_ uses to mean no
// window.
WindowHandle NewWindowHandle() {
    static std::atomic<WindowHandle> next{0x00010000};
    return next.fetch_add(4);
}

// Gives the dialog's base units as the font's average character width and its ascent plus descent,
// in pixels. An empty typeface or a point size of zero or less measures the widget's own font.
// When either measured value is not positive, the scale keeps the values DialogScale starts with.
DialogScale ScaleForFont(GtkWidget* widget, const std::string& typeface, int pointSize) {
    PangoContext* context = gtk_widget_get_pango_context(widget);
    PangoFontDescription* font = nullptr;
    if (typeface.empty() || pointSize <= 0) {
        font = pango_font_description_copy(pango_context_get_font_description(context));
    } else {
        font = pango_font_description_new();
        pango_font_description_set_family(font, typeface.c_str());
        double resolution = gdk_screen_get_resolution(gtk_widget_get_screen(widget));
        if (resolution <= 0) {
            resolution = kDefaultResolution;
        }
        // The size in pixels, as the point size is meant on this screen.
        pango_font_description_set_absolute_size(
            font, pointSize * resolution / kPointsPerInch * PANGO_SCALE);
    }
    PangoFontMetrics* metrics = pango_context_get_metrics(context, font, nullptr);
    DialogScale scale;
    // The width is rounded from Pango units to whole pixels; the height goes through PANGO_PIXELS,
    // which also rounds.
    const int width = static_cast<int>(
        std::lround(pango_font_metrics_get_approximate_char_width(metrics) / double(PANGO_SCALE)));
    const int height = PANGO_PIXELS(pango_font_metrics_get_ascent(metrics) +
                                    pango_font_metrics_get_descent(metrics));
    if (width > 0 && height > 0) {
        scale.baseX = width;
        scale.baseY = height;
    }
    pango_font_metrics_unref(metrics);
    pango_font_description_free(font);
    return scale;
}

// ---------------------------------------------------------------------------------------------
// UiCore

DesktopDialog* UiCore::AcquireWindow(WindowHandle window) {
    // On success a reference has been added, which the caller must Release. Null for an unknown
    // window, or for a dialog whose count has already reached zero and is being deleted.
    std::lock_guard lock(mutex);
    auto it = windows.find(window);
    if (it == windows.end() || !it->second->TryAddRef()) {
        return nullptr;
    }
    return it->second;
}

bool UiCore::Owns(IHostDialog* dialog) {
    std::lock_guard lock(mutex);
    return dialogs.count(static_cast<DesktopDialog*>(dialog)) != 0;
}

void UiCore::SetLastError(std::string error) {
    std::lock_guard lock(mutex);
    lastError = std::move(error);
}

// Callable from any thread; only queueMutex is taken. A nonzero drainSource means an idle source
// is already pending, so there is at most one at a time.
void UiCore::Post(const Queued& message) {
    std::lock_guard lock(queueMutex);
    queue.push_back(message);
    if (drainSource == 0) {
        // The callback keeps the core alive, whatever happens to the UI meanwhile. Adding an
        // idle source only takes the main context's lock for a moment: it never waits for the
        // UI thread.
        drainSource = g_idle_add_full(G_PRIORITY_DEFAULT, DrainQueue,
                                      new std::shared_ptr<UiCore>(shared_from_this()), ReleaseCore);
    }
}

// The queued messages stay; the next Post schedules a new source, or an explicit Drain delivers
// them.
void UiCore::CancelDrain() {
    uiThread.Check("UiCore::CancelDrain");
    guint source = 0;
    {
        std::lock_guard lock(queueMutex);
        source = drainSource;
        drainSource = 0;
    }
    if (source != 0) {
        g_source_remove(source);
    }
}

// The whole queue is swapped out under the lock and routed without it, so handlers may Post; those
// messages wait for the next drain. The count returned leaves out messages whose window had gone.
std::size_t UiCore::Drain() {
    uiThread.Check("UiCore::Drain");
    std::deque<Queued> taken;
    {
        std::lock_guard lock(queueMutex);
        taken.swap(queue);
    }
    std::size_t delivered = 0;
    for (const Queued& message : taken) {
        DesktopDialog* dialog = AcquireWindow(message.window);
        if (dialog == nullptr) {
            continue;  // the window is gone: its messages go with it
        }
        dialog->Route(message.message, message.wParam, message.lParam);
        dialog->Release();
        ++delivered;
    }
    return delivered;
}

// Removes a window's queued messages in place; returns how many were dropped.
std::size_t UiCore::DropFor(WindowHandle window) {
    std::lock_guard lock(queueMutex);
    const std::size_t before = queue.size();
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [window](const Queued& m) { return m.window == window; }),
                queue.end());
    return before - queue.size();
}

// ---------------------------------------------------------------------------------------------
// DesktopDialog

namespace {

// A control the host models only as a window (anything but a tree view).
class PlainControl final : public IHostControl {
public:
    PlainControl() = default;
};

gboolean DeleteDialogLater(gpointer data);

}  // namespace

// One per template item; exactly one of tree and plain is set. widget becomes null once
// DestroyWindow has destroyed the widget tree.
struct DesktopDialog::ControlSlot {
    std::uint32_t id = 0;
    std::string className;
    WindowHandle handle = 0;
    GtkWidget* widget = nullptr;  // owned by the dialog's widget tree
    std::unique_ptr<DesktopTree> tree;
    std::unique_ptr<PlainControl> plain;
};

namespace {

// Balances the reference that Release stored back as 1. This Release runs on the UI thread, so it
// deletes the dialog there.
gboolean DeleteDialogLater(gpointer data) {
    static_cast<DesktopDialog*>(data)->Release();
    return G_SOURCE_REMOVE;
}

}  // namespace

// Joining the core's dialogs set is what makes Owns accept this pointer.
DesktopDialog::DesktopDialog(std::shared_ptr<UiCore> core) : core_(std::move(core)) {
    std::lock_guard lock(core_->mutex);
    core_->dialogs.insert(this);
}

DesktopDialog::~DesktopDialog() {
    // A dialog whose window was never destroyed (its holders released it without DestroyDialog)
    // still takes its windows away; its event is not called, as it may be gone already. Release
    // brings a dialog that still has widgets here on the UI thread only.
    UnregisterWindows();
    // The trees are detached before their widgets are destroyed, so their signal handlers no
    // longer reach them.
    for (auto& slot : controls_) {
        if (slot->tree) {
            slot->tree->Detach();
        }
    }
    // Destroying the toplevel takes the root inside it; a child dialog's root is destroyed on its
    // own, which takes it out of its container.
    if (toplevel_ != nullptr) {
        gtk_widget_destroy(toplevel_);
    } else if (root_ != nullptr) {
        gtk_widget_destroy(root_);
    }
    // The reference sunk in CreateFromTemplate.
    if (root_ != nullptr) {
        g_object_unref(root_);
    }
    if (font_ != nullptr) {
        g_object_unref(font_);
    }
    std::lock_guard lock(core_->mutex);
    core_->dialogs.erase(this);
}

// An atomic read, so any thread may ask; 0 means no window.
WindowHandle DesktopDialog::GetHwnd() {
    return hwnd_.load();
}

// Does nothing beyond the thread check and always answers 0.
LResult DesktopDialog::Relay(std::uint32_t, WParam, LParam) {
    core_->uiThread.Check("IHostWindow::Relay");
    return 0;
}

// The result stays 0 when there is no event or the handler leaves it unset.
LResult DesktopDialog::HandleMessage(std::uint32_t message, WParam wParam, LParam lParam) {
    core_->uiThread.Check("IHostWindow::HandleMessage");
    LResult result = 0;
    if (event_ != nullptr) {
        event_->OnWndMsg(message, wParam, lParam, &result);
    }
    return result;
}

// Usable from any thread. It fails only when there is no window; otherwise the message waits in
// the core's queue for the UI thread.
bool DesktopDialog::PostWindowMessage(std::uint32_t message, WParam wParam, LParam lParam) {
    const WindowHandle window = hwnd_.load();
    if (window == 0) {
        return false;
    }
    core_->Post(UiCore::Queued{window, message, wParam, lParam});
    return true;
}

// Only a change of width or height counts as a resize: moving {0,0,100,50} to {10,10,110,60} sends
// no OnSize. A negative extent requests a size of 0. OnSize goes out only while a window is
// registered.
std::int32_t DesktopDialog::MoveWindow(const HostRect* rect, std::int32_t) {
    core_->uiThread.Check("IHostWindow::MoveWindow");
    if (rect == nullptr) {
        return 0;
    }
    const bool resized = rect->right - rect->left != rect_.right - rect_.left ||
                         rect->bottom - rect->top != rect_.bottom - rect_.top;
    rect_ = *rect;
    if (root_ != nullptr) {
        if (container_ != nullptr) {
            gtk_fixed_move(container_, root_, rect_.left, rect_.top);
        }
        gtk_widget_set_size_request(root_, std::max(rect_.right - rect_.left, 0),
                                    std::max(rect_.bottom - rect_.top, 0));
    }
    if (resized && event_ != nullptr && hwnd_.load() != 0) {
        event_->OnSize(0, rect_.right - rect_.left, rect_.bottom - rect_.top);
    }
    return 1;
}

// The client area always starts at 0,0, with the size of the last rect.
bool DesktopDialog::GetClientRect(HostRect* rect) {
    core_->uiThread.Check("IHostWindow::GetClientRect");
    if (rect == nullptr || hwnd_.load() == 0) {
        return false;
    }
    *rect = HostRect{0, 0, rect_.right - rect_.left, rect_.bottom - rect_.top};
    return true;
}

// Returns the previous visibility. Both root and toplevel are set, since the root alone may have
// been hidden at creation.
bool DesktopDialog::ShowWindow(std::int32_t command) {
    core_->uiThread.Check("IHostWindow::ShowWindow");
    const bool previous = visible_;
    visible_ = command != kHide;
    GtkWidget* shown = toplevel_ != nullptr ? toplevel_ : root_;
    if (shown != nullptr) {
        gtk_widget_set_visible(root_, visible_);
        gtk_widget_set_visible(shown, visible_);
    }
    return previous;
}

// Records the name converted from ANSI to UTF-8 with the current handle (0 when there is no
// window), for NamedEvents.
void DesktopDialog::FireNamedEvent(const char* name, HostArg, HostArg) {
    core_->uiThread.Check("IHostWindow::FireNamedEvent");
    NamedEventRecord record{hwnd_.load(), name != nullptr ? voz::AnsiToUtf8(name) : ""};
    std::lock_guard lock(core_->mutex);
    core_->namedEvents.push_back(std::move(record));
}

void DesktopDialog::DetachEvent() {
    core_->uiThread.Check("IHostWindow::DetachEvent");
    event_ = nullptr;
}

// Returns the count after the increment.
std::int32_t DesktopDialog::AddRef() {
    return refs_.fetch_add(1) + 1;
}

// Never raises a count that has reached zero. On failure compare_exchange_weak reloads count, so
// the loop retries with the current value.
bool DesktopDialog::TryAddRef() {
    std::int32_t count = refs_.load();
    while (count > 0) {
        if (refs_.compare_exchange_weak(count, count + 1)) {
            return true;
        }
    }
    return false;
}

std::int32_t DesktopDialog::Release() {
    const std::int32_t count = refs_.fetch_sub(1) - 1;
    if (count == 0) {
        // A dialog without widgets may be deleted on whatever thread drops it last.
        if (root_ == nullptr || core_->uiThread.IsCurrent()) {
            delete this;
        } else {
            // The last holder was a worker, and the widgets may only go on the UI thread: the
            // main loop deletes the object (the reference taken back here is that deletion's).
            refs_.store(1);
            g_idle_add(DeleteDialogLater, this);
        }
    }
    return count;
}

// The checks before AddRef fail with lastError set and change nothing. The steps run in this
// order: the widgets, the window's registration, the controls, then the handle is published in
// hwnd_ and the core's window map. This keeps PostWindowMessage and Drain from reaching a
// half-built dialog.
bool DesktopDialog::CreateFromTemplate(std::uint32_t templateId, WindowHandle parent,
                                       IDialogEvent* event, HostArg, std::uint32_t, HostArg) {
    core_->uiThread.Check("IHostDialog::CreateFromTemplate");
    auto fail = [this](std::string error) {
        core_->SetLastError(std::move(error));
        return false;
    };
    // A dialog creates at most one window; a second call is refused.
    if (hwnd_.load() != 0 || root_ != nullptr) {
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
    vozhost::DialogTemplate parsed;
    std::string error;
    if (!vozhost::ParseDialogTemplate(blob.data, blob.size, &parsed, &error)) {
        return fail("dialog template " + std::to_string(templateId) + ": " + error);
    }
    // A child dialog goes into the GtkFixed that AddContainer registered under the parent's
    // handle. Any other dialog gets its own top-level GtkWindow.
    const bool child = (parsed.style & vozwin::kStyleChild) != 0;
    GtkFixed* container = nullptr;
    if (child) {
        auto found = core_->containers.find(parent);
        if (parent == 0 || found == core_->containers.end()) {
            return fail("a child dialog needs a window of this host as its parent");
        }
        container = found->second;
    }

    // Keep this object alive through the event's calls, whatever they do with their references.
    AddRef();
    parent_ = parent;
    style_ = parsed.style;
    root_ = gtk_fixed_new();
    // Sinks the floating reference so the dialog owns root_; it is dropped in DestroyWindow or the
    // destructor.
    g_object_ref_sink(root_);
    gtk_widget_set_name(root_, "vozdesk-dialog");
    if (child) {
        container_ = container;
        gtk_fixed_put(container_, root_, 0, 0);
    } else {
        toplevel_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(toplevel_), parsed.title.c_str());
        gtk_container_add(GTK_CONTAINER(toplevel_), root_);
    }
    // Template coordinates are in dialog units; scale_ converts them to pixels using the
    // template's font, or the default font.
    scale_ = parsed.hasFont ? ScaleForFont(root_, parsed.typeface, parsed.pointSize)
                            : ScaleForFont(root_, "", 0);
    if (parsed.hasFont && !parsed.typeface.empty() && parsed.pointSize > 0) {
        font_ = gtk_css_provider_new();
        gtk_css_provider_load_from_data(font_, FontCss(parsed.typeface, parsed.pointSize).c_str(),
                                        -1, nullptr);
    }
    rect_ = HostRect{scale_.X(parsed.x), scale_.Y(parsed.y), scale_.X(parsed.x + parsed.cx),
                     scale_.Y(parsed.y + parsed.cy)};
    if (container_ != nullptr) {
        gtk_fixed_move(container_, root_, rect_.left, rect_.top);
    }
    gtk_widget_set_size_request(root_, rect_.right - rect_.left, rect_.bottom - rect_.top);

    const WindowHandle window = NewWindowHandle();
    vozwin::RegisterWindow(window, style_);
    BuildControls(parsed);
    // Published only now, so the controls exist before anything can address the window.
    hwnd_.store(window);
    {
        std::lock_guard lock(core_->mutex);
        core_->windows[window] = this;
    }
    visible_ = (style_ & kStyleVisible) != 0;
    gtk_widget_set_visible(root_, visible_);
    if (toplevel_ != nullptr) {
        gtk_widget_set_visible(toplevel_, visible_);
    }

    // event_ is set before SetDialog, and each later call checks it again, since a handler may
    // detach the event or destroy the dialog.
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
    Release();
    return true;
}

// Each item gets a fresh handle and a widget chosen by its class, placed in the root at its scaled
// rect. Trees are also given MoveWindow, so their own rect matches.
void DesktopDialog::BuildControls(const vozhost::DialogTemplate& dialog) {
    for (const vozhost::DialogItemTemplate& item : dialog.items) {
        auto slot = std::make_unique<ControlSlot>();
        slot->id = item.id;
        slot->className = item.ClassName();
        slot->handle = NewWindowHandle();
        const HostRect rect{scale_.X(item.x), scale_.Y(item.y), scale_.X(item.x + item.cx),
                            scale_.Y(item.y + item.cy)};
        GtkWidget* styled = nullptr;  // the widget that draws the control's text
        if (EqualsIgnoringCase(slot->className, kTreeViewClass)) {
            slot->tree = std::make_unique<DesktopTree>(core_->uiThread, this, item.id, slot->handle,
                                                       item.style);
            slot->widget = slot->tree->Widget();
            styled = GTK_WIDGET(slot->tree->View());
        } else if (EqualsIgnoringCase(slot->className, kStaticClass)) {
            slot->plain = std::make_unique<PlainControl>();
            slot->widget = gtk_event_box_new();
            GtkWidget* label = gtk_label_new(item.title.name.c_str());
            gtk_label_set_xalign(GTK_LABEL(label), 0);
            gtk_container_add(GTK_CONTAINER(slot->widget), label);
            // The control id is stored on the widget, so the shared press handler knows which
            // static was clicked.
            g_object_set_data(G_OBJECT(slot->widget), "vozdesk-control-id",
                              GUINT_TO_POINTER(item.id));
            g_signal_connect(slot->widget, "button-press-event", G_CALLBACK(OnStaticPressed), this);
            styled = label;
        } else {
            slot->plain = std::make_unique<PlainControl>();
            slot->widget = gtk_event_box_new();
        }
        // The template font goes only on the widget that draws text; plain controls get none.
        if (font_ != nullptr && styled != nullptr) {
            gtk_style_context_add_provider(gtk_widget_get_style_context(styled),
                                           GTK_STYLE_PROVIDER(font_),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        gtk_fixed_put(GTK_FIXED(root_), slot->widget, rect.left, rect.top);
        gtk_widget_set_size_request(slot->widget, std::max(rect.right - rect.left, 0),
                                    std::max(rect.bottom - rect.top, 0));
        if (slot->tree) {
            slot->tree->MoveWindow(&rect, 0);
        }
        // gtk_widget_set_visible does not show children, so a plain control's label is shown on
        // its own.
        gtk_widget_set_visible(slot->widget, (item.style & kStyleVisible) != 0);
        if (slot->plain != nullptr && gtk_bin_get_child(GTK_BIN(slot->widget)) != nullptr) {
            gtk_widget_show(gtk_bin_get_child(GTK_BIN(slot->widget)));
        }
        vozwin::RegisterWindow(slot->handle, item.style);
        controls_.push_back(std::move(slot));
    }
}

// Only a single press of the primary button counts; the extra press events of a double click are
// ignored. The press is consumed and becomes a clicked command for the control's id.
gboolean DesktopDialog::OnStaticPressed(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) {
        return FALSE;
    }
    auto* dialog = static_cast<DesktopDialog*>(data);
    const auto id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), "vozdesk-control-id"));
    dialog->SendCommand(id, kCommandClicked);
    return TRUE;
}

// Messages are counted per message number only when an event is attached.
LResult DesktopDialog::Route(std::uint32_t message, WParam wParam, LParam lParam) {
    core_->uiThread.Check("DesktopDialog::Route");
    if (event_ == nullptr) {
        return 0;
    }
    {
        std::lock_guard lock(core_->mutex);
        ++core_->routed[message];
    }
    // The event's handlers may destroy the dialog: keep the object alive, and look at the event
    // pointer again before each call.
    AddRef();
    const LResult result = vozhost::RouteToEvent(event_, message, wParam, lParam);
    Release();
    return result;
}

// hwndFrom comes from the last slot with the id; an unknown id leaves the header's default. The
// header lives on the stack, so the pointer is valid only during Route.
LResult DesktopDialog::SendNotify(std::uint32_t controlId, std::uint32_t code) {
    core_->uiThread.Check("DesktopDialog::SendNotify");
    STRU_NOTIFY_HEADER header;
    header.idFrom = controlId;
    header.code = code;
    for (const auto& slot : controls_) {
        if (slot->id == controlId) {
            header.hwndFrom = slot->handle;
        }
    }
    return Route(WM_NOTIFY_MESSAGE, 0, reinterpret_cast<LParam>(&header));
}

// The record is on the stack; handlers may use the pointer only during the call.
LResult DesktopDialog::SendTreeItemEvent(TreeItem item, std::uint32_t kind) {
    core_->uiThread.Check("DesktopDialog::SendTreeItemEvent");
    STRU_TREE_ITEM_EVENT record;
    record.item = item;
    record.kind = kind;
    return Route(WM_TREE_ITEM_EVENT, reinterpret_cast<WParam>(&record), 0);
}

// The code goes in the high word and the id in the low word: id 0x3E9 with code 1 gives
// 0x000103E9.
LResult DesktopDialog::SendCommand(std::uint32_t controlId, std::uint32_t code) {
    core_->uiThread.Check("DesktopDialog::SendCommand");
    const WParam wParam = (static_cast<WParam>(code & 0xFFFF) << 16) | (controlId & 0xFFFF);
    return Route(WM_COMMAND_MESSAGE, wParam, 0);
}

// The hook is optional; without one nothing happens.
void DesktopDialog::BeforeRowButton(TreeItem item) {
    core_->uiThread.Check("DesktopDialog::BeforeRowButton");
    if (core_->beforeRowButton) {
        core_->beforeRowButton(item);
    }
}

// The first slot with the id; its tree if it has one, otherwise its plain control.
IHostControl* DesktopDialog::Control(std::uint32_t id) const {
    for (const auto& slot : controls_) {
        if (slot->id == id) {
            return slot->tree ? static_cast<IHostControl*>(slot->tree.get()) : slot->plain.get();
        }
    }
    return nullptr;
}

DesktopTree* DesktopDialog::Tree(std::uint32_t id) const {
    for (const auto& slot : controls_) {
        if (slot->id == id && slot->tree) {
            return slot->tree.get();
        }
    }
    return nullptr;
}

// Null once the widget tree is gone, even for a known id.
GtkWidget* DesktopDialog::ControlWidget(std::uint32_t id) const {
    if (root_ == nullptr) {
        return nullptr;
    }
    for (const auto& slot : controls_) {
        if (slot->id == id) {
            return slot->widget;
        }
    }
    return nullptr;
}

// exchange makes the call idempotent: a second call sees 0 and returns. The window leaves the map
// before its queued messages are dropped, so Drain cannot acquire it in between.
void DesktopDialog::UnregisterWindows() {
    const WindowHandle window = hwnd_.exchange(0);
    if (window == 0) {
        return;
    }
    {
        std::lock_guard lock(core_->mutex);
        core_->windows.erase(window);
    }
    vozwin::UnregisterWindow(window);
    for (const auto& slot : controls_) {
        vozwin::UnregisterWindow(slot->handle);
    }
    core_->DropFor(window);
}

// The reference taken here keeps the object alive through OnDialogDestroyed. The event hears of
// the destruction while the window is still registered; then it is unlinked, the handles are
// unregistered, the trees are detached, and the widgets are destroyed.
void DesktopDialog::DestroyWindow() {
    core_->uiThread.Check("DesktopDialog::DestroyWindow");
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
    for (auto& slot : controls_) {
        slot->widget = nullptr;
        if (slot->tree) {
            slot->tree->Detach();
        }
    }
    // Destroying the toplevel takes the root with it, but root_ still holds our sunk reference,
    // dropped next.
    if (toplevel_ != nullptr) {
        gtk_widget_destroy(toplevel_);
        toplevel_ = nullptr;
    } else if (root_ != nullptr) {
        gtk_widget_destroy(root_);
    }
    if (root_ != nullptr) {
        g_object_unref(root_);
        root_ = nullptr;
    }
    container_ = nullptr;
    Release();
}

// ---------------------------------------------------------------------------------------------
// DesktopUi

DesktopUi::DesktopUi() : core_(std::make_shared<UiCore>()) {}

// Removes the pending idle source; messages still queued are not delivered by it.
DesktopUi::~DesktopUi() {
    core_->CancelDrain();
}

IHostDialog* DesktopUi::CreateDialog() {
    core_->uiThread.Check("IHostUI::CreateDialog");
    return new DesktopDialog(core_);
}

// The Owns check turns away dialog pointers that this core did not create.
IHostControl* DesktopUi::GetDialogItem(std::uint32_t id, IHostDialog* dialog, HostArg) {
    core_->uiThread.Check("IHostUI::GetDialogItem");
    if (dialog == nullptr || !core_->Owns(dialog)) {
        return nullptr;
    }
    return static_cast<DesktopDialog*>(dialog)->Control(id);
}

// Destroys the window, clears the caller's pointer, and drops the caller's reference. Returns 0
// for a null or foreign dialog.
std::int32_t DesktopUi::DestroyDialog(IHostDialog** dialog) {
    core_->uiThread.Check("IHostUI::DestroyDialog");
    if (dialog == nullptr || *dialog == nullptr || !core_->Owns(*dialog)) {
        return 0;
    }
    auto* desktop = static_cast<DesktopDialog*>(*dialog);
    desktop->DestroyWindow();
    *dialog = nullptr;
    desktop->Release();
    return 1;
}

// CreateFromTemplate looks parent handles up here for child dialogs. The map is used only on the
// UI thread, so no lock is taken.
void DesktopUi::AddContainer(WindowHandle handle, GtkFixed* container) {
    core_->uiThread.Check("DesktopUi::AddContainer");
    core_->containers[handle] = container;
}

void DesktopUi::RemoveContainer(WindowHandle handle) {
    core_->uiThread.Check("DesktopUi::RemoveContainer");
    core_->containers.erase(handle);
}

void DesktopUi::SetBeforeRowButton(std::function<void(TreeItem)> hook) {
    core_->uiThread.Check("DesktopUi::SetBeforeRowButton");
    core_->beforeRowButton = std::move(hook);
}

std::size_t DesktopUi::Drain() {
    return core_->Drain();
}

void DesktopUi::CancelDrain() {
    core_->CancelDrain();
}

// Any thread may ask; the queue lock is taken for the read.
std::size_t DesktopUi::PendingMessages() const {
    std::lock_guard lock(core_->queueMutex);
    return core_->queue.size();
}

// Lists only dialogs whose windows are registered. The pointers carry no added reference.
std::vector<DesktopDialog*> DesktopUi::Dialogs() const {
    std::lock_guard lock(core_->mutex);
    std::vector<DesktopDialog*> dialogs;
    for (const auto& [window, dialog] : core_->windows) {
        dialogs.push_back(dialog);
    }
    return dialogs;
}

std::vector<NamedEventRecord> DesktopUi::NamedEvents() const {
    std::lock_guard lock(core_->mutex);
    return core_->namedEvents;
}

// 0 for a message never routed.
std::uint64_t DesktopUi::RoutedCount(std::uint32_t message) const {
    std::lock_guard lock(core_->mutex);
    auto it = core_->routed.find(message);
    return it == core_->routed.end() ? 0 : it->second;
}

std::string DesktopUi::LastError() const {
    std::lock_guard lock(core_->mutex);
    return core_->lastError;
}

}  // namespace vozdesk
