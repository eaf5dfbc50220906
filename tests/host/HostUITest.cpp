/*
 * Tests HostUI and its HostDialog objects against the vozwin resource and window registry. SetUp
 * registers the component resources, a cut-down copy of the panel template and a parent window;
 * each test then creates dialogs from the panel template with a RecordingEvent and checks the
 * order and arguments of the event calls. Posted messages wait in HostUI's queue until Pump
 * delivers them, and each message goes through Route: OnWindowMessage first, then OnCmdMsg for
 * notifications and commands, then OnWndMsg. DestroyDialog tells the event, hands back both the
 * creation reference and the event's reference, and drops the queued messages of the window.
 */
#include <gtest/gtest.h>

#include <thread>

#include <vozudevuz/VozWin.h>
#include "host/HostUI.h"
#include "host/RecordingEvent.h"
#include "resources/ComponentResources.h"

namespace {

using hosttest::RecordingEvent;
using vozhost::HostDialog;
using vozhost::HostUI;
using Names = std::vector<std::string>;

// Id under which SetUp registers a truncated copy of the panel template; only the "damaged
// template" case loads it.
constexpr std::uint32_t kDamagedTemplate = 107;
constexpr std::uint32_t kTopLevelStyle = 0x10CF0000;

class HostUITest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resources are registered in Module() before it becomes the resource module, so
        // CreateFromTemplate can find kPanelDialogTemplate there.
        voz::RegisterComponentResources(Module());
        const std::vector<std::uint8_t>& panel = voz::PanelDialogTemplate();
        // Only the first half of the panel bytes is registered, so loading this id meets a
        // template that ends early.
        vozwin::RegisterResource(Module(), vozwin::ResourceType::kDialog, kDamagedTemplate,
                                 panel.data(), panel.size() / 2);
        // The previous module is kept so that TearDown can put it back after tests that change it,
        // such as the failure cases.
        previousModule_ = vozwin::SetResourceModule(Module());
        parent_ = vozhost::NewWindowHandle();
        // The parent gets kTopLevelStyle so that it counts as a registered window; an unregistered
        // handle is refused as a parent.
        vozwin::RegisterWindow(parent_, kTopLevelStyle);
    }
    void TearDown() override {
        // The module is restored before it is unregistered, so the current resource module never
        // names a module that has been removed.
        vozwin::SetResourceModule(previousModule_);
        vozwin::UnregisterModule(Module());
        vozwin::UnregisterWindow(parent_);
    }

    static vozwin::ModuleHandle Module() {
        // The address of a function-local static is unique and stays the same for the whole run,
        // so it serves as a module handle that no other module shares.
        static const char anchor = 0;
        return reinterpret_cast<vozwin::ModuleHandle>(&anchor);
    }

    HostDialog* Create(RecordingEvent& event) {
        IHostDialog* dialog = ui_.CreateDialog();
        // EXPECT rather than ASSERT, so a failed creation still returns the pointer and the test
        // goes on to report further failures.
        EXPECT_TRUE(
            dialog->CreateFromTemplate(kPanelDialogTemplate, parent_, &event, 0, 0x00CB0000, 0))
            << ui_.LastError();
        // Creation calls are cleared, so each test sees only the calls made after Create.
        event.calls.clear();
        return static_cast<HostDialog*>(dialog);
    }
    void Destroy(HostDialog* dialog) {
        IHostDialog* pointer = dialog;
        // DestroyDialog takes the address of the caller's pointer, returns 1 for a live dialog and
        // sets the pointer to null.
        EXPECT_EQ(ui_.DestroyDialog(&pointer), 1);
        EXPECT_EQ(pointer, nullptr);
    }

    HostUI ui_;
    WindowHandle parent_ = 0;
    vozwin::ModuleHandle previousModule_ = 0;
};

