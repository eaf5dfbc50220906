// The panel's event dispatch: message map, bus carriage to the UI thread, lifetime of the
// subscription, and the site's behaviour before the dialog exists.

#include <thread>

#include "panel/PanelFixture.h"
#include <vozudevuz/VozWin.h>

namespace voztest {
namespace {

using namespace std::chrono_literals;

// Sentinel that shows whether a handler wrote its result.
constexpr LResult kUntouched = 0x5A5A;

class PanelDispatch : public PanelTest {};

// Notification id 3002 is not the tree's, so it is not handled and the result keeps the sentinel.
// After a row is selected, both click and double-click are handled and store 0. On the static
// control, only the clicked command code reaches its named handler.
TEST_F(PanelDispatch, CommandsAndNotificationsGoThroughTheMessageMap) {
    StartPanel();
    IDialogEvent* event = Event();

    STRU_NOTIFY_HEADER header{0, kTreeControlId, kNotifyClick};
    LResult result = kUntouched;
    STRU_NOTIFY_EXTRA extra{&result, &header};
    EXPECT_EQ(event->OnCmdMsg(WM_NOTIFY_MESSAGE, kNotifyClick, 3002, &extra), 0)
        << "a click from another control is not the tree's";
    EXPECT_EQ(result, kUntouched);

    Tree().Select(Tree().InsertItem("row", 3, 3, 0, kTreeInsertLast, "s", 0, 0));
    EXPECT_EQ(event->OnCmdMsg(WM_NOTIFY_MESSAGE, kNotifyClick, kTreeControlId, &extra), 1);
    EXPECT_EQ(result, 0) << "a click with a selection stores result 0";

    result = kUntouched;
    EXPECT_EQ(event->OnCmdMsg(WM_NOTIFY_MESSAGE, kNotifyDoubleClick, kTreeControlId, &extra), 1);
    EXPECT_EQ(result, 0);

    EXPECT_EQ(event->OnCmdMsg(WM_COMMAND_MESSAGE, kCommandClicked, kStaticControlId, nullptr), 1);
    // The kit records the name of each handler the message map invoked.
    auto named = kit_->NamedEvents();
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].name, "OnStnClickedStatic1");
    EXPECT_EQ(event->OnCmdMsg(WM_COMMAND_MESSAGE, 1, kStaticControlId, nullptr), 0)
        << "only the clicked code is mapped";
}

// The expected outcomes depend only on the message id, not on the parameters. OnWindowMessage
// answers true for messages it lets pass and false for the bus message it takes itself.
TEST_F(PanelDispatch, WindowMessagesReachTheirHandlersWhateverTheirParameters) {
    StartPanel();
    IDialogEvent* event = Event();
    struct Case {
        std::uint32_t message;
        WParam wParam;
        LParam lParam;
        std::int32_t handled;
        LResult result;
    } cases[] = {
        {WM_TREE_ITEM_EVENT, 0, 0, 1, 1},           // no event record: handled, result 1
        {WM_TREE_ITEM_EVENT, 0, -1, 1, 1},          // lParam is not read
        {WM_GAMELIST_UPDATED, 123, 456, 1, 0},      // refill
        {0x9999, 0, 0, 0, kUntouched},              // unknown message: result untouched
        {WM_NOTIFY_MESSAGE, 0, 0, 0, kUntouched},   // notifications are commands, not messages
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        LResult result = kUntouched;
        EXPECT_EQ(event->OnWndMsg(c.message, c.wParam, c.lParam, &result), c.handled);
        EXPECT_EQ(result, c.result);
    }
    // A non-null wParam is read as a tree-item event record, and its kind selects the action.
    STRU_TREE_ITEM_EVENT otherKind;
    otherKind.kind = 7;
    LResult result = kUntouched;
    EXPECT_EQ(event->OnWndMsg(WM_TREE_ITEM_EVENT, reinterpret_cast<WParam>(&otherKind), 0, &result), 1);
    EXPECT_EQ(result, 1) << "kinds other than 1 and 4 do nothing and answer 1";

    EXPECT_TRUE(event->OnWindowMessage(WM_GAMELIST_UPDATED, 0, 0, 0));
    EXPECT_TRUE(event->OnWindowMessage(0x9999, 0, 0, 0));
    EXPECT_FALSE(event->OnWindowMessage(WM_BUS_POSTED, 0, 0, 0)) << "0x404 is consumed";
}

// Both close filters set the flag to 1 because the panel's window is a child.
TEST_F(PanelDispatch, ChildPanelAsksToStayOpen) {
    StartPanel();
    std::uint8_t flag = 0;
    Event()->FilterCloseA(&flag);
    EXPECT_EQ(flag, 1) << "the panel's template makes it a child window";
    flag = 0;
    Event()->FilterCloseB(&flag);
    EXPECT_EQ(flag, 1);

    // An event object whose window is not a child leaves the flag as it was.
    CDuduzuradEvozodUvodo detached;
    flag = 7;
    detached.FilterCloseA(&flag);
    EXPECT_EQ(flag, 7);
}

