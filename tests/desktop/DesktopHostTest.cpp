// vozdesk's window with a component in it: the real component against the embedded demo service
// (the catalogue in the tree, pages in the web pane, refresh, the navigation policy, the
// screenshot and the labels' glyphs), and the host kit's small fake component for what a real
// component does rarely (message boxes from a worker) and for the end of a session.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <vozudevuz/VozWin.h>
#include "desktop/DesktopHost.h"
#include "desktop/DesktopTestSupport.h"
#include "host/DemoSetup.h"
#include "host/GameListTags.h"
#include "host/HostKit.h"
#include "lobby/DemoPages.h"
#include "platform/Text.h"

namespace {

using namespace desktoptest;
using vozdesk::DesktopHost;
using vozdesk::DesktopTree;

// One Item of a served list, held in the form the tree's labels and the web pane's address are
// compared against.
struct Entry {
    std::string name;     // UTF-8
    std::string address;  // as the list gives it
};
// A category tag's name with its Item children, kept in the order they appear in the list.
struct Category {
    std::string name;
    std::vector<Entry> entries;
};

// The categories and web-link entries of a game list as the panel shows them, in order.
std::vector<Category> CategoriesOf(const std::string& list) {
    std::vector<Category> categories;
    // Each "<category " marks a chunk, and searching again from at + 1 steps past the current one.
    // If a closing tag is missing, find gives npos, and substr then takes the rest of the list.
    for (std::size_t at = list.find("<category "); at != std::string::npos;
         at = list.find("<category ", at + 1)) {
        const std::string chunk = list.substr(at, list.find("</category>", at) - at);
        // tags.at(0) is the category's own opening tag; at() throws if the chunk yields none,
        // which fails the test instead of reading out of range.
        const std::vector<std::string> tags = voztest::Tags(chunk, "category");
        // Names go through AnsiToUtf8 so they compare with the tree's labels. The weblink stays as
        // the list gives it, since it is compared with the web view's address unchanged.
        Category category{voz::AnsiToUtf8(voztest::Attribute(tags.at(0), "name")), {}};
        for (const std::string& item : voztest::Tags(chunk, "Item")) {
            category.entries.push_back({voz::AnsiToUtf8(voztest::Attribute(item, "name")),
                                        voztest::Attribute(item, "weblink")});
        }
        categories.push_back(std::move(category));
    }
    return categories;
}

// Direct children of parent in the tree's order; the tests pass 0 to get the top-level categories.
std::vector<std::string> Labels(const DesktopTree& tree, TreeItem parent) {
    std::vector<std::string> labels;
    for (TreeItem item : tree.Children(parent)) {
        labels.push_back(tree.Label(item));
    }
    return labels;
}

// A loopback port nothing listens on: bound by the system, then closed again.
int ClosedPort() {
    // With address left zero the port is 0, so bind lets the system pick a free one, and
    // getsockname reads it back. Once the socket is closed, connecting to that port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // sin_port is in network byte order; ntohs turns it into the plain port number.
    return ntohs(address.sin_port);
}

// The real component in vozdesk's window against the embedded demo, logged in, with the list
// the service published installed.
class DemoDesktop : public ::testing::Test {
protected:
    // The order matters. trace_ exists before the host takes it by reference. The demo runs before
    // the config is loaded, because the config's path comes from it. log_ is used by both the
    // demo's callback and the host, and is declared before them, so it is destroyed after them.
    void SetUp() override {
        // Skips before anything is started, which leaves every pointer null for TearDown.
        SKIP_WITHOUT_DISPLAY();
        trace_ = std::make_unique<vozhost::TraceCapture>();
        demo_ = std::make_unique<vozhost::DemoEnvironment>();
        vozhost::DemoOptions options;
        options.sourceDirectory = std::string(VOZ_SOURCE_DIR) + "/demo/";
        options.log = [this](const std::string& line) { log_.Add(line); };
        std::string error;
        ASSERT_TRUE(demo_->Start(options, &error)) << error;
        std::optional<vozhost::HostConfig> config =
            vozhost::HostConfig::LoadFile(demo_->ConfigPath(), &error);
        ASSERT_TRUE(config) << error;
        vozdesk::DesktopSetup setup;
        setup.title = "test";
        setup.demo = demo_.get();
        setup.serviceLog = &log_;
        host_ = std::make_unique<DesktopHost>(std::move(*config), *trace_, setup);
        ASSERT_EQ(
            host_->Start(vozhost::ProgramDirectory() + vozhost::kComponentLibraryName, &error),
            vozhost::PanelStart::kReady)
            << error;
        host_->Show();
        host_->LogIn();
        // Logging in is asynchronous, so the tree is read only after the served list has been
        // routed to the window as WM_GAMELIST_UPDATED, within 20 s.
        ASSERT_TRUE(host_->PumpUntil(
            [this] { return host_->Ui().RoutedCount(WM_GAMELIST_UPDATED) > 0; }, 20s))
            << "the served list is installed after login";
        // Rows are measured only once drawn; ClickRow needs their geometry from RowArea.
        ASSERT_TRUE(WaitForFrames(host_->Window()));
        tree_ = host_->Tree();
        ASSERT_NE(tree_, nullptr);
        // Return and F5 reach the tree view only while it holds the keyboard focus.
        Focus(host_->Window(), GTK_WIDGET(tree_->View()));
    }

