/*
 * Checks the built-in panel dialog template and version resource. The template must parse back
 * into the expected layout and match the byte offsets of an extended dialog template, and the
 * parser must refuse it without overreading when it is cut short or altered. The version resource
 * is read at fixed offsets and by a scan for its string entries. A last test registers the
 * resources under a module handle and checks that vozwin's FindResource sees them only while that
 * module is both current and registered.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <vozudevuz/HostInterfaces.h>
#include "host/DialogTemplate.h"
#include "resources/ComponentResources.h"

namespace voz {
namespace {

using vozhost::DialogTemplate;
using vozhost::ParseDialogTemplate;

TEST(PanelDialogTemplate, ParsesBackToThePanelLayout) {
    const std::vector<std::uint8_t>& bytes = PanelDialogTemplate();
    DialogTemplate t;
    std::string error;
    // Parsing reports failure through the return value and puts a message in error.
    ASSERT_TRUE(ParseDialogTemplate(bytes.data(), bytes.size(), &t, &error)) << error;

    EXPECT_EQ(t.version, 1);
    EXPECT_EQ(t.signature, 0xFFFF);
    EXPECT_EQ(t.helpId, 0u);
    EXPECT_EQ(t.exStyle, 0u);
    EXPECT_EQ(t.style, 0x46000040u);
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(t.cx, 466);
    EXPECT_EQ(t.cy, 304);
    EXPECT_FALSE(t.menu.IsOrdinal());
    EXPECT_EQ(t.menu.name, "");
    EXPECT_FALSE(t.windowClass.IsOrdinal());
    EXPECT_EQ(t.windowClass.name, "");
    EXPECT_EQ(t.title, "");
    ASSERT_TRUE(t.hasFont);
    EXPECT_EQ(t.pointSize, 9);
    EXPECT_EQ(t.weight, 0);
    EXPECT_EQ(t.italic, 0);
    EXPECT_EQ(t.charset, 0);
    EXPECT_EQ(t.typeface, "\xE5\xAE\x8B\xE4\xBD\x93");  // 宋体

    ASSERT_EQ(t.items.size(), 1u);
    const vozhost::DialogItemTemplate& tree = t.items[0];
    EXPECT_EQ(tree.helpId, 0u);
    EXPECT_EQ(tree.exStyle, 0u);
    EXPECT_EQ(tree.style, 0x50010000u);
    EXPECT_EQ(tree.x, 7);
    EXPECT_EQ(tree.y, 58);
    EXPECT_EQ(tree.cx, 104);
    EXPECT_EQ(tree.cy, 152);
    EXPECT_EQ(tree.id, kTreeControlId);
    EXPECT_EQ(tree.ClassName(), "SysTreeView32");
    EXPECT_EQ(tree.title.name, "");
    EXPECT_TRUE(tree.extra.empty());
}

TEST(PanelDialogTemplate, HasTheBinaryLayoutOfAnExtendedTemplate) {
    const std::vector<std::uint8_t>& b = PanelDialogTemplate();
    // Reads a little-endian 16-bit word at a byte offset; pairs of words form the 32-bit fields.
    auto word = [&b](std::size_t at) { return b[at] | b[at + 1] << 8; };
    // Header: 26 bytes of fixed fields, three empty name fields, font (6 bytes, 2 characters).
    ASSERT_GE(b.size(), 48u);
    EXPECT_EQ(word(0), 1);
    EXPECT_EQ(word(2), 0xFFFF);
    // Style is the 32-bit field at 12, after version, signature, help id and extended style (2 + 2
    // + 4 + 4).
    EXPECT_EQ(word(12) | word(14) << 16, 0x46000040);
    EXPECT_EQ(word(16), 1);  // one control
    EXPECT_EQ(word(26), 0);  // menu
    EXPECT_EQ(word(28), 0);  // class
    EXPECT_EQ(word(30), 0);  // title
    // Font block: point size at 32, weight at 34, italic and charset bytes at 36 and 37, then the
    // typeface characters from 38.
    EXPECT_EQ(word(32), 9);
    EXPECT_EQ(word(38), 0x5B8B);  // 宋
    EXPECT_EQ(word(40), 0x4F53);  // 体
    EXPECT_EQ(word(42), 0);
    // The item starts at the next DWORD boundary, 44; its id is at 44 + 20.
    EXPECT_EQ(word(44 + 8) | word(44 + 10) << 16, 0x50010000);
    // The item's help id, extended style, style and four 16-bit coordinates take 20 bytes, so the
    // id is the dword at 64 and the class name starts at 68.
    EXPECT_EQ(word(64) | word(66) << 16, static_cast<int>(kTreeControlId));
    EXPECT_EQ(word(68), 'S');
    // Class (14 characters with the terminator), empty title, no creation data.
    EXPECT_EQ(b.size(), 68u + 28 + 2 + 2);
}

TEST(DialogTemplateParser, RefusesDamagedTemplatesWithoutReadingPastTheEnd) {
    const std::vector<std::uint8_t>& good = PanelDialogTemplate();
    DialogTemplate untouched;
    untouched.title = "unchanged";
    // Every truncation must fail cleanly (ASan checks the bounds).
    for (std::size_t size = 0; size < good.size(); ++size) {
        SCOPED_TRACE(size);
        // The cast gives the size as the iterator difference type.
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(size));
        DialogTemplate t = untouched;
        std::string error;
        EXPECT_FALSE(ParseDialogTemplate(cut.data(), cut.size(), &t, &error));
        EXPECT_FALSE(error.empty());
        // The title set beforehand must survive every failed parse.
        EXPECT_EQ(t.title, "unchanged");
    }

    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
    } cases[] = {
        {"old-style template (version 0)", 0, 0},
        {"wrong signature", 2, 0x12},
        {"ordinal 0 as menu", 26, 0xFF},  // 0xFFFF 0x0000 needs the next word to be 0 too
        {"more controls than present", 16, 2},
    };
    // Each case changes one byte of an otherwise valid copy: version 0 at offset 0, the signature
    // at 2, and the control count at 16 raised to 2 although only one item follows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bad = good;
        bad[c.offset] = c.value;
        if (c.offset == 26) {
            bad[27] = 0xFF;  // menu 0xFFFF followed by the class word 0 → ordinal 0
        }
        DialogTemplate t;
        std::string error;
        EXPECT_FALSE(ParseDialogTemplate(bad.data(), bad.size(), &t, &error));
        EXPECT_FALSE(error.empty());
    }
}

// Walks the version-information block tree and returns the value of a string entry.
std::u16string VersionString(const std::vector<std::uint8_t>& b, std::u16string_view key) {
    auto word = [&b](std::size_t at) { return static_cast<char16_t>(b[at] | b[at + 1] << 8); };
    auto keyAt = [&](std::size_t at) {
        std::u16string text;
        for (; word(at) != 0; at += 2) {
            text.push_back(word(at));
        }
        return text;
    };
    // Scans every even offset for a block header whose type word at +4 is 1 and whose key at +6
    // equals key; it does not follow the block lengths.
    for (std::size_t at = 0; at + 6 < b.size(); at += 2) {
        if (word(at + 4) == 1 && keyAt(at + 6) == key) {
            // The value starts after the key's terminator, rounded up to a multiple of four: a key
            // of 11 characters at offset 100 ends at 100 + 6 + 24 = 130, so the value is read from
            // 132.
            std::size_t value = (at + 6 + (key.size() + 1) * 2 + 3) & ~std::size_t{3};
            return keyAt(value);
        }
    }
    // Returned when no header matches, so a failed lookup shows as a readable mismatch.
    return u"<missing>";
}

TEST(VersionResource, CarriesVersionOneZeroZeroOneAndTheProductName) {
    const std::vector<std::uint8_t>& b = VersionResource();
    auto word = [&b](std::size_t at) { return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8); };
    auto dword = [&](std::size_t at) { return word(at) | word(at + 2) << 16; };
    ASSERT_GT(b.size(), 92u);
    // The length word counts bytes, so it must equal the whole buffer.
    EXPECT_EQ(word(0), b.size());  // the root block's length covers everything
    EXPECT_EQ(word(2), 52u);       // fixed file information
    // Key "VS_VERSION_INFO" (16 characters with the terminator) ends at 38; value at 40.
    EXPECT_EQ(dword(40), 0xFEEF04BDu);
    EXPECT_EQ(dword(48), 0x00010000u);  // file version 1.0
    EXPECT_EQ(dword(52), 0x00000001u);  //              .0.1
    EXPECT_EQ(dword(56), 0x00010000u);  // product version
    EXPECT_EQ(dword(60), 0x00000001u);
    EXPECT_EQ(VersionString(b, u"ProductName"), u"VozudevuzIredavizo");
    EXPECT_EQ(VersionString(b, u"FileVersion"), u"1.0.0.1");
    EXPECT_EQ(VersionString(b, u"ProductVersion"), u"1.0.0.1");
}

TEST(ComponentResources, AreFoundThroughTheCurrentResourceModuleOnly) {
    // The address of a local static serves only as a distinct module handle value.
    static const char anchor = 0;
    const auto module = reinterpret_cast<vozwin::ModuleHandle>(&anchor);
    RegisterComponentResources(module);

    vozwin::ResourceBlob blob;
    // SetResourceModule returns the previous module, which is restored at the end; with module 0
    // current the lookup must fail although the resources are registered.
    vozwin::ModuleHandle previous = vozwin::SetResourceModule(0);
    EXPECT_FALSE(vozwin::FindResource(vozwin::ResourceType::kDialog, kPanelDialogTemplate, &blob));
    vozwin::SetResourceModule(module);
    ASSERT_TRUE(vozwin::FindResource(vozwin::ResourceType::kDialog, kPanelDialogTemplate, &blob));
    // FindResource hands back the registered bytes themselves: the data pointer equals the
    // vector's.
    EXPECT_EQ(blob.data, PanelDialogTemplate().data());
    EXPECT_EQ(blob.size, PanelDialogTemplate().size());
    ASSERT_TRUE(vozwin::FindResource(vozwin::ResourceType::kVersion, kVersionResourceId, &blob));
    EXPECT_EQ(blob.data, VersionResource().data());

    // After unregistering, the lookup fails even though the module is still the current resource
    // module.
    vozwin::UnregisterModule(module);
    EXPECT_FALSE(vozwin::FindResource(vozwin::ResourceType::kDialog, kPanelDialogTemplate, &blob));
    vozwin::SetResourceModule(previous);
}

}  // namespace
}  // namespace voz
