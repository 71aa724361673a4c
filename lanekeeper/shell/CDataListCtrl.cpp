// In-place editing of the configuration dialogs' report lists. All of it runs on the UI thread of the
// window that owns the list. An editor deletes itself at the very end of its own handler, so the
// handlers below return without touching the editor once it has ended.
#include "lanekeeper/shell/CDataListCtrl.h"

#include <algorithm>

#include "platform/base/text.h"
#include "platform/ui/font.h"

namespace lanekeeper {

// A choice counts only when a bar closes it, and empty ones are skipped. "A|B||C" gives A and B:
// the third bar closes an empty piece, and C has no bar after it, so the search ends there. A text
// without a bar gives an empty list.
std::vector<std::wstring> ParseDataChoices(const std::wstring& text) {
    std::vector<std::wstring> choices;
    size_t at = 0;
    for (size_t bar; at < text.size() && (bar = text.find(L'|', at)) != std::wstring::npos; at = bar + 1)
        if (bar > at) choices.push_back(text.substr(at, bar - at));
    return choices;
}

// Measures the text in UTF-16 units, where a character above 0xFFFF takes two, and keeps at most
// kDataCellTextMax - 1 of them, which leaves room for the NUL in the editors' fixed buffers.
std::wstring CutCellText(const std::wstring& text) {
    size_t units = 0, keep = 0;
    for (; keep < text.size(); ++keep) {
        units += text[keep] > 0xFFFF ? 2 : 1;
        // The character that would pass the limit is dropped whole. With room for 3 units, two
        // plain characters and one above 0xFFFF count 1, 2, 4, so keep stays at 2.
        if (units > kDataCellTextMax - 1) break;
    }
    return text.substr(0, keep);
}

// On a fresh record pChoices stays null when the text holds no choice. On a record that had
// choices it stays allocated but empty, so a caller has to test for both.
void CDataListRecordData::ParseChoices(const std::wstring& text) {
    if (pChoices) pChoices->clear();
    for (auto& choice : ParseDataChoices(text)) {
        if (!pChoices) pChoices = std::make_unique<std::vector<std::wstring>>();
        pChoices->push_back(std::move(choice));
    }
}

namespace {

// Fills and sends the end-of-edit record to the list's parent; the parent hands it back to the list.
void SendEndLabelEdit(ui::HWND list, int row, int column, const wchar_t* text, ui::LPARAM param,
                      ui::NMLVDISPINFO& info) {
    // A null text marks a cancelled edit; OnEndLabelEdit then leaves the cell as it is. The record
    // and the text lie on the ending editor's stack, so a handler must not keep pointers to them.
    info.item.mask = ui::LVIF_TEXT | ui::LVIF_PARAM;
    info.item.iItem = row;
    info.item.iSubItem = column;
    info.item.pszText = const_cast<wchar_t*>(text);
    info.item.cchTextMax = kDataCellTextMax;
    info.item.lParam = param;
    ui::NotifyParent(list, info.hdr, ui::LVN_ENDLABELEDIT);
}

bool IsEditorKey(const ui::MSG* msg, bool withDelete) {
    return msg->message == ui::WM_KEYDOWN && (msg->wParam == ui::VK_RETURN || msg->wParam == ui::VK_ESCAPE ||
                                              (withDelete && msg->wParam == ui::VK_DELETE));
}

void TakeFont(ui::HWND editor, ui::HWND list) {
    ui::SendMessage(editor, ui::WM_SETFONT, static_cast<ui::WPARAM>(ui::SendMessage(list, ui::WM_GETFONT)));
}

}  // namespace

// ---- text editor ----

CDataEditCtrl::CDataEditCtrl(int row, int column, const std::wstring& text)
    : m_nRow(row), m_nColumn(column), m_strInitText(text) {}

// Commits or cancels the edit and frees the editor, so a caller must return at once without
// touching a member. endChar travels to the list as the record's lParam: Enter moves the edit on
// to the next cell, 0 and Escape do not.
void CDataEditCtrl::EndEdit(bool cancelled, wchar_t endChar) {
    // Set before anything else: destroying the window can bring WM_KILLFOCUS and does bring
    // PostNcDestroy, and without the flag the first would end the edit again and the second would
    // free the object too early.
    m_bEnding = true;
    wchar_t text[kDataCellTextMax];
    // The text, the parent and the focus state are all read while the window still exists; after
    // DestroyWindow they can no longer be asked for.
    platform::CopyBounded(text, kDataCellTextMax, CutCellText(GetWindowText()));
    ui::HWND list = ui::GetParent(m_hWnd);
    const int row = m_nRow, column = m_nColumn;
    const bool keepsFocus = ui::GetFocus() == m_hWnd;
    // The window goes before the list hears of the end, because on Enter the list opens the next
    // editor from inside that notification.
    DestroyWindow();
    if (list) {
        // The focus goes back to the list, unless the user has just given it to another window.
        if (keepsFocus || !ui::GetFocus()) ui::SetFocus(list);
        ui::NMLVDISPINFO info;
        SendEndLabelEdit(list, row, column, cancelled ? nullptr : text, endChar, info);
        // Sent after the end-of-edit record, so the next editor may already be open by now. The
        // list clears its pointer only if the editor behind it is ending, which keeps the new one.
        ui::SendMessage(list, kDataListTextEditEnded, 0, reinterpret_cast<ui::LPARAM>(&info));
    }
    delete this;
}

bool CDataEditCtrl::PreTranslateMessage(ui::MSG* msg) {
    // Enter, Escape and Delete belong to the editor, never to the dialog's buttons.
    if (msg->hwnd == m_hWnd && IsEditorKey(msg, true)) {
        // Dispatching directly skips the dialog's own key handling, which would otherwise take
        // Enter and Escape for its default and cancel buttons.
        ui::DispatchMessage(*msg);
        return true;
    }
    return CEdit::PreTranslateMessage(msg);
}

ui::LRESULT CDataEditCtrl::WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    switch (message) {
        case ui::WM_CREATE:
            TakeFont(m_hWnd, ui::GetParent(m_hWnd));
            SetWindowText(m_strInitText);
            SetFocus();
            // Selects the whole text. EditCell moves the caret to the end once Create has
            // returned, so this selection does not last for editors opened there.
            SetSel(0, -1);
            return 0;
        case ui::WM_GETDLGCODE:
            // Asks the dialog to leave the arrow keys to the editor; otherwise they would move the
            // focus between controls.
            return CEdit::WindowProc(message, wParam, lParam) | ui::DLGC_WANTARROWS;
        case ui::WM_KILLFOCUS:
            CEdit::WindowProc(message, wParam, lParam);
            // Losing the focus saves the text, and the 0 keeps the list from moving to the next
            // cell. EndEdit frees the editor, so nothing but the return may follow.
            if (!m_bEnding) EndEdit(false, 0);
            return 0;
        case ui::WM_KEYDOWN:
            // Keys that arrive while the edit is ending are swallowed, so it cannot be ended a
            // second time.
            if (m_bEnding) return 0;
            if (wParam == ui::VK_RETURN) {
                EndEdit(false, L'\r');
                return 0;
            }
            if (wParam == ui::VK_ESCAPE) {
                // Cancelled sends a null text, so the cell keeps its old content.
                EndEdit(true, 27);
                return 0;
            }
            break;
        case ui::WM_CHAR:
            if (wParam == L'\r' || wParam == 27) return 0;  // the key-down has ended the edit already
            break;
        default:
            break;
    }
    return CEdit::WindowProc(message, wParam, lParam);
}

