#include "component/ComponentModule.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace voz {

namespace {

// Its address identifies this copy of the component in the process, as a module handle would.
const char kModuleAnchor = 0;

}  // namespace

vozwin::ModuleHandle ComponentModule() {
#if defined(_WIN32)
    // The module (the DLL, or the program the component is linked into) holding this code.
    HMODULE module = nullptr;
    if (::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&kModuleAnchor), &module)) {
        return reinterpret_cast<vozwin::ModuleHandle>(module);
    }
#endif
    return reinterpret_cast<vozwin::ModuleHandle>(&kModuleAnchor);
}

}  // namespace voz
