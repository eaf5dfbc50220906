/*
 * Turns the component's tree snapshots, status lines and texts into terminal columns and draws
 * them with curses. Free functions measure, cut and wrap UTF-8 by display columns, flatten the
 * expanded tree into rows with slash-joined paths, pick a scroll offset and split the terminal
 * into cell rectangles. TerminalScreen draws one ScreenLayout and ScreenContent per Draw call,
 * using the rectangles for position and the rows and scroll offset for the panel. Its curses
 * SCREEN sits in a file-wide pointer that Open sets and the destructor clears, so only one screen
 * can be open at a time.
 */
#include "vozhost/TerminalUi.h"

#include <curses.h>

#include <algorithm>
#include <cstdio>

#include "host/PrintableText.h"

namespace vozhost {
namespace {

// ---------------------------------------------------------------------------------------------
// Columns

// The wide (two-column) ranges of the terminal convention: CJK, Hangul, full-width forms and
// the emoji blocks.
bool IsWide(char32_t c) {
    // Everything below the first range fails the leading test at once, so ASCII and most Latin
    // text cost a single comparison.
    return c >= 0x1100 && (c <= 0x115F || c == 0x2329 || c == 0x232A ||
                           (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
                           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                           (c >= 0xFE10 && c <= 0xFE19) || (c >= 0xFE30 && c <= 0xFE6F) ||
                           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
                           (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
                           (c >= 0x20000 && c <= 0x2FFFD) || (c >= 0x30000 && c <= 0x3FFFD));
}

int CharacterWidth(char32_t c) {
    // An invalid character always takes one column, the width of the single "?" it is shown as.
    return c != kInvalidCharacter && IsWide(c) ? 2 : 1;
}

constexpr const char* kEllipsis = "\u2026";

// ---------------------------------------------------------------------------------------------
// Drawing

enum ColourPair : short { kGoodPair = 1, kBadPair, kBusyPair, kBarPair };

// parentPath is a copy: rows grows (and moves its elements) while it is in use.
void AddRows(std::vector<TreeRow>& rows, const std::vector<TreeNodeSnapshot>& nodes,
             TreeItem parent, int depth, const std::string parentPath) {
    // Depth-first: each node is pushed before its children, so a parent's row always comes before
    // its subtree, and a collapsed node's children are left out.
    for (const TreeNodeSnapshot& node : nodes) {
        TreeRow row;
        row.item = node.item;
        row.parent = parent;
        row.depth = depth;
        row.label = node.label;
        // A top-level node has an empty parentPath and gets its bare label; a child of "TOP 10"
        // labelled "Entry" gets "TOP 10/Entry".
        row.path = parentPath.empty() ? node.label : parentPath + "/" + node.label;
        row.hasChildren = !node.children.empty();
        row.expanded = node.expanded;
        row.selected = node.selected;
        row.button = node.button;
        row.image = node.selected ? node.selectedImage : node.image;
        rows.push_back(row);
        if (node.expanded) {
            // Each level down adds one to depth, which TreeRowText turns into four more blanks of
            // indentation.
            AddRows(rows, node.children, node.item, depth + 1, rows.back().path);
        }
    }
}

}  // namespace

// Sums the width of each code point as NextCharacter steps through the bytes; "a中" gives 1 + 2 =
// 3.
int DisplayWidth(std::string_view utf8) {
    int width = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        width += CharacterWidth(NextCharacter(utf8, &at));
    }
    return width;
}

std::string FitToWidth(std::string_view utf8, int width) {
    std::string out;
    if (width <= 0) {
        return out;
    }
    // Every character of the printable text takes as many columns as the one it stands for.
    const std::string text = PrintableText(utf8);
    // Whether to cut is decided on the whole text first, so a text that fits exactly gets no
    // ellipsis.
    const bool cut = DisplayWidth(text) > width;
    // For "abcdef" at width 4: cut, room 3, giving "abc…" in 4 columns; at width 1 only "…" is
    // left.
    const int room = cut ? width - 1 : width;  // the ellipsis takes one column
    int used = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const int w = CharacterWidth(NextCharacter(text, &at));
        // A wide character that would cross the limit is dropped whole, so the result can be a
        // column short: "ab中" (4 columns) at width 3 gives "ab…".
        if (used + w > room) {
            break;
        }
        used += w;
        out.append(text, start, at - start);
    }
    if (cut) {
        out += kEllipsis;
    }
    return out;
}

std::vector<std::string> WrapToWidth(std::string_view utf8, int width) {
    std::vector<std::string> lines;
    if (width <= 0) {
        return lines;
    }
    std::string line;
    int used = 0;
    std::size_t lastBlank = std::string::npos;  // in line
    int widthAtBlank = 0;                       // columns up to and including that blank
    const std::string text = PrintableText(utf8);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t c = NextCharacter(text, &at);
        const int w = CharacterWidth(c);
        // The next character would overflow the line, so the line is ended here before it is
        // appended.
        if (used + w > width) {
            // A blank that overflows just ends the line and is dropped, and the next line starts
            // with the following character.
            if (c == ' ') {
                lines.push_back(line);  // the blank at the break goes
                line.clear();
                used = 0;
                lastBlank = std::string::npos;
                continue;
            }
            // Break after the last blank: the part before it becomes a line, and the word after it
            // starts the new one. At width 5, "ab cdef" gives "ab" and then "cdef".
            if (lastBlank != std::string::npos) {
                lines.push_back(line.substr(0, lastBlank));
                line.erase(0, lastBlank + 1);
                used -= widthAtBlank;
            } else {
                lines.push_back(line);
                line.clear();
                used = 0;
            }
            // The kept remainder lies after the last blank, so it holds no blank to break at.
            lastBlank = std::string::npos;
        }
        line.append(text, start, at - start);
        used += w;
        if (c == ' ') {
            // Consecutive blanks leave the last one as the break point, with widthAtBlank counting
            // every column up to it.
            lastBlank = line.size() - 1;
            widthAtBlank = used;
        }
    }
    // Empty text never fills line, so it yields no lines at all.
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

const char* ImageGlyph(std::int32_t image) {
    switch (image) {
        case 5:
            return "\u25A3";  // ▣ a category
        case 4:
            return "\u25A1";  // □ a category, selected
        case 3:
            return "\u2197";  // ↗ a web link
        default:
            return "\u00B7";  // ·
    }
}

std::vector<TreeRow> VisibleTreeRows(const std::vector<TreeNodeSnapshot>& nodes) {
    std::vector<TreeRow> rows;
    // Top-level rows get parent 0, depth 0 and an empty path prefix.
    AddRows(rows, nodes, 0, 0, "");
    return rows;
}

std::string TreeRowText(const TreeRow& row) {
    std::string text(static_cast<std::size_t>(row.depth) * 4, ' ');
    text += row.hasChildren ? (row.expanded ? "[-] " : "[+] ") : "    ";
    text += ImageGlyph(row.image);
    text += ' ';
    text += row.label;
    if (row.button) {
        text += ' ';
        text += kRefreshButtonGlyph;
    }
    return text;
}

int SelectedRow(const std::vector<TreeRow>& rows) {
    // The first selected row wins; a selected item under a collapsed parent has no row, which
    // gives -1.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].selected) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int ScrollFor(int row, int scroll, int visible, int count) {
    // A zero or negative visible height is treated as one row, so the window arithmetic below
    // keeps a nonempty range.
    visible = std::max(visible, 1);
    if (row >= 0) {
        if (row < scroll) {
            scroll = row;
        } else if (row >= scroll + visible) {
            // Row 12 with scroll 0 and 10 visible gives scroll 3, which puts row 12 on the last
            // visible line.
            scroll = row - visible + 1;
        }
    }
    // With fewer rows than fit, for example 5 rows and 10 visible, the result is always 0.
    return std::clamp(scroll, 0, std::max(0, count - visible));
}

ScreenLayout LayOutScreen(int columns, int lines) {
    ScreenLayout layout;
    // Only the title rectangle is set, with its width kept from going negative; Draw reads
    // tooSmall and shows a notice.
    if (columns < kMinColumns || lines < kMinLines) {
        layout.tooSmall = true;
        layout.title = {0, 0, std::max(columns, 0), 1};
        return layout;
    }
    const int bodyTop = 1;
    // The title line above and the message and key lines below take three lines.
    const int bodyHeight = lines - 3;
    // 80 columns give max(30, 32) = 32, capped at 52; 60 columns give 30. Because columns is at
    // least kMinColumns, the right side always keeps at least 28 columns.
    const int panelWidth = std::min(std::max(30, columns * 2 / 5), columns - 28);
    const int webHeight = 4;
    layout.title = {0, 0, columns, 1};
    layout.panel = {0, bodyTop, panelWidth, bodyHeight};
    layout.web = {panelWidth, bodyTop, columns - panelWidth, webHeight};
    // The status box takes what the web box leaves; 16 lines give a body of 13 and a status height
    // of 9.
    layout.status = {panelWidth, bodyTop + webHeight, columns - panelWidth, bodyHeight - webHeight};
    layout.message = {0, lines - 2, columns, 1};
    layout.keys = {0, lines - 1, columns, 1};
    return layout;
}

HostRect PanelPixels(const CellRect& box) {
    HostRect rect;
    rect.left = (box.x + 1) * kCellWidthPixels;
    rect.top = (box.y + 1) * kCellHeightPixels;
    // Right and bottom fall on the border's cell, so box {0,1,32,13} gives pixels 8,32 to 248,208.
    // The max with 1 keeps a box one cell wide from giving right below left.
    rect.right = (box.x + std::max(box.width - 1, 1)) * kCellWidthPixels;
    rect.bottom = (box.y + std::max(box.height - 1, 1)) * kCellHeightPixels;
    return rect;
}

// ---------------------------------------------------------------------------------------------
// TerminalScreen

namespace {

// Non-null while a TerminalScreen is open; Open refuses a second one, and the destructor deletes
// this screen.
SCREEN* g_screen = nullptr;

void Put(int y, int x, int width, std::string_view text, attr_t attributes = A_NORMAL) {
    if (width <= 0) {
        return;
    }
    // Fitting first means no call writes past its width, wide characters and the ellipsis
    // included.
    const std::string fitted = FitToWidth(text, width);
    attron(attributes);
    mvaddstr(y, x, fitted.c_str());
    attroff(attributes);
}

// A line filled with blanks in the given attributes, then the text on it.
void PutBar(const CellRect& rect, std::string_view text, attr_t attributes) {
    attron(attributes);
    // The blanks carry the bar's colour across the whole width, past the end of the text.
    mvhline(rect.y, rect.x, ' ', rect.width);
    attroff(attributes);
    Put(rect.y, rect.x, rect.width, text, attributes);
}

void DrawBox(const CellRect& box, std::string_view title, std::string_view caption) {
    // A box under 2 by 2 cells has no room for corners, so nothing, not even the title, is drawn.
    if (box.width < 2 || box.height < 2) {
        return;
    }
    const int right = box.x + box.width - 1;
    const int bottom = box.y + box.height - 1;
    mvhline(box.y, box.x + 1, ACS_HLINE, box.width - 2);
    mvhline(bottom, box.x + 1, ACS_HLINE, box.width - 2);
    mvvline(box.y + 1, box.x, ACS_VLINE, box.height - 2);
    mvvline(box.y + 1, right, ACS_VLINE, box.height - 2);
    mvaddch(box.y, box.x, ACS_ULCORNER);
    mvaddch(box.y, right, ACS_URCORNER);
    mvaddch(bottom, box.x, ACS_LLCORNER);
    mvaddch(bottom, right, ACS_LRCORNER);
    Put(box.y, box.x + 2, box.width - 4, title, A_BOLD);
    if (!caption.empty()) {
        const std::string fitted = FitToWidth(caption, box.width - 4);
        // Right-aligned in the lower border: a caption 5 columns wide in a box with right edge 31
        // takes columns 25 to 29, leaving one border cell before the corner.
        Put(bottom, right - 1 - DisplayWidth(fitted), box.width - 4, fitted);
    }
}

}  // namespace

std::unique_ptr<TerminalScreen> TerminalScreen::Open(std::string* error) {
    if (g_screen != nullptr) {
        *error = "the terminal is already in use";
        return nullptr;
    }
    // A null terminal type makes curses use the TERM environment variable, which is why TERM is
    // quoted in the error.
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
        const char* term = std::getenv("TERM");
        *error =
            std::string("cannot use the terminal (TERM=") + (term != nullptr ? term : "") + ")";
        return nullptr;
    }
    // Stored before anything else can fail, so the destructor always has the screen to delete.
    g_screen = screen;
    set_term(screen);
    std::unique_ptr<TerminalScreen> result(new TerminalScreen());
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    // Keeps a lone Escape key from waiting for the rest of an escape sequence for more than 25 ms.
    set_escdelay(25);
    curs_set(0);
    if (has_colors()) {
        start_color();
        // Pair colour -1 keeps the terminal's own background instead of painting it black.
        use_default_colors();
        init_pair(kGoodPair, COLOR_GREEN, -1);
        init_pair(kBadPair, COLOR_RED, -1);
        init_pair(kBusyPair, COLOR_YELLOW, -1);
        init_pair(kBarPair, COLOR_BLACK, COLOR_CYAN);
        result->colours_ = true;
    }
    return result;
}

