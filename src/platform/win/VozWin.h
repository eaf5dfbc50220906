#pragma once

// The shared stand-in for the system's window manager and the framework's module state, linked
// by both the host and the component (libvozwin.so), so both see one registry:
//
// - windows: the host registers each window handle with its style word; the component queries
//   styles (a panel checks whether it is a child window).
// - resources: a module (the component library) registers its resources under its module
//   handle; the "current resource module" of a thread selects where the host looks when it
//   creates a dialog from a template id. The component makes itself current while it creates
//   its dialog, as a framework application does.
// - message boxes: the component shows a message through one function; the host may install a
//   sink that receives the text (the default prints it to standard error).
//
// Every function is thread-safe. Texts are in the ANSI code page.

#include <cstddef>
#include <cstdint>

#define VOZWIN_API __attribute__((visibility("default")))

namespace vozwin {

using WindowHandle = std::uintptr_t;
using ModuleHandle = std::uintptr_t;

inline constexpr std::uint32_t kStyleChild = 0x40000000;

VOZWIN_API void RegisterWindow(WindowHandle window, std::uint32_t style);
VOZWIN_API void UnregisterWindow(WindowHandle window);
// The style word of a registered window; 0 for a handle that is not registered.
VOZWIN_API std::uint32_t GetWindowStyle(WindowHandle window);

enum class ResourceType : std::uint32_t { kDialog = 5, kVersion = 16 };

struct ResourceBlob {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The data stays owned by the module; it must live until UnregisterModule.
VOZWIN_API void RegisterResource(ModuleHandle module, ResourceType type, std::uint32_t id,
                                 const std::uint8_t* data, std::size_t size);
VOZWIN_API void UnregisterModule(ModuleHandle module);

// The calling thread's current resource module (0: none). Set returns the previous one.
VOZWIN_API ModuleHandle SetResourceModule(ModuleHandle module);
VOZWIN_API ModuleHandle GetResourceModule();

// Looks a resource up in the calling thread's current resource module.
VOZWIN_API bool FindResource(ResourceType type, std::uint32_t id, ResourceBlob* out);

using MessageBoxSink = void (*)(void* context, const char* text, const char* caption);
// Installs the sink (null restores the default, which prints to standard error).
VOZWIN_API void SetMessageBoxSink(MessageBoxSink sink, void* context);
// Shows a modal message with an OK button; returns once it has been shown.
VOZWIN_API void ShowMessageBox(const char* text, const char* caption);

}  // namespace vozwin