void CDataEditCtrl::PostNcDestroy() {
    // Destroyed from outside (with its list): nobody else will free it.
    if (!m_bEnding) delete this;
}

// ---- choice editor ----

CDataComboBox::CDataComboBox(int row, int column, const std::vector<std::wstring>& choices)
    : m_nRow(row), m_nColumn(column), m_Choices(choices) {}

// The written text comes from the current selection; index only decides whether the list is told
// at all. With -1 the editor closes and the cell stays unchanged, which is how the list closes it
// and also what happens when nothing is selected. The editor is freed on return.
void CDataComboBox::EndEdit(bool cancelled, int index) {
    m_bEnding = true;
    const int current = GetCurSel();
    wchar_t text[kDataCellTextMax];
    platform::CopyBounded(text, kDataCellTextMax, CutCellText(current >= 0 ? GetLBText(current) : L""));
    ui::HWND list = ui::GetParent(m_hWnd);
    if (list) {
        // Makes the list forget this editor before the focus and the record move, so that nothing
        // triggered by them reaches it through the list's pointer.
        ui::SendMessage(list, kDataListChoiceEditEnding, 0, 0);
        // This makes the combo box lose the focus while it still has a window; m_bEnding keeps the
        // WM_KILLFOCUS handler from ending it again.
        if (ui::GetFocus() == m_hWnd || !ui::GetFocus()) ui::SetFocus(list);
        ui::NMLVDISPINFO info;
        if (index != -1)
            SendEndLabelEdit(list, m_nRow, m_nColumn, cancelled ? nullptr : text,
                             current >= 0 ? GetItemData(current) : 0, info);
    }
    // Unlike in the text editor, the window is destroyed only after the list has been told.
    // PostNcDestroy sees m_bEnding and leaves the freeing to the next line.
    if (m_hWnd) DestroyWindow();
    delete this;
}

