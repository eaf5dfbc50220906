#pragma once

#include <vozudevuz/VozWin.h>

namespace voz {

// The component library's own module handle: the key under which its resources (the panel's
// dialog template, the version record) are registered, and the resource module it makes current
// while it creates its dialog or fills its tree.
vozwin::ModuleHandle ComponentModule();

}  // namespace voz

// Makes the component's module the calling thread's resource module for the lifetime of the
// object, then restores the one that was current before.
class CResourceModuleScope {
public:
    CResourceModuleScope() : previous_(vozwin::SetResourceModule(voz::ComponentModule())) {}
    ~CResourceModuleScope() { vozwin::SetResourceModule(previous_); }
    CResourceModuleScope(const CResourceModuleScope&) = delete;
    CResourceModuleScope& operator=(const CResourceModuleScope&) = delete;

private:
    vozwin::ModuleHandle previous_;
};