    // Each pointer is checked because a skip or failed ASSERT in SetUp can leave it null. The host
    // is shut down before the demo stops, then the members are released in reverse order of
    // creation.
    void TearDown() override {
        if (host_ != nullptr) {
            host_->Shutdown();
        }
        if (demo_ != nullptr) {
            demo_->Stop();
        }
        host_.reset();
        demo_.reset();
        trace_.reset();
    }

    // Scrolling and settling put the row on screen so RowArea has its rectangle; value() throws if
    // it has none. The click lands in the middle of that rectangle, in the bin window where the
    // rows are drawn.
    void ClickRow(TreeItem item, int clicks = 1) {
        tree_->ScrollTo(item);
        host_->Settle();
        const GdkRectangle area = tree_->RowArea(item).value();
        ClickAt(gtk_tree_view_get_bin_window(tree_->View()), area.x + area.width / 2,
                area.y + area.height / 2, clicks);
    }

    // Waits for the page of the latest navigation.
    bool PageLoaded() {
        // LastNavigationFinished refers to the latest navigation, so calling this right after
        // triggering one waits for that page and not an earlier one.
        return host_->PumpUntil([this] { return host_->Web().LastNavigationFinished(); }, 15s);
    }

    // Read from the service's current list, so after a refresh it gives the new edition. value()
    // throws if no list is published.
    std::vector<Category> Served() const {
        return CategoriesOf(demo_->Service().GameList().value());
    }

