#pragma once

// The component object the host holds, its UI site and the library's application object.
// One heap block (the component) embeds the site, which embeds the panel's event object with its
// catalogue, logins and updater; all are created and destroyed together.
//
// Threads: every operation runs on the host's UI thread; only the reference count is locked.

#include <chrono>

#include <vozudevuz/HostInterfaces.h>
#include "panel/DuduzuradEvozodUvodo.h"

class CVozudevuzIredavizoSite : public IUISite {
public:
    explicit CVozudevuzIredavizoSite(std::chrono::milliseconds updatePassInterval);
    ~CVozudevuzIredavizoSite() override = default;

    // Has the host create the panel dialog from template 106 (found in the component's own
    // resources) with the panel's event object, and shows it. False, doing nothing, before
    // IComponent::Initialize has given the host's UI, and when the host gives no dialog object.
    bool Create(WindowHandle parent) override;
    // Has the host destroy the dialog; 0 without one (before Create, or a second Destroy).
    std::int32_t Destroy() override;
    void Show() override;
    void Hide() override;
    std::int32_t Move(const HostRect* rect) override;
    virtual void SiteReserved6(std::uint32_t, std::uint32_t) {}

    CDuduzuradEvozodUvodo& Panel() { return panel_; }

private:
    IHostDialog* dialog_ = nullptr;  // the host's creation reference; cleared by DestroyDialog
    CDuduzuradEvozodUvodo panel_;
};

class CVozudevuzIredavizo : public IComponent {
public:
    explicit CVozudevuzIredavizo(
        std::chrono::milliseconds updatePassInterval = CGameListUpdater::kUpdatePassInterval);
    ~CVozudevuzIredavizo() override = default;

    bool Initialize(const COMPONENT_CONTEXT* context) override;
    bool Reserved1(std::uint32_t) override { return true; }
    bool Reserved2() override { return true; }
    // "logout" in any letter case stops the catalogue updater; everything else is ignored.
    std::int64_t ExecuteCommand(const char* command, HostArg, HostArg, HostArg, HostArg) override;
    // "loginsystem"/"loginsuccess" (exact case) starts the login and loads the catalogue.
    void OnHostMessage(const char* category, HostArg, const char* name, HostArg, HostArg,
                       HostArg, HostArg) override;
    IUISite* GetUISite(HostArg) override { return &site_; }
    virtual const char* GetName() const { return kName; }

    static constexpr const char* kName = "VozudevuzIredavizo";

private:
    CVozudevuzIredavizoSite site_;
};

// The library's application object: registers the component's resources when the library is
// loaded and withdraws them when it is unloaded, so the host finds the dialog template in the
// component's own module.
class CVozudevuzIredavizoApp {
public:
    CVozudevuzIredavizoApp();
    ~CVozudevuzIredavizoApp();
    CVozudevuzIredavizoApp(const CVozudevuzIredavizoApp&) = delete;
    CVozudevuzIredavizoApp& operator=(const CVozudevuzIredavizoApp&) = delete;

    bool InitInstance() { return true; }
    int ExitInstance() { return 0; }
};
