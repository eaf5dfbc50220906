#pragma once

// The reference host: loads the component library as a client does (dlopen, GetIComponent,
// Initialize), gives it the host service and UI framework, creates its panel in a top-level
// host window, delivers its window messages, and lets a program or a test act as the user
// (select, click, press a row's button, navigate) and look at everything the component did to
// the host (tree, commands, message boxes, named events).
//
// Threads: the thread that constructs the kit is its UI thread; every operation below runs on
// it (a call from another thread aborts). The component's workers may meanwhile read the
// configuration, post window messages and show message boxes.
//
// Lifetime: the destructor destroys a panel that still exists, delivers what is queued, releases
// the component, then unloads the library. Message boxes are captured through the process-wide
// sink of the window library, so only one kit at a time should be alive in a process.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <vozudevuz/HostInterfaces.h>
#include "host/HostConfig.h"
#include "host/HostService.h"
#include "host/HostUI.h"
#include "host/TreeModel.h"

namespace vozhost {

// The file name of the component library.
#if defined(_WIN32)
inline constexpr const char* kComponentLibraryName = "VozudevuzIredavizo.dll";
#else
inline constexpr const char* kComponentLibraryName = "libVozudevuzIredavizo.so";
#endif
// The environment variable that overrides the component library's path.
inline constexpr const char* kComponentEnvironmentVariable = "VOZ_COMPONENT";

// VOZ_COMPONENT when set, otherwise libVozudevuzIredavizo.so in the running program's directory.
std::string DefaultComponentPath();
// The directory of the running program (from /proc/self/exe), with a trailing '/'.
std::string ProgramDirectory();

// A message box shown by the component; texts in UTF-8.
struct MessageBoxRecord {
    std::string text;
    std::string caption;
};

// The style of the host's top-level window (overlapped, visible: not a child).
inline constexpr std::uint32_t kMainWindowStyle = 0x10CF0000;

class HostKit {
public:
    explicit HostKit(HostConfig config);
    ~HostKit();
    HostKit(const HostKit&) = delete;
    HostKit& operator=(const HostKit&) = delete;

    // Loads the library (RTLD_NOW | RTLD_LOCAL), calls its GetIComponent and hands the component
    // to UseComponent. On failure returns false with a one-line reason in *error; the library is
    // unloaded again and no component is held.
    bool LoadComponent(const std::string& libraryPath, std::string* error);
    // Takes over the caller's reference to a component and initialises it with the context
    // {"", service, ui}. False (the reference released) when Initialize fails; false without
    // taking anything when a component is already held.
    bool UseComponent(IComponent* component, std::string* error);
    IComponent* Component() const { return component_; }

    // GetUISite(0)->Create(main window). False when no component is held, the site is null or
    // no dialog was created under the main window.
    bool CreatePanel();
    // The site's Destroy; no-op without a component.
    void DestroyPanel();
    // The host's last Release of the component; no-op without one.
    void ReleaseComponent();

    // OnHostMessage(category, 0, name, 0, 0, 0, 0); the texts are UTF-8 and handed over in GBK.
    void SendHostMessage(const char* category, const char* name);
    // ExecuteCommand(command, 0, 0, 0, 0), or 0 without a component.
    std::int64_t ExecuteCommand(const char* command);

    // Delivers the queued window messages (see HostUI::Pump); returns how many.
    std::size_t Pump();
    // Pumps until condition() holds or the deadline passes, waiting for posted messages while
    // idle. True when the condition held. The condition runs on the UI thread between pumps.
    bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

    HostService& Service() { return service_; }
    HostUI& UI() { return ui_; }
    WindowHandle MainWindow() const { return mainWindow_; }

    // The panel: the newest dialog with a window whose parent is the main window; null when none.
    HostDialog* Panel() const;
    // The panel's tree control 3001; null without a panel.
    TreeModel* Tree() const;

    // User actions on the panel's tree. Each returns false, with a reason in *error, when there
    // is no panel or tree, or the item is not found.
    // Selects the item at a label path ("Category/Entry", UTF-8).
    bool SelectItem(std::string_view path, std::string* error);
    // A click on the tree: the NM_CLICK notification from control 3001, delivered at once.
    bool ClickTree(std::string* error);
    // A click on the row button of the item at path: message 0x1512, kind 1, delivered at once.
    bool PressItemButton(std::string_view path, std::string* error);
    // The tree's navigation event on the selection: message 0x1512, kind 4, delivered at once.
    bool NavigateSelection(std::string* error);

    std::vector<HostCommandRecord> Commands() const { return service_.Commands(); }
    std::vector<MessageBoxRecord> MessageBoxes() const;
    std::vector<NamedEventRecord> NamedEvents() const { return ui_.NamedEvents(); }

private:
    static void OnMessageBox(void* context, const char* text, const char* caption);

    HostService service_;
    HostUI ui_;
    WindowHandle mainWindow_ = 0;
    void* library_ = nullptr;
    IComponent* component_ = nullptr;
    COMPONENT_CONTEXT context_;
    mutable std::mutex messageBoxLock_;
    std::vector<MessageBoxRecord> messageBoxes_;
};

// How StartPanel ended.
enum class PanelStart {
    kNotLoaded,  // the library did not load: nothing to release
    kNoPanel,    // loaded, but no panel: the component is held and must be released
    kReady,      // loaded, panel created
};

// Loads the component library at path (empty: DefaultComponentPath()) and creates its panel;
// a one-line reason in *error unless kReady.
PanelStart StartPanel(HostKit& kit, const std::string& path, std::string* error);

}  // namespace vozhost
