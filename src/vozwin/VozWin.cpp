/*
 * Keeps one process-wide registry, guarded by a single mutex, of window styles, in-memory
 * resources keyed by module, type and id, and an optional message box sink. Style and resource
 * lookups try the registry first and, on Windows, fall back to the system's own window or the
 * module's resource section. The resource module used by FindResource belongs to the calling
 * thread and is set with SetResourceModule. ShowMessageBox goes to the sink when one is set,
 * otherwise to the system dialog or standard error.
 */
#include <vozudevuz/VozWin.h>

#if defined(_WIN32)
#include <windows.h>
// The system's macro for FindResourceW would rename this library's own function below.
#undef FindResource
#endif

#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>

namespace vozwin {
namespace {

// The mutex guards every other field, including the sink and its context, which are only read
// together.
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

// Starts at 0 in every thread; a module set on one thread is not seen by FindResource on another.
thread_local ModuleHandle currentModule = 0;

}  // namespace

void RegisterWindow(WindowHandle window, std::uint32_t style) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // Registering the same window again replaces its style.
    r.windows[window] = style;
}

void UnregisterWindow(WindowHandle window) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.windows.erase(window);
}

std::uint32_t GetWindowStyle(WindowHandle window) {
    {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mutex);
        auto it = r.windows.find(window);
        if (it != r.windows.end()) {
            return it->second;
        }
    }
#if defined(_WIN32)
    // A real window, which the system knows without registration.
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (window != 0 && ::IsWindow(hwnd)) {
        return static_cast<std::uint32_t>(::GetWindowLongW(hwnd, GWL_STYLE));
    }
#endif
    // An unregistered handle, or any handle off Windows, yields style 0.
    return 0;
}

void RegisterResource(ModuleHandle module, ResourceType type, std::uint32_t id,
                      const std::uint8_t* data, std::size_t size) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // A second registration under the same module, type and id replaces the first.
    r.resources[{module, type, id}] = ResourceBlob{data, size};
}

void UnregisterModule(ModuleHandle module) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    for (auto it = r.resources.begin(); it != r.resources.end();) {
        // erase returns the following iterator, so the loop stays valid while it removes every
        // resource of the module; windows are left registered.
        it = std::get<0>(it->first) == module ? r.resources.erase(it) : std::next(it);
    }
}

ModuleHandle SetResourceModule(ModuleHandle module) {
    // Returning the previous module lets a caller restore it after a scoped lookup.
    ModuleHandle previous = currentModule;
    currentModule = module;
    return previous;
}

ModuleHandle GetResourceModule() {
    return currentModule;
}

bool FindResource(ResourceType type, std::uint32_t id, ResourceBlob* out) {
    {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mutex);
        // Registered resources take precedence over the module's compiled section, so one
        // registered under the same type and id hides it.
        auto it = r.resources.find({currentModule, type, id});
        if (it != r.resources.end()) {
            // A null out only tests whether the resource exists.
            if (out != nullptr) {
                *out = it->second;
            }
            return true;
        }
    }
#if defined(_WIN32)
    // The module's own resource section, compiled into it from its resource script.
    if (currentModule != 0) {
        HMODULE module = reinterpret_cast<HMODULE>(currentModule);
        HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id),
                                      MAKEINTRESOURCEW(static_cast<std::uint32_t>(type)));
        // Each step runs only if the one before succeeded, so any failure leaves data null and
        // falls through to false.
        HGLOBAL loaded = found != nullptr ? ::LoadResource(module, found) : nullptr;
        const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
        if (data != nullptr) {
            if (out != nullptr) {
                *out = ResourceBlob{static_cast<const std::uint8_t*>(data),
                                    ::SizeofResource(module, found)};
            }
            return true;
        }
    }
#endif
    return false;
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
    // The sink was copied under the lock and is called after it is released, so a sink may itself
    // call SetMessageBoxSink without deadlocking.
    if (sink != nullptr) {
        sink(context, text ? text : "", caption ? caption : "");
    } else {
#if defined(_WIN32)
        ::MessageBoxA(nullptr, text ? text : "", caption ? caption : "", MB_OK);
#else
        // Without a sink, output off Windows carries only the text; the caption is dropped.
        std::fprintf(stderr, "[message box] %s\n", text ? text : "");
#endif
    }
}

}  // namespace vozwin
