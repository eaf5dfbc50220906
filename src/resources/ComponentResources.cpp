#include "resources/ComponentResources.h"

#include <cstddef>
#include <string>
#include <string_view>

#include <vozudevuz/HostInterfaces.h>

namespace voz {

namespace {

// Appends little-endian values and UTF-16 strings in the layout of binary resources.
class ResourceWriter {
public:
    void Word(std::uint16_t value) {
        bytes_.push_back(static_cast<std::uint8_t>(value & 0xFF));
        bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    void Dword(std::uint32_t value) {
        Word(static_cast<std::uint16_t>(value & 0xFFFF));
        Word(static_cast<std::uint16_t>(value >> 16));
    }
    void Short(std::int16_t value) { Word(static_cast<std::uint16_t>(value)); }
    void Byte(std::uint8_t value) { bytes_.push_back(value); }
    // A zero-terminated UTF-16 string.
    void String(std::u16string_view text) {
        for (char16_t c : text) {
            Word(static_cast<std::uint16_t>(c));
        }
        Word(0);
    }
    void AlignToDword() {
        while (bytes_.size() % 4 != 0) {
            bytes_.push_back(0);
        }
    }
    std::size_t Size() const { return bytes_.size(); }
    // Overwrites a word written earlier (a length field known only at the end of a block).
    void PatchWord(std::size_t offset, std::uint16_t value) {
        bytes_[offset] = static_cast<std::uint8_t>(value & 0xFF);
        bytes_[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

constexpr std::uint16_t kDialogTemplateExVersion = 1;
constexpr std::uint16_t kDialogTemplateExSignature = 0xFFFF;
constexpr std::uint32_t kPanelDialogStyle = 0x46000040;  // child, clip siblings/children, font
constexpr std::uint32_t kTreeControlStyle = 0x50010000;  // child, visible, tab stop

std::vector<std::uint8_t> BuildPanelDialogTemplate() {
    ResourceWriter w;
    w.Word(kDialogTemplateExVersion);
    w.Word(kDialogTemplateExSignature);
    w.Dword(0);  // help id
    w.Dword(0);  // extended style
    w.Dword(kPanelDialogStyle);
    w.Word(1);  // number of controls
    w.Short(0);
    w.Short(0);
    w.Short(466);
    w.Short(304);
    w.Word(0);                  // no menu
    w.Word(0);                  // no window class: the standard dialog class
    w.Word(0);                  // empty title
    w.Word(9);                  // point size
    w.Word(0);                  // weight
    w.Byte(0);                  // italic
    w.Byte(0);                  // character set
    w.String(u"\u5B8B\u4F53");  // "宋体"

    // The tree view.
    w.AlignToDword();
    w.Dword(0);  // help id
    w.Dword(0);  // extended style
    w.Dword(kTreeControlStyle);
    w.Short(7);
    w.Short(58);
    w.Short(104);
    w.Short(152);
    w.Dword(kTreeControlId);
    w.String(u"SysTreeView32");
    w.Word(0);  // empty title
    w.Word(0);  // no creation data
    return w.Take();
}

// Version-information blocks: each starts with its total length, the length of its value, a
// type (0 binary, 1 text) and a key, then the value and the child blocks, each DWORD-aligned.
class VersionBlock {
public:
    explicit VersionBlock(ResourceWriter& w, std::u16string_view key, std::uint16_t valueLength,
                          std::uint16_t type)
        : w_(w), start_(w.Size()) {
        w_.Word(0);  // length, patched in End
        w_.Word(valueLength);
        w_.Word(type);
        w_.String(key);
        w_.AlignToDword();
    }
    void End() {
        w_.PatchWord(start_, static_cast<std::uint16_t>(w_.Size() - start_));
        w_.AlignToDword();
    }

private:
    ResourceWriter& w_;
    std::size_t start_;
};

std::u16string VersionText(const ComponentVersion& v) {
    std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                       std::to_string(v.build) + "." + std::to_string(v.revision);
    return std::u16string(text.begin(), text.end());
}

void StringEntry(ResourceWriter& w, std::u16string_view key, std::u16string_view value) {
    VersionBlock block(w, key, static_cast<std::uint16_t>(value.size() + 1), 1);
    w.String(value);
    block.End();
}

std::vector<std::uint8_t> BuildVersionResource() {
    constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
    constexpr std::uint32_t kFixedInfoVersion = 0x00010000;
    constexpr std::uint32_t kFixedInfoSize = 52;
    constexpr std::uint32_t kFileFlagsMask = 0x3F;
    constexpr std::uint32_t kFileOsWindows32 = 0x00040004;
    constexpr std::uint32_t kFileTypeLibrary = 2;
    constexpr std::uint16_t kLanguageChineseSimplified = 0x0804;
    constexpr std::uint16_t kCodePageUnicode = 1200;

    const ComponentVersion& file = kComponentFileVersion;
    const ComponentVersion& product = kComponentProductVersion;
    const std::u16string productName(
        kComponentProductName,
        kComponentProductName + std::char_traits<char>::length(kComponentProductName));

    ResourceWriter w;
    VersionBlock root(w, u"VS_VERSION_INFO", kFixedInfoSize, 0);
    w.Dword(kFixedInfoSignature);
    w.Dword(kFixedInfoVersion);
    w.Dword(static_cast<std::uint32_t>(file.major) << 16 | file.minor);
    w.Dword(static_cast<std::uint32_t>(file.build) << 16 | file.revision);
    w.Dword(static_cast<std::uint32_t>(product.major) << 16 | product.minor);
    w.Dword(static_cast<std::uint32_t>(product.build) << 16 | product.revision);
    w.Dword(kFileFlagsMask);
    w.Dword(0);  // flags
    w.Dword(kFileOsWindows32);
    w.Dword(kFileTypeLibrary);
    w.Dword(0);  // subtype
    w.Dword(0);  // date, high
    w.Dword(0);  // date, low
    w.AlignToDword();

    VersionBlock strings(w, u"StringFileInfo", 0, 1);
    VersionBlock table(w, u"080404b0", 0, 1);
    StringEntry(w, u"FileVersion", VersionText(file));
    StringEntry(w, u"ProductName", productName);
    StringEntry(w, u"ProductVersion", VersionText(product));
    table.End();
    strings.End();

    VersionBlock vars(w, u"VarFileInfo", 0, 1);
    VersionBlock translation(w, u"Translation", 4, 0);
    w.Word(kLanguageChineseSimplified);
    w.Word(kCodePageUnicode);
    translation.End();
    vars.End();

    root.End();
    return w.Take();
}

}  // namespace

const std::vector<std::uint8_t>& PanelDialogTemplate() {
    static const std::vector<std::uint8_t> bytes = BuildPanelDialogTemplate();
    return bytes;
}

const std::vector<std::uint8_t>& VersionResource() {
    static const std::vector<std::uint8_t> bytes = BuildVersionResource();
    return bytes;
}

void RegisterComponentResources(vozwin::ModuleHandle module) {
#if defined(_WIN32)
    // The library's resource section holds both (win/Component.rc); the system finds them there.
    (void)module;
#else
    const std::vector<std::uint8_t>& dialog = PanelDialogTemplate();
    vozwin::RegisterResource(module, vozwin::ResourceType::kDialog, kPanelDialogTemplate,
                             dialog.data(), dialog.size());
    const std::vector<std::uint8_t>& version = VersionResource();
    vozwin::RegisterResource(module, vozwin::ResourceType::kVersion, kVersionResourceId,
                             version.data(), version.size());
#endif
}

}  // namespace voz
