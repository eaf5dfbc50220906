#pragma once

// The terminal face of vozhost: what the screen shows (the panel's tree as rows, the web pane,
// a status board fed by the component's trace, host/StatusBoard.h) and the curses screen that
// draws it.
//
// Everything but TerminalScreen is plain data and text, free of curses and of the terminal, so
// it can be checked on its own. Texts are UTF-8. Display widths follow the terminal convention:
// East Asian wide characters (Chinese labels) take two columns, everything else one.
//
// Threads: UI thread only (the host kit's UI thread, which is also the one reading the keyboard).

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include <vozudevuz/HostInterfaces.h>
#include "host/StatusBoard.h"
#include "host/TreeModel.h"

namespace vozhost {

// ---------------------------------------------------------------------------------------------
// Text in columns

// The columns a UTF-8 text takes on a terminal. A byte that does not start a valid sequence
// counts as one column (it is shown as "?").
int DisplayWidth(std::string_view utf8);
// The text as PrintableText shows it (control characters and invalid bytes as "?"), cut to at
// most width columns, ending in "…" when it was cut. Never splits a character. Width 0 or less
// gives "".
std::string FitToWidth(std::string_view utf8, int width);
// The text as PrintableText shows it, broken into lines of at most width columns: after the
// last blank that fits, or between characters when a word is longer than a line; the blank at a
// break is dropped. Empty text gives no lines.
std::vector<std::string> WrapToWidth(std::string_view utf8, int width);

// ---------------------------------------------------------------------------------------------
// The tree

// The row button of the "TOP 10" item, and the glyphs of the tree's item images: 5 and 4 are
// the category images (closed and selected), 3 the web-link entries' image.
inline constexpr const char* kRefreshButtonGlyph = "[\u27F3]";  // [⟳]
const char* ImageGlyph(std::int32_t image);

// One visible row of the tree.
struct TreeRow {
    TreeItem item = 0;
    TreeItem parent = 0;  // 0 for a top-level item
    int depth = 0;
    std::string label;  // UTF-8
    std::string path;   // the labels from the top down joined by '/' ("TOP 10/Entry")
    bool hasChildren = false;
    bool expanded = false;
    bool selected = false;
    bool button = false;
    std::int32_t image = 0;  // the image shown: the selected image when selected
};

// The rows a tree control shows: every top-level item, and the children of expanded items, in
// order.
std::vector<TreeRow> VisibleTreeRows(const std::vector<TreeNodeSnapshot>& nodes);
// A row as text: indentation, the expansion mark ("[-]" expanded, "[+]" collapsed, blanks
// without children), the image glyph, the label and, with a row button, the refresh glyph.
std::string TreeRowText(const TreeRow& row);
// The index of the selected row; -1 when no visible row is selected.
int SelectedRow(const std::vector<TreeRow>& rows);
// The first row to show so that row (when >= 0) is among the visible ones, moving the current
// first row as little as possible; always within [0, max(0, count - visible)].
int ScrollFor(int row, int scroll, int visible, int count);

// ---------------------------------------------------------------------------------------------
// The screen

struct CellRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where everything goes on a terminal of columns x lines: a title line, the panel box on the
// left, the web-pane box and the status box on the right, a message line and a key line.
struct ScreenLayout {
    bool tooSmall = false;  // below kMinColumns x kMinLines: only a notice is drawn
    CellRect title;
    CellRect panel;  // the box; the tree rows go inside its border
    CellRect web;
    CellRect status;
    CellRect message;
    CellRect keys;
};
inline constexpr int kMinColumns = 60;
inline constexpr int kMinLines = 16;
ScreenLayout LayOutScreen(int columns, int lines);

// The host's scale from terminal cells to the pixels of the panel's window.
inline constexpr int kCellWidthPixels = 8;
inline constexpr int kCellHeightPixels = 16;
// The panel window's rectangle in pixels: the inside of the panel box.
HostRect PanelPixels(const CellRect& panelBox);

struct ScreenContent {
    std::string title;
    std::vector<TreeRow> rows;
    int scroll = 0;
    std::string panelCaption;  // drawn in the panel box's lower border
    std::vector<std::string> web;
    std::vector<StatusLine> status;
    std::string message;
    std::string keys;
};

// The curses screen on the terminal of standard input and output. One at a time per process.
class TerminalScreen {
public:
    // Starts curses (keypad, no echo, cbreak, hidden cursor, colours when there are). False,
    // with a reason in *error, when the terminal cannot be used.
    static std::unique_ptr<TerminalScreen> Open(std::string* error);
    ~TerminalScreen();  // ends curses and restores the terminal
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // The next key, waiting at most wait; -1 when none came. KEY_RESIZE when the terminal was
    // resized (the screen's size is then already the new one).
    int ReadKey(std::chrono::milliseconds wait);
    void Size(int* columns, int* lines) const;
    void Draw(const ScreenLayout& layout, const ScreenContent& content);

private:
    TerminalScreen() = default;
    bool colours_ = false;
};

}  // namespace vozhost
