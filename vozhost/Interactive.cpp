/*
 * Runs vozhost's terminal mode. RunInteractive checks that standard input and output are
 * terminals, switches to a UTF-8 locale and hands an InteractiveMode to RunHost. With the panel
 * up, InteractiveMode catches stop signals, opens the curses screen and runs a Session. The
 * session loop pumps the host kit and reads any trace events, service log lines and host commands
 * that arrived since the last pass. It redraws only when something changed, then waits briefly for
 * a key. Keys act on the component as a user of its tree control would: moving the selection
 * clicks the tree, Enter navigates and r presses a refresh button.
 */
#include "vozhost/Interactive.h"

#include <curses.h>
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "host/DemoSetup.h"
#include "host/HostKit.h"
#include "host/TraceCapture.h"
#include "vozhost/HostRun.h"
#include "vozhost/TerminalUi.h"

namespace vozhost {
namespace {

// How long the loop waits for a key before it pumps the host kit again.
constexpr std::chrono::milliseconds kKeyWait{50};
// The service log lines kept until the loop reads them.
constexpr std::size_t kMaxPendingServiceLines = 100;
constexpr int kControlL = 12;

constexpr const char* kKeysHelp =
    " \u2191\u2193 select  \u2190\u2192 fold  Enter open  r refresh TOP 10  l logout  i login  "
    "q quit";

// Set from the signal handler and read by the session loop; each StopSignals resets it to false
// when it is built.
std::atomic<bool> g_stopRequested{false};

extern "C" void OnStopSignal(int) {
    // Only sets the flag; the loop checks it on every pass, so it ends within one key wait plus
    // one pump.
    g_stopRequested = true;
}

// Catches the signals that end a terminal program, so the session still ends cleanly (panel
// destroyed, component released, terminal restored); the previous handlers come back with the
// object's end.
class StopSignals {
public:
    StopSignals() {
        g_stopRequested = false;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            // The handler each signal had before is kept at the same index, and the destructor
            // puts it back.
            sigaction(kSignals[i], &action, &previous_[i]);
        }
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], &previous_[i], nullptr);
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previous_[std::size(kSignals)]{};
};

