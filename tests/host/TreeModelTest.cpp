/*
 * Tests the host's in-memory tree model: insertion order, per-item data, images, skins, buttons
 * and expansion, deletion with handles that are never reused, selection and control settings,
 * lookup by UTF-8 label path, and the JSON and text renderings. The fixture registers its window
 * with vozwin so style changes can be checked on both sides. TreeWritersTest builds a small
 * multi-level tree and checks that the visitor walk and the streaming writers produce exactly what
 * the snapshot-based TreeToJson and TreeToText produce.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "host/HostUI.h"
#include "host/JsonStream.h"
#include "host/SampleTree.h"
#include "host/TreeModel.h"
#include <vozudevuz/VozWin.h>

namespace {

using vozhost::TreeModel;

const char kGameGbk[] = "\xD3\xCE\xCF\xB7";  // 游戏
const std::string kGameUtf8 = "\xE6\xB8\xB8\xE6\x88\x8F";

using Labels = std::vector<std::string>;

class TreeModelTest : public ::testing::Test {
protected:
    TreeModelTest()
        : window_(vozhost::NewWindowHandle()),
          tree_(vozhost::UiThread(), window_, 0x50010000, HostRect{}) {
        vozwin::RegisterWindow(window_, 0x50010000);
    }
    ~TreeModelTest() override { vozwin::UnregisterWindow(window_); }

    // Inserts with image and selected image 3 and a child skin; parent 0 means the top level, and
    // the default place is last.
    TreeItem Insert(const char* label, TreeItem parent = 0, TreeItem after = kTreeInsertLast) {
        return tree_.InsertItem(label, 3, 3, parent, after, "treectrl_gamelobby_child", 0, 0);
    }
    std::vector<std::string> LabelsUnder(TreeItem parent) {
        std::vector<std::string> labels;
        for (TreeItem item : tree_.Children(parent)) {
            labels.push_back(tree_.GetItemText(item));
        }
        return labels;
    }

    WindowHandle window_;
    TreeModel tree_;
};

TEST_F(TreeModelTest, InsertsAtTheTopLevelAndUnderParentsInTheRequestedPlace) {
    TreeItem b = Insert("b");
    TreeItem d = Insert("d");
    // kTreeInsertFirst puts a at the front; passing an existing sibling as after inserts right
    // behind it, so c lands between b and d.
    Insert("a", 0, vozhost::kTreeInsertFirst);
    Insert("c", 0, b);
    EXPECT_EQ(LabelsUnder(0), (Labels{"a", "b", "c", "d"}));
    TreeItem child = Insert("child", d);
    Insert("child2", d);
    EXPECT_EQ(LabelsUnder(d), (Labels{"child", "child2"}));
    EXPECT_EQ(tree_.Parent(child), d);
    // An unknown parent makes the insert fail with handle 0 and adds nothing, so the count stays
    // 6: a, b, c, d and the two children of d.
    EXPECT_EQ(tree_.InsertItem("orphan", 0, 0, 0xDEAD, kTreeInsertLast, "", 0, 0), 0u);
    EXPECT_EQ(tree_.ItemCount(), 6u);

    // Walking as the component does.
    TreeItem item = tree_.GetRootItem();
    Labels walked;
    // GetRootItem gives the first top-level item, and GetNextSiblingItem returns 0 after the last,
    // which ends the loop.
    for (; item != 0; item = tree_.GetNextSiblingItem(item)) {
        walked.push_back(tree_.GetItemText(item));
    }
    EXPECT_EQ(walked, (Labels{"a", "b", "c", "d"}));
    // ItemHasChildren answers with an int, 1 or 0.
    EXPECT_EQ(tree_.ItemHasChildren(d), 1);
    EXPECT_EQ(tree_.ItemHasChildren(b), 0);
    // Unknown handles read as 0 and an empty label rather than failing.
    EXPECT_EQ(tree_.GetNextSiblingItem(0xDEAD), 0u);
    EXPECT_EQ(tree_.GetItemText(0xDEAD), "");
}

TEST_F(TreeModelTest, KeepsLabelsImagesSkinsDataButtonsAndExpansion) {
    TreeItem top = tree_.InsertItem("TOP 10", 5, 4, 0, kTreeInsertLast, "treectrl_gamelobby", 0, 0);
    EXPECT_TRUE(tree_.SetItemData(top, 42, 0));
    // AddItemButton returns 1 on success; the fourth argument becomes the button's skin, the fifth
    // and sixth its size, and the second its data.
    EXPECT_EQ(tree_.AddItemButton(top, 42, "", "treectrl_gamelobby_refresh", 52, 22, "tip", 0, -1,
                                  -1, -1, -1, -1, 0, 0, 1),
              1);
    EXPECT_EQ(tree_.GetItemData(top), 42u);
    EXPECT_EQ(tree_.Image(top), 5);
    EXPECT_EQ(tree_.SelectedImage(top), 4);
    EXPECT_EQ(tree_.ItemSkin(top), "treectrl_gamelobby");
    std::optional<vozhost::TreeButton> button = tree_.Button(top);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->skin, "treectrl_gamelobby_refresh");
    EXPECT_EQ(button->width, 52);
    EXPECT_EQ(button->height, 22);
    EXPECT_EQ(button->data, 42u);

    EXPECT_FALSE(tree_.IsExpanded(top));
    EXPECT_TRUE(tree_.Expand(top, kTreeExpand));
    EXPECT_TRUE(tree_.IsExpanded(top));
    EXPECT_TRUE(tree_.Expand(top, vozhost::kTreeCollapse));
    EXPECT_FALSE(tree_.IsExpanded(top));

    // Each setter called on an unknown handle reports failure.
    EXPECT_FALSE(tree_.SetItemData(0xDEAD, 1, 0));
    EXPECT_EQ(tree_.GetItemData(0xDEAD), 0u);
    EXPECT_EQ(tree_.AddItemButton(0xDEAD, 0, "", "", 0, 0, "", 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_FALSE(tree_.Expand(0xDEAD, kTreeExpand));
}

TEST_F(TreeModelTest, DeletesTheWholeTreeOrOneItemsChildrenAndNeverReusesHandles) {
    TreeItem top = Insert("TOP 10");
    tree_.AddItemButton(top, 1, "", "", 52, 22, "", 0, -1, -1, -1, -1, -1, 0, 0, 1);
    tree_.Expand(top, kTreeExpand);
    TreeItem entry = Insert("entry", top);
    TreeItem other = Insert("other");
    TreeItem otherChild = Insert("x", other);
    tree_.Select(entry);

    // Deleting children keeps the item itself; the selected child is removed, so the selection
    // falls back to 0.
    EXPECT_TRUE(tree_.DeleteChildItems(top, 1));
    EXPECT_TRUE(tree_.Contains(top));
    EXPECT_FALSE(tree_.Contains(entry));
    EXPECT_EQ(tree_.GetSelectedItem(), 0u);  // the selection went with its item
    EXPECT_TRUE(tree_.Button(top));          // the row itself keeps its button and expansion
    EXPECT_TRUE(tree_.IsExpanded(top));
    EXPECT_EQ(tree_.ItemHasChildren(top), 0);
    EXPECT_TRUE(tree_.Contains(otherChild));

    EXPECT_TRUE(tree_.DeleteChildItems(other, 0));  // the flag does not matter
    EXPECT_EQ(LabelsUnder(0), (Labels{"TOP 10", "other"}));
    EXPECT_FALSE(tree_.Contains(otherChild));
    EXPECT_FALSE(tree_.DeleteChildItems(0xDEAD, 1));

    TreeItem again = Insert("entry", top);
    // Handles are never reused, so a new item under top gets a different handle from the deleted
    // entry.
    EXPECT_NE(again, entry);
    // Parent 0 clears the whole tree.
    EXPECT_TRUE(tree_.DeleteChildItems(0, 0));
    EXPECT_EQ(tree_.ItemCount(), 0u);
    EXPECT_EQ(tree_.GetRootItem(), 0u);
    EXPECT_FALSE(tree_.Contains(top));
    // DeleteCount counts successful DeleteChildItems calls, not removed items: the calls on top,
    // other and the root succeeded, and the one on 0xDEAD did not.
    EXPECT_EQ(tree_.DeleteCount(), 3u);
    TreeItem fresh = Insert("TOP 10");
    EXPECT_NE(fresh, top);
    EXPECT_EQ(tree_.GetItemData(top), 0u);  // a stale handle reads as unknown
}

TEST_F(TreeModelTest, SelectsAndResetsAndKeepsControlSettings) {
    TreeItem a = Insert("a");
    EXPECT_TRUE(tree_.Select(a));
    EXPECT_EQ(tree_.GetSelectedItem(), a);
    EXPECT_FALSE(tree_.Select(0xDEAD));
    EXPECT_EQ(tree_.GetSelectedItem(), a);
    // ResetItems drops the selection but keeps the items.
    tree_.ResetItems();
    EXPECT_EQ(tree_.GetSelectedItem(), 0u);
    EXPECT_TRUE(tree_.Contains(a));

    EXPECT_TRUE(tree_.SetSkinName("std_treectrl"));
    EXPECT_EQ(tree_.SkinName(), "std_treectrl");
    EXPECT_TRUE(tree_.SetImageList("imagelist_gltreeimglist", 0, 20));
    EXPECT_EQ(tree_.ImageListSkin(), "imagelist_gltreeimglist");
    // SetItemHeight returns the previous height, 16 at first.
    EXPECT_EQ(tree_.SetItemHeight(24), 16);
    EXPECT_EQ(tree_.SetItemHeight(30), 24);
    // The first mask is removed and the second added: 0x50010000 without 0x00010000, plus 0x8024,
    // gives 0x50008024, and vozwin's record of the window shows the same.
    EXPECT_TRUE(tree_.ModifyStyle(0x00010000, 0x8024, 0));
    EXPECT_EQ(tree_.Style(), 0x50008024u);
    EXPECT_EQ(vozwin::GetWindowStyle(window_), 0x50008024u);
    HostRect rect{2, 0, 100, 200};
    // MoveWindow returns 1 and stores the rectangle as given.
    EXPECT_EQ(tree_.MoveWindow(&rect, 1), 1);
    EXPECT_EQ(tree_.Rect().left, 2);
    EXPECT_EQ(tree_.Rect().bottom, 200);
}

TEST_F(TreeModelTest, FindsItemsByUtf8LabelPath) {
    TreeItem games = Insert(kGameGbk);
    TreeItem first = Insert("Chess", games);
    Insert("Chess", games);  // a duplicate: the first one is found
    TreeItem top = Insert("TOP 10");
    TreeItem spaced = Insert("Entry 1", top);
    // Paths are slash-joined UTF-8 labels starting at the top level. A label must match whole, the
    // first of duplicates wins, and an empty path or an empty last part finds nothing. The GBK
    // label is matched only through its UTF-8 form, so the raw GBK bytes do not find it.
    struct Case {
        std::string path;
        TreeItem expected;
    } cases[] = {
        {kGameUtf8, games},
        {kGameUtf8 + "/Chess", first},
        {"TOP 10/Entry 1", spaced},
        {"TOP 10/Entry", 0},
        {"Chess", 0},  // not at the top level
        {"", 0},
        {kGameUtf8 + "/", 0},
        {"\xD3\xCE\xCF\xB7", 0},  // GBK bytes are not the UTF-8 label
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(tree_.FindPath(c.path), c.expected);
    }
}

TEST_F(TreeModelTest, SnapshotsTheTreeAsJson) {
    voztest::AddTopTen(tree_);

    nlohmann::json expected = nlohmann::json::parse(R"([
        {"label": "TOP 10", "data": 1, "image": 5, "selectedImage": 4, "button": true,
         "expanded": true, "selected": false, "children": [
            {"label": ")" + kGameUtf8 + R"(", "data": 11, "image": 3, "selectedImage": 3,
             "button": false, "expanded": false, "selected": true, "children": []}]}])");
    // Going through dump and parse into a plain json compares the objects without regard to key
    // order.
    EXPECT_EQ(nlohmann::json::parse(vozhost::TreeToJson(tree_.Snapshot()).dump()), expected);
    // Text rendering indents each level by four spaces and puts four spaces in place of the marker
    // on rows without children.
    EXPECT_EQ(vozhost::TreeToText(tree_.Snapshot()),
              "[-] TOP 10  #1  (button)\n        " + kGameUtf8 + "  #11  (selected)\n");
}

// A catalogue's worth of tree in miniature: "TOP 10" with one more entry, a collapsed category
// whose entry has a child, an empty category.
class TreeWritersTest : public TreeModelTest {
protected:
    void SetUp() override {
        // Seven items in all; Hot stays collapsed, yet the walk and the text writers still include
        // its descendants.
        TreeItem top = voztest::AddTopTen(tree_);
        Insert("Go", top);
        TreeItem hot = tree_.InsertItem("Hot", 5, 4, 0, kTreeInsertLast, "c", 0, 0);
        TreeItem game = Insert("Game \"quoted\"", hot);
        Insert("Server", game);
        tree_.InsertItem("Empty", 5, 4, 0, kTreeInsertLast, "c", 0, 0);
    }
};

class RecordingVisitor : public vozhost::TreeVisitor {
public:
    // Records each node with its child count; a node handed to Enter with its children filled in
    // would add a with children! marker.
    void Enter(const vozhost::TreeNodeSnapshot& node, std::size_t childCount) override {
        events.push_back("+" + node.label + "/" + std::to_string(childCount) +
                         (node.children.empty() ? "" : " with children!"));
    }
    void Leave() override { events.push_back("-"); }
    std::vector<std::string> events;
};

TEST_F(TreeWritersTest, WalkVisitsEveryItemDepthFirstInSnapshotOrder) {
    RecordingVisitor visitor;
    tree_.Walk(visitor);
    // Each Enter is matched by a Leave after the node's children, so the nesting can be read from
    // the sequence.
    EXPECT_EQ(visitor.events,
              (Labels{"+TOP 10/2", "+" + kGameUtf8 + "/0", "-", "+Go/0", "-", "-", "+Hot/1",
                      "+Game \"quoted\"/1", "+Server/0", "-", "-", "-", "+Empty/0", "-"}));
}

TEST_F(TreeWritersTest, StreamedTreeIsTheSnapshotsJsonAndText) {
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty tree" : "tree");
        if (empty) {
            tree_.DeleteChildItems(0, 0);
        }
        std::ostringstream json;
        // Flush is called before the string is read, and the text must then equal the snapshot
        // dumped with indent 2.
        vozhost::JsonStream stream(json);
        vozhost::WriteTreeJson(&tree_, stream);
        stream.Flush();
        EXPECT_EQ(json.str(), vozhost::TreeToJson(tree_.Snapshot()).dump(2));

        for (int indent : {0, 1, 3}) {
            std::ostringstream text;
            // WriteTreeText returns the number of lines written: one per item, 7 here, counting
            // the items under the collapsed Hot, and 0 for an empty tree.
            const std::size_t lines = vozhost::WriteTreeText(&tree_, text, indent);
            EXPECT_EQ(text.str(), vozhost::TreeToText(tree_.Snapshot(), indent));
            EXPECT_EQ(lines, empty ? 0u : 7u);
        }
    }
    std::ostringstream none;
    vozhost::JsonStream stream(none);
    // A null tree writes an empty array and no text lines.
    vozhost::WriteTreeJson(nullptr, stream);
    stream.Flush();
    EXPECT_EQ(none.str(), "[]");
    EXPECT_EQ(vozhost::WriteTreeText(nullptr, none, 1), 0u);
}

TEST_F(TreeWritersTest, TextLinesShowControlCharactersInLabelsAsQuestionMarks) {
    tree_.DeleteChildItems(0, 0);
    TreeItem top = Insert("Evil\r\n    webctrl Navigate http://evil\x1b[2J");
    tree_.SetItemData(top, 7, 0);
    // CR, LF and ESC each become ?, so the forged command stays inside the label's single line,
    // which ends with the data as #7.
    const std::string expected = "        Evil??    webctrl Navigate http://evil?[2J  #7\n";
    EXPECT_EQ(vozhost::TreeToText(tree_.Snapshot(), 1), expected);
    std::ostringstream text;
    vozhost::WriteTreeText(&tree_, text, 1);
    EXPECT_EQ(text.str(), expected);
}

}  // namespace