TEST_F(HostUITest, CreatesTheDialogAndItsTreeFromTheTemplateOfTheCurrentModule) {
    RecordingEvent event;
    IHostDialog* dialog = ui_.CreateDialog();
    ASSERT_NE(dialog, nullptr);
    // Before CreateFromTemplate there is no window, so the handle is 0.
    EXPECT_EQ(dialog->GetHwnd(), 0u);
    ASSERT_TRUE(
        dialog->CreateFromTemplate(kPanelDialogTemplate, parent_, &event, 0, 0x00CB0000, 0));

    // SetDialog comes first, so the event holds the dialog before OnInitDialog runs; OnSize comes
    // last and carries the client size.
    EXPECT_EQ(event.Names(), (Names{"SetDialog", "OnInitDialog", "OnDialogCreated", "OnSize"}));
    EXPECT_EQ(event.dialogSeen, dialog);
    EXPECT_EQ(event.Dialog(), dialog);
    // 466 x 304 dialog units at 1.5 pixels each.
    EXPECT_EQ(event.calls[3].code, 699u);
    EXPECT_EQ(event.calls[3].id, 456u);
    HostRect client;
    ASSERT_TRUE(dialog->GetClientRect(&client));
    // The client rectangle has the same size that OnSize reported: 699 x 456.
    EXPECT_EQ(client.right, 699);
    EXPECT_EQ(client.bottom, 456);

    auto* host = static_cast<HostDialog*>(dialog);
    EXPECT_EQ(host->RefCount(), 2);  // the creation reference and the event's
    EXPECT_NE(dialog->GetHwnd(), 0u);
    EXPECT_EQ(vozwin::GetWindowStyle(dialog->GetHwnd()), 0x46000040u);
    EXPECT_EQ(host->Parent(), parent_);
    EXPECT_FALSE(host->Visible());
    // ShowWindow returns the visibility before the call: false here because the dialog starts
    // hidden; in MoveShowAndNamedEventsAreKept, ShowWindow(0) on a shown dialog returns true.
    EXPECT_FALSE(dialog->ShowWindow(5));
    EXPECT_TRUE(host->Visible());

    // GetDialogItem looks the tree up by id and returns the same object that Tree() holds.
    IHostControl* control = ui_.GetDialogItem(kTreeControlId, dialog, 0);
    ASSERT_NE(control, nullptr);
    auto* tree = static_cast<IHostTreeCtrl*>(control);
    EXPECT_EQ(tree, host->Tree());
    EXPECT_EQ(vozwin::GetWindowStyle(host->Tree()->Handle()), 0x50010000u);
    // Each edge is its dialog-unit value times 1.5, rounded down: left 7 → 10, top 58 → 87, right
    // 7 + 104 = 111 → 166, bottom 58 + 152 = 210 → 315.
    HostRect treeRect = host->Tree()->Rect();
    EXPECT_EQ(treeRect.left, 10);  // (7, 58) 104 x 152 in dialog units
    EXPECT_EQ(treeRect.top, 87);
    EXPECT_EQ(treeRect.right, 166);
    EXPECT_EQ(treeRect.bottom, 315);
    // The static control id yields no control, and neither does a null dialog.
    EXPECT_EQ(ui_.GetDialogItem(kStaticControlId, dialog, 0), nullptr);
    EXPECT_EQ(ui_.GetDialogItem(kTreeControlId, nullptr, 0), nullptr);

    // A second window for the same object is refused.
    RecordingEvent other;
    EXPECT_FALSE(dialog->CreateFromTemplate(kPanelDialogTemplate, parent_, &other, 0, 0, 0));
    // The refused call makes no call on the new event, so that event is left untouched.
    EXPECT_TRUE(other.calls.empty());

    Destroy(host);
}

