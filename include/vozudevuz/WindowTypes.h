#pragma once

// Basic value types, window messages and control ids shared by the host interfaces
// (HostInterfaces.h) and the message bus (MessageBus.h). Self-contained.

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Basic types

using WindowHandle = std::uintptr_t;  // a host window; 0 means none
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;
using HostArg = std::uintptr_t;  // a pass-through value whose meaning belongs to the host
using TreeItem = std::uintptr_t;  // a host tree item; 0 means none

struct HostRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// Window messages and codes the panel handles.
inline constexpr std::uint32_t WM_NOTIFY_MESSAGE = 0x004E;   // control notification
inline constexpr std::uint32_t WM_COMMAND_MESSAGE = 0x0111;  // control command
inline constexpr std::uint32_t WM_BUS_POSTED = 0x0404;       // a queued bus copy, lParam = copy
inline constexpr std::uint32_t WM_GAMELIST_UPDATED = 0x0464;  // the game list was reloaded
inline constexpr std::uint32_t WM_TREE_ITEM_EVENT = 0x1512;  // wParam = STRU_TREE_ITEM_EVENT*

inline constexpr std::uint32_t kNotifyClick = 0xFFFE;        // low 16 bits of NM_CLICK (-2)
inline constexpr std::uint32_t kNotifyDoubleClick = 0xFFFD;  // low 16 bits of NM_DBLCLK (-3)
inline constexpr std::uint32_t kCommandClicked = 0;

inline constexpr std::uint32_t kPanelDialogTemplate = 106;
inline constexpr std::uint32_t kTreeControlId = 3001;
inline constexpr std::uint32_t kStaticControlId = 3010;

// Tree item event kinds (STRU_TREE_ITEM_EVENT::kind).
inline constexpr std::uint32_t kTreeEventButtonClicked = 1;
inline constexpr std::uint32_t kTreeEventNavigate = 4;

inline constexpr TreeItem kTreeInsertLast = 0xFFFF0002;
inline constexpr std::uint32_t kTreeExpand = 2;

// The header of a control notification (message 0x004E, lParam points to it).
struct STRU_NOTIFY_HEADER {
    WindowHandle hwndFrom = 0;
    std::uintptr_t idFrom = 0;
    std::uint32_t code = 0;
};

// What the host hands OnCmdMsg as its extra pointer for a notification: the result pointer
// first, then the notification header.
struct STRU_NOTIFY_EXTRA {
    LResult* result = nullptr;
    STRU_NOTIFY_HEADER* header = nullptr;
};

// The tree's item event record (message 0x1512, wParam points to it): the item at byte offset 8,
// the event kind at byte offset 20. The other fields are the host's.
struct STRU_TREE_ITEM_EVENT {
    std::uint32_t hostReserved0 = 0;
    std::uint32_t hostReserved1 = 0;
    TreeItem item = 0;
#if UINTPTR_MAX == 0xFFFFFFFFu
    std::uint32_t hostReserved2 = 0;
#endif
    std::uint32_t hostReserved3 = 0;
    std::uint32_t kind = 0;
};
static_assert(offsetof(STRU_TREE_ITEM_EVENT, item) == 8);
static_assert(offsetof(STRU_TREE_ITEM_EVENT, kind) == 20);

