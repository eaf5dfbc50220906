// The host's reader of extended dialog templates on arbitrary bytes, held in a heap buffer of
// exactly their size so that the address sanitizer sees any read past the end.
//
// Properties checked besides memory safety:
// - a failure says what was wrong and leaves the output as it was;
// - a success has the extended version and signature, the item count of the header, a font
//   exactly when the style asks for one, a window class for every item, and well-formed UTF-8
//   in every text.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "host/DialogTemplate.h"

namespace {

// Checks UTF-8 as the reader writes it: shortest forms, no surrogates, at most U+10FFFF.
bool IsUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            c = c << 6 | (next & 0x3F);
        }
        const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

void CheckField(const vozhost::NameOrOrdinal& field) {
    FUZZ_CHECK(IsUtf8(field.name));
    FUZZ_CHECK(!(field.IsOrdinal() && !field.name.empty()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::unique_ptr<std::uint8_t[]> bytes = ExactCopy<std::uint8_t>(data, size);

    vozhost::DialogTemplate out;
    out.title = "untouched";
    out.version = 0x1234;
    std::string error;
    if (!vozhost::ParseDialogTemplate(bytes.get(), size, &out, &error)) {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(out.title == "untouched" && out.version == 0x1234 && out.items.empty());
        vozhost::DialogTemplate quiet;
        FUZZ_CHECK(!vozhost::ParseDialogTemplate(bytes.get(), size, &quiet, nullptr));
        return 0;
    }

    FUZZ_CHECK(out.version == 1 && out.signature == 0xFFFF);
    FUZZ_CHECK(size >= 18);
    const std::size_t itemCount = static_cast<std::size_t>(data[16] | data[17] << 8);
    FUZZ_CHECK(out.items.size() == itemCount);
    FUZZ_CHECK(out.hasFont == ((out.style & vozhost::kDialogStyleSetFont) != 0));
    if (!out.hasFont) {
        FUZZ_CHECK(out.typeface.empty() && out.pointSize == 0 && out.weight == 0);
    }
    FUZZ_CHECK(IsUtf8(out.title));
    FUZZ_CHECK(IsUtf8(out.typeface));
    CheckField(out.menu);
    CheckField(out.windowClass);
    for (const vozhost::DialogItemTemplate& item : out.items) {
        CheckField(item.windowClass);
        CheckField(item.title);
        FUZZ_CHECK(item.windowClass.IsOrdinal() || !item.windowClass.name.empty());
        FUZZ_CHECK(!item.ClassName().empty());
        FUZZ_CHECK(item.extra.size() <= size);
    }
    return 0;
}
