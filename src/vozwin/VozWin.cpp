#include <vozudevuz/VozWin.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>

namespace vozwin {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<WindowHandle, std::uint32_t> windows;
    std::map<std::tuple<ModuleHandle, ResourceType, std::uint32_t>, ResourceBlob> resources;
    MessageBoxSink sink = nullptr;
    void* sinkContext = nullptr;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // never destroyed: modules may unload in any order
    return *registry;
}

thread_local ModuleHandle currentModule = 0;

}  // namespace

void RegisterWindow(WindowHandle window, std::uint32_t style) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.windows[window] = style;
}

void UnregisterWindow(WindowHandle window) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.windows.erase(window);
}

std::uint32_t GetWindowStyle(WindowHandle window) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(window);
    return it == r.windows.end() ? 0 : it->second;
}

void RegisterResource(ModuleHandle module, ResourceType type, std::uint32_t id,
                      const std::uint8_t* data, std::size_t size) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.resources[{module, type, id}] = ResourceBlob{data, size};
}

void UnregisterModule(ModuleHandle module) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    for (auto it = r.resources.begin(); it != r.resources.end();) {
        it = std::get<0>(it->first) == module ? r.resources.erase(it) : std::next(it);
    }
}

ModuleHandle SetResourceModule(ModuleHandle module) {
    ModuleHandle previous = currentModule;
    currentModule = module;
    return previous;
}

ModuleHandle GetResourceModule() { return currentModule; }

bool FindResource(ResourceType type, std::uint32_t id, ResourceBlob* out) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.resources.find({currentModule, type, id});
    if (it == r.resources.end()) {
        return false;
    }
    if (out != nullptr) {
        *out = it->second;
    }
    return true;
}

void SetMessageBoxSink(MessageBoxSink sink, void* context) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.sink = sink;
    r.sinkContext = context;
}

void ShowMessageBox(const char* text, const char* caption) {
    MessageBoxSink sink;
    void* context;
    {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mutex);
        sink = r.sink;
        context = r.sinkContext;
    }
    if (sink != nullptr) {
        sink(context, text ? text : "", caption ? caption : "");
    } else {
        std::fprintf(stderr, "[message box] %s\n", text ? text : "");
    }
}

}  // namespace vozwin