    std::unique_ptr<vozhost::TraceCapture> trace_;
    vozdesk::ServiceLog log_;
    std::unique_ptr<vozhost::DemoEnvironment> demo_;
    std::unique_ptr<DesktopHost> host_;
    DesktopTree* tree_ = nullptr;
};

TEST_F(DemoDesktop, TheTreeShowsTheServedCatalogueWithCategoriesApartFromEntries) {
    const std::vector<Category> served = Served();
    // The embedded demo publishes five categories; the loop below checks each one against the
    // tree, position by position.
    ASSERT_EQ(served.size(), 5u);
    const std::vector<TreeItem> categories = tree_->Children(0);
    ASSERT_EQ(categories.size(), served.size());
    for (std::size_t i = 0; i < served.size(); ++i) {
        SCOPED_TRACE(served[i].name);
        EXPECT_EQ(tree_->Label(categories[i]), served[i].name);
        std::vector<std::string> names;
        for (const Entry& entry : served[i].entries) {
            names.push_back(entry.name);
        }
        EXPECT_EQ(Labels(*tree_, categories[i]), names);
        EXPECT_TRUE(tree_->IsShownOpen(categories[i]));
        // Every category is shown open, but only the TOP 10 branch has an expander button.
        EXPECT_EQ(tree_->HasButton(categories[i]), served[i].name == "TOP 10");

        // Categories bold with a folder, entries plain with a page.
        GtkTreeModel* model = tree_->Model();
        GtkTreeIter category;
        // The i-th child of the model's root is assumed to be the tree's i-th category.
        ASSERT_TRUE(gtk_tree_model_iter_nth_child(model, &category, nullptr, static_cast<int>(i)));
        gint weight = 0;
        gint image = 0;
        gtk_tree_model_get(model, &category, vozdesk::kColumnWeight, &weight, vozdesk::kColumnImage,
                           &image, -1);
        EXPECT_EQ(weight, PANGO_WEIGHT_BOLD);
        EXPECT_STREQ(vozdesk::IconForImage(image), "folder");
        GtkTreeIter entry;
        // Only the first entry of each category is checked for its weight and icon.
        ASSERT_TRUE(gtk_tree_model_iter_children(model, &entry, &category));
        gtk_tree_model_get(model, &entry, vozdesk::kColumnWeight, &weight, vozdesk::kColumnImage,
                           &image, -1);
        EXPECT_EQ(weight, PANGO_WEIGHT_NORMAL);
        EXPECT_STREQ(vozdesk::IconForImage(image), "text-html");
    }
}

TEST_F(DemoDesktop, OpeningAnEntryLoadsItsPageTitledWithTheEntrysName) {
    const std::vector<Category> served = Served();
    struct Case {
        std::size_t category;
        std::size_t entry;
        bool doubleClick;  // else a click, then Enter
    } cases[] = {{0, 0, false}, {1, 1, true}, {4, 0, false}};
    for (const Case& c : cases) {
        const Entry& expected = served[c.category].entries[c.entry];
        SCOPED_TRACE(expected.name);
        const TreeItem item = tree_->Children(tree_->Children(0)[c.category])[c.entry];
        // The counter is taken before the input, so waiting for it to grow catches this case's
        // navigation only.
        const std::uint64_t before = host_->Web().Navigations();
        // Without this pause, this case's first press could join the previous case's click as a
        // double click.
        AfterDoubleClickTime();
        if (c.doubleClick) {
            ClickRow(item, 2);
        } else {
            ClickRow(item);
            // Enter activates the selected row, so the click's selection must land first.
            ASSERT_TRUE(host_->PumpUntil([&] { return tree_->GetSelectedItem() == item; }, 5s));
            PressKey(host_->Window(), GDK_KEY_Return);
        }
        ASSERT_TRUE(host_->PumpUntil([&] { return host_->Web().Navigations() > before; }, 5s));
        ASSERT_TRUE(PageLoaded());
        EXPECT_EQ(host_->Web().Title(), expected.name);
        EXPECT_EQ(host_->Web().Uri(), expected.address);
        // rfind(prefix, 0) == 0 holds only when the address begins with the service's base URL
        // followed by the demo pages path.
        EXPECT_EQ(expected.address.rfind(demo_->Service().BaseUrl() + vozlobby::kDemoPagesPath, 0),
                  0u);
        // The component's last command to the host carries the entry's address as its argument.
        EXPECT_EQ(host_->Service().Commands().back().argument, expected.address);
        EXPECT_TRUE(host_->Web().LoadError().empty());
    }
}

TEST_F(DemoDesktop, RefreshReshufflesTopTenInTheWindowAndKeepsItOpen) {
    // The TOP 10 branch is the one category with a button, so the first button item finds it.
    const TreeItem top = tree_->FirstButtonItem();
    ASSERT_NE(top, 0u);
    ASSERT_EQ(tree_->Label(top), "TOP 10");
    const std::vector<std::string> before = Labels(*tree_, top);
    ASSERT_EQ(before.size(), 10u);
    // The count is taken before F5, so the wait below catches the list the refresh brings.
    const std::uint64_t updates = host_->Ui().RoutedCount(WM_GAMELIST_UPDATED);

    PressKey(host_->Window(), GDK_KEY_F5);
    ASSERT_TRUE(host_->PumpUntil(
        [&] { return host_->Ui().RoutedCount(WM_GAMELIST_UPDATED) > updates; }, 20s));
    const std::vector<std::string> after = Labels(*tree_, top);
    // The ten labels come back in a different order, but as the same set.
    EXPECT_NE(after, before);
    EXPECT_TRUE(std::is_permutation(after.begin(), after.end(), before.begin(), before.end()));
    EXPECT_TRUE(tree_->IsShownOpen(top)) << "the branch is refilled, not closed";
    // One F5 gives exactly one refresh request.
    EXPECT_EQ(trace_->Count("refresh-request"), 1u);
    std::vector<nlohmann::ordered_json> refills = trace_->Events("tree-refill");
    ASSERT_FALSE(refills.empty());
    EXPECT_EQ(refills.back().value("branch", ""), "TOP 10");
    host_->Poll();
    EXPECT_NE(host_->Message().find("published a new edition"), std::string::npos)
        << host_->Message();
}

TEST_F(DemoDesktop, AddressesOtherThanWebPagesLeaveThePageAsItWas) {
    const Entry entry = Served()[0].entries[0];
    ClickRow(tree_->Children(tree_->Children(0)[0])[0]);
    PressKey(host_->Window(), GDK_KEY_Return);
    ASSERT_TRUE(PageLoaded());
    ASSERT_EQ(host_->Web().Title(), entry.name);

    // What reaches the host as the component's navigation command.
    const char* refused[] = {"javascript:document.title='changed'",
                             "file:///etc/passwd",
                             "data:text/html,<title>changed</title>",
                             "ftp://127.0.0.1/list",
                             "about:blank",
                             "http:///no-host"};
    for (const char* address : refused) {
        SCOPED_TRACE(address);
        const std::uint64_t refusals = host_->Web().Refusals();
        // The address travels as the C string's pointer value in the command's first integer
        // argument; the string literal outlives the call.
        host_->Service().SendHostCommand(
            "webctrl", "Navigate",
            static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(address)), 0, 0, 0);
        // The condition never holds, so this pumps the whole 200 ms, giving any navigation time to
        // start before the checks.
        host_->PumpUntil([] { return false; }, 200ms);
        // Each refused address counts exactly one refusal, and the page, its address and its title
        // stay as they were.
        EXPECT_EQ(host_->Web().Refusals(), refusals + 1);
        EXPECT_EQ(host_->Web().Uri(), entry.address);
        EXPECT_EQ(host_->Web().Title(), entry.name);
        EXPECT_NE(host_->Message().find("Refused to open"), std::string::npos);
    }

