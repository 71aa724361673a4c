// Scripts of the test driver and the user's actions. Every action goes through the same messages a
// real user's input produces, so handlers, notifications and hooks see what they would see.
#include "platform/ui/driver.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/ui/header.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/private_messages.h"

namespace platform::ui::testing {
namespace {

// One registry serves the whole process, so each access in this file takes the mutex, the plain
// flag included.
struct Scripts {
    std::mutex mutex;
    bool enabled = false;
    std::map<UINT, DialogScript> byTemplate;
    std::map<std::type_index, DialogScript> byClass;
};
Scripts& TheScripts() {
    // Built on the first call, so a script can be registered from another file's static
    // initialiser whatever the order of initialisation.
    static Scripts scripts;
    return scripts;
}

// Depth-first: at each level a direct child with the id wins, then each child's subtree is
// searched in turn. An id used both on the dialog and on one of its pages therefore finds the
// dialog's own control. Null when nothing matches.
HWND FindBelow(HWND parent, UINT id) {
    if (HWND direct = GetDlgItem(parent, id)) return direct;
    for (HWND child : GetChildren(parent))
        if (HWND found = FindBelow(child, id)) return found;
    return nullptr;
}

}  // namespace

void EnableDriver(bool on) {
    std::lock_guard<std::mutex> guard(TheScripts().mutex);
    TheScripts().enabled = on;
}

bool DriverEnabled() {
    std::lock_guard<std::mutex> guard(TheScripts().mutex);
    return TheScripts().enabled;
}

void SetScriptForTemplate(UINT templateId, DialogScript script) {
    std::lock_guard<std::mutex> guard(TheScripts().mutex);
    TheScripts().byTemplate[templateId] = std::move(script);
}

void SetScriptForClass(std::type_index dialogClass, DialogScript script) {
    std::lock_guard<std::mutex> guard(TheScripts().mutex);
    // std::type_index has no default constructor, so operator[] as used for templates would not
    // compile here. A later script for the same class replaces the earlier one.
    TheScripts().byClass.insert_or_assign(dialogClass, std::move(script));
}

void ClearScripts() {
    std::lock_guard<std::mutex> guard(TheScripts().mutex);
    TheScripts().byTemplate.clear();
    TheScripts().byClass.clear();
}

void detail::RunDriverFor(CDialog& dialog) {
    // The script is copied out under the lock and run after it is released. A script may itself
    // register scripts, or open another dialog that comes back here, and the mutex is not
    // recursive.
    DialogScript script;
    {
        std::lock_guard<std::mutex> guard(TheScripts().mutex);
        if (!TheScripts().enabled) return;
        // The match is on the exact type: a script set for a base class is not found for a class
        // derived from it. A class entry beats a template entry, even when the function stored in
        // it is empty.
        auto byClass = TheScripts().byClass.find(std::type_index(typeid(dialog)));
        if (byClass != TheScripts().byClass.end()) {
            script = byClass->second;
        } else {
            auto byTemplate = TheScripts().byTemplate.find(dialog.Template().id);
            if (byTemplate != TheScripts().byTemplate.end()) script = byTemplate->second;
        }
    }
    // An empty function, found or left over from no match, counts as no script and goes straight
    // to the cancel.
    if (script) {
        DialogUser user(dialog);
        script(user);
        // What the script set off runs now; a dialog that is still open then is left by the user.
        PumpPending();
        // The script or the messages it set off may have closed the dialog already; a cancel now
        // would reach a finished dialog.
        if (dialog.Ended() || !dialog.m_hWnd) return;
    }
    // Nobody is (or is any longer) there to answer: the dialog is cancelled as by its Cancel button.
    dialog.SendMessage(WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED),
                       reinterpret_cast<LPARAM>(dialog.GetDlgItem(IDCANCEL)));
    // The dialog's own handler for the cancel command may choose not to close it. It is then ended
    // directly, so that an unattended run does not wait in the modal loop.
    if (!dialog.Ended()) dialog.EndDialog(IDCANCEL);
}

HWND DialogUser::Item(UINT id) const { return FindBelow(dialog_.m_hWnd, id); }

void DialogUser::Focus(UINT id) { SetFocus(Item(id)); }

