/*
 * Hosts a component from a shared library inside a GTK window that has a toolbar, a panel area on
 * the left, a web pane on the right and a status grid below. Start loads the library, hands the
 * component the service and UI objects through context_, and asks UI site 0 to create the panel
 * inside mainWindow_; Shutdown undoes those steps in reverse. A 100 ms timer feeds new trace
 * events and service log lines into the status board. Message boxes can come from any thread: they
 * are queued under boxLock_ and shown by one idle callback on the main loop. PumpUntil, Settle and
 * Screenshot run the main loop for scripted steps, and all of these stop once RequestQuit has set
 * quitRequested_.
 */
#include "desktop/DesktopHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>

#include <vozudevuz/VozWin.h>
#include "host/DemoSetup.h"
#include "platform/Text.h"

namespace vozdesk {
namespace {

// How often the status area reads the component's trace and the service's log.
constexpr guint kPollIntervalMs = 100;
// How often PumpUntil looks at its condition while the loop has nothing to do.
constexpr guint kPumpSliceMs = 10;
// Settle waits for a frame at most this long, then runs at most so many ready iterations.
constexpr std::chrono::milliseconds kFrameWait{500};
// The cap keeps Settle from spinning forever on a source that is always ready.
constexpr int kMaxSettleIterations = 1000;
// The web pane's width beside the panel when the window first opens.
constexpr int kWebPaneWidth = 640;
// A screenshot waits for two frames of the window, then lets the web engine's frame in.
constexpr int kPaintsBeforeShot = 2;
constexpr std::chrono::milliseconds kPaintWait{2000};
// Extra loop time after the window's frames, so the web engine's own frame can arrive before the
// pixels are read.
constexpr std::chrono::milliseconds kWebSettle{200};

constexpr const char* kProgramTitle = "vozdesk: guild panel";
constexpr const char* kGoodColour = "#1a7f37";
constexpr const char* kBadColour = "#c62828";
constexpr const char* kBusyColour = "#9a6700";

// Wraps the text in a coloured span chosen by tone; kPlain leaves colour null and only escapes the
// text. The escaping keeps characters such as < or & in the text from being read as markup.
std::string ToneMarkup(const vozhost::StatusLine& line) {
    const char* colour = nullptr;
    switch (line.tone) {
        case vozhost::Tone::kGood:
            colour = kGoodColour;
            break;
        case vozhost::Tone::kBad:
            colour = kBadColour;
            break;
        case vozhost::Tone::kBusy:
            colour = kBusyColour;
            break;
        case vozhost::Tone::kPlain:
            break;
    }
    gchar* text = colour != nullptr ? g_markup_printf_escaped("<span foreground=\"%s\">%s</span>",
                                                              colour, line.text.c_str())
                                    : g_markup_printf_escaped("%s", line.text.c_str());
    // The escaped text is copied into a std::string before the GLib buffer is freed.
    std::string markup(text);
    g_free(text);
    return markup;
}

// The toolbar callbacks receive the host as the data pointer that AddTool connected.
void OnLogIn(GtkToolButton*, gpointer data) {
    static_cast<DesktopHost*>(data)->LogIn();
}

void OnLogOut(GtkToolButton*, gpointer data) {
    static_cast<DesktopHost*>(data)->LogOut();
}

void OnRefresh(GtkToolButton*, gpointer data) {
    auto* host = static_cast<DesktopHost*>(data);
    std::string error;
    // A click cannot return an error, so a failed refresh is shown in the message label instead.
    if (!host->RefreshTop(&error)) {
        host->SetMessage(error);
    }
}

void OnQuit(GtkToolButton*, gpointer data) {
    static_cast<DesktopHost*>(data)->RequestQuit();
}

void AddTool(GtkWidget* toolbar, const char* icon, const char* label, const char* tip,
             GCallback callback, gpointer data) {
    // Each item is appended at the end (-1); marking it important makes GTK_TOOLBAR_BOTH_HORIZ
    // show the label beside the icon.
    GtkToolItem* item =
        gtk_tool_button_new(gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_SMALL_TOOLBAR), label);
    gtk_tool_item_set_is_important(item, TRUE);
    gtk_tool_item_set_tooltip_text(item, tip);
    g_signal_connect(item, "clicked", callback, data);
    gtk_toolbar_insert(GTK_TOOLBAR(toolbar), item, -1);
}

// Does nothing on purpose: its only effect is to make a blocking g_main_context_iteration return.
gboolean WakeUp(gpointer) {
    return G_SOURCE_CONTINUE;
}

// Counts the frame clock's after-paint signals into the int passed as data.
void CountPaint(GdkFrameClock*, gpointer data) {
    ++*static_cast<int*>(data);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ServiceLog

void ServiceLog::Add(const std::string& line) {
    // Called from the demo service's threads. At most kMaxPending lines are kept, and the oldest
    // one is dropped first.
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    if (lines_.size() > kMaxPending) {
        lines_.pop_front();
    }
}

// Swaps out the whole queue under the lock, leaving it empty, so the caller feeds the lines
// without holding the lock.
std::deque<std::string> ServiceLog::Take() {
    std::lock_guard lock(mutex_);
    std::deque<std::string> taken;
    taken.swap(lines_);
    return taken;
}

// ---------------------------------------------------------------------------------------------
// DesktopHost

DesktopHost::DesktopHost(vozhost::HostConfig config, vozhost::TraceCapture& trace,
                         DesktopSetup setup)
    : trace_(trace),
      setup_(std::move(setup)),
      service_(std::move(config)),
      board_(service_.Config().Get(vozhost::kBaseSystemSection, "zed_izezuriro").value_or("")) {
    // A "-" placeholder is shown when there is no service note.
    board_.SetServiceNote(setup_.serviceNote.empty() ? "-" : setup_.serviceNote);
    // The window handle is registered before BuildWindow and before AddContainer ties the panel
    // area to it.
    mainWindow_ = NewWindowHandle();
    vozwin::RegisterWindow(mainWindow_, vozhost::kMainWindowStyle);
    // Message boxes raised through vozwin reach OnMessageBox with this host as context; Shutdown
    // clears the sink again.
    vozwin::SetMessageBoxSink(&DesktopHost::OnMessageBox, this);
    web_ = std::make_unique<WebPane>();
    web_->SetRefusalCallback([this](const std::string& message) { SetMessage(message); });
    service_.SetNavigator([this](const std::string& address) { Navigate(address); });
    // BeforeRefresh runs before a tree row's button is handled, so the demo can publish something
    // for the refresh to bring.
    ui_.SetBeforeRowButton([this](TreeItem item) { BeforeRefresh(item); });
    // BuildWindow must come first, because it creates panelArea_, which AddContainer uses.
    BuildWindow();
    ui_.AddContainer(mainWindow_, GTK_FIXED(panelArea_));
    // The source id is kept so the destructor can remove the timer.
    pollSource_ = g_timeout_add(kPollIntervalMs, &DesktopHost::OnPollTimer, this);
    UpdateStatus();
}

// Shutdown clears component_ and library_ on its first call, so calling it again here does not
// release or unload a second time. Teardown then goes in this order: timers, container, web pane,
// window, and finally the handle.
DesktopHost::~DesktopHost() {
    Shutdown();
    if (pollSource_ != 0) {
        g_source_remove(pollSource_);
    }
    if (moveSource_ != 0) {
        g_source_remove(moveSource_);
    }
    ui_.RemoveContainer(mainWindow_);
    web_.reset();
    gtk_widget_destroy(window_);
    vozwin::UnregisterWindow(mainWindow_);
}

void DesktopHost::BuildWindow() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const std::string title =
        setup_.title.empty() ? kProgramTitle : std::string(kProgramTitle) + " | " + setup_.title;
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    g_signal_connect(window_, "key-press-event", G_CALLBACK(&DesktopHost::OnKey), this);
    // The delete handler keeps the window, so closing it only requests a quit.
    g_signal_connect(window_, "delete-event", G_CALLBACK(&DesktopHost::OnDelete), this);

    GtkWidget* toolbar = gtk_toolbar_new();
    toolbar_ = toolbar;
    gtk_toolbar_set_style(GTK_TOOLBAR(toolbar), GTK_TOOLBAR_BOTH_HORIZ);
    AddTool(toolbar, "system-users", "Log in", "Log in again", G_CALLBACK(OnLogIn), this);
    AddTool(toolbar, "system-log-out", "Log out", "Log out: the catalogue updater stops",
            G_CALLBACK(OnLogOut), this);
    AddTool(toolbar, "view-refresh", "Refresh TOP 10", "Press the refresh button of TOP 10 (F5)",
            G_CALLBACK(OnRefresh), this);
    AddTool(toolbar, "application-exit", "Quit", "Quit (Ctrl+Q)", G_CALLBACK(OnQuit), this);

    // The panel's area: a child dialog goes into the fixed container; the scrolled window around
    // it lets the window be smaller than the panel until the panel has been moved to its new size.
    panelArea_ = gtk_fixed_new();
    gtk_widget_set_name(panelArea_, "vozdesk-panel-area");
    GtkWidget* panelScroller = gtk_scrolled_window_new(nullptr, nullptr);
    // EXTERNAL shows no scrollbars but still lets the panel area be larger than the visible pane.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(panelScroller), GTK_POLICY_EXTERNAL,
                                   GTK_POLICY_EXTERNAL);
    gtk_container_add(GTK_CONTAINER(panelScroller), panelArea_);
    // The scroller's allocation is the pane size the panel is moved to by OnPanelAllocated.
    g_signal_connect(panelScroller, "size-allocate", G_CALLBACK(&DesktopHost::OnPanelAllocated),
                     this);