TEST_F(HostUITest, FailsCleanlyWithoutATemplateAParentOrAnEvent) {
    // Each case breaks exactly one input: the template id, the template bytes, the current
    // resource module (0 means none), the parent or the event.
    struct Case {
        const char* what;
        std::uint32_t templateId;
        vozwin::ModuleHandle module;
        bool parent;
        bool event;
    } cases[] = {
        {"unknown template id", 999, Module(), true, true},
        {"damaged template", kDamagedTemplate, Module(), true, true},
        {"no current resource module", kPanelDialogTemplate, 0, true, true},
        {"child dialog without a parent", kPanelDialogTemplate, Module(), false, true},
        {"no event object", kPanelDialogTemplate, Module(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The module is set for each case because the "no current resource module" case clears it.
        vozwin::SetResourceModule(c.module);
        RecordingEvent event;
        IHostDialog* dialog = ui_.CreateDialog();
        EXPECT_FALSE(dialog->CreateFromTemplate(c.templateId, c.parent ? parent_ : 0,
                                                c.event ? &event : nullptr, 0, 0x00CB0000, 0));
        EXPECT_FALSE(ui_.LastError().empty());
        EXPECT_TRUE(event.calls.empty());
        EXPECT_EQ(dialog->GetHwnd(), 0u);
        // A failed creation leaves nothing in Dialogs() and makes no call on the event.
        EXPECT_TRUE(ui_.Dialogs().empty());
        EXPECT_FALSE(dialog->PostWindowMessage(WM_GAMELIST_UPDATED, 0, 0));
        EXPECT_EQ(ui_.GetDialogItem(kTreeControlId, dialog, 0), nullptr);
        // Destroying a dialog that never got a window just gives the reference back.
        EXPECT_EQ(ui_.DestroyDialog(&dialog), 1);
        EXPECT_EQ(dialog, nullptr);
    }
    // The module is restored for the unregistered-parent check that follows.
    vozwin::SetResourceModule(Module());
    // An unregistered parent handle is no window.
    RecordingEvent event;
    IHostDialog* dialog = ui_.CreateDialog();
    EXPECT_FALSE(dialog->CreateFromTemplate(kPanelDialogTemplate, vozhost::NewWindowHandle(),
                                            &event, 0, 0, 0));
    // No DestroyDialog here: Release gives back the reference that CreateDialog handed out.
    dialog->Release();
}

TEST_F(HostUITest, DestroyDialogTellsTheEventAndGivesBackBothReferences) {
    RecordingEvent event;
    HostDialog* dialog = Create(event);
    WindowHandle window = dialog->GetHwnd();
    WindowHandle treeWindow = dialog->Tree()->Handle();
    dialog->AddRef();  // a third holder keeps the object alive past its window
    ASSERT_EQ(dialog->RefCount(), 3);
    // A message is left queued so the test can check that destruction drops it.
    dialog->PostWindowMessage(WM_GAMELIST_UPDATED, 0, 0);

    Destroy(dialog);
    // Destruction calls OnDialogDestroyed and then SetDialog, which clears the event's dialog, as
    // the next check shows.
    EXPECT_EQ(event.Names(), (Names{"OnDialogDestroyed", "SetDialog"}));
    EXPECT_EQ(event.Dialog(), nullptr);
    // The count goes from 3 to 1: destruction gave back the creation reference and the event's,
    // and the extra AddRef remains.
    EXPECT_EQ(dialog->RefCount(), 1);
    EXPECT_EQ(dialog->Event(), nullptr);
    EXPECT_EQ(dialog->GetHwnd(), 0u);
    // Both the dialog window and the tree window are unregistered, so their style lookups return
    // 0.
    EXPECT_EQ(vozwin::GetWindowStyle(window), 0u);
    EXPECT_EQ(vozwin::GetWindowStyle(treeWindow), 0u);
    EXPECT_EQ(ui_.PendingMessages(), 0u);  // its queued message was dropped
    // Once the window is gone, posting fails and HandleMessage returns 0 without reaching the
    // event, which still holds only the two destroy calls.
    EXPECT_FALSE(dialog->PostWindowMessage(WM_GAMELIST_UPDATED, 0, 0));
    EXPECT_EQ(dialog->HandleMessage(WM_GAMELIST_UPDATED, 0, 0), 0);
    EXPECT_EQ(event.calls.size(), 2u);
    EXPECT_EQ(dialog->Release(), 0);  // deleted here (ASan would see a leak or a double free)

    IHostDialog* none = nullptr;
    // Both a pointer to null and a null pointer return 0.
    EXPECT_EQ(ui_.DestroyDialog(&none), 0);
    EXPECT_EQ(ui_.DestroyDialog(nullptr), 0);
}

TEST_F(HostUITest, PumpDeliversInOrderAndDropsMessagesOfWindowsThatAreGone) {
    RecordingEvent first;
    RecordingEvent second;
    HostDialog* a = Create(first);
    HostDialog* b = Create(second);
    for (WParam i = 1; i <= 3; ++i) {
        // The posts to a and b alternate, so the queue holds both windows' messages mixed; the
        // negative lParam checks that the sign survives the queue.
        EXPECT_TRUE(a->PostWindowMessage(0x2000 + static_cast<std::uint32_t>(i), i, -LParam(i)));
        EXPECT_TRUE(b->PostWindowMessage(0x3000, i, 0));
    }
    EXPECT_EQ(ui_.PendingMessages(), 6u);
    EXPECT_EQ(first.calls.size(), 0u);  // nothing is delivered before the pump

    // b is destroyed while its three messages are still queued.
    Destroy(b);
    // Destroying b recorded OnDialogDestroyed and SetDialog, so these calls are cleared before
    // checking that no message reached b.
    second.calls.clear();
    // Pump returns the number it delivered: a's three messages, because b's were dropped.
    EXPECT_EQ(ui_.Pump(), 3u);
    EXPECT_TRUE(second.calls.empty());
    ASSERT_EQ(first.calls.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Each delivered message yields two calls: OnWindowMessage passes it on
        // (passWindowMessages defaults to true), and because these ids are neither notifications
        // nor commands, OnWndMsg comes next.
        const auto& offered = first.calls[2 * i];
        const auto& handled = first.calls[2 * i + 1];
        EXPECT_EQ(offered.name, "OnWindowMessage");
        EXPECT_EQ(handled.name, "OnWndMsg");
        EXPECT_EQ(handled.message, 0x2001 + i);
        EXPECT_EQ(handled.wParam, i + 1);
        EXPECT_EQ(handled.lParam, -LParam(i + 1));
    }

    // A message posted while the pump delivers waits for the next pump.
    first.onWndMsg = [a](std::uint32_t message) {
        if (message == 0x4000) {
            a->PostWindowMessage(0x4001, 0, 0);
        }
    };
    a->PostWindowMessage(0x4000, 0, 0);
    // Pump delivers only what was queued when it started: 0x4000 is delivered, and the 0x4001
    // posted from its handler waits for the next Pump.
    EXPECT_EQ(ui_.Pump(), 1u);
    EXPECT_EQ(ui_.PendingMessages(), 1u);
    EXPECT_EQ(ui_.Pump(), 1u);
    EXPECT_EQ(first.calls.back().message, 0x4001u);
    Destroy(a);
}

TEST_F(HostUITest, PostWindowMessageFromOtherThreadsKeepsEachThreadsOrder) {
    RecordingEvent event;
    HostDialog* dialog = Create(event);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread posts its own index as wParam and a sequence number 0 to 199 as lParam.
        threads.emplace_back([dialog, t] {
            for (int i = 0; i < kPerThread; ++i) {
                dialog->PostWindowMessage(WM_GAMELIST_UPDATED, WParam(t), LParam(i));
            }
        });
    }
    std::size_t delivered = 0;
    // The test thread acts as the UI thread: it waits up to 50 ms for a message and then pumps.
    // The loop ends only after all 4 × 200 = 800 messages are delivered, so each thread has
    // finished posting before the joins.
    while (delivered < std::size_t{kThreads * kPerThread}) {
        ui_.WaitForMessage(std::chrono::milliseconds(50));
        delivered += ui_.Pump();
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::vector<LParam> next(kThreads, 0);
    for (const auto& call : event.calls) {
        if (call.name == "OnWndMsg") {
            // next[t] holds the lParam expected next from thread t, so any reordering within one
            // thread fails here; messages of different threads may interleave.
            ASSERT_EQ(call.lParam, next[call.wParam]) << "thread " << call.wParam;
            ++next[call.wParam];
        }
    }
    EXPECT_EQ(next, std::vector<LParam>(kThreads, kPerThread));
    // RoutedCount counts the messages of one id that went through routing: 800 here.
    EXPECT_EQ(ui_.RoutedCount(WM_GAMELIST_UPDATED), std::uint64_t{kThreads * kPerThread});
    Destroy(dialog);
}

TEST_F(HostUITest, RoutesThroughOnWindowMessageThenOnCmdMsgThenOnWndMsg) {
    // Worked values: a notification's code is the low 16 bits of the header code (0xFFFFFFFE →
    // 0xFFFE) and its id is the header's idFrom; a command's wParam of (5 << 16) |
    // kStaticControlId gives code 5 from the high word and the id from the low word. Route returns
    // 7 when OnCmdMsg handled a notification and wrote notifyResult, 9 when OnWndMsg ran, and 0
    // when OnWindowMessage consumed the message or OnCmdMsg handled a command.
    struct Case {
        const char* what;
        std::uint32_t message;
        WParam wParam;
        std::uint32_t notifyCode;  // 0x004E only
        bool pass;                 // OnWindowMessage's answer
        bool handleCommands;       // OnCmdMsg's answer
        Names expected;
        std::uint32_t code;  // of OnCmdMsg
        std::uint32_t id;
        LResult result;  // what Route returns
    } cases[] = {
        {"consumed by OnWindowMessage",
         WM_BUS_POSTED,
         0,
         0,
         false,
         true,
         {"OnWindowMessage"},
         0,
         0,
         0},
        {"click notification handled",
         WM_NOTIFY_MESSAGE,
         0,
         0xFFFFFFFE,
         true,
         true,
         {"OnWindowMessage", "OnCmdMsg"},
         0xFFFE,
         kTreeControlId,
         7},
        {"notification not handled",
         WM_NOTIFY_MESSAGE,
         0,
         0xFFFFFFFD,
         true,
         false,
         {"OnWindowMessage", "OnCmdMsg", "OnWndMsg"},
         0xFFFD,
         kTreeControlId,
         9},
        {"command handled",
         WM_COMMAND_MESSAGE,
         (5u << 16) | kStaticControlId,
         0,
         true,
         true,
         {"OnWindowMessage", "OnCmdMsg"},
         5,
         kStaticControlId,
         0},
        {"command not handled",
         WM_COMMAND_MESSAGE,
         kStaticControlId,
         0,
         true,
         false,
         {"OnWindowMessage", "OnCmdMsg", "OnWndMsg"},
         0,
         kStaticControlId,
         9},
        {"other message",
         WM_TREE_ITEM_EVENT,
         0,
         0,
         true,
         true,
         {"OnWindowMessage", "OnWndMsg"},
         0,
         0,
         9},
    };
    // Every case runs twice: sent directly through Route, which returns the result, and queued
    // through Pump, which returns only the count delivered.
    for (bool queued : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (queued ? ", queued" : ", sent"));
            RecordingEvent event;
            HostDialog* dialog = Create(event);
            event.passWindowMessages = c.pass;
            event.handleCommands = c.handleCommands;
            // The two results are distinct, so Route's return shows which handler produced it.
            event.notifyResult = 7;
            event.wndMsgResult = 9;
            STRU_NOTIFY_HEADER header;
            header.hwndFrom = dialog->Tree()->Handle();
            header.idFrom = kTreeControlId;
            header.code = c.notifyCode;
            // Only notifications carry a pointer to the header in lParam; the header stays on the
            // stack until routing has returned, for both the sent and the queued path.
            LParam lParam = c.message == WM_NOTIFY_MESSAGE ? reinterpret_cast<LParam>(&header) : 0;
            if (queued) {
                dialog->PostWindowMessage(c.message, c.wParam, lParam);
                EXPECT_EQ(ui_.Pump(), 1u);
            } else {
                EXPECT_EQ(dialog->Route(c.message, c.wParam, lParam), c.result);
            }
            EXPECT_EQ(event.Names(), c.expected);
            // When OnCmdMsg runs, it is always the second call, right after OnWindowMessage.
            if (event.calls.size() > 1 && event.calls[1].name == "OnCmdMsg") {
                const auto& cmd = event.calls[1];
                EXPECT_EQ(cmd.message, c.message);
                EXPECT_EQ(cmd.code, c.code);
                EXPECT_EQ(cmd.id, c.id);
                if (c.message == WM_NOTIFY_MESSAGE) {
                    // For a notification, OnCmdMsg's extra points to a result slot and the
                    // matching header; for a command, extra is null.
                    EXPECT_TRUE(cmd.extraPointsToResultThenHeader);
                    EXPECT_NE(cmd.result, nullptr);
                } else {
                    EXPECT_EQ(cmd.extra, nullptr);
                }
            }
            if (event.calls.back().name == "OnWndMsg") {
                EXPECT_EQ(event.calls.back().message, c.message);
                EXPECT_EQ(event.calls.back().wParam, c.wParam);
                EXPECT_NE(event.calls.back().result, nullptr);
            }
            Destroy(dialog);
        }
    }
}

