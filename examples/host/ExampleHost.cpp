// A minimal host of the guild panel component, written only from the installed SDK.
//
// It loads the component with dlopen, gives it a configuration, runs the UI thread (this
// program's main thread) with a queue for the window messages the component's workers post,
// builds the panel's dialog from the component's own template 106 with an in-memory tree, sends
// the login message, prints the tree once the catalogue is in and opens one entry, which makes
// the component ask the host's web pane to navigate.
//
//   example_host --lobby URL --gamelist URL --userid N --password HEX --data DIR
//                [--component LIB]   (default: the installed component)
//
// Exit status 0 when an entry was opened, 1 otherwise.

#include <dlfcn.h>
#include <iconv.h>

#include <vozudevuz/HostInterfaces.h>
#include <vozudevuz/VozWin.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Configuration: the values the component reads from section "basesystem", and the web pane.

struct Options {
    std::string component, lobby, gamelist, data, passwordHex;
    std::int64_t userId = 0;
};

class Service final : public IHostService {
public:
    explicit Service(const Options& options) : options_(options) {}

    std::int32_t SendHostCommand(const char* target, const char* command, std::int64_t argument,
                                 std::uint32_t, std::uint32_t, std::uint32_t) override {
        if (std::strcmp(target, "webctrl") == 0 && std::strcmp(command, "Navigate") == 0) {
            navigated = reinterpret_cast<const char*>(static_cast<std::intptr_t>(argument));
        }
        return 1;
    }
    // Called from the component's worker threads too: every value here is read-only.
    bool GetString(const char* section, const char* key, std::string& value) override {
        if (std::strcmp(section, "basesystem") != 0) return false;
        if (std::strcmp(key, "lobbyserver") == 0) value = options_.lobby;
        else if (std::strcmp(key, "zed_izezuriro") == 0) value = options_.gamelist;
        else if (std::strcmp(key, "datapath") == 0 || std::strcmp(key, "exepath") == 0) value = options_.data;
        else return false;
        return true;
    }
    bool GetInt64(const char* section, const char* key, std::int64_t* value) override {
        if (std::strcmp(section, "basesystem") != 0 || std::strcmp(key, "userid") != 0) return false;
        *value = options_.userId;
        return true;
    }
    // The stored password: the hex digits of "lobbyd make-password" as bytes, in a new[] array
    // that the caller's STRU_BUFF_STATE frees.
    bool GetBinary(const char* section, const char* key, STRU_BUFF_STATE* state) override {
        if (std::strcmp(section, "basesystem") != 0 || std::strcmp(key, "passwordrc6") != 0) return false;
        const std::string& hex = options_.passwordHex;
        state->length = static_cast<std::uint32_t>(hex.size() / 2);
        state->data = new std::uint8_t[state->length];
        for (std::uint32_t i = 0; i < state->length; ++i) {
            state->data[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        }
        return true;
    }

    std::string navigated;  // UI thread only

private:
    const Options& options_;
};

// ---------------------------------------------------------------------------------------------
// The UI thread's message queue: any thread posts, the UI thread delivers.

class Dialog;

struct Posted {
    WindowHandle window;
    std::uint32_t message;
    WParam wParam;
    LParam lParam;
};

std::mutex queueMutex;
std::deque<Posted> queue;
std::map<WindowHandle, Dialog*> windows;  // UI thread only
WindowHandle nextHandle = 0x1000;        // UI thread only

// ---------------------------------------------------------------------------------------------
// The tree control: items in a map, children in insertion order.

class Tree final : public IHostTreeCtrl {
public:
    struct Item {
        std::string label;  // GBK
        TreeItem parent = 0;
        std::vector<TreeItem> children;
        std::uint32_t data = 0;
        bool button = false;
    };

