// The desktop host's UI framework, dialogs and tree control on a real GTK window: the panel's
// dialog made from template 106, the routing of what the user does to the dialog's event as the
// host interface header describes it, posted messages, and the tree's behaviour against the
// reference host's tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include <vozudevuz/VozWin.h>
#include "desktop/DesktopTestSupport.h"
#include "desktop/DesktopTree.h"
#include "desktop/DesktopUi.h"
#include "host/RecordingEvent.h"
#include "host/TreeModel.h"
#include "host/UiThread.h"
#include "resources/ComponentResources.h"

namespace {

using namespace desktoptest;
using hosttest::EventCall;
using hosttest::RecordingEvent;
using vozdesk::DesktopDialog;
using vozdesk::DesktopTree;

constexpr std::uint32_t kMainStyle = 0x10CF0000;
constexpr std::uint32_t kCreateStyle = 0x00CB0000;
constexpr std::uint32_t kTreeStyle = 0x50010000;
constexpr std::uint32_t kPanelStyle = 0x46000040;
constexpr std::uint32_t kUserMessage = 0x0400;

// The address of this constant serves as the test's module handle. Its value is never read, and
// Module() returns the same handle on every call, so the registration in SetUp and the
// unregistering in TearDown refer to one module.
const char kModuleAnchor = 0;
vozwin::ModuleHandle Module() {
    return reinterpret_cast<vozwin::ModuleHandle>(&kModuleAnchor);
}

const char kDouDiZhuGbk[] = "\xB6\xB7\xB5\xD8\xD6\xF7";  // 斗地主
const char kGamesGbk[] = "\xD3\xCE\xCF\xB7";             // 游戏
const char kChessGbk[] = "\xCF\xF3\xC6\xE5";             // 象棋

// The rows a component puts into the panel's tree: "TOP 10" with its button and two entries,
// and a second category with one, both expanded.
struct Rows {
    TreeItem top = 0;
    TreeItem first = 0;
    TreeItem second = 0;
    TreeItem games = 0;
    TreeItem chess = 0;
};

// Inserts two root categories, each with children and each given item data (1 with 101 and 102, 2
// with 21). Both parents are expanded only after their children exist, so every row is visible.
// The row height is set first, before any row is laid out.
Rows Fill(IHostTreeCtrl& tree) {
    Rows rows;
    tree.SetItemHeight(24);
    rows.top = tree.InsertItem("TOP 10", 5, 4, 0, kTreeInsertLast, "treectrl_gamelobby", 0, 0);
    tree.SetItemData(rows.top, 1, 0);
    // Only "TOP 10" gets a 52 by 22 button, which ClickButton later hits through ButtonArea.
    tree.AddItemButton(rows.top, 1, "", "treectrl_gamelobby_refresh", 52, 22, "", 0, -1, -1, -1, -1,
                       -1, 0, 0, 1);
    rows.first = tree.InsertItem(kDouDiZhuGbk, 3, 3, rows.top, kTreeInsertLast, "child", 0, 0);
    tree.SetItemData(rows.first, 101, 0);
    rows.second = tree.InsertItem("Second", 3, 3, rows.top, kTreeInsertLast, "child", 0, 0);
    tree.SetItemData(rows.second, 102, 0);
    tree.Expand(rows.top, kTreeExpand);
    rows.games = tree.InsertItem(kGamesGbk, 5, 4, 0, kTreeInsertLast, "treectrl_gamelobby", 0, 0);
    tree.SetItemData(rows.games, 2, 0);
    rows.chess = tree.InsertItem(kChessGbk, 3, 3, rows.games, kTreeInsertLast, "child", 0, 0);
    tree.SetItemData(rows.chess, 21, 0);
    tree.Expand(rows.games, kTreeExpand);
    return rows;
}

class DesktopUiTest : public ::testing::Test {
protected:
    // SKIP_WITHOUT_DISPLAY leaves SetUp before ready_ is set, so TearDown skips the cleanup.
    // Resources are registered and made current before DesktopUi is built. The GtkFixed container
    // is registered under main_, which is the parent Create passes, so a dialog created for that
    // parent can be placed in this window.
    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        voz::RegisterComponentResources(Module());
        // The previous module is kept so that TearDown can restore it.
        previousModule_ = vozwin::SetResourceModule(Module());
        ui_ = std::make_unique<vozdesk::DesktopUi>();
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        container_ = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(window_), container_);
        gtk_window_set_default_size(GTK_WINDOW(window_), 900, 700);
        main_ = vozdesk::NewWindowHandle();
        // Registering main_ makes it a window of this host; an unregistered handle such as 0x7777
        // is refused as a dialog parent.
        vozwin::RegisterWindow(main_, kMainStyle);
        ui_->AddContainer(main_, GTK_FIXED(container_));
        gtk_widget_show_all(window_);
        // Set last, so a skipped or failed SetUp leaves nothing for TearDown to undo.
        ready_ = true;
    }

    // Undoes SetUp in reverse order: the dialog goes before the UI that made it, and the UI goes
    // before the GTK window and main_ it was attached to.
    void TearDown() override {
        if (!ready_) {
            return;
        }
        if (dialog_ != nullptr) {
            // DestroyDialog takes the dialog pointer by address, so a local copy is passed rather
            // than dialog_ itself.
            IHostDialog* dialog = dialog_;
            ui_->DestroyDialog(&dialog);
        }
        ui_.reset();
        gtk_widget_destroy(window_);
        vozwin::UnregisterWindow(main_);
        vozwin::SetResourceModule(previousModule_);
        vozwin::UnregisterModule(Module());
    }

    // The panel's dialog from template 106, shown, its tree filled and laid out.
    DesktopDialog* Create(std::uint32_t templateId = kPanelDialogTemplate) {
        // EXPECT rather than ASSERT, because this helper returns a value; on failure the UI's last
        // error is printed. The pointer is stored in dialog_ so that TearDown destroys it.
        IHostDialog* dialog = ui_->CreateDialog();
        EXPECT_TRUE(dialog->CreateFromTemplate(templateId, main_, &event_, 0, kCreateStyle, 0))
            << ui_->LastError();
        dialog->ShowWindow(5);
        // Relies on DesktopUi::CreateDialog handing out DesktopDialog objects.
        dialog_ = static_cast<DesktopDialog*>(dialog);
        return dialog_;
    }

    // Gives the tree view keyboard focus so PressKey reaches it, and waits for frames so rows have
    // geometry before anything is clicked. It then clears the recorded calls, so each test sees
    // only what its own input caused.
    Rows CreateFilled() {
        DesktopTree* tree = Create()->Tree();
        Rows rows = Fill(*tree);
        Focus(window_, GTK_WIDGET(tree->View()));
        EXPECT_TRUE(WaitForFrames(window_));
        event_.calls.clear();
        return rows;
    }

    // Clicks the middle of an item's row (or of its button) through the X server.
    void ClickRow(TreeItem item, int clicks = 1) {
        DesktopTree* tree = dialog_->Tree();
        // RowArea returns an optional; value() throws if the item has no row area, rather than
        // clicking somewhere arbitrary.
        const GdkRectangle area = tree->RowArea(item).value();
        // Coordinates are relative to the tree view's bin window, the window the rows are drawn
        // in.
        ClickAt(gtk_tree_view_get_bin_window(tree->View()), area.x + area.width / 2,
                area.y + area.height / 2, clicks);
    }
    void ClickButton(TreeItem item) {
        DesktopTree* tree = dialog_->Tree();
        const GdkRectangle area = tree->ButtonArea(item).value();
        ClickAt(gtk_tree_view_get_bin_window(tree->View()), area.x + area.width / 2,
                area.y + area.height / 2);
    }

    // Keeps only OnCmdMsg calls that carry the notify message with the given code, in arrival
    // order.
    std::vector<EventCall> Notifications(std::uint32_t code) const {
        std::vector<EventCall> found;
        for (const EventCall& call : event_.calls) {
            if (call.name == "OnCmdMsg" && call.message == WM_NOTIFY_MESSAGE && call.code == code) {
                found.push_back(call);
            }
        }
        return found;
    }
    std::vector<STRU_TREE_ITEM_EVENT> ItemEvents() const { return itemEvents_; }
    // Replaces any earlier onWndMsg hook. It copies lastTreeEvent at the moment each item-event
    // message arrives, because the recorder overwrites that field with every later tree event.
    void RecordItemEvents() {
        event_.onWndMsg = [this](std::uint32_t message) {
            if (message == WM_TREE_ITEM_EVENT) {
                itemEvents_.push_back(event_.lastTreeEvent);
            }
        };
    }

    bool ready_ = false;
    vozwin::ModuleHandle previousModule_ = 0;
    std::unique_ptr<vozdesk::DesktopUi> ui_;
    GtkWidget* window_ = nullptr;
    GtkWidget* container_ = nullptr;
    WindowHandle main_ = 0;
    RecordingEvent event_;
    DesktopDialog* dialog_ = nullptr;
    std::vector<STRU_TREE_ITEM_EVENT> itemEvents_;
};