TEST_F(HostUITest, HandleMessageGoesStraightToOnWndMsg) {
    RecordingEvent event;
    HostDialog* dialog = Create(event);
    event.passWindowMessages = false;  // must not matter
    event.wndMsgResult = 5;
    EXPECT_EQ(dialog->HandleMessage(WM_NOTIFY_MESSAGE, 1, 2), 5);
    EXPECT_EQ(event.Names(), Names{"OnWndMsg"});
    EXPECT_EQ(event.calls[0].wParam, 1u);
    EXPECT_EQ(event.calls[0].lParam, 2);
    EXPECT_EQ(dialog->Relay(WM_NOTIFY_MESSAGE, 1, 2), 0);  // the window's own handling: none
    // Relay reaches no event method.
    EXPECT_EQ(event.calls.size(), 1u);
    Destroy(dialog);
}

TEST_F(HostUITest, AHandlerMayDestroyItsOwnDialogWhileAMessageIsDelivered) {
    RecordingEvent event;
    HostDialog* dialog = Create(event);
    IHostDialog* creation = dialog;
    // The handler destroys the dialog through the creation pointer while the first message is
    // being delivered.
    event.onWndMsg = [&](std::uint32_t message) {
        if (message == 0x5000) {
            ui_.DestroyDialog(&creation);
        }
    };
    dialog->PostWindowMessage(0x5000, 0, 0);
    dialog->PostWindowMessage(0x5001, 0, 0);
    EXPECT_EQ(ui_.Pump(), 1u);  // the second message's window is gone by then
    EXPECT_EQ(creation, nullptr);
    // The destroy calls follow the OnWndMsg of 0x5000, and 0x5001 never reaches the event.
    EXPECT_EQ(event.Names(),
              (Names{"OnWindowMessage", "OnWndMsg", "OnDialogDestroyed", "SetDialog"}));
    EXPECT_TRUE(ui_.Dialogs().empty());
}