void DialogUser::Type(UINT id, const std::wstring& text) {
    HWND item = Item(id);
    if (!item) return;
    SetFocus(item);
    SendMessage(item, EM_SETSEL, 0, -1);
    if (GetWindowKind(item) == WindowKind::Edit && !GetWindowText(item).empty() &&
        !(GetStyle(item) & ES_READONLY)) {
        // Typing over a selection replaces it; an empty replacement is the Delete key.
        ProcessMessage(MSG{item, WM_KEYDOWN, VK_DELETE, 0, 0});
    }
    // The characters go to whatever has the focus by now, which need not be the item if a handler
    // moved the focus during the steps above.
    TypeFocused(text);
}

void DialogUser::TypeFocused(const std::wstring& text) {
    for (wchar_t c : text) {
        // Asked again for each character, because handling one may move the focus. The rest of the
        // text then follows the focus, and is dropped once no window has it.
        HWND focus = GetFocus();
        if (!focus) return;
        ProcessMessage(MSG{focus, WM_CHAR, static_cast<WPARAM>(c), 0, 0});
    }
}

void DialogUser::Click(UINT id) {
    HWND item = Item(id);
    if (!item || !IsWindowEnabled(item)) return;
    // Only a button with a tab stop takes the focus on a click; for other controls the focus stays
    // where it is.
    if (GetWindowKind(item) == WindowKind::Button && (GetStyle(item) & WS_TABSTOP)) SetFocus(item);
    // Moving the focus runs handlers, and one of them may have destroyed the item.
    if (IsWindow(item)) SendMessage(item, BM_CLICK);
}

void DialogUser::Check(UINT id, bool checked) {
    HWND item = Item(id);
    // Clicks only when the state differs, so the owner sees a real click or nothing. Any state
    // other than BST_CHECKED counts as unchecked, and Click leaves a disabled control as it is.
    if ((SendMessage(item, BM_GETCHECK) == BST_CHECKED) != checked) Click(id);
}

void DialogUser::Select(UINT id, int index) {
    HWND item = Item(id);
    if (!item || !IsWindowEnabled(item)) return;
    if (GetWindowKind(item) == WindowKind::Tab) {
        SendMessage(item, kTabUserSelect, static_cast<WPARAM>(index));
        return;
    }
    SetFocus(item);
    SendMessage(item, CB_SHOWDROPDOWN, 1);
    // Read once the list has dropped down, so that a selection changed by the owner at that moment
    // is the one compared with.
    const LRESULT before = SendMessage(item, CB_GETCURSEL);
    // CB_SETCURSEL does not notify the parent by itself, so the change is announced here. Picking
    // the entry that is already selected gives CBN_SELENDOK but no CBN_SELCHANGE.
    if (SendMessage(item, CB_SETCURSEL, static_cast<WPARAM>(index)) != CB_ERR && before != index)
        NotifyParentCommand(item, CBN_SELCHANGE);
    NotifyParentCommand(item, CBN_SELENDOK);
    SendMessage(item, CB_SHOWDROPDOWN, 0);
}

void DialogUser::Select(UINT id, const std::wstring& text) {
    HWND item = Item(id);
    if (GetWindowKind(item) == WindowKind::Tab) {
        const int count = static_cast<int>(SendMessage(item, TCM_GETITEMCOUNT));
        for (int i = 0; i < count; ++i) {
            std::wstring tab;
            SendMessage(item, TCM_GETITEMTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&tab));
            // The first tab with exactly this text wins. The index form does the enabled check and
            // the selection, so both forms behave alike.
            if (tab == text) return Select(id, i);
        }
        return;
    }
    // Start index -1 searches from the first entry. Without an exact match nothing is selected and
    // no notification is sent.
    const LRESULT index = SendMessage(item, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                      reinterpret_cast<LPARAM>(text.c_str()));
    if (index != CB_ERR) Select(id, static_cast<int>(index));
}