TEST_F(DesktopUiTest, MakesThePanelFromItsTemplateWithItsStylesAndTheTreeWhereTheTemplatePutsIt) {
    DesktopDialog* dialog = Create();
    // Creation must reach the event in exactly this order: SetDialog first and the initial OnSize
    // last.
    EXPECT_EQ(event_.Names(),
              (std::vector<std::string>{"SetDialog", "OnInitDialog", "OnDialogCreated", "OnSize"}));
    const vozdesk::DialogScale scale = dialog->Scale();
    // The dialog-unit base sizes come from the template font; these lower bounds only rule out a
    // missing or zero scale.
    EXPECT_GE(scale.baseX, 4);
    EXPECT_GE(scale.baseY, 8);
    const HostRect rect = dialog->Rect();
    // The template's 466 by 304 dialog units, converted with the same scale the dialog uses.
    EXPECT_EQ(rect.right - rect.left, scale.X(466));
    EXPECT_EQ(rect.bottom - rect.top, scale.Y(304));
    EXPECT_EQ(vozwin::GetWindowStyle(dialog->GetHwnd()), kPanelStyle);
    DesktopTree* tree = dialog->Tree();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(ui_->GetDialogItem(kTreeControlId, dialog, 0), static_cast<IHostControl*>(tree));
    EXPECT_EQ(vozwin::GetWindowStyle(tree->Handle()), kTreeStyle);

    // The widgets sit where the template says, in the template font's dialog units.
    ASSERT_TRUE(Pump([&] { return gtk_widget_get_mapped(tree->Widget()) != FALSE; }));
    // GTK allocates sizes asynchronously, so the loop is pumped until the tree's allocation
    // reaches the expected width. The width is compared as the distance between the scaled edges
    // at 7 and 7+104 units, not as the scale of 104 alone.
    ASSERT_TRUE(Pump([&] {
        GtkAllocation allocation;
        gtk_widget_get_allocation(tree->Widget(), &allocation);
        return allocation.width == scale.X(7 + 104) - scale.X(7);
    }));
    GtkAllocation allocation;
    gtk_widget_get_allocation(tree->Widget(), &allocation);
    GtkAllocation panel;
    gtk_widget_get_allocation(dialog->Widget(), &panel);
    // Positions are taken relative to the panel's own allocation, because the panel sits inside
    // the test window's container.
    EXPECT_EQ(allocation.x - panel.x, scale.X(7));
    EXPECT_EQ(allocation.y - panel.y, scale.Y(58));
    EXPECT_EQ(allocation.height, scale.Y(58 + 152) - scale.Y(58));

    // Moving the panel resizes it and tells the event.
    const HostRect moved{10, 20, 310, 420};
    event_.calls.clear();
    // The rectangle {10, 20, 310, 420} is 300 wide and 400 high. The single OnSize call reports
    // the width in code and the height in id.
    EXPECT_EQ(dialog->MoveWindow(&moved, 1), 1);
    ASSERT_EQ(event_.calls.size(), 1u);
    EXPECT_EQ(event_.calls[0].name, "OnSize");
    EXPECT_EQ(event_.calls[0].code, 300u);
    EXPECT_EQ(event_.calls[0].id, 400u);
}