    // What the page itself tries: a script's navigations to other kinds of address. The web
    // engine stops some of them itself (a file on a web page); the pane's policy the others.
    struct Script {
        const char* code;
        bool policy;  // refused by the pane's policy
    } scripts[] = {{"location.href = 'ftp://127.0.0.1/list'", true},
                   {"location.href = 'file:///etc/passwd'", false}};
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.code);
        const std::uint64_t refusals = host_->Web().Refusals();
        // The script runs asynchronously, with no callback; the pumping below lets its navigation
        // attempt happen.
        webkit_web_view_evaluate_javascript(host_->Web().View(), script.code, -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        // Only refusals by the pane's policy raise the counter. For the case the engine stops
        // itself, the fixed wait is all there is.
        if (script.policy) {
            EXPECT_TRUE(host_->PumpUntil([&] { return host_->Web().Refusals() > refusals; }, 5s));
        }
        host_->PumpUntil([] { return false; }, 300ms);
        EXPECT_EQ(host_->Web().Uri(), entry.address);
        EXPECT_EQ(host_->Web().Title(), entry.name);
    }
}

TEST_F(DemoDesktop, AFailedLoadShowsAReadableErrorPage) {
    // Nothing listens on the first port, so connecting to it is refused.
    const std::string addresses[] = {
        "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/pages/gone.html",
        // A port the web engine never connects to: it shows an empty page of its own instead.
        "http://127.0.0.1:1/pages/blocked.html"};
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        // The string stays in the array for the whole loop, so the pointer passed in the command
        // stays valid.
        host_->Service().SendHostCommand(
            "webctrl", "Navigate",
            static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(address.c_str())), 0, 0, 0);
        // The error page counts as a finished load, so PageLoaded returns once it is shown.
        ASSERT_TRUE(PageLoaded());
        EXPECT_EQ(host_->Web().Title(), "Cannot open this page");
        EXPECT_FALSE(host_->Web().LoadError().empty());
        EXPECT_EQ(host_->Web().Uri(), address) << "the error page stands in for the address";
    }
}

