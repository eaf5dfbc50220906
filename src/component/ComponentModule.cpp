#include "component/ComponentModule.h"

namespace voz {

namespace {

// Its address identifies this copy of the component in the process, as a module handle would.
const char kModuleAnchor = 0;

}  // namespace

vozwin::ModuleHandle ComponentModule() {
    return reinterpret_cast<vozwin::ModuleHandle>(&kModuleAnchor);
}

}  // namespace voz
