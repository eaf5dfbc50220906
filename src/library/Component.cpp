/*
 * Implements the component the host loads. The exported GetIComponent builds it, Initialize stores
 * the host's UI and service pointers and context text in CComUIMgr, and the site later creates the
 * panel dialog through that stored UI. The logout command and the login-success message are passed
 * on to the panel that the site embeds. The static application object registers the component's
 * resources when the library loads and withdraws them when it unloads.
 */
#include "library/Component.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "component/ComUIMgr.h"
#include "component/ComponentModule.h"
#include "platform/Trace.h"
#include "resources/ComponentResources.h"

namespace {

constexpr std::uint32_t kCreateStyle = 0x00CB0000;
// Show commands for the host dialog's ShowWindow: Create and Show pass kShow, Hide passes kHide.
constexpr std::int32_t kShow = 5;
constexpr std::int32_t kHide = 0;

// Namespace-scope object, constructed when the library is loaded and destroyed when it is
// unloaded, so the resources stay registered for the library's whole life.
CVozudevuzIredavizoApp theApp;

}  // namespace

CVozudevuzIredavizoApp::CVozudevuzIredavizoApp() {
    voz::RegisterComponentResources(voz::ComponentModule());
    InitInstance();
}

CVozudevuzIredavizoApp::~CVozudevuzIredavizoApp() {
    ExitInstance();
    // Withdrawn after ExitInstance, the reverse of the constructor's order.
    vozwin::UnregisterModule(voz::ComponentModule());
}

// ---------------------------------------------------------------------------------------------

CVozudevuzIredavizoSite::CVozudevuzIredavizoSite(std::chrono::milliseconds updatePassInterval)
    : panel_(updatePassInterval) {}

bool CVozudevuzIredavizoSite::Create(WindowHandle parent) {
    IHostUI* ui = CComUIMgr::Instance().ui.load();
    if (ui == nullptr) {
        return false;  // Initialize has not given the host's UI yet
    }
    // Keeps the component's module current until Create returns by any path, so the host finds the
    // template in the component's own resources.
    CResourceModuleScope resources;
    dialog_ = ui->CreateDialog();
    if (dialog_ == nullptr) {
        return false;
    }
    dialog_->CreateFromTemplate(kPanelDialogTemplate, parent, &panel_, 0, kCreateStyle, 0);
    dialog_->ShowWindow(kShow);
    return true;
}

std::int32_t CVozudevuzIredavizoSite::Destroy() {
    IHostUI* ui = CComUIMgr::Instance().ui.load();
    if (ui == nullptr || dialog_ == nullptr) {
        return 0;
    }
    // Passes dialog_'s address so the host can clear it; a later Destroy then returns 0.
    return ui->DestroyDialog(&dialog_);
}

void CVozudevuzIredavizoSite::Show() {
    if (dialog_ != nullptr) {
        dialog_->ShowWindow(kShow);
    }
}

void CVozudevuzIredavizoSite::Hide() {
    if (dialog_ != nullptr) {
        dialog_->ShowWindow(kHide);
    }
}

std::int32_t CVozudevuzIredavizoSite::Move(const HostRect* rect) {
    return dialog_ != nullptr ? dialog_->MoveWindow(rect, 0) : 0;
}

// ---------------------------------------------------------------------------------------------

CVozudevuzIredavizo::CVozudevuzIredavizo(std::chrono::milliseconds updatePassInterval)
    : site_(updatePassInterval) {}

bool CVozudevuzIredavizo::Initialize(const COMPONENT_CONTEXT* context) {
    if (context == nullptr || context->ui == nullptr) {
        return false;
    }
    CComUIMgr& mgr = CComUIMgr::Instance();
    mgr.ui = context->ui;
    mgr.service = context->service;
    // Bounded by the array's size, so a text with no zero byte inside the array is taken whole
    // without reading past it.
    mgr.contextText.assign(context->text, strnlen(context->text, sizeof(context->text)));
    return true;
}

std::int64_t CVozudevuzIredavizo::ExecuteCommand(const char* command, HostArg, HostArg, HostArg,
                                                 HostArg) {
    if (command == nullptr) {
        return 0;
    }
    // A lower-cased copy lets "Logout" or "LOGOUT" match; each char goes through unsigned char
    // because tolower of a negative value is undefined.
    std::string lowered(command);
    for (char& c : lowered) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lowered == "logout") {
        voz::TraceEvent("logout");
        site_.Panel().StopUpdaterForLogout();
    }
    return 0;
}

void CVozudevuzIredavizo::OnHostMessage(const char* category, HostArg, const char* name, HostArg,
                                        HostArg, HostArg, HostArg) {
    if (category == nullptr || name == nullptr) {
        return;
    }
    if (std::strcmp(category, "loginsystem") == 0 && std::strcmp(name, "loginsuccess") == 0) {
        voz::TraceEvent("login");
        site_.Panel().OnLoginSuccess();
    }
}

// ---------------------------------------------------------------------------------------------

#if defined(_WIN32)
#define VOZ_COMPONENT_EXPORT __declspec(dllexport)
#else
#define VOZ_COMPONENT_EXPORT __attribute__((visibility("default")))
#endif

// Exported factory using the default pass interval. It returns null when allocation fails;
// otherwise the caller owns the one reference added here.
extern "C" VOZ_COMPONENT_EXPORT IComponent* GetIComponent() {
    IComponent* component = nullptr;
    try {
        component = new CVozudevuzIredavizo();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    component->AddRef();
    return component;
}