bool CDataComboBox::PreTranslateMessage(ui::MSG* msg) {
    // Delete is not claimed here, since a drop-down list has no text to edit.
    if (msg->hwnd == m_hWnd && IsEditorKey(msg, false)) {
        ui::DispatchMessage(*msg);
        return true;
    }
    return CComboBox::PreTranslateMessage(msg);
}

bool CDataComboBox::OnChildNotify(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam,
                                  ui::LRESULT* result) {
    // Closing the drop-down part hands the focus back to the list, which ends the editor through its
    // loss of focus. When the focus is already going elsewhere, that loss ends it.
    if (message == ui::WM_COMMAND && ui::HiWord(wParam) == ui::CBN_CLOSEUP) {
        // SetFocus runs the WM_KILLFOCUS handler before it returns, and that handler ends and
        // frees this object. No member may be used after this line.
        if (!m_bEnding && ui::GetFocus() == m_hWnd) ui::SetFocus(ui::GetParent(m_hWnd));
        return true;
    }
    return CComboBox::OnChildNotify(message, wParam, lParam, result);
}

ui::LRESULT CDataComboBox::WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    switch (message) {
        case ui::WM_CREATE:
            TakeFont(m_hWnd, ui::GetParent(m_hWnd));
            for (const auto& choice : m_Choices) AddString(choice);
            SetFocus();
            return 0;
        case ui::WM_GETDLGCODE:
            return CComboBox::WindowProc(message, wParam, lParam) | ui::DLGC_WANTARROWS;
        case ui::WM_KILLFOCUS:
            CComboBox::WindowProc(message, wParam, lParam);
            // Losing the focus commits the selected choice. With no selection GetCurSel gives -1,
            // and the cell keeps its text.
            if (!m_bEnding) EndEdit(false, GetCurSel());
            return 0;
        case ui::WM_KEYDOWN:
            if (m_bEnding) return 0;
            if (wParam == ui::VK_RETURN || wParam == ui::VK_ESCAPE) {
                // Escape and Enter share this path; for Escape the record carries a null text, so
                // the selection is not written.
                EndEdit(wParam == ui::VK_ESCAPE, GetCurSel());
                return 0;
            }
            break;
        default:
            break;
    }
    return CComboBox::WindowProc(message, wParam, lParam);
}

void CDataComboBox::PostNcDestroy() {
    // The same rule as in the text editor: a window destroyed without EndEdit frees its object
    // here, otherwise EndEdit does.
    if (!m_bEnding) delete this;
}

// ---- the list ----