TEST_F(DesktopUiTest, RefusesATemplateItCannotFindOrAParentThatIsNotItsWindow) {
    // A parent of 0 in a case means "use main_". Both cases must fail before the event is called,
    // leave no window handle and set an error containing the given text.
    struct Case {
        const char* what;
        std::uint32_t templateId;
        WindowHandle parent;
        const char* error;
    } cases[] = {
        {"unknown template", 999, 0, "not in the current resource module"},
        {"parent not a window of this host", kPanelDialogTemplate, 0x7777, "needs a window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingEvent event;
        IHostDialog* dialog = ui_->CreateDialog();
        EXPECT_FALSE(dialog->CreateFromTemplate(c.templateId, c.parent == 0 ? main_ : c.parent,
                                                &event, 0, kCreateStyle, 0));
        EXPECT_NE(ui_->LastError().find(c.error), std::string::npos) << ui_->LastError();
        EXPECT_TRUE(event.calls.empty());
        EXPECT_EQ(dialog->GetHwnd(), 0u);
        // The dialog never became dialog_, so it is released here rather than in TearDown.
        dialog->Release();
    }
}

TEST_F(DesktopUiTest, AClickOnARowSelectsItThenSendsTheMaskedClickNotificationFromTheTree) {
    const Rows rows = CreateFilled();
    DesktopTree* tree = dialog_->Tree();
    TreeItem selectedWhenNotified = 0;
    // Reads the selection at the moment the notification arrives, which proves the row was
    // selected before the click was reported.
    event_.onWndMsg = [&](std::uint32_t message) {
        if (message == WM_NOTIFY_MESSAGE) {
            selectedWhenNotified = tree->GetSelectedItem();
        }
    };
    ClickRow(rows.second);
    ASSERT_TRUE(Pump([&] { return selectedWhenNotified != 0; }));
    EXPECT_EQ(selectedWhenNotified, rows.second);

    // The event saw: OnWindowMessage(0x4E), then OnCmdMsg with the code's low 16 bits, the
    // tree's id and {&result, header}, then (not handled) OnWndMsg.
    const std::vector<EventCall> clicks = Notifications(kNotifyClick);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].id, kTreeControlId);
    EXPECT_TRUE(clicks[0].extraPointsToResultThenHeader);
    EXPECT_EQ(event_.Names(),
              (std::vector<std::string>{"OnWindowMessage", "OnCmdMsg", "OnWndMsg"}));
    EXPECT_TRUE(Notifications(kNotifyDoubleClick).empty());

    // A click on the row that is already selected is still a click.
    selectedWhenNotified = 0;
    // Waits out the double-click interval, so the second click is not merged with the first into a
    // double click.
    AfterDoubleClickTime();
    ClickRow(rows.second);
    ASSERT_TRUE(Pump([&] { return selectedWhenNotified != 0; }));
    EXPECT_EQ(Notifications(kNotifyClick).size(), 2u);
    EXPECT_TRUE(Notifications(kNotifyDoubleClick).empty());
}

