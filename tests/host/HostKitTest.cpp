/*
 * Tests HostKit, which loads a component library through its GetIComponent export, gives it a
 * context, creates its panel under a main window and acts on it as a user would. It also tests
 * TraceCapture, which points VOZ_TRACE at a temporary file and reads the JSON events written
 * there. The tests call LoadComponent or UseComponent, then CreatePanel, then SendHostMessage and
 * Pump, then user actions, then DestroyPanel before ReleaseComponent, and the destructor covers
 * what is left. The fake component fills its tree on login, and a worker thread posts
 * WM_GAMELIST_UPDATED. Its commands and message boxes are collected by the kit.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "host/HostKit.h"
#include "host/TraceCapture.h"
#include <vozudevuz/VozWin.h>

namespace {

using vozhost::HostConfig;
using vozhost::HostKit;
using vozhost::TraceCapture;

const std::string kFakeComponent = "libvoz_fake_component.so";
const std::string kGamesUtf8 = "\xE6\xB8\xB8\xE6\x88\x8F";  // 游戏
const std::string kChessUtf8 = "\xE8\xB1\xA1\xE6\xA3\x8B";  // 象棋
const std::string kLoginUtf8 = "\xE7\x99\xBB\xE5\xBD\x95";  // 登录

std::string FakeComponentPath() {
    return vozhost::ProgramDirectory() + kFakeComponent;
}

// The worker-thread test passes 100 here, and its delayed post comes after the panel is gone.
HostConfig Config(std::int64_t delayMs = 0) {
    HostConfig config;
    config.SetInt64("basesystem", "userid", 10001);
    config.SetInt64("basesystem", "fakedelayms", delayMs);
    return config;
}

std::size_t CountEvents(TraceCapture& trace, const std::string& name) {
    return trace.Count(name);
}

// Login fills four items synchronously, but the worker's update arrives only through pumping.
// PumpUntil waits up to ten seconds for exactly one routed WM_GAMELIST_UPDATED.
TEST(HostKit, LoadsTheComponentCreatesItsPanelAndActsAsTheUser) {
    TraceCapture trace;
    ASSERT_TRUE(trace.Active());
    HostKit kit(Config());
    std::string error;
    ASSERT_TRUE(kit.LoadComponent(FakeComponentPath(), &error)) << error;
    ASSERT_NE(kit.Component(), nullptr);
    ASSERT_TRUE(kit.CreatePanel()) << kit.UI().LastError();

    vozhost::HostDialog* panel = kit.Panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->Parent(), kit.MainWindow());
    EXPECT_EQ(panel->CreateStyle(), 0x00CB0000u);
    EXPECT_TRUE(panel->Visible());
    EXPECT_EQ(vozwin::GetWindowStyle(kit.MainWindow()) & vozwin::kStyleChild, 0u);
    vozhost::TreeModel* tree = kit.Tree();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->SkinName(), "std_treectrl");  // set in the component's OnInitDialog
    EXPECT_EQ(tree->Style() & 0x8024u, 0x8024u);
    EXPECT_EQ(tree->ItemCount(), 0u);

    kit.SendHostMessage("loginsystem", "loginsuccess");
    EXPECT_EQ(tree->ItemCount(), 4u);  // filled on the UI thread during the call
    // The component's worker posts WM_GAMELIST_UPDATED; pumping delivers it and the tree refills.
    ASSERT_TRUE(kit.PumpUntil([&] { return kit.UI().RoutedCount(WM_GAMELIST_UPDATED) == 1; },
                              std::chrono::seconds(10)));
    EXPECT_NE(tree->FindPath("TOP 10/Entry 2"), 0u);
    EXPECT_EQ(CountEvents(trace, "reload"), 1u);
    EXPECT_EQ(CountEvents(trace, "cookie-login"), 1u);
    EXPECT_EQ(trace.Events().front().value("user", ""), "10001");  // read by a worker, in GBK

    std::vector<vozhost::MessageBoxRecord> boxes = kit.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kLoginUtf8 + " 10001");
    EXPECT_EQ(boxes[0].caption, "fake");

    // SelectItem takes a slash-separated label path, and ClickTree and NavigateSelection then act
    // on that selection.
    ASSERT_TRUE(kit.SelectItem(kGamesUtf8 + "/" + kChessUtf8, &error)) << error;
    ASSERT_TRUE(kit.ClickTree(&error));
    EXPECT_EQ(trace.Events().back().value("selected", ""), kChessUtf8);
    ASSERT_TRUE(kit.NavigateSelection(&error));
    std::vector<vozhost::HostCommandRecord> commands = kit.Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].target, "webctrl");
    EXPECT_EQ(commands[0].command, "Navigate");
    EXPECT_EQ(commands[0].argument, "http://example.test/21");

    // The press reports the item data 1 of "TOP 10". Items without a button, and paths that do not
    // exist, fail with an error text.
    ASSERT_TRUE(kit.PressItemButton("TOP 10", &error)) << error;
    EXPECT_EQ(trace.Events().back().value("event", ""), "refresh-request");
    EXPECT_EQ(trace.Events().back().value("data", 0), 1);
    EXPECT_FALSE(kit.PressItemButton(kGamesUtf8, &error));
    EXPECT_NE(error.find("has no button"), std::string::npos) << error;
    EXPECT_FALSE(kit.SelectItem("TOP 10/none", &error));
    EXPECT_NE(error.find("no tree item"), std::string::npos) << error;

    EXPECT_EQ(kit.ExecuteCommand("logout"), 0);
    EXPECT_EQ(trace.Events().back().value("text", ""), "logout");

    // Destroying the panel clears both Panel() and Tree(), and it comes before releasing the
    // component.
    kit.DestroyPanel();
    EXPECT_EQ(kit.Panel(), nullptr);
    EXPECT_EQ(kit.Tree(), nullptr);
    kit.Pump();
    kit.ReleaseComponent();
    EXPECT_EQ(kit.Component(), nullptr);
}

TEST(HostKit, AWorkerThatPostsAfterThePanelIsGoneIsHarmless) {
    HostKit kit(Config(/*delayMs=*/100));
    std::string error;
    ASSERT_TRUE(kit.LoadComponent(FakeComponentPath(), &error)) << error;
    ASSERT_TRUE(kit.CreatePanel());
    kit.SendHostMessage("loginsystem", "loginsuccess");
    kit.DestroyPanel();      // the worker still holds a reference to the dialog object
    kit.ReleaseComponent();  // joins the worker, whose Release deletes the dialog object
    // A pump count of zero and no routed update show that the late post reached nothing.
    EXPECT_EQ(kit.Pump(), 0u);
    EXPECT_EQ(kit.UI().RoutedCount(WM_GAMELIST_UPDATED), 0u);
}

