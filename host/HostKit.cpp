/*
 * Loads the component library through the platform's module loader, gives the component a context
 * holding the host service and UI framework, creates its panel under a host-owned main window, and
 * acts on that panel's tree as a user would. A kit is used in a fixed order: LoadComponent (or
 * UseComponent), then CreatePanel, then actions and pumping, while the destructor undoes these
 * steps in reverse. Every operation first checks that it runs on the UI thread. Message boxes
 * arrive through a process-wide sink installed by the constructor and may come from worker
 * threads, so they are collected under their own mutex.
 */
#include "host/HostKit.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <vozudevuz/VozWin.h>
#include "platform/Text.h"

namespace vozhost {
namespace {

// How long PumpUntil waits for a posted message before it checks its condition again.
constexpr std::chrono::milliseconds kIdleWait{10};

// The system's module loader: dlopen on Linux, LoadLibraryW on Windows. OpenLibrary returns null
// and says why in *reason on failure.
#if defined(_WIN32)
void* OpenLibrary(const std::string& path, std::string* reason) {
    // LoadLibraryW takes a wide path, so the path is read in the ANSI code page and widened; on
    // failure the reason carries the GetLastError code.
    HMODULE module = ::LoadLibraryW(voz::AnsiToWide(path).c_str());
    if (module == nullptr) {
        *reason = path + ": error " + std::to_string(::GetLastError());
    }
    return reinterpret_cast<void*>(module);
}
void* LibrarySymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}
void CloseLibrary(void* module) {
    ::FreeLibrary(static_cast<HMODULE>(module));
}
#else
void* OpenLibrary(const std::string& path, std::string* reason) {
    // RTLD_NOW resolves every symbol now, so a missing dependency fails here rather than at a
    // later call; RTLD_LOCAL keeps the library's symbols from resolving symbols of libraries
    // loaded after it.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // dlerror may return null, in which case the path alone is reported.
        const char* text = ::dlerror();
        *reason = text != nullptr ? text : path;
    }
    return module;
}
void* LibrarySymbol(void* module, const char* name) {
    return ::dlsym(module, name);
}
void CloseLibrary(void* module) {
    ::dlclose(module);
}
#endif

}  // namespace

std::string ProgramDirectory() {
#if defined(_WIN32)
    wchar_t buffer[MAX_PATH + 1];
    // When the path does not fit, the call returns the full buffer size, MAX_PATH + 1, so any
    // result above MAX_PATH is treated as failure and falls back to the current directory.
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) {
        return ".\\";
    }
    const std::string path = voz::WideToAnsi(std::wstring_view(buffer, n));
    // Either separator ends the directory: "C:\bin\host.exe" gives "C:\bin\", keeping the trailing
    // separator.
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? ".\\" : path.substr(0, slash + 1);
#else
    char buffer[4096];
    // readlink writes no terminating zero, so the string is built from the returned length; -1
    // (error) and 0 both fall back to "./".
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return "./";
    }
    std::string path(buffer, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
#endif
}

std::string DefaultComponentPath() {
    const char* overridePath = std::getenv(kComponentEnvironmentVariable);
    // An empty variable counts as unset.
    if (overridePath != nullptr && *overridePath != '\0') {
        return overridePath;
    }
    // Beside the program in the build tree; in the prefix's library directory once installed.
    const std::string beside = ProgramDirectory() + kComponentLibraryName;
    // For a program in "/opt/x/bin/", beside is "/opt/x/bin/" plus the library name, and installed
    // inserts VOZ_BIN_TO_LIB and a '/' before it. The installed path is taken only when beside is
    // missing and installed exists; otherwise beside is returned even if neither exists, so the
    // load error names that path.
    const std::string installed = ProgramDirectory() + VOZ_BIN_TO_LIB "/" + kComponentLibraryName;
    return !std::filesystem::exists(beside) && std::filesystem::exists(installed) ? installed
                                                                                  : beside;
}

// The main window is registered here because CreatePanel passes it as the panel's parent and Panel
// finds the panel by it.
HostKit::HostKit(HostConfig config) : service_(std::move(config)) {
    mainWindow_ = NewWindowHandle();
    vozwin::RegisterWindow(mainWindow_, kMainWindowStyle);
    vozwin::SetMessageBoxSink(&HostKit::OnMessageBox, this);
}

// The panel is destroyed while the component is still held, the messages that destruction queued
// are delivered before Release, and the library is closed last because the component's code lives
// in it. The sink is cleared before the window goes, so later message boxes no longer reach this
// kit.
HostKit::~HostKit() {
    if (component_ != nullptr) {
        if (Panel() != nullptr) {
            DestroyPanel();
        }
        Pump();
        ReleaseComponent();
    }
    if (library_ != nullptr) {
        CloseLibrary(library_);
    }
    vozwin::SetMessageBoxSink(nullptr, nullptr);
    vozwin::UnregisterWindow(mainWindow_);
}

