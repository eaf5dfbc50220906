#pragma once

// The windowing platform that a host and the component share: libvozwin, a small library both
// link (shipped with the SDK), standing in for the few system services a Windows host and
// component meet through the operating system itself. Each function mirrors one system call:
//
//   RegisterWindow / UnregisterWindow   the window manager knowing a window and its style
//   GetWindowStyle                      GetWindowLong(hwnd, GWL_STYLE)
//   RegisterResource / UnregisterModule a module's resource section, present while it is loaded
//   SetResourceModule / GetResourceModule  the framework's per-thread resource handle
//   FindResource                        FindResource + LoadResource + LockResource
//   ShowMessageBox                      MessageBox(MB_OK)
//
// What a host must do with it:
// - Register every window and control it creates, with its style word, and unregister it when
//   the window is destroyed. The panel reads its dialog's style (WS_CHILD, 0x40000000, tells a
//   panel embedded in the host's window from a top-level one).
// - In IHostDialog::CreateFromTemplate, look the template up with FindResource(kDialog, id): the
//   component makes its own module the calling thread's current resource module while it asks
//   for its dialog, so the lookup finds the component's template 106 (an extended dialog
//   template, as a resource compiler writes it). The data stays the component's.
// - Optionally install a message-box sink to show the component's messages its own way (the
//   default prints them to standard error).
//
// Every function is thread-safe. Texts are in the ANSI code page (GBK).

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#if defined(VOZWIN_BUILDING)
#define VOZWIN_API __declspec(dllexport)
#else
#define VOZWIN_API __declspec(dllimport)
#endif
#else
#define VOZWIN_API __attribute__((visibility("default")))
#endif

// <windows.h> names its FindResourceW FindResource with a macro, which would rename
// vozwin::FindResource in every file that includes both.
#if defined(_WIN32) && defined(FindResource)
#undef FindResource
#endif

namespace vozwin {

using WindowHandle = std::uintptr_t;
using ModuleHandle = std::uintptr_t;

inline constexpr std::uint32_t kStyleChild = 0x40000000;

VOZWIN_API void RegisterWindow(WindowHandle window, std::uint32_t style);
VOZWIN_API void UnregisterWindow(WindowHandle window);
// The style word of a registered window; on Windows, of any other window the system knows
// (GetWindowLongW). 0 for any other handle.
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

// Looks a resource up in the calling thread's current resource module: what was registered for
// it, and on Windows then the module's own resource section (FindResourceW).
VOZWIN_API bool FindResource(ResourceType type, std::uint32_t id, ResourceBlob* out);

using MessageBoxSink = void (*)(void* context, const char* text, const char* caption);
// Installs the sink (null restores the default, which prints to standard error).
VOZWIN_API void SetMessageBoxSink(MessageBoxSink sink, void* context);
// Shows a modal message with an OK button; returns once it has been shown.
VOZWIN_API void ShowMessageBox(const char* text, const char* caption);

}  // namespace vozwin