    bool SetSkinName(const char*) override { return true; }
    std::int32_t MoveWindow(const HostRect*, std::int32_t) override { return 1; }
    bool ModifyStyle(std::uint32_t, std::uint32_t, std::uint32_t) override { return true; }
    TreeItem GetNextSiblingItem(TreeItem item) override {
        auto found = items.find(item);
        if (found == items.end()) return 0;
        const auto& siblings = found->second.parent == 0 ? roots : items[found->second.parent].children;
        for (std::size_t i = 0; i + 1 < siblings.size(); ++i) {
            if (siblings[i] == item) return siblings[i + 1];
        }
        return 0;
    }
    TreeItem GetSelectedItem() override { return selected; }
    TreeItem GetRootItem() override { return roots.empty() ? 0 : roots.front(); }
    std::string GetItemText(TreeItem item) override {
        auto found = items.find(item);
        return found == items.end() ? std::string() : found->second.label;
    }
    std::int32_t ItemHasChildren(TreeItem item) override {
        auto found = items.find(item);
        return found != items.end() && !found->second.children.empty() ? 1 : 0;
    }
    std::int32_t SetItemHeight(std::int32_t) override { return 24; }
    bool Expand(TreeItem, std::uint32_t) override { return true; }
    TreeItem InsertItem(const char* label, std::int32_t, std::int32_t, TreeItem parent, TreeItem,
                        const char*, HostArg, HostArg) override {
        if (parent != 0 && items.count(parent) == 0) return 0;
        const TreeItem item = next++;
        items[item] = Item{label, parent, {}, 0, false};
        (parent == 0 ? roots : items[parent].children).push_back(item);
        return item;
    }
    bool DeleteChildItems(TreeItem parent, std::int32_t) override {
        if (parent == 0) {
            items.clear();
            roots.clear();
            selected = 0;
            return true;
        }
        auto found = items.find(parent);
        if (found == items.end()) return false;
        for (TreeItem child : found->second.children) items.erase(child);
        found->second.children.clear();
        return true;
    }
    void ResetItems() override { selected = 0; }
    std::int32_t AddItemButton(TreeItem item, std::uint32_t, const char*, const char*, std::int32_t,
                               std::int32_t, const char*, std::uint32_t, std::int32_t, std::int32_t,
                               std::int32_t, std::int32_t, std::int32_t, std::uint32_t,
                               std::uint32_t, std::uint32_t) override {
        auto found = items.find(item);
        if (found == items.end()) return 0;
        found->second.button = true;
        return 1;
    }
    bool SetItemData(TreeItem item, std::uint32_t data, std::uint32_t) override {
        auto found = items.find(item);
        if (found == items.end()) return false;
        found->second.data = data;
        return true;
    }
    std::uint32_t GetItemData(TreeItem item) override {
        auto found = items.find(item);
        return found == items.end() ? 0 : found->second.data;
    }
    bool SetImageList(const char*, std::int32_t, std::int32_t) override { return true; }

    std::map<TreeItem, Item> items;
    std::vector<TreeItem> roots;
    TreeItem selected = 0;
    TreeItem next = 1;
};

// ---------------------------------------------------------------------------------------------
// The dialog: built from a template found in the current resource module, routing messages to
// its event object as HostInterfaces.h describes.

// The control ids of an extended dialog template (DLGTEMPLATEEX), or none when it is malformed.
std::vector<std::uint32_t> ControlIds(const std::uint8_t* data, std::size_t size, std::uint32_t* style) {
    std::size_t at = 0;
    bool ok = true;
    auto word = [&]() -> std::uint32_t {
        if (at + 2 > size) { ok = false; return 0; }
        at += 2;
        return static_cast<std::uint32_t>(data[at - 2] | data[at - 1] << 8);
    };
    auto dword = [&] { std::uint32_t low = word(); return low | word() << 16; };
    auto text = [&] { while (ok && word() != 0) {} };
    auto nameOrOrdinal = [&] {
        std::uint32_t first = word();
        if (first == 0xFFFF) word();
        else if (first != 0) text();
    };
    if (word() != 1 || word() != 0xFFFF) return {};  // version 1, extended signature
    dword();                                         // help id
    dword();                                         // extended style
    *style = dword();
    const std::uint32_t count = word();
    for (int i = 0; i < 4; ++i) word();  // x, y, cx, cy
    nameOrOrdinal();                     // menu
    nameOrOrdinal();                     // window class
    text();                              // title
    if (*style & 0x40) {                 // DS_SETFONT: size, weight, italic + charset, face
        word(); word(); word(); text();
    }
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; ok && i < count; ++i) {
        at = (at + 3) & ~std::size_t{3};
        dword(); dword(); dword();           // help id, extended style, style
        for (int k = 0; k < 4; ++k) word();  // x, y, cx, cy
        ids.push_back(dword());
        nameOrOrdinal();  // class
        nameOrOrdinal();  // title
        at += word();     // creation data
    }
    return ok ? ids : std::vector<std::uint32_t>{};
}

