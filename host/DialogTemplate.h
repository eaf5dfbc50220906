#pragma once

// Reader of binary dialog templates in the extended layout (DLGTEMPLATEEX followed by its
// DLGITEMTEMPLATEEX items), as a library keeps them among its resources. The host reads the
// component's dialog template with it to create the dialog and its controls.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vozhost {

// A field that holds either a text or a 16-bit ordinal (a "name or ordinal" field).
struct NameOrOrdinal {
    std::string name;           // UTF-8; empty for an ordinal or an absent field
    std::uint16_t ordinal = 0;  // non-zero when the field holds an ordinal
    bool IsOrdinal() const { return ordinal != 0; }
};

struct DialogItemTemplate {
    std::uint32_t helpId = 0;
    std::uint32_t exStyle = 0;
    std::uint32_t style = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int16_t cx = 0;
    std::int16_t cy = 0;
    std::uint32_t id = 0;
    NameOrOrdinal windowClass;  // a predefined class (0x0080 button ...) is an ordinal
    NameOrOrdinal title;
    std::vector<std::uint8_t> extra;  // creation data

    // The class name, with the predefined ordinals turned into their names ("Button", ...).
    std::string ClassName() const;
};

struct DialogTemplate {
    std::uint16_t version = 0;
    std::uint16_t signature = 0;
    std::uint32_t helpId = 0;
    std::uint32_t exStyle = 0;
    std::uint32_t style = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int16_t cx = 0;
    std::int16_t cy = 0;
    NameOrOrdinal menu;
    NameOrOrdinal windowClass;
    std::string title;     // UTF-8
    bool hasFont = false;  // the style asks for a font (0x40)
    std::uint16_t pointSize = 0;
    std::uint16_t weight = 0;
    std::uint8_t italic = 0;
    std::uint8_t charset = 0;
    std::string typeface;  // UTF-8
    std::vector<DialogItemTemplate> items;
};

// The dialog style bit that says a font description follows the title.
inline constexpr std::uint32_t kDialogStyleSetFont = 0x40;

// Parses an extended dialog template. Every read is bounded by size. On failure returns false,
// leaves *out unchanged and, when error is not null, says what was wrong and at which offset.
bool ParseDialogTemplate(const std::uint8_t* data, std::size_t size, DialogTemplate* out,
                         std::string* error);

}  // namespace vozhost