void DialogUser::ClickCell(UINT id, int row, int column) {
    HWND list = Item(id);
    if (!list || !IsWindowEnabled(list)) return;
    if (GetFocus() != list) SetFocus(list);
    // Counted after the focus change, whose handlers may have added or removed rows.
    const int count = static_cast<int>(SendMessage(list, LVM_GETITEMCOUNT));
    if (row >= 0 && row < count) {
        LVITEM state;
        state.state = state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessage(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
    } else {
        // With 3 rows, row 3 or row -5 becomes -1: the selection is not touched, but the parent
        // still gets the click, with no item.
        row = -1;
    }
    NMITEMACTIVATE click;
    click.iItem = row;
    click.iSubItem = column;
    NotifyParent(list, click.hdr, NM_CLICK);
}

void DialogUser::CheckRow(UINT id, int row, bool checked) {
    HWND list = Item(id);
    if (!list || !IsWindowEnabled(list)) return;
    SendMessage(list, LVM_SETCHECKSTATE, static_cast<WPARAM>(row), checked ? 1 : 0);
}

void DialogUser::ScrollList(UINT id, int topRow) {
    HWND list = Item(id);
    if (!list || !IsWindowEnabled(list)) return;
    // The position travels in the upper 16 bits of wParam, hence the clamp: 70000 is sent as 65535
    // and -5 as 0, where a plain cast would wrap.
    SendMessage(list, WM_VSCROLL,
                MakeWParam(SB_THUMBPOSITION, static_cast<uint32_t>(std::clamp(topRow, 0, 0xFFFF))));
}

// After a click on the cell: tells the list's parent of a second click of another kind on it, at the
// cell's middle.
static void NotifyCellClickAgain(HWND list, int row, int column, UINT code) {
    // The first click has already run the parent's handlers, which may have destroyed, disabled or
    // refilled the list, so its state and row count are checked afresh.
    if (!list || !IsWindowEnabled(list)) return;
    const int count = static_cast<int>(SendMessage(list, LVM_GETITEMCOUNT));
    NMITEMACTIVATE click;
    click.iItem = row >= 0 && row < count ? row : -1;
    click.iSubItem = column;
    RECT cell{};
    cell.top = column;  // the sub-item asked for
    // A cell from 100 to 180 across and 40 to 60 down gives the point (140, 50). Below the last
    // row no rectangle is asked for and the point keeps its default.
    if (click.iItem >= 0 &&
        SendMessage(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell)))
        click.ptAction = {(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    NotifyParent(list, click.hdr, code);
}

void DialogUser::DoubleClickCell(UINT id, int row, int column) {
    ClickCell(id, row, column);
    // The item is looked up again rather than kept from before the click, since the click's
    // handlers may have replaced it. The parent sees NM_CLICK before NM_DBLCLK.
    NotifyCellClickAgain(Item(id), row, column, NM_DBLCLK);
}

void DialogUser::RightClickCell(UINT id, int row, int column) {
    ClickCell(id, row, column);
    NotifyCellClickAgain(Item(id), row, column, NM_RCLICK);
}

void DialogUser::ClickColumn(UINT id, int column) {
    if (HWND header = GetListHeader(Item(id)))
        SendMessage(header, kHeaderUserClick, static_cast<WPARAM>(column));
}

void DialogUser::DragColumnDivider(UINT id, int column, std::vector<int> widths) {
    HWND header = GetListHeader(Item(id));
    if (!header) return;
    // The drag lives on this stack frame and is passed by address; that works because SendMessage
    // returns only after the whole drag has been handled.
    const HeaderDrag drag{column, std::move(widths)};
    SendMessage(header, kHeaderUserTrack, 0, reinterpret_cast<LPARAM>(&drag));
}

void DialogUser::Key(UINT virtualKey, std::initializer_list<UINT> held) {
    // Only the thread's key state changes: the modifiers send no key messages of their own, and
    // handlers see them through GetKeyState while the key is processed.
    for (UINT key : held) SetKeyDown(key, true);
    Key(virtualKey);
    for (UINT key : held) SetKeyDown(key, false);
}

void DialogUser::Key(UINT virtualKey) {
    HWND focus = GetFocus();
    // With the focus nowhere or outside this dialog, the key goes to the dialog window itself, so
    // it cannot land in another window.
    if (!focus || (focus != dialog_.m_hWnd && !IsChild(dialog_.m_hWnd, focus))) focus = dialog_.m_hWnd;
    ProcessMessage(MSG{focus, WM_KEYDOWN, virtualKey, 0, 0});
}

// A zero high word and a zero lParam mark the command as coming from a menu rather than from a
// control.
void DialogUser::Menu(UINT command) { dialog_.SendMessage(WM_COMMAND, MakeWParam(command, 0), 0); }

void DialogUser::SystemMenu(UINT command) { dialog_.SendMessage(WM_SYSCOMMAND, command, 0); }

}  // namespace platform::ui::testing