TerminalScreen::~TerminalScreen() {
    // endwin restores the terminal modes before the screen's memory is freed.
    endwin();
    delscreen(g_screen);
    g_screen = nullptr;
}

int TerminalScreen::ReadKey(std::chrono::milliseconds wait) {
    // The timeout is set on each call, so each read waits its own time; zero makes getch return at
    // once.
    timeout(static_cast<int>(wait.count()));
    int key = getch();
    return key == ERR ? -1 : key;
}

void TerminalScreen::Size(int* columns, int* lines) const {
    int y = 0;
    int x = 0;
    getmaxyx(stdscr, y, x);
    *columns = x;
    *lines = y;
}

void TerminalScreen::Draw(const ScreenLayout& layout, const ScreenContent& content) {
    // Everything is drawn into curses' buffer after erase and shown by the single refresh at the
    // end.
    erase();
    const attr_t bar = colours_ ? COLOR_PAIR(kBarPair) : A_REVERSE;
    // The too-small layout has no panel or status rectangles, so the size is read again for the
    // notice.
    if (layout.tooSmall) {
        int columns = 0;
        int lines = 0;
        Size(&columns, &lines);
        char notice[128];
        std::snprintf(notice, sizeof notice,
                      "vozhost: the terminal is too small (%dx%d); it needs at least %dx%d. "
                      "q quits.",
                      columns, lines, kMinColumns, kMinLines);
        Put(0, 0, columns, notice);
        refresh();
        return;
    }
    PutBar(layout.title, content.title, bar | A_BOLD);

    // The panel: its tree rows inside the box.
    DrawBox(layout.panel, "Guild panel", content.panelCaption);
    const int inner = layout.panel.width - 2;
    const int visible = layout.panel.height - 2;
    // Rows are taken from the scroll offset on, stopping early when the rows run out before the
    // box does.
    for (int i = 0; i < visible; ++i) {
        const std::size_t index = static_cast<std::size_t>(content.scroll + i);
        if (index >= content.rows.size()) {
            break;
        }
        const TreeRow& row = content.rows[index];
        const int y = layout.panel.y + 1 + i;
        // The highlight spans the full inner width, not just the text, so the selection reads as a
        // bar.
        if (row.selected) {
            attron(A_REVERSE);
            mvhline(y, layout.panel.x + 1, ' ', inner);
            attroff(A_REVERSE);
        }
        Put(y, layout.panel.x + 1, inner, TreeRowText(row), row.selected ? A_REVERSE : A_NORMAL);
    }
    // Arrows in the border show that rows are hidden above (upper right) or below (lower left).
    if (content.scroll > 0) {
        Put(layout.panel.y, layout.panel.x + layout.panel.width - 4, 1, "\u2191");
    }
    if (content.scroll + visible < static_cast<int>(content.rows.size())) {
        Put(layout.panel.y + layout.panel.height - 1, layout.panel.x + 2, 1, "\u2193");
    }

    DrawBox(layout.web, "Web pane", "");
    // Web lines beyond the box's inner height are dropped.
    for (std::size_t i = 0; i < content.web.size() && static_cast<int>(i) < layout.web.height - 2;
         ++i) {
        Put(layout.web.y + 1 + static_cast<int>(i), layout.web.x + 2, layout.web.width - 4,
            content.web[i]);
    }

    DrawBox(layout.status, "Status", "");
    // Labels are cut to 13 columns, so at least one blank separates them from the text column.
    constexpr int kLabelWidth = 14;
    const int textX = layout.status.x + 2 + kLabelWidth;
    const int textWidth = layout.status.width - 4 - kLabelWidth;
    const int lastY = layout.status.y + layout.status.height - 2;
    int y = layout.status.y + 1;
    for (const StatusLine& line : content.status) {
        attr_t tone = A_NORMAL;
        if (colours_) {
            switch (line.tone) {
                case Tone::kGood:
                    tone = COLOR_PAIR(kGoodPair);
                    break;
                case Tone::kBad:
                    tone = COLOR_PAIR(kBadPair) | A_BOLD;
                    break;
                case Tone::kBusy:
                    tone = COLOR_PAIR(kBusyPair);
                    break;
                case Tone::kPlain:
                    break;
            }
        }
        std::vector<std::string> pieces = WrapToWidth(line.text, textWidth);
        // Empty text still gets one blank piece, so its label is drawn.
        if (pieces.empty()) {
            pieces.emplace_back();
        }
        // Only the first piece carries the label; drawing stops at the box's last inner line, and
        // later lines are left out.
        for (std::size_t i = 0; i < pieces.size() && y <= lastY; ++i, ++y) {
            if (i == 0) {
                Put(y, layout.status.x + 2, kLabelWidth - 1, line.label, A_BOLD);
            }
            Put(y, textX, textWidth, pieces[i], tone);
        }
    }

    // The message is inset one column on each side of the full-width line.
    Put(layout.message.y, layout.message.x + 1, layout.message.width - 2, content.message);
    PutBar(layout.keys, content.keys, bar);
    refresh();
}

}  // namespace vozhost