    paned_ = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    // The panel pane does not grow when the window widens, but it may shrink; the web pane takes
    // any extra width.
    gtk_paned_pack1(GTK_PANED(paned_), panelScroller, FALSE, TRUE);
    gtk_paned_pack2(GTK_PANED(paned_), web_->Widget(), TRUE, FALSE);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), toolbar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), paned_, TRUE, TRUE, 0);
    separator_ = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_box_pack_start(GTK_BOX(box), separator_, FALSE, FALSE, 0);
    statusArea_ = BuildStatusArea();
    gtk_box_pack_start(GTK_BOX(box), statusArea_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
}

// Each status entry is a bold name label plus an ellipsised value label. Logical column c uses
// grid columns 2c and 2c+1.
GtkWidget* DesktopHost::BuildStatusArea() {
    constexpr int kSpacing = 6;
    constexpr int kMargin = 4;
    constexpr int kValueWidthChars = 12;
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_column_spacing(GTK_GRID(grid), kSpacing);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 2);
    gtk_container_set_border_width(GTK_CONTAINER(grid), kMargin);
    auto add = [&](const std::string& name, int column, int row) {
        GtkWidget* label = gtk_label_new(nullptr);
        gchar* markup = g_markup_printf_escaped("<b>%s</b>", name.c_str());
        gtk_label_set_markup(GTK_LABEL(label), markup);
        g_free(markup);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        GtkWidget* value = gtk_label_new("-");
        gtk_label_set_xalign(GTK_LABEL(value), 0);
        gtk_label_set_ellipsize(GTK_LABEL(value), PANGO_ELLIPSIZE_END);
        gtk_label_set_width_chars(GTK_LABEL(value), kValueWidthChars);
        gtk_widget_set_hexpand(value, TRUE);
        gtk_grid_attach(GTK_GRID(grid), label, column * 2, row, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), value, column * 2 + 1, row, 1, 1);
        return value;
    };
    // Cookie login | Lobby login, Download | Install, Session | the host's messages.
    const int places[][2] = {{0, 2}, {0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (std::size_t i = 0; i < std::size(kStatusLabels); ++i) {
        statusValues_.emplace_back(kStatusLabels[i],
                                   add(kStatusLabels[i], places[i][0], places[i][1]));
    }
    // Unlike the status values, the message starts empty rather than "-".
    message_ = add("Message", 1, 2);
    gtk_label_set_text(GTK_LABEL(message_), "");
    return grid;
}

// kNotLoaded means nothing of the component stays loaded: this covers a second Start, dlopen
// failing, a missing symbol or null component, and Initialize refusing. kNoPanel means the
// component stays loaded but no dialog has mainWindow_ as its parent.
vozhost::PanelStart DesktopHost::Start(const std::string& libraryPath, std::string* error) {
    ui_.Thread().Check("DesktopHost::Start");
    auto fail = [error](vozhost::PanelStart start, std::string message) {
        if (error != nullptr) {
            *error = std::move(message);
        }
        return start;
    };
    if (component_ != nullptr || library_ != nullptr) {
        return fail(vozhost::PanelStart::kNotLoaded, "a component is already loaded");
    }
    // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here instead of
    // later; RTLD_LOCAL keeps the library's symbols away from libraries loaded after it.
    void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror can return null, in which case the path is used as the reason.
        const char* reason = ::dlerror();
        return fail(vozhost::PanelStart::kNotLoaded,
                    std::string("cannot load the component library: ") +
                        (reason != nullptr ? reason : libraryPath.c_str()));
    }
    auto getComponent =
        reinterpret_cast<GetIComponentFunction>(::dlsym(library, kGetIComponentSymbol));
    IComponent* component = getComponent != nullptr ? getComponent() : nullptr;
    if (component == nullptr) {
        ::dlclose(library);
        return fail(
            vozhost::PanelStart::kNotLoaded,
            getComponent == nullptr
                ? libraryPath + " does not export " + kGetIComponentSymbol
                : std::string(kGetIComponentSymbol) + " of " + libraryPath + " returned null");
    }
    // context_ is a member, so the address given to Initialize stays valid for the component's
    // lifetime.
    context_ = COMPONENT_CONTEXT{};
    context_.service = &service_;
    context_.ui = &ui_;
    if (!component->Initialize(&context_)) {
        // On refusal the component is released and unloaded, and library_ and component_ stay
        // null, so Start may be tried again.
        component->Release();
        ::dlclose(library);
        return fail(vozhost::PanelStart::kNotLoaded,
                    "the component refused its context (Initialize returned false)");
    }
    // From here on the component belongs to the host, and Shutdown releases it.
    library_ = library;
    component_ = component;

    // Site 0 creates the panel in the main window; if there is no site, no panel is found and the
    // result is kNoPanel.
    IUISite* site = component_->GetUISite(0);
    if (site != nullptr) {
        site->Create(mainWindow_);
    }
    DesktopDialog* panel = Panel();
    if (panel == nullptr) {
        const std::string reason = ui_.LastError();
        return fail(vozhost::PanelStart::kNoPanel,
                    "the component created no panel" + (reason.empty() ? "" : ": " + reason));
    }

    // The left pane takes the panel's size from its template (Show fits the window to it).
    const HostRect rect = panel->Rect();
    // For example, a template rectangle of 0,0,420,600 gives a 420 by 600 pane and puts the
    // divider at 420.
    panelWidth_ = rect.right - rect.left;
    panelHeight_ = rect.bottom - rect.top;
    gtk_paned_set_position(GTK_PANED(paned_), panelWidth_);
    return vozhost::PanelStart::kReady;
}