class Dialog final : public IHostDialog {
public:
    WindowHandle GetHwnd() override { return hwnd_; }
    LResult Relay(std::uint32_t message, WParam wParam, LParam lParam) override {
        return Route(message, wParam, lParam);
    }
    LResult HandleMessage(std::uint32_t message, WParam wParam, LParam lParam) override {
        return Dispatch(message, wParam, lParam);
    }
    // Any thread; never waits for the UI thread (the component's bus calls it under its lock).
    bool PostWindowMessage(std::uint32_t message, WParam wParam, LParam lParam) override {
        std::lock_guard lock(queueMutex);
        queue.push_back({hwnd_, message, wParam, lParam});
        return true;
    }
    std::int32_t MoveWindow(const HostRect* rect, std::int32_t) override {
        rect_ = *rect;
        return 1;
    }
    bool GetClientRect(HostRect* rect) override {
        *rect = {0, 0, rect_.right - rect_.left, rect_.bottom - rect_.top};
        return true;
    }
    bool ShowWindow(std::int32_t) override { return true; }
    void FireNamedEvent(const char*, HostArg, HostArg) override {}
    void DetachEvent() override { event_ = nullptr; }  // may come twice
    std::int32_t AddRef() override { return ++references_; }
    std::int32_t Release() override {
        const std::int32_t left = --references_;
        if (left == 0) delete this;
        return left;
    }

    bool CreateFromTemplate(std::uint32_t templateId, WindowHandle, IDialogEvent* event, HostArg,
                            std::uint32_t, HostArg) override {
        vozwin::ResourceBlob blob;
        std::uint32_t style = 0;
        if (!vozwin::FindResource(vozwin::ResourceType::kDialog, templateId, &blob)) return false;
        const std::vector<std::uint32_t> ids = ControlIds(blob.data, blob.size, &style);
        bool hasTree = false;
        for (std::uint32_t id : ids) hasTree = hasTree || id == kTreeControlId;
        if (!hasTree) return false;
        hwnd_ = nextHandle++;
        treeHandle_ = nextHandle++;
        windows[hwnd_] = this;
        vozwin::RegisterWindow(hwnd_, style);  // the panel reads it for FilterCloseA/B
        vozwin::RegisterWindow(treeHandle_, 0x50000000);
        std::printf("dialog %u from the component's resources: style 0x%08X, %zu controls\n",
                    templateId, style, ids.size());
        AddRef();  // alive through the event's calls
        event_ = event;
        event->SetDialog(this);
        if (event_) event_->OnInitDialog();
        if (event_) event_->OnDialogCreated();
        if (event_) event_->OnSize(0, 366, 496);
        Release();
        return true;
    }

    // The host's destruction of the window: the event hears of it, then lets the dialog go.
    void DestroyWindow() {
        AddRef();
        if (event_ != nullptr) {
            event_->OnDialogDestroyed();
        }
        if (IDialogEvent* event = event_) {
            event_ = nullptr;
            event->SetDialog(nullptr);
        }
        windows.erase(hwnd_);
        vozwin::UnregisterWindow(hwnd_);
        vozwin::UnregisterWindow(treeHandle_);
        Release();
    }

    // A window message arriving on the UI thread: OnWindowMessage first, then steps 2-3.
    LResult Route(std::uint32_t message, WParam wParam, LParam lParam) {
        if (event_ == nullptr || !event_->OnWindowMessage(message, wParam, lParam, 0)) return 0;
        return Dispatch(message, wParam, lParam);
    }

    // A click and an "open" gesture on the selected item, as a real tree sends them.
    void Click(TreeItem item) {
        tree.selected = item;
        STRU_NOTIFY_HEADER header{treeHandle_, kTreeControlId, static_cast<std::uint32_t>(-2)};
        Route(WM_NOTIFY_MESSAGE, 0, reinterpret_cast<LParam>(&header));
        STRU_TREE_ITEM_EVENT open;
        open.item = item;
        open.kind = kTreeEventNavigate;
        Route(WM_TREE_ITEM_EVENT, reinterpret_cast<WParam>(&open), 0);
    }

    Tree tree;

private:
    ~Dialog() override = default;

    LResult Dispatch(std::uint32_t message, WParam wParam, LParam lParam) {
        LResult result = 0;
        std::int32_t handled = 0;
        if (event_ != nullptr && message == WM_NOTIFY_MESSAGE && lParam != 0) {
            auto* header = reinterpret_cast<STRU_NOTIFY_HEADER*>(lParam);
            STRU_NOTIFY_EXTRA extra{&result, header};
            // Notification codes are negative: the message map holds their low 16 bits.
            handled = event_->OnCmdMsg(message, header->code & 0xFFFF,
                                       static_cast<std::uint32_t>(header->idFrom), &extra);
        } else if (event_ != nullptr && message == WM_COMMAND_MESSAGE) {
            handled = event_->OnCmdMsg(message, (wParam >> 16) & 0xFFFF, wParam & 0xFFFF, nullptr);
        }
        if (!handled && event_ != nullptr) {
            event_->OnWndMsg(message, wParam, lParam, &result);
        }
        return result;
    }

