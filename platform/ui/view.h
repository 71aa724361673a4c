// The real-window view of the model: a library loaded at run time only when the program is asked to
// show its UI (LPR_SHOW_UI set) and a display is there (DISPLAY set). The model stays the source of
// truth: on each change the window's own thread takes a copy of what a peer shows and hands it to the
// view, which draws it on a thread of its own; a user's action on a peer returns to the window's
// thread as a message, as the test driver's would. Without the switch, the display or the library the
// program runs headless and nothing of the view is loaded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/platform_dialogs.h"
#include "platform/ui/window.h"

namespace platform::ui {

class PictureSurface;

namespace view {

// What one peer shows, copied on the window's own thread.
struct PeerState {
    HWND hwnd = nullptr;
    HWND parent = nullptr;
    HWND owner = nullptr;  // a top-level window's owner, which it stays above
    UINT id = 0;
    WindowKind kind = WindowKind::Frame;
    std::wstring text;
    RECT rect;  // in the parent's client coordinates (top-level: the screen)
    uint32_t style = 0;
    bool visible = false;  // shown with all its parents
    bool enabled = true;
    bool tookFocus = false;  // this copy was made as the window took its thread's focus
    int check = 0;
    std::vector<std::wstring> items;  // combo box entries or tab texts
    int curSel = -1;
    bool dropped = false;  // a combo box's list is down
    std::vector<std::wstring> columns;
    std::vector<int> columnWidths;
    std::vector<std::vector<std::wstring>> rows;
    std::vector<bool> rowChecked;
    uint32_t listExStyle = 0;
    int listTopRow = 0;  // a report list's first row shown
    int listHeader = 0;  // the height of a report list's header as the model lays its rows out
    // Per row and column, as the list draws its cells (0x00BBGGRR); empty when the list colours none.
    struct CellColors {
        bool set = false;
        uint32_t background = 0, text = 0;
    };
    std::vector<std::vector<CellColors>> cellColors;
    std::shared_ptr<PictureSurface> surface;
    // A top-level window's system menu: command and text per item, a separator as command 0.
    std::vector<std::pair<UINT, std::wstring>> systemMenu;
    UINT icon = 0;  // the icon a shaded button shows (0: none)
};

// The view's side; called from the windows' threads, never blocking on the view's own thread.
class ViewSink {
  public:
    virtual ~ViewSink() = default;
    virtual void Update(const PeerState& state) = 0;
    virtual void Remove(HWND hwnd) = 0;
    // True once every update handed over so far is drawn.
    virtual bool CaughtUp() const = 0;
    // Whether a peer exists for the window (and is shown).
    virtual bool HasPeer(HWND hwnd, bool* shown = nullptr) const = 0;
    // What of a top-level window's shown controls does not hold as the toolkit draws them, one line
    // each: a peer not at its model rectangle; a text (measured with the font the peer draws with)
    // larger than its control, edits and multi-line controls excepted where they scroll or wrap; two
    // sibling controls over each other, unless one is a group frame around the other or a tab control
    // whose page area holds it, or their templates overlap them (`overlapping`, pairs of control ids);
    // a control or page outside its parent; a window reaching beyond the screen. Empty when all holds.
    virtual std::vector<std::string> LayoutFaults(
        HWND top, const std::vector<std::pair<UINT, UINT>>& overlapping) const = 0;
    // Writes a PNG of the window's screen rectangle with its title bar; false when there is no peer or
    // the write failed.
    virtual bool SaveScreenshot(HWND hwnd, const std::string& path) = 0;
    // Real input through the display's input extension, as a user's: a click in the middle of the
    // window's peer, and keys typed into it over its whole text (after a click that gives it the focus
    // and a select-all key). Nothing is raised or focused for the input: the desktop's window manager
    // and the user's clicks do that.
    virtual bool ClickPeer(HWND hwnd) = 0;
    // A click on the button of a top-level window's title bar that opens its system menu.
    virtual bool ClickSystemMenuButton(HWND top) = 0;
    // A left, double or right click in the middle of a report list's cell (scrolled to first, as a
    // user would, where the list does not show it).
    virtual bool ClickCell(HWND list, int row, int column) = 0;
    virtual bool DoubleClickCell(HWND list, int row, int column) = 0;
    virtual bool RightClickCell(HWND list, int row, int column) = 0;
    // The mouse wheel turned over the middle of the peer, `notches` steps down (up when negative).
    virtual bool TurnWheelOverPeer(HWND hwnd, int notches) = 0;
    // Where the peer lies on the screen (a top-level window's client area, where the model window is
    // drawn), and where a report list's peer draws a row now (false when there is no such peer, or the
    // row is scrolled out of the list's sight).
    virtual bool PeerScreenRect(HWND hwnd, RECT& rect) const = 0;
    // Where a top-level window lies with its title bar and frame: what its screenshot shows.
    virtual bool FrameScreenRect(HWND top, RECT& rect) const = 0;
    // The desktop has given the top-level window the keyboard (it is the active window).
    virtual bool HasKeyboard(HWND top) const = 0;
    virtual bool ListRowScreenRect(HWND list, int row, RECT& rect) const = 0;
    // The text the peer shows: an edit's text, a choice's chosen item, a label or caption.
    virtual std::wstring ShownText(HWND hwnd) const = 0;
    virtual bool TypeIntoPeer(HWND hwnd, const std::string& text) = 0;
    // A message box, folder chooser or menu the view shows for real (AskUser) is on the screen, on top
    // of every other window; keys pressed then go to it, as a user's would.
    virtual bool UserDialogOnScreen() const = 0;
    // CloseWindow is the desktop's key for closing the active window (Alt+F4), BackTab Shift+Tab.
    enum class Key { Return, Escape, Down, Tab, BackTab, End, Backspace, CloseWindow };
    virtual bool PressKeys(const std::vector<Key>& keys) = 0;
    // Real keys typing `text` into the window that has the focus, as they are, with nothing selected
    // before.
    virtual bool TypeKeys(const std::string& text) = 0;
    // Shows a message box, folder chooser or popup menu for real; `done` gets the user's answer on the
    // view thread (nullopt for a kind the view does not show: the headless answer then holds). Returns
    // the number of this request, never 0.
    using AnswerFn = std::function<void(std::optional<PlatformDialogAnswer>)>;
    virtual uint64_t AskUser(const PlatformDialogRequest& request, AnswerFn done) = 0;
    // Ends what the view shows for real, innermost first, as its user's Escape or Cancel would: the
    // message box, folder chooser or menu asked by request `request` (its answer is then a cancel), or,
    // with 0, every one of them and the title bars' menus. Returns at once; the ending follows on the
    // view thread, before anything else it has to do (a request asked earlier and not yet shown is then
    // answered as the end would answer it, unshown).
    virtual void EndShown(uint64_t request = 0) = 0;
    // The program is being stopped: what the view shows ends as with EndShown(0), and every request
    // from now on (AskUser) is answered at once as its user's Escape or Cancel would answer it, without
    // being shown, so that a click still queued behind the stop never waits for a user; model changes
    // (Update, Remove) are no longer carried out, those still queued for the view thread included, so
    // that the end never waits behind them. Stop() does the same.
    virtual void EndAsking() = 0;
    // Ends the view thread (at process exit, before the toolkit's own teardown): what it shows ends
    // first (EndShown), and the call waits for the thread no longer than kViewEndLimit. True when the
    // thread has ended; false when it was still held then and is left running, with a line: the
    // process must then end without its teardown (EndWithoutTeardown), which would take the toolkit
    // away under it. Later calls do not wait; they answer whether the thread has ended since.
    virtual bool Stop() = 0;
};

// How long the view's stop waits for its thread, and a caller for an answer the view was told to end.
inline constexpr std::chrono::seconds kViewEndLimit{5};

// The view library's one entry point (C linkage): starts the view thread, null when the display
// cannot be opened.
inline constexpr const char* kViewEntry = "LprUiViewStart";
using ViewEntryFn = ViewSink*();

// Loads and starts the view once when the switch (or the program's own request) and the display are
// there; the running view or null (headless). A failure is one log line. CreateWindowModel calls it for
// every program.
ViewSink* StartViewIfAsked();
// The program asks for its windows itself, as LPR_SHOW_UI=1 does (a setting of its own that promises a
// window): the view starts with the next window made. False when the process has no display to show
// them on (DISPLAY unset), where it stays headless.
bool AskForView();
// The running view, null when headless.
ViewSink* RunningView();

}  // namespace view
}  // namespace platform::ui