void DesktopHost::Show() {
    // The window fits both panes at the panel's size and the bars around them, within the screen.
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(window_));
    // The content is shown first so that the bars' preferred heights are those of visible widgets.
    gtk_widget_show_all(content);
    int bars = 0;
    for (GtkWidget* bar : {toolbar_, separator_, statusArea_}) {
        int height = 0;
        gtk_widget_get_preferred_height(bar, nullptr, &height);
        bars += height;
    }
    int width = panelWidth_ + kWebPaneWidth;
    // For example, a 420 by 600 panel with 90 pixels of bars asks for 1060 by 690, clipped to the
    // monitor's work area.
    int height = panelHeight_ + bars;
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor != nullptr) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        width = std::min(width, area.width);
        height = std::min(height, area.height);
    }
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_widget_show_all(window_);
    // show_all also showed what the panel keeps hidden: the panel decides for its own widgets.
    if (DesktopDialog* panel = Panel()) {
        gtk_widget_set_visible(panel->Widget(), panel->Visible());
    }
    if (DesktopTree* tree = Tree()) {
        // Focus goes to the tree so that keys reach it at once.
        gtk_widget_grab_focus(GTK_WIDGET(tree->View()));
    }
}

// Steps run in this order: the panel is destroyed through its site, pending UI work is drained,
// and the component is released. The message box sink and any pending idle are then cleared,
// draining is cancelled, and the library is unloaded last, since the component's code lives in it.
// A final Poll shows the trace written during shutdown.
void DesktopHost::Shutdown() {
    ui_.Thread().Check("DesktopHost::Shutdown");
    if (component_ != nullptr) {
        if (Panel() != nullptr) {
            if (IUISite* site = component_->GetUISite(0)) {
                site->Destroy();
            }
        }
        ui_.Drain();
        IComponent* component = component_;
        // component_ is cleared before Release, so every check of component_ (LogIn, LogOut,
        // MovePanel, Start) treats the component as gone from here on.
        component_ = nullptr;
        component->Release();  // joins the component's workers
    }
    // Nothing of the component runs any more: no message box can come.
    vozwin::SetMessageBoxSink(nullptr, nullptr);
    {
        std::lock_guard lock(boxLock_);
        // Removing the idle under the lock means no dialog is shown after this; any records not
        // yet shown stay in boxes_ for the report.
        if (boxSource_ != 0) {
            g_source_remove(boxSource_);
            boxSource_ = 0;
        }
    }
    ui_.CancelDrain();
    if (library_ != nullptr) {
        ::dlclose(library_);
        library_ = nullptr;
    }
    Poll();
}