    WindowHandle hwnd_ = 0;
    WindowHandle treeHandle_ = 0;
    IDialogEvent* event_ = nullptr;
    HostRect rect_{0, 0, 366, 496};
    std::int32_t references_ = 1;  // the creator's
};

class UI final : public IHostUI {
public:
    IHostDialog* CreateDialog() override {
        dialog = new Dialog;
        return dialog;
    }
    IHostControl* GetDialogItem(std::uint32_t id, IHostDialog* owner, HostArg) override {
        return id == kTreeControlId && owner == dialog ? &dialog->tree : nullptr;
    }
    std::int32_t DestroyDialog(IHostDialog** which) override {
        if (which == nullptr || *which != dialog || dialog == nullptr) return 0;
        dialog->DestroyWindow();
        dialog->Release();
        *which = dialog = nullptr;
        return 1;
    }

    Dialog* dialog = nullptr;
};

// Delivers the posted messages, as a real UI thread's message loop does, until done() holds or
// the deadline passes.
template <typename Done>
bool PumpUntil(Done done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::deque<Posted> batch;
        {
            std::lock_guard lock(queueMutex);
            batch.swap(queue);
        }
        for (const Posted& posted : batch) {
            auto target = windows.find(posted.window);
            if (target != windows.end()) {  // messages for a destroyed window are dropped
                target->second->Route(posted.message, posted.wParam, posted.lParam);
            }
        }
        if (batch.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string Utf8(const std::string& gbk) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    std::string out(gbk.size() * 2 + 1, '\0');
    char* in = const_cast<char*>(gbk.data());
    char* to = out.data();
    std::size_t inLeft = gbk.size(), outLeft = out.size();
    iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
#ifdef EXAMPLE_COMPONENT_PATH
    options.component = EXAMPLE_COMPONENT_PATH;
#endif
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--component") options.component = value;
        else if (name == "--lobby") options.lobby = value;
        else if (name == "--gamelist") options.gamelist = value;
        else if (name == "--userid") options.userId = std::stoll(value);
        else if (name == "--password") options.passwordHex = value;
        else if (name == "--data") options.data = value + "/";
    }

    // The library stays loaded until every reference to the component is gone.
    void* library = dlopen(options.component.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto getComponent = library ? reinterpret_cast<GetIComponentFunction>(
                                      dlsym(library, kGetIComponentSymbol))
                                : nullptr;
    if (getComponent == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", options.component.c_str(), dlerror());
        return 1;
    }
    vozwin::SetMessageBoxSink(
        [](void*, const char* text, const char*) { std::printf("message box: %s\n", text); },
        nullptr);

    Service service(options);
    UI ui;
    COMPONENT_CONTEXT context;
    context.service = &service;
    context.ui = &ui;
    IComponent* component = getComponent();
    component->Initialize(&context);
    IUISite* site = component->GetUISite(0);
    const WindowHandle mainWindow = nextHandle++;
    vozwin::RegisterWindow(mainWindow, 0x16CF0000);  // a top-level frame
    if (!site->Create(mainWindow) || ui.dialog == nullptr) {
        std::fprintf(stderr, "the component created no panel\n");
        return 1;
    }

    component->OnHostMessage("loginsystem", 0, "loginsuccess", 0, 0, 0, 0);
    // The first catalogue comes from the game-list server: wait for a category with entries.
    Tree& tree = ui.dialog->tree;
    TreeItem entry = 0;
    PumpUntil([&] {
        for (TreeItem category : tree.roots) {
            if (!tree.items[category].children.empty()) entry = tree.items[category].children.front();
        }
        return entry != 0;
    }, std::chrono::seconds(20));

    for (TreeItem category : tree.roots) {
        const Tree::Item& item = tree.items[category];
        std::printf("%s%s\n", Utf8(item.label).c_str(), item.button ? " [refresh]" : "");
        for (TreeItem child : item.children) {
            std::printf("    %s\n", Utf8(tree.items[child].label).c_str());
        }
    }
    if (entry != 0) {
        std::printf("opening %s\n", Utf8(tree.items[entry].label).c_str());
        ui.dialog->Click(entry);
    }
    if (!service.navigated.empty()) {
        std::printf("webctrl Navigate %s\n", service.navigated.c_str());
    }

    component->ExecuteCommand("logout", 0, 0, 0, 0);
    site->Destroy();
    component->Release();  // joins the component's workers
    vozwin::UnregisterWindow(mainWindow);
    dlclose(library);
    return service.navigated.empty() ? 1 : 0;
}