TEST_F(DemoDesktop, TheScreenshotIsNotBlankAndTheTreesChineseLabelsHaveEveryGlyph) {
    ClickRow(tree_->Children(tree_->Children(0)[0])[0]);
    PressKey(host_->Window(), GDK_KEY_Return);
    ASSERT_TRUE(PageLoaded());
    // The file goes into HOME, which the test program gives a directory of its own when it runs
    // under xvfb-run.
    const std::string path = std::string(std::getenv("HOME")) + "/window.png";
    std::string error;
    ASSERT_TRUE(host_->Screenshot(path, &error)) << error;

    GError* loadError = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), &loadError);
    ASSERT_NE(image, nullptr) << (loadError != nullptr ? loadError->message : "");
    GtkAllocation window;
    gtk_widget_get_allocation(host_->Window(), &window);
    // The screenshot covers exactly the window's allocation.
    EXPECT_EQ(gdk_pixbuf_get_width(image), window.width);
    EXPECT_EQ(gdk_pixbuf_get_height(image), window.height);
    // The tree's side and the page's side each carry text and icons, not one flat colour.
    GtkAllocation tree;
    gtk_widget_get_allocation(tree_->Widget(), &tree);
    GtkAllocation web;
    gtk_widget_get_allocation(GTK_WIDGET(host_->Web().View()), &web);
    gint webX = 0;
    gint webY = 0;
    // Allocations give each pane's size; translating gives its position within the window, where
    // the screenshot's pixels start.
    gtk_widget_translate_coordinates(GTK_WIDGET(host_->Web().View()), host_->Window(), 0, 0, &webX,
                                     &webY);
    gint treeX = 0;
    gint treeY = 0;
    gtk_widget_translate_coordinates(tree_->Widget(), host_->Window(), 0, 0, &treeX, &treeY);
    // A flat or near-flat area yields only a few distinct colours; text and icons yield many more
    // than twenty.
    constexpr std::size_t kManyColours = 20;
    EXPECT_GE(CountColours(image, treeX, treeY, tree.width, tree.height), kManyColours);
    EXPECT_GE(CountColours(image, webX, webY, web.width, web.height), kManyColours);
    g_object_unref(image);

    // Every label of the tree, in the tree's own font and weight, has a glyph for each
    // character; the check itself notices a character no font has.
    GtkWidget* view = GTK_WIDGET(tree_->View());
    // gtk_widget_create_pango_layout uses the tree view's own font. The bold attribute, inserted
    // with its default range, covers the whole text, as a category label is drawn.
    auto unknownGlyphs = [view](const std::string& text, bool bold) {
        PangoLayout* layout = gtk_widget_create_pango_layout(view, text.c_str());
        if (bold) {
            PangoAttrList* attributes = pango_attr_list_new();
            pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
            pango_layout_set_attributes(layout, attributes);
            pango_attr_list_unref(attributes);
        }
        const int unknown = pango_layout_get_unknown_glyphs_count(layout);
        g_object_unref(layout);
        return unknown;
    };
    ASSERT_GT(unknownGlyphs("\xF4\x8F\xBF\xBD", false), 0) << "U+10FFFD has no glyph anywhere";
    std::size_t chinese = 0;
    for (TreeItem category : tree_->Children(0)) {
        EXPECT_EQ(unknownGlyphs(tree_->Label(category), true), 0) << tree_->Label(category);
        for (TreeItem entry : tree_->Children(category)) {
            const std::string label = tree_->Label(entry);
            EXPECT_EQ(unknownGlyphs(label, false), 0) << label;
            // A first byte of 0xE0 or more starts a three- or four-byte UTF-8 sequence, as CJK
            // characters do. This counts labels, not characters, and an empty label reads the
            // terminating zero.
            chinese += static_cast<unsigned char>(label[0]) >= 0xE0 ? 1 : 0;
        }
    }
    EXPECT_GE(chinese, 15u) << "the demo's labels are Chinese";
}

// The host kit's fake component in vozdesk's window (tests/host/FakeComponent.cpp).
class FakeDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        trace_ = std::make_unique<vozhost::TraceCapture>();
        std::string error;
        std::optional<vozhost::HostConfig> config =
            vozhost::HostConfig::Parse("[basesystem]\nuserid=10001\nfakedelayms=0\n", "/", &error);
        ASSERT_TRUE(config) << error;
        // The default setup has no demo and no service log.
        host_ = std::make_unique<DesktopHost>(std::move(*config), *trace_, vozdesk::DesktopSetup{});
        ASSERT_EQ(host_->Start(vozhost::ProgramDirectory() + "libvoz_fake_component.so", &error),
                  vozhost::PanelStart::kReady)
            << error;
        host_->Show();
    }
    void TearDown() override {
        // No Shutdown here: the tests that check the end of a session call it themselves.
        host_.reset();
        trace_.reset();
    }

    // The message dialogs on the screen.
    static std::vector<std::string> MessageDialogTexts() {
        std::vector<std::string> texts;
        // The list is new but its windows are not referenced, so only the list is freed.
        // g_object_get copies "text", which g_free releases.
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it != nullptr; it = it->next) {
            if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
                gchar* text = nullptr;
                g_object_get(it->data, "text", &text, nullptr);
                texts.emplace_back(text != nullptr ? text : "");
                g_free(text);
            }
        }
        g_list_free(windows);
        return texts;
    }

    std::unique_ptr<vozhost::TraceCapture> trace_;
    std::unique_ptr<DesktopHost> host_;
};