// Several dialogs may have the main window as parent; searching from the end returns the one
// listed last.
DesktopDialog* DesktopHost::Panel() const {
    std::vector<DesktopDialog*> dialogs = ui_.Dialogs();
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        if ((*it)->Parent() == mainWindow_) {
            return *it;
        }
    }
    return nullptr;
}

DesktopTree* DesktopHost::Tree() const {
    DesktopDialog* panel = Panel();
    return panel != nullptr ? panel->Tree(kTreeControlId) : nullptr;
}

void DesktopHost::LogIn() {
    ui_.Thread().Check("DesktopHost::LogIn");
    if (component_ == nullptr) {
        return;
    }
    // The names are converted to ANSI before they are handed to the component.
    const std::string category = voz::Utf8ToAnsi("loginsystem");
    const std::string name = voz::Utf8ToAnsi("loginsuccess");
    component_->OnHostMessage(category.c_str(), 0, name.c_str(), 0, 0, 0, 0);
    SetMessage("Logged in; the component signs in and updates its catalogue.");
}

void DesktopHost::LogOut() {
    ui_.Thread().Check("DesktopHost::LogOut");
    if (component_ == nullptr) {
        return;
    }
    component_->ExecuteCommand("logout", 0, 0, 0, 0);
    SetMessage("Logged out: the catalogue updater stopped.");
}