// Chinese labels need a UTF-8 locale for curses to draw them. The user's locale comes first;
// when it is not UTF-8 (LANG unset, as in many containers), the C library's built-in UTF-8
// locale is taken for the character type, since terminals today are UTF-8.
void UseUtf8Locale() {
    std::setlocale(LC_ALL, "");
    // After setlocale(LC_ALL, "") this reports the user's codeset; when that codeset is not UTF-8,
    // only the character type is replaced.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

// The service's log lines, handed from its threads to the UI thread.
class ServiceLog {
public:
    void Add(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        // The queue is bounded: when a 101st line arrives, the oldest is dropped.
        if (lines_.size() > kMaxPendingServiceLines) {
            lines_.pop_front();
        }
    }
    std::deque<std::string> Take() {
        std::lock_guard lock(mutex_);
        std::deque<std::string> taken;
        // Swapping empties the queue under the lock, so each line is taken exactly once.
        taken.swap(lines_);
        return taken;
    }

private:
    std::mutex mutex_;
    std::deque<std::string> lines_;
};

class Session {
public:
    Session(HostKit& kit, TraceCapture& trace, TerminalScreen& screen, DemoEnvironment* demo,
            ServiceLog& serviceLog, std::string title, std::string serviceNote)
        : kit_(kit),
          trace_(trace),
          screen_(screen),
          demo_(demo),
          serviceLog_(serviceLog),
          title_(std::move(title)),
          board_(kit.Service().Config().Get(kBaseSystemSection, "zed_izezuriro").value_or("")) {
        board_.SetServiceNote(std::move(serviceNote));
    }

    void Run() {
        // The layout comes first so that the panel window already has the box's size when the
        // login reaches the component.
        Relayout();
        kit_.SendHostMessage("loginsystem", "loginsuccess");
        message_ = "Logged in; the component is signing in and updating its catalogue.";
        bool dirty = true;
        while (!quit_ && !g_stopRequested) {
            // Each Read method advances its own "seen" counter. Any one source that changed makes
            // the pass redraw.
            dirty |= kit_.Pump() > 0;
            dirty |= ReadTrace();
            dirty |= ReadServiceLog();
            dirty |= ReadCommands();
            if (dirty) {
                Draw();
                dirty = false;
            }
            // Waits at most kKeyWait, which bounds how long new events sit undrawn.
            int key = screen_.ReadKey(kKeyWait);
            if (key != -1) {
                HandleKey(key);
                dirty = true;
            }
        }
    }

private:
    void HandleKey(int key) {
        switch (key) {
            case KEY_UP:
            case 'k':
                MoveSelection(-1);
                break;
            case KEY_DOWN:
            case 'j':
                MoveSelection(1);
                break;
            case KEY_PPAGE:
                // A page is the panel height minus 3 rows and at least 1, e.g. a height of 20
                // moves 17 rows.
                MoveSelection(-std::max(1, layout_.panel.height - 3));
                break;
            case KEY_NPAGE:
                MoveSelection(std::max(1, layout_.panel.height - 3));
                break;
            case KEY_HOME:
                // The large delta is clamped in MoveSelection, so Home and End reach the first and
                // last rows.
                MoveSelection(-1000000);
                break;
            case KEY_END:
                MoveSelection(1000000);
                break;
            case KEY_LEFT:
            case 'h':
                Fold(false);
                break;
            case KEY_RIGHT:
                Fold(true);
                break;
            case '\n':
            case '\r':
            case KEY_ENTER:
                Navigate();
                break;
            case 'r':
                Refresh();
                break;
            case 'l':
                kit_.ExecuteCommand("logout");
                message_ = "Logged out: the catalogue updater stopped.";
                break;
            case 'i':
                kit_.SendHostMessage("loginsystem", "loginsuccess");
                message_ = "Logged in again.";
                break;
            case 'q':
            case 'Q':
                quit_ = true;
                break;
            case KEY_RESIZE:
                Relayout();
                break;
            case kControlL:
                // Makes curses repaint the whole screen on the next refresh.
                clearok(curscr, TRUE);
                break;
            default:
                break;
        }
    }

    std::vector<TreeRow> Rows() const {
        TreeModel* tree = kit_.Tree();
        // The rows come from a snapshot of the tree; they are empty while there is no tree.
        return tree != nullptr ? VisibleTreeRows(tree->Snapshot()) : std::vector<TreeRow>();
    }

    // A real tree control selects the row and notifies its dialog of the click.
    void SelectRow(const TreeRow& row, int index) {
        TreeModel* tree = kit_.Tree();
        // When the tree refuses the item, neither the remembered row nor the click changes.
        if (tree == nullptr || !tree->Select(row.item)) {
            return;
        }
        // The index is remembered so the selection can be restored after the tree is refilled.
        lastRow_ = index;
        std::string error;
        kit_.ClickTree(&error);
    }

    void MoveSelection(int delta) {
        std::vector<TreeRow> rows = Rows();
        if (rows.empty()) {
            message_ = "The tree is empty.";
            return;
        }
        const int count = static_cast<int>(rows.size());
        int current = SelectedRow(rows);
        int target = 0;
        if (current >= 0) {
            target = current + delta;
        } else if (lastRow_ >= 0) {
            target = lastRow_;  // the tree was refilled, which clears its selection
        } else {
            // With no selection and none remembered, Down starts at the top and Up at the bottom,
            // e.g. with 5 rows Up picks row 4.
            target = delta > 0 ? 0 : count - 1;
        }
        // With 5 rows, a current row 3 and a delta of 17, the target becomes 4.
        target = std::clamp(target, 0, count - 1);
        SelectRow(rows[static_cast<std::size_t>(target)], target);
        message_.clear();
    }

    void Fold(bool expand) {
        TreeModel* tree = kit_.Tree();
        std::vector<TreeRow> rows = Rows();
        int current = SelectedRow(rows);
        if (tree == nullptr || current < 0) {
            return;
        }
        const TreeRow& row = rows[static_cast<std::size_t>(current)];
        // Expands or collapses only a row whose state differs from the one asked for.
        if (row.hasChildren && row.expanded != expand) {
            tree->Expand(row.item, expand ? 2 : kTreeCollapse);
        } else if (!expand && row.parent != 0) {
            // Left on a row that is already collapsed, or that has no children, moves the
            // selection to its parent.
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (rows[i].item == row.parent) {
                    SelectRow(rows[i], static_cast<int>(i));
                }
            }
        }
    }

    void Navigate() {
        std::vector<TreeRow> rows = Rows();
        int current = SelectedRow(rows);
        if (current < 0) {
            message_ = "Select an entry first (Up/Down), then press Enter.";
            return;
        }
        // ReadCommands counts navigations, so comparing before and after shows whether this press
        // produced a Navigate command.
        const std::size_t before = navigations_;
        std::string error;
        if (!kit_.NavigateSelection(&error)) {
            message_ = error;
            return;
        }
        // Commands are read now rather than on the next loop pass, so the message reflects this
        // press.
        ReadCommands();
        message_ = navigations_ > before ? "Navigated."
                                         : "\"" + rows[static_cast<std::size_t>(current)].label +
                                               "\" has no address to navigate to.";
    }

    void Refresh() {
        std::vector<TreeRow> rows = Rows();
        int current = SelectedRow(rows);
        const TreeRow* target = nullptr;
        if (current >= 0) {
            const TreeRow& row = rows[static_cast<std::size_t>(current)];
            for (const TreeRow& candidate : rows) {
                // The selected row counts when it has a button itself, and so does its parent, so
                // a selected entry below the row also works. When several rows match, the last one
                // is used.
                if (candidate.button &&
                    (candidate.item == row.item || candidate.item == row.parent)) {
                    target = &candidate;
                }
            }
        }
        if (target == nullptr) {
            message_ =
                "r presses the refresh button of \"TOP 10\": select that row or one of its "
                "entries first.";
            return;
        }
        std::string note;
        // The demo publishes only while no publication is waiting, so repeated presses do not
        // publish again before the component installs the last list.
        if (demo_ != nullptr && !publicationWaiting_) {
            // The demo stands in for a site that has published a newer list meanwhile, so the
            // refresh has something to bring.
            std::string error;
            note = demo_->Service().PublishGameList(&error)
                       ? " The demo service published a new edition first."
                       : " (The demo service could not publish: " + error + ")";
        }
        std::string error;
        // target points into rows, which is unchanged since the search, so its path is still
        // valid.
        if (!kit_.PressItemButton(target->path, &error)) {
            message_ = error;
            return;
        }
        message_ = "Refresh of \"" + target->label + "\" requested." + note;
    }

    void Relayout() {
        int columns = 0;
        int lines = 0;
        screen_.Size(&columns, &lines);
        layout_ = LayOutScreen(columns, lines);
        // When the screen is too small or there is no component, only the layout changes.
        if (layout_.tooSmall || kit_.Component() == nullptr) {
            return;
        }
        // The panel window follows the box; the host tells the panel of the new size, and the
        // panel moves its tree.
        HostRect rect = PanelPixels(layout_.panel);
        if (IUISite* site = kit_.Component()->GetUISite(0)) {
            site->Move(&rect);
        }
    }

    bool ReadTrace() {
        const std::vector<nlohmann::ordered_json>& events = trace_.Events();
        // Events up to traceSeen_ were already fed to the board.
        if (events.size() == traceSeen_) {
            return false;
        }
        const std::string clock = vozhost::ClockText();
        for (; traceSeen_ < events.size(); ++traceSeen_) {
            const nlohmann::ordered_json& event = events[traceSeen_];
            board_.Feed(event, clock);
            // A successful install, with result 0, means the component holds the latest published
            // list, so nothing is waiting any more.
            if (event.value("event", "") == "install" && event.value("result", -1) == 0) {
                publicationWaiting_ = false;
            }
        }
        return true;
    }

    bool ReadServiceLog() {
        std::deque<std::string> lines = serviceLog_.Take();
        if (lines.empty()) {
            return false;
        }
        const std::string clock = vozhost::ClockText();
        for (const std::string& line : lines) {
            board_.ServiceLine(line, clock);
            // A line starting with "published" marks a new list that the component has not
            // installed yet.
            if (line.rfind("published", 0) == 0) {
                publicationWaiting_ = true;
            }
        }
        return true;
    }

    bool ReadCommands() {
        // Every pass takes the whole list, but only records beyond commandsSeen_ are examined.
        std::vector<HostCommandRecord> commands = kit_.Commands();
        if (commands.size() == commandsSeen_) {
            return false;
        }
        for (; commandsSeen_ < commands.size(); ++commandsSeen_) {
            const HostCommandRecord& command = commands[commandsSeen_];
            // Only Navigate commands to "webctrl" count; the latest one sets the shown address and
            // time.
            if (command.target == "webctrl" && command.command == "Navigate") {
                address_ = command.argument;
                navigatedAt_ = vozhost::ClockText();
                ++navigations_;
            }
        }
        return true;
    }

    void Draw() {
        ScreenContent content;
        content.title = title_;
        content.rows = Rows();
        // The visible rows are the panel height minus 2, and at least 1.
        const int visible = std::max(layout_.panel.height - 2, 1);
        // scroll_ is kept between draws, so ScrollFor receives the previous offset.
        scroll_ = ScrollFor(SelectedRow(content.rows), scroll_, visible,
                            static_cast<int>(content.rows.size()));
        content.scroll = scroll_;
        if (TreeModel* tree = kit_.Tree()) {
            HostRect rect = tree->Rect();
            // The caption gives the tree's pixel size, e.g. a rect from 0,0 to 320,200 gives "
            // tree 320x200 px ".
            content.panelCaption = " tree " + std::to_string(rect.right - rect.left) + "x" +
                                   std::to_string(rect.bottom - rect.top) + " px ";
        }
        if (navigations_ == 0) {
            content.web = {"(nothing yet: select an entry and press Enter)"};
        } else {
            content.web = {"Navigate " + address_,
                           "at " + navigatedAt_ + ", navigation " + std::to_string(navigations_)};
        }
        content.status = board_.Lines();
        content.message = message_;
        content.keys = kKeysHelp;
        screen_.Draw(layout_, content);
    }

    HostKit& kit_;
    TraceCapture& trace_;
    TerminalScreen& screen_;
    DemoEnvironment* demo_;
    ServiceLog& serviceLog_;
    std::string title_;
    StatusBoard board_;
    ScreenLayout layout_;
    std::string message_;
    bool quit_ = false;
    int scroll_ = 0;
    int lastRow_ = -1;
    std::size_t traceSeen_ = 0;
    std::size_t commandsSeen_ = 0;
    std::size_t navigations_ = 0;
    std::string address_;
    std::string navigatedAt_;
    // The service has a list newer than the last one the component installed (the demo's
    // served list starts as one).
    bool publicationWaiting_ = true;
};