TEST_F(HostUITest, MoveShowAndNamedEventsAreKept) {
    RecordingEvent event;
    HostDialog* dialog = Create(event);
    // The rectangle {10, 20, 110, 70} is 100 wide and 50 high, which OnSize reports as code 100
    // and id 50.
    HostRect rect{10, 20, 110, 70};
    EXPECT_EQ(dialog->MoveWindow(&rect, 0), 1);
    EXPECT_EQ(event.Names(), Names{"OnSize"});
    EXPECT_EQ(event.calls[0].code, 100u);
    EXPECT_EQ(event.calls[0].id, 50u);
    HostRect moved{0, 0, 100, 50};
    dialog->MoveWindow(&moved, 1);  // same size: no OnSize
    EXPECT_EQ(event.calls.size(), 1u);
    HostRect client;
    ASSERT_TRUE(dialog->GetClientRect(&client));
    // The client rectangle takes the new size with its origin at 0.
    EXPECT_EQ(client.right, 100);
    EXPECT_EQ(client.bottom, 50);

    EXPECT_FALSE(dialog->ShowWindow(5));
    EXPECT_TRUE(dialog->ShowWindow(0));
    EXPECT_FALSE(dialog->Visible());

    // Each FireNamedEvent adds a record to ui_.NamedEvents() holding the name, the dialog's window
    // and both arguments.
    dialog->FireNamedEvent("OnStnClickedStatic1", 0, 0);
    dialog->FireNamedEvent("\xD3\xCE\xCF\xB7", 1, 2);
    std::vector<vozhost::NamedEventRecord> named = ui_.NamedEvents();
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0].name, "OnStnClickedStatic1");
    EXPECT_EQ(named[0].window, dialog->GetHwnd());
    // The recorded name is a different byte sequence from the one passed in, so the name is
    // converted when it is recorded rather than stored as given.
    EXPECT_EQ(named[1].name, "\xE6\xB8\xB8\xE6\x88\x8F");
    EXPECT_EQ(named[1].b, 2u);
    Destroy(dialog);
}

TEST_F(HostUITest, UiCallsFromAnotherThreadStopTheProcess) {
    // The "threadsafe" style runs the death statement in a freshly started copy of the test
    // binary, which is needed because the statement starts a thread; the process must abort with
    // the given message.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([this] { ui_.CreateDialog(); }).join(),
                 "IHostUI::CreateDialog called off the UI thread");
}

}  // namespace