TEST_F(FakeDesktop, AWorkersMessageBoxAndUpdateReachTheWindowWithoutWaitingForIt) {
    // Logging in starts the fake component's worker.
    host_->LogIn();
    // The worker shows its message box and posts its update while the main loop stands still:
    // neither waits for it.
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Sleeps instead of Pump, so the GTK main loop never runs. The loop ends once a box is
    // recorded and a message is queued, or after 10 s.
    while ((host_->MessageBoxes().empty() || host_->Ui().PendingMessages() == 0) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(host_->MessageBoxes().size(), 1u);
    EXPECT_EQ(host_->MessageBoxes()[0].text, "\xE7\x99\xBB\xE5\xBD\x95 10001");  // 登录 10001
    EXPECT_EQ(host_->Ui().PendingMessages(), 1u);
    // The box is recorded but is not yet a dialog.
    EXPECT_TRUE(MessageDialogTexts().empty()) << "nothing is shown before the main loop runs";

    // The main loop shows the box as a dialog and delivers the update, which refills the tree.
    ASSERT_TRUE(host_->PumpUntil([] { return !MessageDialogTexts().empty(); }, 5s));
    EXPECT_EQ(MessageDialogTexts(), std::vector<std::string>{"\xE7\x99\xBB\xE5\xBD\x95 10001"});
    // The "reload" trace event marks the tree being refilled from the delivered update.
    ASSERT_TRUE(host_->PumpUntil([this] { return trace_->Count("reload") > 0; }, 5s));
    // The updated list's first category begins with "Entry 2".
    EXPECT_EQ(host_->Tree()->Label(host_->Tree()->Children(host_->Tree()->Children(0)[0])[0]),
              "Entry 2");
}

TEST_F(FakeDesktop, CtrlQEndsTheSessionThroughTheComponentsSite) {
    host_->LogIn();
    DesktopTree* tree = host_->Tree();
    ASSERT_NE(tree, nullptr);
    // The handles are taken before shutdown, so the checks below can show that both windows are
    // destroyed. Their style is non-zero only while they exist.
    const WindowHandle panel = host_->Panel()->GetHwnd();
    const WindowHandle treeWindow = tree->Handle();
    ASSERT_NE(vozwin::GetWindowStyle(panel), 0u);

    // The key is pressed from an idle callback, so it is handled inside gtk_main as real input
    // would be.
    g_idle_add(
        [](gpointer data) -> gboolean {
            PressKey(static_cast<DesktopHost*>(data)->Window(), GDK_KEY_q, GDK_CONTROL_MASK);
            return G_SOURCE_REMOVE;
        },
        host_.get());
    // A stuck loop ends the test rather than hanging it.
    const guint watchdog = g_timeout_add_seconds(
        10,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    // Returns once the loop is quit, either through the window's handling of Ctrl+Q or by the
    // watchdog after 10 s; QuitRequested then tells which.
    gtk_main();
    // Removed so the watchdog cannot fire into a later test's main loop.
    g_source_remove(watchdog);
    ASSERT_TRUE(host_->QuitRequested());

    // Shutdown releases the panel and the component, destroys their windows and leaves no dialog
    // behind.
    host_->Shutdown();
    EXPECT_EQ(host_->Panel(), nullptr);
    EXPECT_EQ(host_->Component(), nullptr);
    EXPECT_EQ(vozwin::GetWindowStyle(panel), 0u) << "the panel's window is gone";
    EXPECT_EQ(vozwin::GetWindowStyle(treeWindow), 0u);
    EXPECT_TRUE(host_->Ui().Dialogs().empty());
}

TEST_F(FakeDesktop, ClosingTheWindowQuitsTheSameWay) {
    // The delete event a window manager sends when the window is closed; it runs through GTK's own
    // handling.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // The event holds a reference to the window, which gdk_event_free releases.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(host_->Window())));
    gtk_main_do_event(event);
    gdk_event_free(event);
    // Closing only requests the quit. The window and the panel stay until Shutdown, which this
    // test never calls.
    EXPECT_TRUE(host_->QuitRequested());
    EXPECT_TRUE(gtk_widget_get_visible(host_->Window())) << "the window stays until shut down";
    EXPECT_NE(host_->Panel(), nullptr);
}

}  // namespace