CDataListCtrl::CDataListCtrl() {
    OnReflectNotify(ui::LVN_ENDLABELEDIT, [this](ui::NMHDR* header, ui::LRESULT* result) {
        *result = OnEndLabelEdit(reinterpret_cast<ui::NMLVDISPINFO*>(header));
        return true;  // the parent does not see it
    });
    OnReflectNotify(ui::NM_CLICK, [this](ui::NMHDR* header, ui::LRESULT*) {
        OnClickList(reinterpret_cast<const ui::NMITEMACTIVATE*>(header));
        return false;  // the parent sees the click too
    });
}

// Editors still open go with the list's window and free themselves then.
CDataListCtrl::~CDataListCtrl() = default;

bool CDataListCtrl::Create(uint32_t style, const ui::RECT& rect, ui::CWnd* parent, ui::UINT id) {
    return CListCtrl::Create(
        style | ui::WS_CHILD | ui::LVS_REPORT | ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS, rect, parent, id);
}

// Columns must be added from left to right. The column record is always appended, so it shares its
// number with the control's column only when index equals the present count. With 2 columns, index
// 2 returns 2; index 0 returns -1 although the column has been inserted.
int CDataListCtrl::InsertDataColumn(int index, int editorKind, const std::wstring& heading, int width,
                                    const std::wstring& choices) {
    auto info = std::make_unique<CDataListColumnInfo>();
    info->nEditorKind = editorKind;
    info->Heading = heading;
    info->Choices = ParseDataChoices(choices);
    const int before = static_cast<int>(m_Columns.size());
    InsertColumn(index, heading, ui::LVCFMT_LEFT, width);
    m_Columns.push_back(std::move(info));
    return index == before ? index : -1;
}

// Returns the new row, or -1 when the two vectors differ in size, the insert fails or the list has
// no columns. Empty texts insert nothing and return index. Texts beyond the last column are
// ignored.
int CDataListCtrl::InsertDataRow(int index, const std::vector<std::wstring>& texts,
                                 const std::vector<std::wstring>* choiceTexts) {
    if (choiceTexts && choiceTexts->size() != texts.size()) return -1;
    if (texts.empty()) return index;
    int row = -1;
    CDataListRecordData* data = nullptr;
    const size_t columns = m_Columns.size();
    for (size_t i = 0; i < texts.size() && i < columns; ++i) {
        if (i == 0) {
            std::unique_ptr<CDataListRecordData> parsed;
            if (choiceTexts) {
                parsed = std::make_unique<CDataListRecordData>();
                parsed->ParseChoices((*choiceTexts)[0]);
                // A record without choices is dropped, so that the item data stays null and a
                // stored record always has at least one choice; EditCell relies on that.
                if (!parsed->pChoices || parsed->pChoices->empty()) parsed.reset();
            }
            // The control holds only a bare pointer as item data; m_RowData owns the record. If
            // the insert fails, the record is freed at the end of this block.
            row = InsertItem(index, CutCellText(texts[0]), reinterpret_cast<ui::LPARAM>(parsed.get()));
            if (row >= 0 && parsed) {
                data = parsed.get();
                m_RowData.push_back(std::move(parsed));
            }
            continue;
        }
        if (row < 0) break;
        // A row has one record, taken from the first entry that yields a choice. With "", "A|B|"
        // and "C|", the first yields none, the second gives the row A and B, and the third is not
        // looked at.
        if (choiceTexts && !data) {
            auto parsed = std::make_unique<CDataListRecordData>();
            parsed->ParseChoices((*choiceTexts)[i]);
            if (parsed->pChoices && !parsed->pChoices->empty()) {
                data = parsed.get();
                SetItemData(row, reinterpret_cast<ui::LPARAM>(data));
                m_RowData.push_back(std::move(parsed));
            }
        }
        SetItemText(row, static_cast<int>(i), texts[i]);
    }
    return row;
}

void CDataListCtrl::DeleteAllDataRows() {
    // The items go first, so no item points to a record that has been freed.
    DeleteAllItems();
    m_RowData.clear();
}