// The session on the terminal, with the panel up.
class InteractiveMode final : public HostMode {
public:
    InteractiveMode(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    std::chrono::seconds DefaultPublishEvery() const override { return kInteractivePublishEvery; }
    // Written before curses takes the screen.
    std::ostream& Notices() override { return out_; }
    std::function<void(const std::string& line)> ServiceLogSink() override {
        // Runs on the service's threads; Add takes the queue's lock, and the lambda uses the
        // member queue, which stays alive as long as this mode.
        return [this](const std::string& line) { serviceLog_.Add(line); };
    }

    int Run(HostKit& kit, TraceCapture& trace, const HostRunContext& context) override {
        std::string title = " vozhost: guild panel";
        std::string serviceNote = "none embedded (the configuration names the lobby service)";
        if (context.demo != nullptr) {
            const std::string url = context.demo->Service().BaseUrl();
            title += " | demo service " + url + " | data " + context.demo->DataDirectory();
            serviceNote = "demo service at " + url +
                          (context.publishEvery.count() > 0
                               ? ", publishes a new game list every " +
                                     std::to_string(context.publishEvery.count()) + " s"
                               : ", publishes only for a refresh");
        } else {
            title += " | configuration " + context.configPath;
        }
        // The signal handlers are installed before the screen opens and restored only after the
        // screen object is gone.
        StopSignals signals;
        std::string error;
        std::unique_ptr<TerminalScreen> screen = TerminalScreen::Open(&error);
        // When the screen cannot open, the run fails, and RunHost still runs the teardown.
        if (screen == nullptr) {
            err_ << "vozhost: " << error << '\n';
            return kExitFailure;
        }
        Session session(kit, trace, *screen, context.demo, serviceLog_, title, serviceNote);
        // Quitting with q and stopping on a signal both end the run with kExitOk.
        session.Run();
        return kExitOk;
    }

private:
    std::ostream& out_;
    std::ostream& err_;
    ServiceLog serviceLog_;  // outlives the demo service, whose threads write to it
};

}  // namespace

int RunInteractive(const HostOptions& options, std::ostream& out, std::ostream& err) {
    // Both streams are checked, since curses draws on output and reads keys from input.
    for (int fd : {STDOUT_FILENO, STDIN_FILENO}) {
        if (::isatty(fd) == 0) {
            err << "vozhost: standard " << (fd == STDOUT_FILENO ? "output" : "input")
                << " is not a terminal; use vozhost --headless for the scriptable mode\n";
            return kExitUsage;
        }
    }
    // The locale is set before curses opens the screen, so the labels can be drawn.
    UseUtf8Locale();
    InteractiveMode mode(out, err);
    return RunHost(options, mode, err);
}

}  // namespace vozhost