TEST_F(DesktopUiTest, ADoubleClickSendsTheDoubleClickNotificationThenOpensTheRow) {
    const Rows rows = CreateFilled();
    RecordItemEvents();
    // Two clicks in quick succession make a double click on the "chess" child row.
    ClickRow(rows.chess, 2);
    ASSERT_TRUE(Pump([&] { return !ItemEvents().empty(); }));
    // Pumps a further 100 ms with a condition that never holds, so any late duplicate notification
    // or item event would be counted.
    Pump([] { return false; }, 100ms);  // nothing more comes

    const std::vector<EventCall> doubles = Notifications(kNotifyDoubleClick);
    ASSERT_EQ(doubles.size(), 1u);
    EXPECT_EQ(doubles[0].id, kTreeControlId);
    ASSERT_EQ(ItemEvents().size(), 1u);
    EXPECT_EQ(ItemEvents()[0].kind, kTreeEventNavigate);
    EXPECT_EQ(ItemEvents()[0].item, rows.chess);
    EXPECT_EQ(dialog_->Tree()->GetSelectedItem(), rows.chess);
    // The double click comes before the row opens.
    auto position = [this](auto predicate) {
        return std::find_if(event_.calls.begin(), event_.calls.end(), predicate) -
               event_.calls.begin();
    };
    EXPECT_LT(position([](const EventCall& c) {
                  return c.name == "OnCmdMsg" && c.code == kNotifyDoubleClick;
              }),
              position([](const EventCall& c) {
                  return c.name == "OnWndMsg" && c.message == WM_TREE_ITEM_EVENT;
              }));
}