// Matches the item data by address alone and does not follow the pointer before a match, so
// foreign item data gives null.
CDataListRecordData* CDataListCtrl::RowData(int row) const {
    auto* data = reinterpret_cast<CDataListRecordData*>(GetItemData(row));
    if (!data) return nullptr;
    // Only row data of our own: an owner may have put something else into the item data.
    for (const auto& owned : m_RowData)
        if (owned.get() == data) return data;
    return nullptr;
}

// Reads one row's text of bar-closed fields, one field per column. Empty fields count here, unlike
// in ParseDataChoices, because position decides. In "x|y|" column 1 skips one bar, so at is 2, the
// closing bar is at 3 and the field is "y". A missing row, field or closing bar gives
// kDataEditNone.
int CDataListCtrl::CellKind(int row, int column) const {
    if (row < 0 || row >= static_cast<int>(m_CellKinds.size())) return kDataEditNone;
    const std::wstring& kinds = m_CellKinds[row];
    size_t at = 0;
    for (int field = 0; field < column; ++field) {
        at = kinds.find(L'|', at);
        if (at == std::wstring::npos) return kDataEditNone;
        ++at;
    }
    const size_t bar = kinds.find(L'|', at);
    if (bar == std::wstring::npos) return kDataEditNone;
    const long long kind = platform::ParseLeadingInt(std::wstring_view(kinds).substr(at, bar - at), 0);
    // Other numbers count as not editable, so a cell cannot send EditCell back to asking per cell.
    return kind == kDataEditText || kind == kDataEditChoice || kind == kDataEditByParent
               ? static_cast<int>(kind)
               : kDataEditNone;
}

bool CDataListCtrl::EditorRect(int row, int column, ui::RECT& rect) {
    if (!EnsureVisible(row, true)) return false;
    if (!GetSubItemRect(row, column, rect)) return false;
    const ui::RECT client = GetClientRect();
    // A cell that starts outside the client area is scrolled to the left edge. With a client width
    // of 300 and a cell at 450, the list scrolls by 450 and left becomes 0; a cell at -80 scrolls
    // back by 80.
    if (rect.left < 0 || rect.left > client.right) {
        SendMessage(ui::LVM_SCROLL, static_cast<ui::WPARAM>(rect.left), 0);
        rect.left = 0;
    }
    // The editor ends with the column or the client area, whichever comes first: left 250 and
    // width 120 in a client width of 300 give right 300, not 370.
    rect.right = std::min<int32_t>(client.right, rect.left + GetColumnWidth(column));
    return true;
}

