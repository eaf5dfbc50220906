// The component DLL as a Windows host loads it: by name with LoadLibraryW, its one export, and
// its resource section found through the system.
#include <gtest/gtest.h>
#include <windows.h>

#include <vozudevuz/HostInterfaces.h>
#include <vozudevuz/VozWin.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "resources/ComponentResources.h"

namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char piece[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(piece, sizeof piece, "%02X ", b);
        out += piece;
    }
    return out;
}

class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = ::LoadLibraryW(L"" VOZ_COMPONENT_DLL);
        ASSERT_NE(module_, nullptr) << "error " << ::GetLastError();
    }
    void TearDown() override {
        if (module_ != nullptr) {
            ::FreeLibrary(module_);
        }
    }
    HMODULE module_ = nullptr;
};

TEST_F(LoadedLibrary, GivesAComponentThroughItsExport) {
    auto get = reinterpret_cast<GetIComponentFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module_, kGetIComponentSymbol)));
    ASSERT_NE(get, nullptr);
    IComponent* component = get();
    ASSERT_NE(component, nullptr);
    component->Release();
}

TEST_F(LoadedLibrary, ItsDialogTemplateIsByteForByteTheOneTheLinuxBuildRegisters) {
    HRSRC found = ::FindResourceW(module_, MAKEINTRESOURCEW(kPanelDialogTemplate), RT_DIALOG);
    ASSERT_NE(found, nullptr);
    const auto* data =
        static_cast<const std::uint8_t*>(::LockResource(::LoadResource(module_, found)));
    ASSERT_NE(data, nullptr);
    const std::vector<std::uint8_t> resource(data, data + ::SizeofResource(module_, found));
    // The resource compiler stores the control's class name in capitals ("SYSTREEVIEW32");
    // the system compares class names without regard to case. Every other byte is the same.
    std::vector<std::uint8_t> expected = voz::PanelDialogTemplate();
    const std::u16string className = u"SysTreeView32";
    std::vector<std::uint8_t> classBytes;
    for (char16_t c : className) {
        classBytes.push_back(static_cast<std::uint8_t>(c));
        classBytes.push_back(0);
    }
    auto at = std::search(expected.begin(), expected.end(), classBytes.begin(), classBytes.end());
    ASSERT_NE(at, expected.end());
    for (std::size_t i = 0; i < classBytes.size(); i += 2) {
        at[static_cast<std::ptrdiff_t>(i)] =
            static_cast<std::uint8_t>(std::toupper(at[static_cast<std::ptrdiff_t>(i)]));
    }
    EXPECT_EQ(Hex(resource), Hex(expected));

    // The way the host finds it: the component's module made the current resource module.
    const vozwin::ModuleHandle previous =
        vozwin::SetResourceModule(reinterpret_cast<vozwin::ModuleHandle>(module_));
    vozwin::ResourceBlob blob;
    EXPECT_TRUE(vozwin::FindResource(vozwin::ResourceType::kDialog, kPanelDialogTemplate, &blob));
    EXPECT_EQ(std::vector<std::uint8_t>(blob.data, blob.data + blob.size), resource);
    EXPECT_FALSE(vozwin::FindResource(vozwin::ResourceType::kDialog, 107, nullptr));
    vozwin::SetResourceModule(previous);
}

TEST_F(LoadedLibrary, ItsVersionRecordNamesTheProduct) {
    wchar_t path[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(module_, path, MAX_PATH), 0u);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path, 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    wchar_t* name = nullptr;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\StringFileInfo\\080404b0\\ProductName",
                                 reinterpret_cast<void**>(&name), &length));
    EXPECT_STREQ(name, L"VozudevuzIredavizo");
}

}  // namespace
