// A small component library for host tests, loaded by the host kit exactly as the real one is:
// it registers the real panel dialog template under its own module handle when loaded, creates
// its panel from template 106, fills the tree on login, and on login starts a worker thread that
// reads the configuration, writes the trace events "cookie-login" and "lobby-login", shows a
// message box and posts WM_GAMELIST_UPDATED to the panel (which refills the tree).
//
// Tree after login:  TOP 10 (button, data 1) / "Entry <generation>" (data 11)
//                    游戏 (data 2) / 象棋 (data 21)
// A row button press writes the trace event "refresh-request"; a navigation event sends
// ("webctrl", "Navigate", "http://example.test/<data of the selection>"); a click on the tree
// writes "click". The worker waits "fakedelayms" milliseconds (configuration) before it posts.

#include <chrono>
#include <string>
#include <thread>

#include <vozudevuz/HostInterfaces.h>
#include <vozudevuz/VozWin.h>
#include "platform/Text.h"
#include "platform/Trace.h"
#include "resources/ComponentResources.h"

namespace {

// The address of this object lies inside this library's image; cast to a ModuleHandle, it names
// this library for resource registration and lookup.
const char kModuleAnchor = 0;
vozwin::ModuleHandle Module() {
    return reinterpret_cast<vozwin::ModuleHandle>(&kModuleAnchor);
}

// As a static object, it registers the resources when the library is loaded and unregisters them
// when the library is unloaded.
struct ModuleResources {
    ModuleResources() { voz::RegisterComponentResources(Module()); }
    ~ModuleResources() { vozwin::UnregisterModule(Module()); }
} moduleResources;

// GBK bytes, because the tree takes ANSI text; the click trace converts it back with AnsiToUtf8.
const char kGamesGbk[] = "\xD3\xCE\xCF\xB7";  // 游戏
const char kChessGbk[] = "\xCF\xF3\xC6\xE5";  // 象棋
const char kLoginGbk[] = "\xB5\xC7\xC2\xBC";  // 登录

class FakePanel : public IDialogEvent {
public:
    IHostUI* ui = nullptr;
    IHostService* service = nullptr;
    IHostTreeCtrl* tree = nullptr;
    int generation = 0;

    std::int32_t OnInitDialog() override {
        tree = static_cast<IHostTreeCtrl*>(ui->GetDialogItem(kTreeControlId, dialog_, 0));
        if (tree != nullptr) {
            tree->SetSkinName("std_treectrl");
            tree->ModifyStyle(0, 0x8024, 0);
            tree->SetItemHeight(24);
        }
        return 1;
    }
    std::int32_t OnDialogCreated() override { return 1; }
    // Clearing tree makes Fill do nothing once the window is gone, e.g. when a WM_GAMELIST_UPDATED
    // arrives late.
    std::int32_t OnDialogDestroyed() override {
        tree = nullptr;
        return 1;
    }
    bool Reserved23() override { return false; }

    std::int32_t OnCmdMsg(std::uint32_t message, std::uint32_t code, std::uint32_t id,
                          void* extra) override {
        // Anything other than a click on the tree returns 0 and is left to the host.
        if (message != WM_NOTIFY_MESSAGE || code != kNotifyClick || id != kTreeControlId) {
            return 0;
        }
        TreeItem selected = tree->GetSelectedItem();
        voz::TraceEvent("click", {{"selected", voz::AnsiToUtf8(tree->GetItemText(selected))}});
        *static_cast<STRU_NOTIFY_EXTRA*>(extra)->result = 0;
        return 1;
    }

    std::int32_t OnWndMsg(std::uint32_t message, WParam wParam, LParam, LResult* result) override {
        // After the first login with a tree, Fill has already run on the host message (generation
        // 1), so this refill traces generation 2.
        if (message == WM_GAMELIST_UPDATED) {
            Fill();
            voz::TraceEvent("reload", {{"generation", generation}});
        } else if (message == WM_TREE_ITEM_EVENT && wParam != 0) {
            // wParam carries a pointer to the event; a zero wParam is excluded above.
            const auto* event = reinterpret_cast<const STRU_TREE_ITEM_EVENT*>(wParam);
            if (event->kind == kTreeEventButtonClicked) {
                voz::TraceEvent("refresh-request", {{"data", tree->GetItemData(event->item)}});
            } else if (event->kind == kTreeEventNavigate) {
                TreeItem selected = tree->GetSelectedItem();
                // With no selection, nothing is sent, but the event still counts as handled.
                if (selected == 0) {
                    return 1;
                }
                std::string url =
                    "http://example.test/" + std::to_string(tree->GetItemData(selected));
                // The URL travels through the integer argument as a pointer to url's characters,
                // which stay valid only until this branch ends.
                service->SendHostCommand(
                    "webctrl", "Navigate",
                    static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(url.c_str())), 0, 0,
                    0);
            }
        } else {
            return 0;
        }
        if (result != nullptr) {
            *result = 0;
        }
        return 1;
    }