// May run on a component worker thread; null texts become empty, and the conversion happens before
// the lock is taken so the lock is held only for the append.
void HostKit::OnMessageBox(void* context, const char* text, const char* caption) {
    auto* kit = static_cast<HostKit*>(context);
    MessageBoxRecord record{voz::AnsiToUtf8(text != nullptr ? text : ""),
                            voz::AnsiToUtf8(caption != nullptr ? caption : "")};
    std::lock_guard lock(kit->messageBoxLock_);
    kit->messageBoxes_.push_back(std::move(record));
}

std::vector<MessageBoxRecord> HostKit::MessageBoxes() const {
    // Returns a copy taken under the lock, so the caller can inspect it while workers keep
    // appending.
    std::lock_guard lock(messageBoxLock_);
    return messageBoxes_;
}

bool HostKit::LoadComponent(const std::string& libraryPath, std::string* error) {
    ui_.Thread().Check("HostKit::LoadComponent");
    auto fail = [error](std::string message) {
        if (error != nullptr) {
            *error = std::move(message);
        }
        return false;
    };
    // A component handed over through UseComponent alone also blocks loading.
    if (component_ != nullptr || library_ != nullptr) {
        return fail("a component is already loaded");
    }
    std::string reason;
    void* library = OpenLibrary(libraryPath, &reason);
    if (library == nullptr) {
        return fail("cannot load the component library: " + reason);
    }
    auto getComponent =
        reinterpret_cast<GetIComponentFunction>(LibrarySymbol(library, kGetIComponentSymbol));
    if (getComponent == nullptr) {
        CloseLibrary(library);
        return fail(libraryPath + " does not export " + kGetIComponentSymbol);
    }
    // The returned reference passes to UseComponent, which releases it itself if Initialize
    // refuses, so only the library is closed on that path.
    IComponent* component = getComponent();
    if (component == nullptr) {
        CloseLibrary(library);
        return fail(std::string(kGetIComponentSymbol) + " of " + libraryPath + " returned null");
    }
    library_ = library;
    if (!UseComponent(component, error)) {
        CloseLibrary(library_);
        library_ = nullptr;
        return false;
    }
    return true;
}

bool HostKit::UseComponent(IComponent* component, std::string* error) {
    ui_.Thread().Check("HostKit::UseComponent");
    if (component_ != nullptr) {
        if (error != nullptr) {
            *error = "a component is already held";
        }
        return false;
    }
    // The context is a member, so the pointer given to Initialize stays valid for the kit's
    // lifetime; it is reset each time, and only service and ui are filled.
    context_ = COMPONENT_CONTEXT{};
    context_.service = &service_;
    context_.ui = &ui_;
    if (!component->Initialize(&context_)) {
        component->Release();
        if (error != nullptr) {
            *error = "the component refused its context (Initialize returned false)";
        }
        return false;
    }
    component_ = component;
    return true;
}

bool HostKit::CreatePanel() {
    ui_.Thread().Check("HostKit::CreatePanel");
    if (component_ == nullptr) {
        return false;
    }
    // Only site 0 is used. Create reports nothing, so success is judged by whether a dialog
    // appeared under the main window.
    IUISite* site = component_->GetUISite(0);
    if (site == nullptr) {
        return false;
    }
    site->Create(mainWindow_);
    return Panel() != nullptr;
}

void HostKit::DestroyPanel() {
    ui_.Thread().Check("HostKit::DestroyPanel");
    if (component_ == nullptr) {
        return;
    }
    if (IUISite* site = component_->GetUISite(0)) {
        site->Destroy();
    }
}

void HostKit::ReleaseComponent() {
    ui_.Thread().Check("HostKit::ReleaseComponent");
    if (component_ == nullptr) {
        return;
    }
    // component_ is cleared before Release, so any kit call made during Release finds no
    // component.
    IComponent* component = component_;
    component_ = nullptr;
    component->Release();
}

void HostKit::SendHostMessage(const char* category, const char* name) {
    ui_.Thread().Check("HostKit::SendHostMessage");
    if (component_ == nullptr) {
        return;
    }
    // Null texts become empty; the converted strings outlive the call because they are locals of
    // this method.
    std::string ansiCategory = voz::Utf8ToAnsi(category != nullptr ? category : "");
    std::string ansiName = voz::Utf8ToAnsi(name != nullptr ? name : "");
    component_->OnHostMessage(ansiCategory.c_str(), 0, ansiName.c_str(), 0, 0, 0, 0);
}

