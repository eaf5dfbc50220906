// The component library as a host loads it: dlopen, GetIComponent, the host interfaces.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "host/HostKit.h"
#include "host/TraceCapture.h"
#include "support/Files.h"
#include "support/TempFiles.h"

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

TEST(ComponentLibrary, SiteRefusesToCreateOrDestroyBeforeInitialize) {
    Library library;
    IComponent* component = library.Entry()();
    IUISite* site = component->GetUISite(0);
    ASSERT_NE(site, nullptr);
    EXPECT_FALSE(site->Create(0)) << "no host UI to create the dialog with";
    EXPECT_EQ(site->Destroy(), 0);
    site->Show();
    site->Hide();
    HostRect rect{0, 0, 10, 10};
    EXPECT_EQ(site->Move(&rect), 0);
    component->OnHostMessage("loginsystem", 0, "loginsuccess", 0, 0, 0, 0);
    component->Release();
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

TEST_F(ComponentThroughKit, DestroyedDialogIsNeverCalledAndTheNextOneShowsTheCatalogue) {
    // The kit's dialog object outlives its window while someone holds it, so calls on the dead
    // dialog's tree would be seen here rather than touching freed memory.
    vozhost::HostDialog* old = kit_->Panel();
    vozhost::TreeModel* oldTree = kit_->Tree();
    old->AddRef();
    const std::uint64_t deletes = oldTree->DeleteCount();
    kit_->DestroyPanel();

    kit_->SendHostMessage("loginsystem", "loginsuccess");
    EXPECT_EQ(Events("login"), 1u) << "the login still runs";
    EXPECT_EQ(Events("catalogue-load"), 1u) << "and still loads the catalogue";
    EXPECT_EQ(oldTree->ItemCount(), 0u) << "nothing inserted into the destroyed dialog's tree";
    EXPECT_EQ(oldTree->DeleteCount(), deletes);
    old->Release();

    ASSERT_TRUE(kit_->CreatePanel());
    ASSERT_NE(kit_->Tree(), nullptr);
    EXPECT_EQ(kit_->Tree()->ItemCount(), 2u) << "the loaded catalogue fills the new dialog's tree";
    std::string error;
    ASSERT_TRUE(kit_->SelectItem("TOP 10/One", &error)) << error;
    ASSERT_TRUE(kit_->NavigateSelection(&error)) << error;
    EXPECT_EQ(kit_->Commands().size(), 1u);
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