TEST_F(DesktopUiTest, TheRowButtonSendsItsItemEventAndLeavesTheSelectionAlone) {
    const Rows rows = CreateFilled();
    DesktopTree* tree = dialog_->Tree();
    // Selects from the host side, so that the test can check afterwards that the button click did
    // not move the selection.
    tree->Select(rows.chess);
    RecordItemEvents();
    TreeItem preparedFor = 0;
    // The hook records which item the UI prepared for; it must have run by the time the item event
    // arrives.
    ui_->SetBeforeRowButton([&](TreeItem item) { preparedFor = item; });

    ClickButton(rows.top);
    ASSERT_TRUE(Pump([&] { return !ItemEvents().empty(); }));
    Pump([] { return false; }, 100ms);
    ASSERT_EQ(ItemEvents().size(), 1u);
    EXPECT_EQ(ItemEvents()[0].kind, kTreeEventButtonClicked);
    EXPECT_EQ(ItemEvents()[0].item, rows.top);
    EXPECT_EQ(preparedFor, rows.top) << "the host prepares before the event goes out";
    // Clicking a row's button leaves the earlier selection in place and sends no click
    // notification.
    EXPECT_EQ(tree->GetSelectedItem(), rows.chess);
    EXPECT_TRUE(Notifications(kNotifyClick).empty());
}

TEST_F(DesktopUiTest, TheKeyboardMovesTheSelectionWithAClickAndEnterOpensTheRow) {
    const Rows rows = CreateFilled();
    DesktopTree* tree = dialog_->Tree();
    // Starts on the first child. Selecting from the host sends no notification, so later click
    // counts come only from keys.
    tree->Select(rows.first);
    ASSERT_TRUE(event_.calls.empty()) << "the host's own selection sends nothing";
    RecordItemEvents();

    struct Step {
        guint key;
        TreeItem selected;
        std::size_t clicks;  // click notifications so far
        bool topExpanded;
    } steps[] = {
        {GDK_KEY_Down, rows.second, 1, true}, {GDK_KEY_Up, rows.first, 2, true},
        {GDK_KEY_Left, rows.top, 3, true},   // to the parent
        {GDK_KEY_Left, rows.top, 3, false},  // closes it
        {GDK_KEY_Right, rows.top, 3, true},  // opens it
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(gdk_keyval_name(step.key));
        PressKey(window_, step.key);
        // Waits until the click total reaches the step's value, then checks the selection and
        // whether "TOP 10" is expanded.
        ASSERT_TRUE(Pump([&] { return Notifications(kNotifyClick).size() == step.clicks; }));
        EXPECT_EQ(tree->GetSelectedItem(), step.selected);
        EXPECT_EQ(tree->IsExpanded(rows.top), step.topExpanded);
    }
    // Moving the selection with the keyboard never produces an item event.
    EXPECT_TRUE(ItemEvents().empty());

    // From the expanded "TOP 10", Down selects its first child, and Return opens that row as a
    // navigate event.
    PressKey(window_, GDK_KEY_Down);
    PressKey(window_, GDK_KEY_Return);
    ASSERT_TRUE(Pump([&] { return !ItemEvents().empty(); }));
    EXPECT_EQ(ItemEvents()[0].kind, kTreeEventNavigate);
    EXPECT_EQ(ItemEvents()[0].item, rows.first);
}

