// The test driver: a script per dialog template or dialog class acts as a user once OnInitDialog has
// run (types, clicks, checks, selects, clicks and scrolls lists, presses keys, picks menu commands).
// With the driver on, a modal dialog without a script is cancelled at once, and so is one that is
// still open when its script has returned and the messages it set off are handled (a script that
// waits for something pumps the loop itself). The same entry points serve a real-window view, which
// feeds the user's input through them.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/ui/dialog.h"

namespace platform::ui::testing {

class DialogUser {
  public:
    explicit DialogUser(CDialog& dialog) : dialog_(dialog) {}
    CDialog& Dialog() { return dialog_; }
    // A control by id: the dialog's own first, then those of its pages and other descendants.
    HWND Item(UINT id) const;

    void Focus(UINT id);
    // Gives the control the focus, selects its whole text and types the text key by key.
    void Type(UINT id, const std::wstring& text);
    // Types into the window that has the focus (an in-place editor, say).
    void TypeFocused(const std::wstring& text);
    void Click(UINT id);
    void Check(UINT id, bool checked);
    // A combo box entry (drop-down, choice, close-up) or a tab.
    void Select(UINT id, int index);
    void Select(UINT id, const std::wstring& text);
    // A click on a cell of a report list (row -1: below the last row).
    void ClickCell(UINT id, int row, int column);
    void CheckRow(UINT id, int row, bool checked);
    // The user's scroll bar or wheel leaves the report list with `topRow` as its first row shown.
    void ScrollList(UINT id, int topRow);
    // A right click on a cell: the row is selected and the list's parent told, at the cell's middle.
    void RightClickCell(UINT id, int row, int column);
    // A click on the cell followed by a double-click on it.
    void DoubleClickCell(UINT id, int row, int column);
    // A click on a column's item in the list's header, and a drag of the divider right of the column
    // through each width in turn; both do nothing while the header is hidden.
    void ClickColumn(UINT id, int column);
    void DragColumnDivider(UINT id, int column, std::vector<int> widths);
    // A key pressed in the window that has the focus, through pre-translation and the dialog manager.
    void Key(UINT virtualKey);
    // The same with modifier keys (VK_SHIFT, VK_CONTROL, VK_MENU) held down around it.
    void Key(UINT virtualKey, std::initializer_list<UINT> held);
    void Menu(UINT command);
    void SystemMenu(UINT command);
    // Runs the thread's loop until the condition holds (posts, timers and sends keep flowing).
    bool PumpUntil(const std::function<bool()>& done) { return ui::PumpUntil(done); }

  private:
    CDialog& dialog_;
};

using DialogScript = std::function<void(DialogUser&)>;

// Headless test mode for this process.
void EnableDriver(bool on = true);
bool DriverEnabled();
void SetScriptForTemplate(UINT templateId, DialogScript script);
void SetScriptForClass(std::type_index dialogClass, DialogScript script);
template <class Dialog>
void SetScriptForClass(DialogScript script) {
    SetScriptForClass(std::type_index(typeid(Dialog)), std::move(script));
}
void ClearScripts();

namespace detail {
// Called by DoModal after OnInitDialog: runs the dialog's script, or cancels an unscripted one.
void RunDriverFor(CDialog& dialog);
}  // namespace detail

}  // namespace platform::ui::testing