// Opens the editor that the column, or the cell itself, asks for. Clicks, Enter on the list and
// the step after a finished edit all come through here.
void CDataListCtrl::EditCell(int row, int column) {
    // Also the normal end of moving on with Enter: after the last cell of the last row,
    // OnEndLabelEdit passes a column one past the end.
    if (column < 0 || column >= static_cast<int>(m_Columns.size())) return;
    const CDataListColumnInfo& info = *m_Columns[column];
    int kind = info.nEditorKind;
    if (kind == kDataEditPerCell) kind = CellKind(row, column);
    if (kind == kDataEditByParent) {
        if (ui::HWND parent = ui::GetParent(m_hWnd))
            ui::SendMessage(parent, kDataListParentEdits, row, column);
        return;
    }
    if (kind != kDataEditText && kind != kDataEditChoice) return;
    ui::RECT rect;
    if (!EditorRect(row, column, rect)) return;
    const std::wstring text = GetItemText(row, column);

    if (kind == kDataEditText) {
        ui::ListColumnInfo format;
        GetColumn(column, format);
        const uint32_t align = format.format == ui::LVCFMT_RIGHT    ? ui::ES_RIGHT
                               : format.format == ui::LVCFMT_CENTER ? ui::ES_CENTER
                                                                    : ui::ES_LEFT;
        if (m_pEdit) m_pEdit->EndEdit(false, 0);  // forgets it through its 0x5401
        m_pEdit = nullptr;
        // Once created, the editor owns itself and frees itself in EndEdit or PostNcDestroy;
        // m_pEdit only refers to it.
        auto* editor = new CDataEditCtrl(row, column, text);
        if (editor->Create(ui::WS_BORDER | ui::WS_CHILD | ui::WS_VISIBLE | ui::ES_AUTOHSCROLL | align, rect,
                           this, kDataEditCtrlId)) {
            editor->ModifyStyleEx(0, ui::WS_EX_CLIENTEDGE);
            const int end = static_cast<int>(editor->GetWindowText().size());
            editor->SetSel(end, end);
            m_pEdit = editor;
        } else {
            delete editor;
        }
        // Remembered so that Enter on the list, or kDataListEditFocused, reopens the same column
        // in the focused row.
        m_nCurrentColumn = column;
        return;
    }

    // A combo box's creation height includes its drop-down part. A row 20 high at top 40 gets
    // bottom 40 + 2020 = 2060, room for a hundred rows' height below the closed box.
    rect.bottom = rect.top + rect.Height() * 101;
    const CDataListRecordData* data = RowData(row);
    // The row's own choices take precedence over the column's.
    const std::vector<std::wstring>& choices = data ? *data->pChoices : info.Choices;
    // The -1 closes the earlier choice editor without writing its selection, whereas an open text
    // editor is saved.
    if (m_pCombo) m_pCombo->EndEdit(false, -1);
    m_pCombo = nullptr;
    auto* editor = new CDataComboBox(row, column, choices);
    if (!editor->Create(ui::WS_BORDER | ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_VSCROLL |
                            ui::CBS_DROPDOWNLIST | ui::CBS_AUTOHSCROLL | ui::CBS_DISABLENOSCROLL,
                        rect, this, kDataComboBoxId)) {
        delete editor;
        return;
    }
    editor->ModifyStyleEx(0, ui::WS_EX_CLIENTEDGE);
    editor->ShowDropDown(true);
    // Starts at the top and selects the first choice that begins with the cell's text. Without a
    // match nothing is selected, and leaving the editor keeps the cell as it was.
    editor->SendMessage(ui::CB_SELECTSTRING, static_cast<ui::WPARAM>(-1),
                        reinterpret_cast<ui::LPARAM>(text.c_str()));
    m_pCombo = editor;
    m_nCurrentColumn = column;
}

// Bit 1 closes the text editor and saves its text, bit 2 closes the choice editor and discards its
// selection; 3 does both. Each pointer is cleared before EndEdit, which sends messages back into
// this list.
void CDataListCtrl::CloseEditors(int flags) {
    if ((flags & 1) && m_pEdit) {
        CDataEditCtrl* editor = m_pEdit;
        m_pEdit = nullptr;
        editor->EndEdit(false, 0);
    }
    if ((flags & 2) && m_pCombo) {
        CDataComboBox* editor = m_pCombo;
        m_pCombo = nullptr;
        editor->EndEdit(false, -1);
    }
}

ui::LRESULT CDataListCtrl::OnEndLabelEdit(ui::NMLVDISPINFO* info) {
    // Forgotten first, so that after a cancelled edit a kDataListRestoreCell request finds nothing
    // to restore.
    m_nLastEditRow = m_nLastEditColumn = -1;
    m_strLastEditOldText.clear();
    const ui::LVITEM& item = info->item;
    if (item.iItem == -1 || !item.pszText) return 0;
    m_nLastEditRow = item.iItem;
    m_nLastEditColumn = item.iSubItem;
    // Must be read before the new text is written: it decides whether the parent is told and is
    // what kDataListRestoreCell puts back.
    m_strLastEditOldText = GetItemText(item.iItem, item.iSubItem);
    const std::wstring text = CutCellText(item.pszText);
    SetItemText(item.iItem, item.iSubItem, text);
    // Posted, not sent, so the parent reacts after the ending editor has finished. An unchanged
    // text is not reported.
    if (text != m_strLastEditOldText)
        ui::PostMessage(ui::GetParent(m_hWnd), kDataListCellChanged, static_cast<ui::WPARAM>(item.iItem),
                        item.iSubItem);
    if (item.lParam == L'\r') {
        // The ending text editor is still the open one: forget it before the next one opens, so it is
        // neither ended nor freed twice and the new one stays known.
        if (m_pEdit && m_pEdit->IsEnding()) m_pEdit = nullptr;
        const int columns = GetColumnCount();
        int row = item.iItem, column = item.iSubItem + 1;
        // With 3 columns and 5 rows, Enter in row 1, column 2 goes on to row 2, column 0. In row
        // 4, column 2 there is no next row, so column stays 3 and EditCell opens nothing.
        if (column >= columns && row + 1 < GetItemCount()) {
            ++row;
            column = 0;
        }
        EditCell(row, column);
    }
    return 0;
}