// A dialog template with one static control, as a resource compiler writes it: the panel's
// template has none, but a component's dialog may.
const std::vector<std::uint8_t>& StaticTemplate() {
    // The bytes are built once, on first use, and reused for every later call.
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b;
        // Writes a 16-bit value low byte first; dword writes its low word first, the same way.
        auto word = [&b](std::uint16_t v) {
            b.push_back(static_cast<std::uint8_t>(v & 0xFF));
            b.push_back(static_cast<std::uint8_t>(v >> 8));
        };
        auto dword = [&word](std::uint32_t v) {
            word(static_cast<std::uint16_t>(v & 0xFFFF));
            word(static_cast<std::uint16_t>(v >> 16));
        };
        // Writes UTF-16 code units followed by a terminating zero unit.
        auto text = [&word](std::u16string_view s) {
            for (char16_t c : s) {
                word(static_cast<std::uint16_t>(c));
            }
            word(0);
        };
        word(1);       // version
        word(0xFFFF);  // extended template
        dword(0);
        dword(0);
        dword(kPanelStyle);
        word(1);  // one control
        for (std::uint16_t v : {0, 0, 200, 100, 0, 0, 0, 9, 0}) {
            word(v);  // place, size, no menu, class or title, 9 points, weight
        }
        b.push_back(0);  // not italic
        b.push_back(0);  // character set
        text(u"\u5B8B\u4F53");
        // Pads the bytes with zeros to a multiple of four before the control's entry is written.
        while (b.size() % 4 != 0) {
            b.push_back(0);
        }
        dword(0);
        dword(0);
        dword(0x50000100);  // child, visible, notify
        for (std::uint16_t v : {10, 10, 120, 12}) {
            word(v);
        }
        dword(kStaticControlId);
        word(0xFFFF);
        word(0x0082);  // the predefined static class
        text(u"Guild news");
        word(0);  // no creation data
        return b;
    }();
    return bytes;
}

TEST_F(DesktopUiTest, AStaticControlIsALabelWhoseClickIsACommandFromItsId) {
    constexpr std::uint32_t kStaticTemplate = 107;
    // Registers the bytes as dialog 107 in the test module, which SetUp made the current resource
    // module, so CreateFromTemplate can find them.
    vozwin::RegisterResource(Module(), vozwin::ResourceType::kDialog, kStaticTemplate,
                             StaticTemplate().data(), StaticTemplate().size());
    DesktopDialog* dialog = Create(kStaticTemplate);
    ASSERT_NE(ui_->GetDialogItem(kStaticControlId, dialog, 0), nullptr);
    // Looking up the static control's id as a tree yields null; it is still a dialog item.
    EXPECT_EQ(dialog->Tree(kStaticControlId), nullptr);
    GtkWidget* box = dialog->ControlWidget(kStaticControlId);
    ASSERT_NE(box, nullptr);
    // The control is a bin widget around a GtkLabel that shows the template's title text.
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(box)))), "Guild news");
    ASSERT_TRUE(WaitForFrames(window_));
    event_.calls.clear();

    // Clicks at (5, 5) inside the box's own GDK window.
    ClickAt(gtk_widget_get_window(box), 5, 5);
    ASSERT_TRUE(Pump([this] { return !event_.calls.empty(); }));
    // The command is expected as the second recorded call; at() throws rather than read past the
    // end if fewer arrived.
    const EventCall& command = event_.calls.at(1);
    EXPECT_EQ(command.name, "OnCmdMsg");
    EXPECT_EQ(command.message, WM_COMMAND_MESSAGE);
    EXPECT_EQ(command.code, kCommandClicked);
    EXPECT_EQ(command.id, kStaticControlId);
    // A command carries no extra pointer, unlike a notification.
    EXPECT_EQ(command.extra, nullptr);
}

TEST_F(DesktopUiTest, PostedMessagesArriveOnTheMainLoopInOrderAndNeverAfterTheirWindow) {
    DesktopDialog* dialog = Create();
    event_.calls.clear();
    constexpr WParam kCount = 200;
    // The test body runs the GTK main loop, so its thread serves as the UI thread that every
    // delivery is checked against.
    const std::thread::id uiThread = std::this_thread::get_id();
    bool allOnUiThread = true;
    event_.onWndMsg = [&](std::uint32_t) {
        allOnUiThread &= std::this_thread::get_id() == uiThread;
    };

    // The worker posts while the main loop is not running: posting never waits for it.
    std::thread worker([dialog] {
        for (WParam i = 0; i < kCount; ++i) {
            dialog->PostWindowMessage(kUserMessage, i, 0);
        }
    });
    worker.join();
    EXPECT_EQ(ui_->PendingMessages(), kCount);
    EXPECT_TRUE(event_.calls.empty());

    // Each message reaches the event as OnWindowMessage with its wParam; the values 0 to 199 must
    // come back in sorted order, that is, in the order they were posted.
    ASSERT_TRUE(Pump([&] { return ui_->PendingMessages() == 0; }));
    std::vector<WParam> seen;
    for (const EventCall& call : event_.calls) {
        if (call.name == "OnWindowMessage") {
            seen.push_back(call.wParam);
        }
    }
    ASSERT_EQ(seen.size(), kCount);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(allOnUiThread);

    // Messages still queued when the window goes are dropped, and later posts are refused.
    event_.calls.clear();
    // The extra reference keeps the object alive after DestroyDialog, so the test can still post
    // to it; the matching Release is at the end.
    dialog->AddRef();
    for (WParam i = 0; i < 5; ++i) {
        dialog->PostWindowMessage(kUserMessage, i, 0);
    }
    IHostDialog* destroyed = dialog;
    ui_->DestroyDialog(&destroyed);
    // Cleared so that TearDown does not destroy the dialog a second time.
    dialog_ = nullptr;
    EXPECT_FALSE(dialog->PostWindowMessage(kUserMessage, 99, 0));
    // Pumps for 100 ms so that any of the five queued messages that was not dropped would show up.
    Pump([] { return false; }, 100ms);
    for (const EventCall& call : event_.calls) {
        EXPECT_NE(call.name, "OnWindowMessage");
    }
    dialog->Release();
}