    // Rebuilds the tree from nothing under the root. The generation in the entry text lets tests
    // tell one refill from the next.
    void Fill() {
        if (tree == nullptr) {
            return;
        }
        ++generation;
        tree->DeleteChildItems(0, 0);
        tree->ResetItems();
        TreeItem top =
            tree->InsertItem("TOP 10", 5, 4, 0, kTreeInsertLast, "treectrl_gamelobby", 0, 0);
        tree->SetItemData(top, 1, 0);
        // Pressing this button arrives as WM_TREE_ITEM_EVENT with kTreeEventButtonClicked and is
        // traced with this row's data, 1.
        tree->AddItemButton(top, 1, "", "treectrl_gamelobby_refresh", 52, 22, "", 0, -1, -1, -1, -1,
                            -1, 0, 0, 1);
        std::string entry = "Entry " + std::to_string(generation);
        TreeItem item = tree->InsertItem(entry.c_str(), 3, 3, top, kTreeInsertLast,
                                         "treectrl_gamelobby_child", 0, 0);
        tree->SetItemData(item, 11, 0);
        tree->Expand(top, kTreeExpand);
        TreeItem games =
            tree->InsertItem(kGamesGbk, 5, 4, 0, kTreeInsertLast, "treectrl_gamelobby", 0, 0);
        tree->SetItemData(games, 2, 0);
        TreeItem chess = tree->InsertItem(kChessGbk, 3, 3, games, kTreeInsertLast,
                                          "treectrl_gamelobby_child", 0, 0);
        tree->SetItemData(chess, 21, 0);
    }
};

class FakeSite : public IUISite {
public:
    IHostUI* ui = nullptr;
    IHostDialog* dialog = nullptr;
    FakePanel panel;

    bool Create(WindowHandle parent) override {
        // The dialog is created while this library is the resource module, so template 106 is
        // found among the resources registered above; the previous module is restored afterwards.
        vozwin::ModuleHandle previous = vozwin::SetResourceModule(Module());
        dialog = ui->CreateDialog();
        dialog->CreateFromTemplate(kPanelDialogTemplate, parent, &panel, 0, 0x00CB0000, 0);
        dialog->ShowWindow(5);
        vozwin::SetResourceModule(previous);
        return true;
    }
    std::int32_t Destroy() override { return ui->DestroyDialog(&dialog); }
    void Show() override {}
    void Hide() override {}
    std::int32_t Move(const HostRect* rect) override { return dialog->MoveWindow(rect, 0); }
};

class FakeComponent : public IComponent {
public:
    // Destroying a std::thread that can still be joined calls std::terminate, so a running worker
    // is waited for here.
    ~FakeComponent() override {
        if (worker_.joinable()) {
            worker_.join();
        }
    }

    // Without a UI there is nothing to show, so initialization fails; otherwise the host's UI and
    // service go to the site and the panel.
    bool Initialize(const COMPONENT_CONTEXT* context) override {
        if (context->ui == nullptr) {
            return false;
        }
        site_.ui = context->ui;
        site_.panel.ui = context->ui;
        site_.panel.service = context->service;
        return true;
    }
    bool Reserved1(std::uint32_t) override { return true; }
    bool Reserved2() override { return true; }
    // Every command is traced as "command" and returns 0.
    std::int64_t ExecuteCommand(const char* command, HostArg, HostArg, HostArg, HostArg) override {
        voz::TraceEvent("command", {{"text", voz::AnsiToUtf8(command)}});
        return 0;
    }
    void OnHostMessage(const char* category, HostArg, const char* name, HostArg, HostArg, HostArg,
                       HostArg) override {
        if (std::string(category) != "loginsystem" || std::string(name) != "loginsuccess") {
            return;
        }
        // The tree is filled at once on the UI thread. The previous worker is then joined, so at
        // most one runs; a repeated login waits here for that worker's delay to end.
        site_.panel.Fill();
        if (worker_.joinable()) {
            worker_.join();
        }
        IHostDialog* dialog = site_.dialog;
        // With no panel created, the login starts no worker.
        if (dialog == nullptr) {
            return;
        }
        // The worker holds its own reference: it may outlive the panel's window.
        dialog->AddRef();
        IHostService* service = site_.panel.service;
        worker_ = std::thread([dialog, service] {
            std::string user;
            service->GetString("basesystem", "userid", user);
            // The delay starts at 0, which is the value used when the call leaves it unchanged.
            std::int64_t delay = 0;
            service->GetInt64("basesystem", "fakedelayms", &delay);
            voz::TraceEvent("cookie-login", {{"user", user}});
            voz::TraceEvent("lobby-login", {{"user", user}});
            vozwin::ShowMessageBox((std::string(kLoginGbk) + " " + user).c_str(), "fake");
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            // Posts only while the dialog still has a window; the message is handled on the UI
            // thread, where Fill runs.
            if (dialog->GetHwnd() != 0) {
                dialog->PostWindowMessage(WM_GAMELIST_UPDATED, 0, 0);
            }
            // Drops the reference added before the thread started, whether or not the message was
            // posted.
            dialog->Release();
        });
    }
    IUISite* GetUISite(HostArg) override { return &site_; }

private:
    FakeSite site_;
    std::thread worker_;
};

}  // namespace

// Exported with C linkage and default visibility so that the host can look it up by name; the new
// component gets one reference before it is handed over.
extern "C" __attribute__((visibility("default"))) IComponent* GetIComponent() {
    IComponent* component = new FakeComponent;
    component->AddRef();
    return component;
}