std::int64_t HostKit::ExecuteCommand(const char* command) {
    ui_.Thread().Check("HostKit::ExecuteCommand");
    if (component_ == nullptr) {
        return 0;
    }
    std::string ansi = voz::Utf8ToAnsi(command != nullptr ? command : "");
    return component_->ExecuteCommand(ansi.c_str(), 0, 0, 0, 0);
}

std::size_t HostKit::Pump() {
    return ui_.Pump();
}

bool HostKit::PumpUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds deadline) {
    ui_.Thread().Check("HostKit::PumpUntil");
    // A steady clock keeps wall-clock changes from moving the deadline.
    auto end = std::chrono::steady_clock::now() + deadline;
    while (true) {
        // Pumping before the check lets the condition see what the messages did; a zero deadline
        // still pumps and checks once.
        Pump();
        if (condition()) {
            return true;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            return false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        // Waits are capped at kIdleWait so conditions changed without a message are rechecked. The
        // added millisecond covers the truncation of duration_cast: with 3.6 ms left, the wait is
        // 3 + 1 = 4 ms, which passes the deadline; with 35 ms left, it is min(36, 10) = 10 ms.
        ui_.WaitForMessage(std::min(left + std::chrono::milliseconds(1), kIdleWait));
    }
}

HostDialog* HostKit::Panel() const {
    std::vector<HostDialog*> dialogs = ui_.Dialogs();
    // Searching newest first means that, of several dialogs under the main window, the latest
    // created is the panel.
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        if ((*it)->Parent() == mainWindow_) {
            return *it;
        }
    }
    return nullptr;
}

TreeModel* HostKit::Tree() const {
    HostDialog* panel = Panel();
    return panel != nullptr ? panel->Tree(kTreeControlId) : nullptr;
}

namespace {

bool Fail(std::string* error, std::string message) {
    if (error != nullptr) {
        *error = std::move(message);
    }
    return false;
}

}  // namespace

bool HostKit::SelectItem(std::string_view path, std::string* error) {
    ui_.Thread().Check("HostKit::SelectItem");
    TreeModel* tree = Tree();
    if (tree == nullptr) {
        return Fail(error, "there is no panel tree");
    }
    // FindPath returns 0 for a path with no matching item.
    TreeItem item = tree->FindPath(path);
    if (item == 0) {
        return Fail(error, "no tree item \"" + std::string(path) + "\"");
    }
    tree->Select(item);
    return true;
}

bool HostKit::ClickTree(std::string* error) {
    ui_.Thread().Check("HostKit::ClickTree");
    HostDialog* panel = Panel();
    if (panel == nullptr || panel->Tree(kTreeControlId) == nullptr) {
        return Fail(error, "there is no panel tree");
    }
    panel->SendNotify(kTreeControlId, static_cast<std::uint32_t>(-2));  // NM_CLICK
    return true;
}

bool HostKit::PressItemButton(std::string_view path, std::string* error) {
    ui_.Thread().Check("HostKit::PressItemButton");
    HostDialog* panel = Panel();
    TreeModel* tree = Tree();
    if (panel == nullptr || tree == nullptr) {
        return Fail(error, "there is no panel tree");
    }
    TreeItem item = tree->FindPath(path);
    if (item == 0) {
        return Fail(error, "no tree item \"" + std::string(path) + "\"");
    }
    // An item whose Button is false has no row button to press.
    if (!tree->Button(item)) {
        return Fail(error, "tree item \"" + std::string(path) + "\" has no button");
    }
    panel->SendTreeItemEvent(item, kTreeEventButtonClicked);
    return true;
}

bool HostKit::NavigateSelection(std::string* error) {
    ui_.Thread().Check("HostKit::NavigateSelection");
    HostDialog* panel = Panel();
    TreeModel* tree = Tree();
    if (panel == nullptr || tree == nullptr) {
        return Fail(error, "there is no panel tree");
    }
    panel->SendTreeItemEvent(tree->GetSelectedItem(), kTreeEventNavigate);
    return true;
}

PanelStart StartPanel(HostKit& kit, const std::string& path, std::string* error) {
    // An empty path selects DefaultComponentPath.
    if (!kit.LoadComponent(path.empty() ? DefaultComponentPath() : path, error)) {
        return PanelStart::kNotLoaded;
    }
    if (!kit.CreatePanel()) {
        // The UI's last error, when any, explains why no panel appeared; the component remains
        // held, so the caller must release it.
        const std::string reason = kit.UI().LastError();
        *error = "the component created no panel" + (reason.empty() ? "" : ": " + reason);
        return PanelStart::kNoPanel;
    }
    return PanelStart::kReady;
}

}  // namespace vozhost
