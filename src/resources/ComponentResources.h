#pragma once

// The component library's resources, as data: the panel's dialog template and the library's
// version record. The component's application object registers both under its module handle
// when the library is loaded (RegisterComponentResources) and removes them with
// vozwin::UnregisterModule when it is unloaded; the host then finds the dialog template through
// the calling thread's current resource module, as it would in the library's resource section.
//
// Both byte blocks are built once, on first use, and never change afterwards; the functions are
// thread-safe.

#include <cstdint>
#include <vector>

#include <vozudevuz/VozWin.h>

namespace voz {

// The panel's dialog template (id 106) in the extended dialog template layout, little-endian:
// a child window of 466 x 304 dialog units with the font "宋体" 9 pt and one control, the tree
// view 3001 ("SysTreeView32") at (7, 58), 104 x 152 dialog units.
const std::vector<std::uint8_t>& PanelDialogTemplate();

// The version numbers and product name of the library.
struct ComponentVersion {
    std::uint16_t major;
    std::uint16_t minor;
    std::uint16_t build;
    std::uint16_t revision;
};
inline constexpr ComponentVersion kComponentFileVersion{1, 0, 0, 1};
inline constexpr ComponentVersion kComponentProductVersion{1, 0, 0, 1};
inline constexpr const char* kComponentProductName = "VozudevuzIredavizo";

// The resource id of the version record, as in a library's resource section.
inline constexpr std::uint32_t kVersionResourceId = 1;

// The version record as a version-information block (the layout of VS_VERSIONINFO): the fixed
// file information with the numbers above, one string table (language 0x0804, code page 1200)
// holding "FileVersion", "ProductName" and "ProductVersion", and the translation entry.
const std::vector<std::uint8_t>& VersionResource();

// Registers the dialog template (type dialog, id 106) and the version record (type version,
// id 1) under module. The data stays valid for the life of the process. On Windows it does
// nothing: the library's resource section holds both, built from win/Component.rc.
void RegisterComponentResources(vozwin::ModuleHandle module);

}  // namespace voz