// The tree takes its skin names and item height from the dialog, and all of the bits 0x8024 must
// be set in its style. After OnSize, it fills the client area except for a 2-pixel left margin.
TEST_F(PanelDispatch, TreeIsSetUpAndSizedFromTheDialog) {
    StartPanel();
    vozhost::TreeModel& tree = Tree();
    EXPECT_EQ(tree.SkinName(), "std_treectrl");
    EXPECT_EQ(tree.ImageListSkin(), "imagelist_gltreeimglist");
    EXPECT_EQ(tree.ItemHeight(), 24);
    EXPECT_EQ(tree.Style() & 0x8024u, 0x8024u);

    HostRect client;
    kit_->Panel()->GetClientRect(&client);
    Event()->OnSize(0, client.right, client.bottom);
    EXPECT_EQ(tree.Rect().left, client.left + 2);
    EXPECT_EQ(tree.Rect().right, client.right);
    EXPECT_EQ(tree.Rect().bottom, client.bottom);
}

TEST_F(PanelDispatch, QueuedBusCopyIsCarriedToTheUiThreadAndReleased) {
    // A catalogue and a login give the refill something to load, so it shows up as one tree reset.
    WriteCatalogue(R"(<?xml version="1.0"?><organization><category unid="1" name="A"/></organization>)");
    StartPanel();
    Login();
    std::uint64_t resetsBefore = Tree().ResetCount();

    std::string payload = "opaque bytes";
    // The publisher is joined before the checks, so the payload outlives the call and the queued
    // copy is all that remains on the bus.
    std::thread publisher([&] {
        Bus().PostMsg(WM_GAMELIST_UPDATED, 0, reinterpret_cast<LParam>(payload.data()),
                      static_cast<std::uint32_t>(payload.size()));
    });
    publisher.join();
    EXPECT_EQ(Bus().PendingCount(&Panel()), 1u) << "the copy waits for the UI thread";
    // Pumping the UI thread delivers and releases the copy, which passes through the message map
    // as one refill.
    ASSERT_TRUE(kit_->PumpUntil([&] { return Bus().PendingCount(&Panel()) == 0; }, 5s));
    EXPECT_EQ(Tree().ResetCount(), resetsBefore + 1) << "the copy reached the message map";
}

TEST_F(PanelDispatch, ImmediateBusMessageRefillsTheTreeOnTheUiThread) {
    WriteCatalogue(R"(<?xml version="1.0"?><organization><category unid="1" name="A"/></organization>)");
    StartPanel();
    Login();
    std::uint64_t resetsBefore = Tree().ResetCount();
    // SendMsg with kBusImmediate from another thread still defers the handler to the UI thread, so
    // the reset count changes only once the kit pumps.
    std::thread publisher([&] { Bus().SendMsg(WM_GAMELIST_UPDATED, 0, 0, 0, kBusImmediate); });
    publisher.join();
    EXPECT_EQ(Tree().ResetCount(), resetsBefore) << "nothing runs on the publishing thread";
    ASSERT_TRUE(kit_->PumpUntil([&] { return Tree().ResetCount() == resetsBefore + 1; }, 5s));
}

TEST_F(PanelDispatch, AfterTheDialogIsDestroyedPublishingNoLongerReachesThePanel) {
    StartPanel();
    CDuduzuradEvozodUvodo& panel = Panel();
    // Destroying the dialog unsubscribes the panel, so UnsubscribeAll finds nothing to remove.
    kit_->DestroyPanel();
    EXPECT_EQ(Bus().UnsubscribeAll(&panel), kBusFailed) << "the subscription is gone";
    std::string payload = "x";
    Bus().PostMsg(WM_GAMELIST_UPDATED, 0, reinterpret_cast<LParam>(payload.data()), 1);
    Bus().SendMsg(WM_GAMELIST_UPDATED, 0, 0, 0, kBusImmediate);
    // Neither the post nor the send queues anything for the UI thread, so pumping handles no
    // messages.
    EXPECT_EQ(kit_->Pump(), 0u);
    EXPECT_EQ(Bus().PendingCount(&panel), 0u);
}

// Before Create, Show and Hide have no effect, Move returns 0 and the kit has no dialog. After
// Create, Hide and Show change the dialog's visibility.
TEST_F(PanelDispatch, SiteShowAndHideBeforeCreateDoNothing) {
    StartPanel(/*createPanel=*/false);
    IUISite* site = component_->GetUISite(0);
    site->Show();
    site->Hide();
    HostRect rect{0, 0, 10, 10};
    EXPECT_EQ(site->Move(&rect), 0);
    EXPECT_EQ(kit_->Panel(), nullptr);
    EXPECT_TRUE(site->Create(kit_->MainWindow()));
    site->Hide();
    EXPECT_FALSE(kit_->Panel()->Visible());
    site->Show();
    EXPECT_TRUE(kit_->Panel()->Visible());
}

TEST_F(PanelDispatch, ReleasingWithoutDestroyingTheDialogLeavesNoSubscriber) {
    StartPanel();
    CDuduzuradEvozodUvodo* panel = &Panel();
    IHostDialog* dialog = kit_->Panel();
    // Releasing the component deletes the panel without destroying the host's dialog.
    kit_->ReleaseComponent();
    // The bus must not hold a pointer to the deleted panel.
    EXPECT_EQ(Bus().UnsubscribeAll(panel), kBusFailed);
    Bus().SendMsg(WM_GAMELIST_UPDATED, 0, 0, 0, kBusImmediate);
    EXPECT_EQ(kit_->Pump(), 0u);
    // The host still holds the dialog it created; it destroys it itself.
    kit_->UI().DestroyDialog(&dialog);
    EXPECT_EQ(dialog, nullptr);
}

}  // namespace
}  // namespace voztest