TEST(HostKit, TheDestructorTearsDownALivePanelAndComponent) {
    HostKit kit(Config());
    std::string error;
    ASSERT_TRUE(kit.LoadComponent(FakeComponentPath(), &error)) << error;
    ASSERT_TRUE(kit.CreatePanel());
    kit.SendHostMessage("loginsystem", "loginsuccess");
    // No DestroyPanel or ReleaseComponent: LeakSanitizer checks what the destructor leaves.
}

// Covers a missing file and a library without the GetIComponent export. After either failure
// Component() stays null and CreatePanel fails. A second load after success is refused with an
// error containing "already".
TEST(HostKit, ReportsLibrariesThatCannotServeAsTheComponent) {
    struct Case {
        const char* what;
        std::string path;
        const char* error;
    } cases[] = {
        {"missing file", vozhost::ProgramDirectory() + "no-such-library.so",
         "cannot load the component library"},
        {"no GetIComponent", vozhost::ProgramDirectory() + "libvozwin.so",
         "does not export GetIComponent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostKit kit(Config());
        std::string error;
        EXPECT_FALSE(kit.LoadComponent(c.path, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(kit.Component(), nullptr);
        EXPECT_FALSE(kit.CreatePanel());
    }
    HostKit kit(Config());
    std::string error;
    ASSERT_TRUE(kit.LoadComponent(FakeComponentPath(), &error)) << error;
    EXPECT_FALSE(kit.LoadComponent(FakeComponentPath(), &error));
    EXPECT_NE(error.find("already"), std::string::npos) << error;
}

// An in-process component that refuses its context, to check that the kit gives it back.
class RefusingComponent : public IComponent {
public:
    // Takes its first reference itself. The test expects the kit's release after the refused
    // Initialize to delete the object, which sets *deleted_.
    explicit RefusingComponent(bool* deleted) : deleted_(deleted) { AddRef(); }
    ~RefusingComponent() override { *deleted_ = true; }
    // Refuses the context by returning false.
    bool Initialize(const COMPONENT_CONTEXT* context) override {
        sawService = context->service != nullptr && context->ui != nullptr;
        return false;
    }
    bool Reserved1(std::uint32_t) override { return true; }
    bool Reserved2() override { return true; }
    std::int64_t ExecuteCommand(const char*, HostArg, HostArg, HostArg, HostArg) override {
        return 0;
    }
    void OnHostMessage(const char*, HostArg, const char*, HostArg, HostArg, HostArg,
                       HostArg) override {}
    IUISite* GetUISite(HostArg) override { return nullptr; }
    bool sawService = false;

private:
    bool* deleted_;
};

// UseComponent accepts an object instead of a library, and its error names Initialize.
TEST(HostKit, ReleasesAComponentThatRefusesItsContext) {
    bool deleted = false;
    HostKit kit(Config());
    std::string error;
    EXPECT_FALSE(kit.UseComponent(new RefusingComponent(&deleted), &error));
    EXPECT_TRUE(deleted);
    EXPECT_NE(error.find("Initialize"), std::string::npos);
    EXPECT_EQ(kit.Component(), nullptr);
}

// Saves the variable and restores it afterwards, so later tests see it unchanged. When unset, the
// default is the library beside the program; when set, the value is used verbatim.
TEST(HostKit, DefaultComponentPathIsBesideTheProgramUnlessOverridden) {
    const char* saved = std::getenv(vozhost::kComponentEnvironmentVariable);
    std::string previous = saved ? saved : "";
    ::unsetenv(vozhost::kComponentEnvironmentVariable);
    EXPECT_EQ(vozhost::DefaultComponentPath(),
              vozhost::ProgramDirectory() + "libVozudevuzIredavizo.so");
    ::setenv(vozhost::kComponentEnvironmentVariable, "/opt/voz/libother.so", 1);
    EXPECT_EQ(vozhost::DefaultComponentPath(), "/opt/voz/libother.so");
    if (saved) {
        ::setenv(vozhost::kComponentEnvironmentVariable, previous.c_str(), 1);
    } else {
        ::unsetenv(vozhost::kComponentEnvironmentVariable);
    }
}

// For its lifetime TraceCapture sets VOZ_TRACE to a fresh file. Events skips non-JSON lines and a
// trailing partial line until its newline arrives. Destruction restores the variable's prior set
// or unset state and deletes the file.
TEST(TraceCapture, PointsTheTraceAtAFreshFileAndReadsCompleteLinesOnly) {
    const char* before = std::getenv("VOZ_TRACE");
    std::string path;
    {
        TraceCapture trace;
        ASSERT_TRUE(trace.Active());
        path = trace.Path();
        EXPECT_STREQ(std::getenv("VOZ_TRACE"), path.c_str());
        FILE* f = std::fopen(path.c_str(), "a");
        std::fputs("{\"event\":\"one\"}\nnot json\n{\"event\":\"tw", f);
        std::fflush(f);
        EXPECT_EQ(trace.Events().size(), 1u);
        std::fputs("o\"}\n", f);
        std::fclose(f);
        EXPECT_EQ(trace.Events().size(), 2u);
        EXPECT_EQ(trace.Count("two"), 1u);
        EXPECT_EQ(trace.Count("one", 1), 0u);
    }
    EXPECT_EQ(std::getenv("VOZ_TRACE") == nullptr, before == nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