namespace platform::ui::view {

// A user's action on a peer. It runs on the window's own thread through the test driver's entry
// points; an action for a window the model has destroyed meanwhile is dropped (false).
enum class PeerAction {
    Click,
    Check,
    Uncheck,
    Select,
    Type,
    ClickCell,
    DoubleClickCell,
    RightClickCell,
    CheckRow,
    Key,     // a key the control does not take itself (Enter, Escape, Tab), its virtual-key code as the
             // index, a column other than 0 with Shift held
    Scroll,  // a report list scrolled by its scroll bar or the wheel, its first row shown as the index
    Focus,   // the user gave the control the keyboard (a click, say)
    Close,   // the desktop asks the top-level window to close (its close box, Alt+F4)
    SystemCommand,  // an item of the window's system menu chosen, its command as the index
    Move,           // the user moved the top-level window: its new left as the index, its top as the column
    HeaderHeight    // a report list's header is drawn this many pixels high (the index)
};
bool ActOnPeer(HWND hwnd, PeerAction action, int index = -1, int column = 0, std::wstring text = {});

namespace testing {
// Tests only: `hook` is called on the view thread with the window of each model change (an update or
// a removal) the view carries out, as it carries it out; null for none.
using ChangeHook = void (*)(HWND hwnd);
void SetChangeHook(ChangeHook hook);
// Called by the view for each model change it carries out.
void ChangeCarriedOut(HWND hwnd);
}  // namespace testing

}  // namespace platform::ui::view