bool DesktopHost::RefreshTop(std::string* error) {
    ui_.Thread().Check("DesktopHost::RefreshTop");
    DesktopTree* tree = Tree();
    // A missing tree and a tree without a button both end as item 0, which fails with the same
    // message.
    const TreeItem item = tree != nullptr ? tree->FirstButtonItem() : 0;
    if (item == 0) {
        if (error != nullptr) {
            *error = "There is no refresh button in the tree yet.";
        }
        return false;
    }
    tree->PressButton(item);
    return true;
}

// Only called when setup_.demo is set. A missing or unreadable installed file reads as empty text,
// and its timestamp is compared with the one of the list the service would serve.
bool DesktopHost::NewerListWaiting() const {
    const std::optional<std::string> served = setup_.demo->Service().GameList();
    if (!served) {
        return false;
    }
    const std::string datapath =
        service_.Config().Get(vozhost::kBaseSystemSection, "datapath").value_or("");
    std::ifstream in(datapath + vozhost::kDemoCatalogueFile, std::ios::binary);
    const std::string installed((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    // Timestamps of the form "YYYY-MM-DD HH:MM:SS" order as texts.
    return vozhost::GameListTimestamp(*served) > vozhost::GameListTimestamp(installed);
}

void DesktopHost::BeforeRefresh(TreeItem) {
    if (setup_.demo == nullptr) {
        SetMessage("Refresh requested.");
        return;
    }
    // If a newer list is already waiting, nothing is published, so each refresh adds at most one
    // edition.
    if (NewerListWaiting()) {
        SetMessage("Refresh requested; the demo service has a newer list waiting.");
        return;
    }
    // The demo stands in for a site that has published a newer list meanwhile, so the refresh
    // has something to bring.
    std::string error;
    if (setup_.demo->Service().PublishGameList(&error)) {
        SetMessage("Refresh requested; the demo service published a new edition first.");
    } else {
        SetMessage("Refresh requested (the demo service could not publish: " + error + ").");
    }
}

void DesktopHost::Navigate(const std::string& address) {
    std::string reason;
    // On failure this shows nothing, and reason is not used.
    if (web_->Navigate(address, &reason)) {
        SetMessage("Opening " + address);
    }
}

// The flag stops PumpUntil and the step loop even outside gtk_main; gtk_main_quit is called only
// while a main loop is running.
void DesktopHost::RequestQuit() {
    quitRequested_ = true;
    if (gtk_main_level() > 0) {
        gtk_main_quit();
    }
}

// Returns whether the condition held. The loop stops early at the deadline or when a quit is
// requested, and the condition is checked once before it blocks at all.
bool DesktopHost::PumpUntil(const std::function<bool()>& condition,
                            std::chrono::milliseconds deadline) {
    ui_.Thread().Check("DesktopHost::PumpUntil");
    const auto end = std::chrono::steady_clock::now() + deadline;
    // Wakes the loop now and then, so the condition and the deadline are looked at even when
    // nothing else happens.
    const guint wake = g_timeout_add(kPumpSliceMs, WakeUp, nullptr);
    bool held = condition();
    while (!held && !quitRequested_ && std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, TRUE);
        held = condition();
    }
    g_source_remove(wake);
    return held;
}

// Waits for one painted frame of the mapped window (at most 500 ms), then handles whatever is
// pending without blocking. An unmapped window skips the frame wait.
void DesktopHost::Settle() {
    ui_.Thread().Check("DesktopHost::Settle");
    // A frame of the window: GTK lays out (a tree view validates its rows) and draws in it.
    if (GdkWindow* window = gtk_widget_get_window(window_);
        window != nullptr && gtk_widget_get_mapped(window_)) {
        int painted = 0;
        GdkFrameClock* clock = gdk_window_get_frame_clock(window);
        const gulong handler =
            g_signal_connect(clock, "after-paint", G_CALLBACK(CountPaint), &painted);
        gtk_widget_queue_draw(window_);
        PumpUntil([&painted] { return painted > 0; }, kFrameWait);
        g_signal_handler_disconnect(clock, handler);
    }
    for (int i = 0; i < kMaxSettleIterations && g_main_context_pending(nullptr); ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

bool DesktopHost::Screenshot(const std::string& path, std::string* error) {
    ui_.Thread().Check("DesktopHost::Screenshot");
    auto fail = [error](std::string message) {
        if (error != nullptr) {
            *error = std::move(message);
        }
        return false;
    };
    GdkWindow* window = gtk_widget_get_window(window_);
    if (window == nullptr || !gtk_widget_get_mapped(window_)) {
        return fail("the window is not shown");
    }
    int painted = 0;
    GdkFrameClock* clock = gdk_window_get_frame_clock(window);
    const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(CountPaint), &painted);
    gtk_widget_queue_draw(window_);
    // Two paints (at most 2 s) come first; the next pump always runs its full 200 ms, because its
    // condition is never true.
    PumpUntil([&painted] { return painted >= kPaintsBeforeShot; }, kPaintWait);
    g_signal_handler_disconnect(clock, handler);
    PumpUntil([] { return false; }, kWebSettle);
    // Syncing with the display makes sure the drawing requests are finished before the pixels are
    // read.
    gdk_display_sync(gdk_window_get_display(window));
    // The whole window is read, toolbar and status area included, and saved as PNG.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                   gdk_window_get_height(window));
    if (pixbuf == nullptr) {
        return fail("cannot read the window's pixels");
    }
    GError* saveError = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &saveError, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        const std::string reason = saveError != nullptr ? saveError->message : "unknown error";
        g_clear_error(&saveError);
        return fail("cannot write " + path + ": " + reason);
    }
    return true;
}

// Runs from the timer and from Shutdown. traceSeen_ indexes the next unread event, so each event
// is fed to the board exactly once; each batch shares one clock text.
void DesktopHost::Poll() {
    bool changed = false;
    const std::vector<nlohmann::ordered_json>& events = trace_.Events();
    if (traceSeen_ < events.size()) {
        const std::string clock = vozhost::ClockText();
        for (; traceSeen_ < events.size(); ++traceSeen_) {
            board_.Feed(events[traceSeen_], clock);
        }
        changed = true;
    }
    if (setup_.serviceLog != nullptr) {
        const std::deque<std::string> lines = setup_.serviceLog->Take();
        const std::string clock = vozhost::ClockText();
        for (const std::string& line : lines) {
            board_.ServiceLine(line, clock);
        }
        // The status labels are rebuilt only when an event or a log line arrived.
        changed |= !lines.empty();
    }
    if (changed) {
        UpdateStatus();
    }
}

// Every board line whose label matches is applied, so the last match wins; a label with no line
// keeps its previous text.
void DesktopHost::UpdateStatus() {
    const std::vector<vozhost::StatusLine> lines = board_.Lines();
    for (const auto& [label, widget] : statusValues_) {
        for (const vozhost::StatusLine& line : lines) {
            if (line.label == label) {
                gtk_label_set_markup(GTK_LABEL(widget), ToneMarkup(line).c_str());
                gtk_widget_set_tooltip_text(widget, line.text.c_str());
            }
        }
    }
}

// Returns the displayed plain text; the markup added by ToneMarkup is not part of it.
std::vector<std::string> DesktopHost::StatusTexts() const {
    std::vector<std::string> texts;
    for (const auto& [label, widget] : statusValues_) {
        texts.push_back(label + ": " + gtk_label_get_text(GTK_LABEL(widget)));
    }
    return texts;
}

std::string DesktopHost::Message() const {
    return gtk_label_get_text(GTK_LABEL(message_));
}

void DesktopHost::SetMessage(const std::string& text) {
    gtk_label_set_text(GTK_LABEL(message_), text.c_str());
    gtk_widget_set_tooltip_text(message_, text.c_str());
}

std::vector<vozhost::MessageBoxRecord> DesktopHost::MessageBoxes() const {
    std::lock_guard lock(boxLock_);
    return boxes_;
}

// May run on any thread, and it touches the host only under boxLock_. Null text or caption becomes
// an empty string.
void DesktopHost::OnMessageBox(void* context, const char* text, const char* caption) {
    auto* host = static_cast<DesktopHost*>(context);
    vozhost::MessageBoxRecord record{voz::AnsiToUtf8(text != nullptr ? text : ""),
                                     voz::AnsiToUtf8(caption != nullptr ? caption : "")};
    std::lock_guard lock(host->boxLock_);
    host->boxes_.push_back(record);
    host->boxesToShow_.push_back(std::move(record));
    // Any thread may show a message box: the dialog is made on the main loop, and the caller
    // does not wait for it (a worker that waited could hold up the host's release of the
    // component, which joins that worker).
    if (host->boxSource_ == 0) {
        // Only one idle source is pending at a time; boxes that arrive before it runs are shown by
        // that same call.
        host->boxSource_ = g_idle_add(&DesktopHost::ShowMessageBoxes, host);
    }
}

// boxSource_ is cleared under the lock, so a box that arrives while dialogs are being made
// schedules a new idle. The dialogs are non-modal and destroy themselves on any response.
gboolean DesktopHost::ShowMessageBoxes(gpointer data) {
    auto* host = static_cast<DesktopHost*>(data);
    std::vector<vozhost::MessageBoxRecord> boxes;
    {
        std::lock_guard lock(host->boxLock_);
        boxes.swap(host->boxesToShow_);
        host->boxSource_ = 0;
    }
    for (const vozhost::MessageBoxRecord& box : boxes) {
        GtkWidget* dialog =
            gtk_message_dialog_new(GTK_WINDOW(host->window_), GTK_DIALOG_DESTROY_WITH_PARENT,
                                   GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", box.text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog),
                             box.caption.empty() ? "vozdesk" : box.caption.c_str());
        g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(dialog);
        host->SetMessage("Message: " + box.text);
    }
    return G_SOURCE_REMOVE;
}

gboolean DesktopHost::OnPollTimer(gpointer data) {
    static_cast<DesktopHost*>(data)->Poll();
    return G_SOURCE_CONTINUE;
}

gboolean DesktopHost::OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* host = static_cast<DesktopHost*>(data);
    // The default modifier mask drops locks such as Num Lock, so F5 still counts while they are
    // on. TRUE marks the key as consumed.
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (event->keyval == GDK_KEY_F5 && modifiers == 0) {
        std::string error;
        if (!host->RefreshTop(&error)) {
            host->SetMessage(error);
        }
        return TRUE;
    }
    if ((event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q) &&
        modifiers == GDK_CONTROL_MASK) {
        host->RequestQuit();
        return TRUE;
    }
    return FALSE;
}