// The same calls, as a component makes them, to the reference host's tree and to the desktop's:
// what the calls return and the trees they leave must be the same.
std::vector<std::string> RunScript(IHostTreeCtrl& tree, const std::function<bool(TreeItem)>& select,
                                   const std::function<std::string()> show) {
    std::vector<std::string> seen;
    auto note = [&seen](const std::string& what, auto value) {
        seen.push_back(what + "=" + std::to_string(value));
    };
    // Handle 0 is named "none", so failed inserts and empty lookups print alike on both trees; a
    // handle the map has never seen prints as "stale".
    std::map<TreeItem, std::string> names{{0, "none"}};
    auto insert = [&](const char* label, std::int32_t image, TreeItem parent, TreeItem after) {
        const TreeItem item =
            tree.InsertItem(label, image, image == 5 ? 4 : image, parent, after, "skin", 0, 0);
        names[item] = item == 0 ? "none" : label;
        return item;
    };
    auto name = [&names](TreeItem item) {
        return names.count(item) != 0 ? names[item] : std::string("stale");
    };

    const TreeItem a = insert("A", 5, 0, kTreeInsertLast);
    const TreeItem b = insert("B", 5, 0, kTreeInsertLast);
    insert("First", 5, 0, vozdesk::kTreeInsertFirst);
    // Inserted with A as the "after" item, so it becomes A's next sibling.
    insert("Mid", 3, 0, a);  // behind A
    // The parent handle belongs to no item, and the test records whatever handle the insert
    // returns.
    note("unknown parent", insert("X", 3, 0x7FFFFFF0, kTreeInsertLast));
    const TreeItem a1 = insert("A1", 3, a, kTreeInsertLast);
    insert("A0", 3, a, vozdesk::kTreeInsertFirst);
    note("data", tree.SetItemData(a, 7, 0));
    note("button",
         tree.AddItemButton(a, 7, "", "refresh", 52, 22, "tip", 0, -1, -1, -1, -1, -1, 0, 0, 1));
    note("expand A", tree.Expand(a, kTreeExpand));
    note("expand empty B", tree.Expand(b, kTreeExpand));
    // Action 9 is not one of the expand actions, and its result is recorded.
    note("bad action", tree.Expand(a1, 9));
    const TreeItem b1 = insert("B1", 3, b, kTreeInsertLast);  // B was expanded while empty
    seen.push_back("root " + name(tree.GetRootItem()));
    // Walks the root level through next-sibling links until a zero handle ends the walk.
    for (TreeItem i = tree.GetRootItem(); i != 0; i = tree.GetNextSiblingItem(i)) {
        seen.push_back("sibling " + name(i) + " children " +
                       std::to_string(tree.ItemHasChildren(i)));
    }
    seen.push_back("text " + tree.GetItemText(a1));
    seen.push_back("after\n" + show());

    // A branch refill: the children go, the item keeps its data, button and expansion.
    note("select A1", select(a1));
    // After the children are deleted, A1 is stale: every call on it below is recorded, so both
    // trees must answer stale handles alike.
    note("delete A's", tree.DeleteChildItems(a, 1));
    seen.push_back("selected " + name(tree.GetSelectedItem()));
    seen.push_back("stale text '" + tree.GetItemText(a1) + "'");
    note("stale data", tree.SetItemData(a1, 1, 0));
    note("stale sibling", tree.GetNextSiblingItem(a1));
    note("stale children", tree.ItemHasChildren(a1));
    note("stale expand", tree.Expand(a1, kTreeExpand));
    note("stale button", tree.AddItemButton(a1, 0, "", "", 0, 0, "", 0, 0, 0, 0, 0, 0, 0, 0, 0));
    insert("A2", 3, a, kTreeInsertLast);
    // Shows whether A kept the data value 7 set before its children were deleted.
    note("A data", tree.GetItemData(a));
    seen.push_back("refilled\n" + show());

    note("select B1", select(b1));
    seen.push_back("selected " + name(tree.GetSelectedItem()));
    // Records the selection before and after ResetItems, then collapses B and toggles it twice.
    tree.ResetItems();
    seen.push_back("after reset " + name(tree.GetSelectedItem()));
    note("collapse B", tree.Expand(b, vozdesk::kTreeCollapse));
    note("toggle B", tree.Expand(b, vozdesk::kTreeToggle));
    note("toggle B", tree.Expand(b, vozdesk::kTreeToggle));
    seen.push_back("toggled\n" + show());

    // Parent 0 addresses the root level. The recorded result and the root item afterwards show
    // whether the whole tree is emptied, and the last insert shows that the tree still accepts
    // items.
    note("clear", tree.DeleteChildItems(0, 0));
    seen.push_back("root after clear " + name(tree.GetRootItem()));
    insert("Again", 5, 0, kTreeInsertLast);
    seen.push_back("end\n" + show());
    return seen;
}