void CDataListCtrl::OnClickList(const ui::NMITEMACTIVATE* click) {
    if (click->iItem < 0) return;
    // Taking the focus makes an editor that has it commit and end before the next one opens.
    if (ui::GetFocus() != m_hWnd) SetFocus();
    EditCell(click->iItem, click->iSubItem);
}

bool CDataListCtrl::PreTranslateMessage(ui::MSG* msg) {
    // Kept from the dialog's buttons and handled in WindowProc. Escape is not taken here, so the
    // dialog still gets it.
    if (msg->message == ui::WM_KEYDOWN && (msg->wParam == ui::VK_RETURN || msg->wParam == ui::VK_DELETE)) {
        ui::DispatchMessage(*msg);
        return true;
    }
    return CListCtrl::PreTranslateMessage(msg);
}

ui::LRESULT CDataListCtrl::WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    switch (message) {
        case ui::WM_CREATE:
            SetExtendedStyle(GetExtendedStyle() | ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_CHECKBOXES);
            return 0;
        case ui::WM_HSCROLL:
        case ui::WM_VSCROLL:
        case ui::WM_MOUSEWHEEL:
            // An open editor would stay where it is while the cells move beneath it. The break
            // then lets the control do the scrolling.
            CloseEditors(3);
            break;
        case ui::WM_KEYDOWN:
            if (wParam == ui::VK_RETURN) {
                EditCell(GetNextItem(-1, ui::LVNI_FOCUSED), m_nCurrentColumn);
                return 0;
            }
            if (wParam == ui::VK_DELETE) {
                // The list deletes nothing itself; the parent decides what the key does.
                ui::SendMessage(ui::GetParent(m_hWnd), kDataListDeleteKey,
                                reinterpret_cast<ui::WPARAM>(m_hWnd), 0);
                return 0;
            }
            break;
        case kDataListTextEditEnded:
            if (m_pEdit && m_pEdit->IsEnding()) m_pEdit = nullptr;
            // The record in lParam lives on the ending editor's stack, so the parent can use it
            // only during this call.
            ui::SendMessage(ui::GetParent(m_hWnd), kDataListTextEditEnded,
                            reinterpret_cast<ui::WPARAM>(m_hWnd), lParam);
            return 0;
        case kDataListChoiceEditEnding:
            if (m_pCombo && m_pCombo->IsEnding()) m_pCombo = nullptr;
            return 0;
        case kDataListEditFocused:
            EditCell(GetNextItem(-1, ui::LVNI_FOCUSED), m_nCurrentColumn);
            return 0;
        case kDataListRestoreCell: {
            const int row = static_cast<int>(wParam), column = static_cast<int>(lParam);
            // Only the cell edited last can be restored; a request for another cell is ignored.
            if (m_nLastEditRow >= 0 && row == m_nLastEditRow && column == m_nLastEditColumn)
                SetItemText(row, column, m_strLastEditOldText);
            return 0;
        }
        case ui::WM_DESTROY:
            // Editors go with the list's window and free themselves.
            m_pEdit = nullptr;
            // Cleared so that later messages during the teardown do not reach editors that are
            // already freed.
            m_pCombo = nullptr;
            break;
        default:
            break;
    }
    return CListCtrl::WindowProc(message, wParam, lParam);
}

}  // namespace lanekeeper
