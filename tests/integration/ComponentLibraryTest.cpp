// The component library as a host loads it: dlopen, GetIComponent, the host interfaces.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "host/HostKit.h"
#include "host/TraceCapture.h"
#include "xml/TempFiles.h"

namespace voztest {
namespace {

using namespace std::chrono_literals;

// The library built beside this test program (VOZ_COMPONENT overrides it).
std::string ComponentPath() { return vozhost::DefaultComponentPath(); }

// The library opened directly, for what the kit would hide (a null ui, reference counts).
class Library {
public:
    Library() : handle_(dlopen(ComponentPath().c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    GetIComponentFunction Entry() const {
        return reinterpret_cast<GetIComponentFunction>(dlsym(handle_, kGetIComponentSymbol));
    }
    void* handle_;
};

TEST(ComponentLibrary, GetIComponentHandsOutOneReferenceAndTheLastReleaseDeletes) {
    Library library;
    ASSERT_NE(library.handle_, nullptr) << dlerror();
    ASSERT_NE(library.Entry(), nullptr);
    IComponent* component = library.Entry()();
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->GetRefCount(), 1);
    component->AddRef();
    EXPECT_EQ(component->GetRefCount(), 2);
    component->Release();
    EXPECT_EQ(component->GetRefCount(), 1);
    EXPECT_TRUE(component->Reserved1(0));
    EXPECT_TRUE(component->Reserved2());
    EXPECT_EQ(component->Reserved5(), 1);
    EXPECT_EQ(component->ExecuteCommand("anything", 0, 0, 0, 0), 0);
    component->Release();  // ASan reports a leak if this does not delete it
}

TEST(ComponentLibrary, InitializeRefusesAContextWithoutUi) {
    Library library;
    IComponent* component = library.Entry()();
    COMPONENT_CONTEXT context;
    EXPECT_FALSE(component->Initialize(&context));
    EXPECT_FALSE(component->Initialize(nullptr));
    vozhost::HostKit kit{vozhost::HostConfig{}};
    std::string error;
    EXPECT_TRUE(kit.UseComponent(component, &error)) << error;  // Initialize with a real ui
    EXPECT_TRUE(kit.CreatePanel());
}

class ComponentThroughKit : public ::testing::Test {
protected:
    void SetUp() override {
        vozhost::HostConfig config;
        config.Set("basesystem", "datapath", dir_.Path() + "/");
        config.Set("basesystem", "exepath", dir_.Path() + "/");
        WriteBytes(dir_.Path() + "/Zivaruved.xml",
                   R"(<?xml version="1.0"?><organization><category unid="1" name="TOP 10">)"
                   R"(<Item unid="2" name="One" weblink="http://example.com/1"/></category></organization>)");
        kit_ = std::make_unique<vozhost::HostKit>(config);
        std::string error;
        ASSERT_TRUE(kit_->LoadComponent(ComponentPath(), &error)) << error;
        ASSERT_TRUE(kit_->CreatePanel());
    }

    std::size_t Events(const char* name) { return trace_.Count(name); }

    vozhost::TraceCapture trace_;  // before the kit, so VOZ_TRACE is set while it runs
    TempDirectory dir_;
    std::unique_ptr<vozhost::HostKit> kit_;
};

TEST_F(ComponentThroughKit, LoginMessageMustMatchExactly) {
    struct Case {
        const char* category;
        const char* name;
    } ignored[] = {
        {"loginsystem", "loginfailed"},
        {"LoginSystem", "loginsuccess"},
        {"loginsystem", "LOGINSUCCESS"},
        {"basesystem", "loadconfigsuccess"},
        {"", ""},
    };
    for (const auto& c : ignored) {
        SCOPED_TRACE(std::string(c.category) + "/" + c.name);
        kit_->SendHostMessage(c.category, c.name);
        EXPECT_EQ(Events("login"), 0u);
        EXPECT_EQ(kit_->Tree()->ItemCount(), 0u);
    }
    kit_->SendHostMessage("loginsystem", "loginsuccess");
    EXPECT_EQ(Events("login"), 1u);
    EXPECT_EQ(kit_->Tree()->ItemCount(), 2u);
}

TEST_F(ComponentThroughKit, LogoutInAnyLetterCaseStopsTheUpdater) {
    kit_->SendHostMessage("loginsystem", "loginsuccess");
    struct Case {
        const char* command;
        bool stops;
    } cases[] = {
        {"log out", false}, {"logout ", false}, {"logoff", false},
        {"logout", true},   {"LOGOUT", true},   {"Logout", true},
    };
    std::size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(kit_->ExecuteCommand(c.command), 0);
        expected += c.stops ? 1 : 0;
        EXPECT_EQ(Events("logout"), expected);
    }
}

TEST_F(ComponentThroughKit, DestroyThenReleaseUnloadsCleanly) {
    kit_->SendHostMessage("loginsystem", "loginsuccess");
    std::string error;
    ASSERT_TRUE(kit_->SelectItem("TOP 10/One", &error)) << error;
    ASSERT_TRUE(kit_->NavigateSelection(&error)) << error;
    ASSERT_EQ(kit_->Commands().size(), 1u);
    kit_->DestroyPanel();
    EXPECT_EQ(kit_->Panel(), nullptr);
    kit_->ReleaseComponent();
    EXPECT_EQ(kit_->Component(), nullptr);
}

}  // namespace
}  // namespace voztest