TEST_F(DesktopUiTest, TheTreeAnswersAndChangesAsTheReferenceTreeDoesForTheSameCalls) {
    // The reference tree needs no window; the id 1 and the empty rectangle only satisfy its
    // constructor.
    vozhost::TreeModel reference(vozhost::UiThread(), 1, kTreeStyle, HostRect{});
    const std::vector<std::string> expected = RunScript(
        reference, [&](TreeItem item) { return reference.Select(item); },
        [&] { return vozhost::TreeToText(reference.Snapshot()); });

    DesktopTree* tree = Create()->Tree();
    const std::vector<std::string> actual = RunScript(
        *tree, [&](TreeItem item) { return tree->Select(item); },
        [&] { return vozhost::TreeToText(tree->Snapshot()); });
    // Compares the complete transcripts, in which every recorded step, including each snapshot,
    // must match.
    EXPECT_EQ(actual, expected);
}

TEST_F(DesktopUiTest, TheViewShowsABranchOpenAfterItsRefillAndRemembersTheBranchesBelow) {
    DesktopTree* tree = Create()->Tree();
    const Rows rows = Fill(*tree);
    auto shownOpen = [tree](TreeItem item) { return tree->IsShownOpen(item); };
    ASSERT_TRUE(shownOpen(rows.top));

    // The component refills "TOP 10": every child goes, new ones come; it does not expand again.
    tree->DeleteChildItems(rows.top, 1);
    const TreeItem fresh = tree->InsertItem("Fresh", 3, 3, rows.top, kTreeInsertLast, "c", 0, 0);
    EXPECT_TRUE(shownOpen(rows.top)) << "a plain GtkTreeView would have closed it";

    // A branch inside a closed one opens again with its parent.
    const TreeItem inner = tree->InsertItem("Inner", 5, 4, fresh, kTreeInsertLast, "c", 0, 0);
    tree->InsertItem("Leaf", 3, 3, inner, kTreeInsertLast, "c", 0, 0);
    // Opens "Fresh" and "Inner" so that their open state has to survive the collapse and
    // re-expansion of the ancestor row.
    tree->Expand(fresh, kTreeExpand);
    tree->Expand(inner, kTreeExpand);
    ASSERT_TRUE(shownOpen(inner));
    tree->Expand(rows.top, vozdesk::kTreeCollapse);
    tree->Expand(rows.top, kTreeExpand);
    EXPECT_TRUE(shownOpen(fresh));
    EXPECT_TRUE(shownOpen(inner));
}

}  // namespace