gboolean DesktopHost::OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    // The window stays until the host has shut the component down in order.
    static_cast<DesktopHost*>(data)->RequestQuit();
    // Returning TRUE stops GTK's default destruction of the window.
    return TRUE;
}

void DesktopHost::OnPanelAllocated(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    auto* host = static_cast<DesktopHost*>(data);
    // Allocations of an unchanged size are ignored, so the panel is not moved again for nothing.
    if (allocation->width == host->panelWidth_ && allocation->height == host->panelHeight_) {
        return;
    }
    host->panelWidth_ = allocation->width;
    host->panelHeight_ = allocation->height;
    // The panel follows its pane once GTK has finished this layout pass.
    if (host->moveSource_ == 0) {
        // Many allocations in one layout pass share one pending move, which uses the latest size.
        host->moveSource_ = g_idle_add(&DesktopHost::MovePanel, host);
    }
}

gboolean DesktopHost::MovePanel(gpointer data) {
    auto* host = static_cast<DesktopHost*>(data);
    // Cleared first so that a later allocation can schedule a new move; after Shutdown there is no
    // component, so nothing is moved.
    host->moveSource_ = 0;
    if (host->component_ == nullptr || host->Panel() == nullptr) {
        return G_SOURCE_REMOVE;
    }
    const HostRect rect{0, 0, host->panelWidth_, host->panelHeight_};
    if (IUISite* site = host->component_->GetUISite(0)) {
        site->Move(&rect);
    }
    return G_SOURCE_REMOVE;
}

}  // namespace vozdesk
