#pragma once

// vozdesk's window and everything behind it: the component loaded with dlopen and given the
// desktop UI and service, its panel in the left pane, the web pane on the right, a tool bar
// (Log in, Log out, Refresh TOP 10, Quit) and a status area fed by the component's trace (the
// two logins, the last download and install, as the terminal host's status board shows them).
//
// Keys: the tree's own (arrows select, Left/Right fold, Enter opens the selected entry), F5
// presses the refresh button of "TOP 10", Ctrl+Q quits. Closing the window quits as well.
//
// Threads: the thread that constructs the host (GTK's main thread, after gtk_init) is the UI
// thread; every operation below runs on it. The component's workers post window messages and show
// message boxes from their own threads; both are handed to the main loop (DesktopUi's queue, the
// message-box queue here) and never wait for it.
//
// Lifetime: Shutdown (also run by the destructor) destroys the panel through the component's
// site, delivers what is still queued, releases the component (which joins its workers) and
// unloads the library; the window goes with the object. Message boxes are captured through the
// window library's process-wide sink, so only one host at a time should be alive in a process.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <vozudevuz/HostInterfaces.h>
#include "desktop/DesktopService.h"
#include "desktop/DesktopTree.h"
#include "desktop/DesktopUi.h"
#include "desktop/WebPane.h"
#include "host/HostKit.h"
#include "host/StatusBoard.h"
#include "host/TraceCapture.h"

namespace vozhost {
class DemoEnvironment;
}

namespace vozdesk {

// Lines the embedded demo service logs on its threads, handed to the UI thread. Thread-safe.
class ServiceLog {
public:
    void Add(const std::string& line);
    std::deque<std::string> Take();

private:
    static constexpr std::size_t kMaxPending = 100;
    std::mutex mutex_;
    std::deque<std::string> lines_;
};

struct DesktopSetup {
    // Said in the window's title after the program's name (the demo service, or the
    // configuration file).
    std::string title;
    // The embedded demo, when the host runs it: a refresh then publishes a new game list first
    // unless the service already serves one newer than the installed list, so that every
    // refresh brings a visible change. Null otherwise.
    vozhost::DemoEnvironment* demo = nullptr;
    // The demo service's log; null without a demo.
    ServiceLog* serviceLog = nullptr;
    // What the status area says of the service.
    std::string serviceNote;
};

// The status lines the window shows, by their labels in the status board.
inline constexpr const char* kStatusLabels[] = {"Session", "Cookie login", "Lobby login",
                                                "Download", "Install"};

class DesktopHost {
public:
    // Builds the window (not shown yet). GTK must be initialised.
    DesktopHost(vozhost::HostConfig config, vozhost::TraceCapture& trace, DesktopSetup setup);
    ~DesktopHost();
    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;

    // Loads the library at path (RTLD_NOW | RTLD_LOCAL), initialises the component with the
    // context {"", service, ui} and creates its panel in the window's left pane, which then takes
    // the panel's size (its template's). A one-line reason in *error unless kReady; after kNoPanel
    // the component is held (Shutdown releases it).
    vozhost::PanelStart Start(const std::string& libraryPath, std::string* error);
    // Shows the window, sized to the panel and the web pane beside it (within the screen).
    void Show();
    // See the lifetime above; idempotent.
    void Shutdown();

    // The user's actions.
    void LogIn();   // OnHostMessage("loginsystem", 0, "loginsuccess", ...)
    void LogOut();  // ExecuteCommand("logout")
    // Presses the refresh button of "TOP 10" (the first row that has a button); false, with a
    // reason, when there is none.
    bool RefreshTop(std::string* error);
    // Ends gtk_main when it runs; QuitRequested says so afterwards.
    void RequestQuit();
    bool QuitRequested() const { return quitRequested_; }

    // Runs the main loop until condition() holds (checked between iterations), the deadline
    // passes or a quit is requested; true when the condition held.
    bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline);
    // Lets the main loop run what is ready now (layout, drawing, delivered messages), as a
    // user's gesture comes to a window that has caught up. Bounded.
    void Settle();
    // Saves the whole window as a PNG file once everything drawn so far is on the screen. False,
    // with a reason, when the window is not shown or the file cannot be written.
    bool Screenshot(const std::string& path, std::string* error);
    // Reads the trace and the service log now (a timer does so ten times a second).
    void Poll();

    DesktopUi& Ui() { return ui_; }
    DesktopService& Service() { return service_; }
    WebPane& Web() { return *web_; }
    GtkWidget* Window() const { return window_; }
    IComponent* Component() const { return component_; }
    WindowHandle MainWindow() const { return mainWindow_; }
    // The panel: the newest dialog whose parent is the main window; null when none.
    DesktopDialog* Panel() const;
    DesktopTree* Tree() const;
    std::vector<vozhost::MessageBoxRecord> MessageBoxes() const;
    // The status area's lines as shown ("Label: text"), and the host's message line.
    std::vector<std::string> StatusTexts() const;
    std::string Message() const;
    void SetMessage(const std::string& text);

private:
    static void OnMessageBox(void* context, const char* text, const char* caption);
    static gboolean ShowMessageBoxes(gpointer data);
    static gboolean OnPollTimer(gpointer data);
    static gboolean OnKey(GtkWidget* widget, GdkEventKey* event, gpointer data);
    static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer data);
    static void OnPanelAllocated(GtkWidget* widget, GdkRectangle* allocation, gpointer data);
    static gboolean MovePanel(gpointer data);

    void BuildWindow();
    GtkWidget* BuildStatusArea();
    void UpdateStatus();
    void BeforeRefresh(TreeItem item);
    // The demo service serves a list newer than the one the component installed last.
    bool NewerListWaiting() const;
    void Navigate(const std::string& address);

    vozhost::TraceCapture& trace_;
    DesktopSetup setup_;
    DesktopService service_;
    DesktopUi ui_;
    std::unique_ptr<WebPane> web_;
    WindowHandle mainWindow_ = 0;
    void* library_ = nullptr;
    IComponent* component_ = nullptr;
    COMPONENT_CONTEXT context_;

    GtkWidget* window_ = nullptr;
    GtkWidget* toolbar_ = nullptr;
    GtkWidget* separator_ = nullptr;
    GtkWidget* statusArea_ = nullptr;
    GtkWidget* paned_ = nullptr;
    GtkWidget* panelArea_ = nullptr;  // the GtkFixed the panel is a child of
    GtkWidget* message_ = nullptr;
    std::vector<std::pair<std::string, GtkWidget*>> statusValues_;
    guint pollSource_ = 0;
    guint moveSource_ = 0;
    int panelWidth_ = 0;
    int panelHeight_ = 0;
    bool quitRequested_ = false;

    vozhost::StatusBoard board_;
    std::size_t traceSeen_ = 0;

    mutable std::mutex boxLock_;  // guards the members below; the sink runs on any thread
    std::vector<vozhost::MessageBoxRecord> boxes_;
    std::vector<vozhost::MessageBoxRecord> boxesToShow_;
    guint boxSource_ = 0;
};

}  // namespace vozdesk
