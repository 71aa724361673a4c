/*
 * Turns a report-style list view into a grid whose cells are edited in place: a double click or
 * Tab reaches BeginEdit, which picks an editor, lays it over the cell and attaches a watcher to
 * it, and EndEdit takes the text back into the list. Colours, read-only marks and editors can be
 * set for the list, a column, a row or a cell, and the narrower setting is looked up first. Row
 * settings live in records owned by items_, whose addresses are kept as the rows' item data. While
 * an edit runs, current_ points into one of these settings, so the edit has to end before they are
 * freed.
 */
#include "readmill/paramdlg/list_ctrl_ex.h"

#include <algorithm>

#include "platform/ui/keyboard.h"

namespace readmill {
namespace ui = platform::ui;

// Double clicks start an edit here, while plain clicks and column clicks go on to the owner's
// callbacks if these are set. The header handlers follow a column drag from its first to its last
// step.
CListCtrlEx::CListCtrlEx() {
    OnReflectNotify(ui::NM_DBLCLK, [this](ui::NMHDR* header, ui::LRESULT*) {
        const auto* click = reinterpret_cast<const ui::NMITEMACTIVATE*>(header);
        BeginEdit(click->iItem, click->iSubItem);
        return false;
    });
    OnReflectNotify(ui::NM_CLICK, [this](ui::NMHDR* header, ui::LRESULT*) {
        if (onClick_) onClick_(header);
        return false;
    });
    OnReflectNotify(ui::LVN_COLUMNCLICK, [this](ui::NMHDR* header, ui::LRESULT*) {
        if (onColumnClick_) onColumnClick_(header);
        return false;
    });
    // The header's notifications come to the list itself, in the narrow or the wide form.
    auto change = [](ui::NMHDR* header) -> const ui::NMHEADER& {
        // The header codes registered below all carry an NMHEADER, which begins with the NMHDR
        // passed in, so the cast is valid for them.
        return *reinterpret_cast<const ui::NMHEADER*>(header);
    };
    for (ui::UINT code : {ui::HDN_BEGINTRACKW, ui::HDN_BEGINTRACKA})
        OnNotifyCode(0, code, [this, change](ui::NMHDR* header) -> ui::LRESULT {
            OnHeaderBeginTrack(change(header));
            // Zero lets the drag begin; a non-zero answer would forbid it.
            return 0;
        });
    for (ui::UINT code : {ui::HDN_ITEMCHANGINGW, ui::HDN_ITEMCHANGINGA})
        OnNotifyCode(0, code, [this, change](ui::NMHDR* header) -> ui::LRESULT {
            OnHeaderItemChanging(change(header));
            // Zero accepts the new width; a non-zero answer would block the change.
            return 0;
        });
    for (ui::UINT code : {ui::HDN_ENDTRACKW, ui::HDN_ENDTRACKA})
        OnNotifyCode(0, code, [this](ui::NMHDR*) -> ui::LRESULT {
            OnHeaderEndTrack();
            return 0;
        });
}

CListCtrlEx::~CListCtrlEx() {
    // The watcher goes first, so that it cannot report to an object whose settings are already
    // being freed. A running edit is dropped here without calling its end callback.
    hook_.Detach();
    columns_.clear();
    items_.clear();
    onColumnClick_ = onClick_ = nullptr;
    imageList_.DeleteImageList();
}

// An earlier binding is given up before the new one is tried, so after a failure the object is
// bound to no window and its former settings are gone.
bool CListCtrlEx::Bind(ui::HWND list) {
    if (m_hWnd) Unbind();
    if (!SubclassWindow(list)) return false;
    PreSubclassWindow();
    return true;
}

bool CListCtrlEx::Create(uint32_t style, const ui::RECT& rect, ui::CWnd* parent, ui::UINT id) {
    if (m_hWnd) Unbind();
    if (!CreateEx(ui::WindowKind::ListView, L"", style | ui::WS_CHILD, rect, parent, id,
                  ui::WS_EX_DLGMODALFRAME | ui::WS_EX_TRANSPARENT))
        return false;
    PreSubclassWindow();
    return true;
}

void CListCtrlEx::PreSubclassWindow() {
    SetExtendedStyle(GetExtendedStyle() | ui::LVS_EX_FULLROWSELECT);
    ModifyStyle(0, ui::LVS_REPORT);
}

// The edit ends first because ending it still needs the window and the settings that current_
// points into.
void CListCtrlEx::Unbind() {
    EndEdit(false);
    columns_.clear();
    // The window's rows keep the old addresses as item data. FindItemData compares such a value
    // with items_ before using it, so the stale ones count as no record.
    items_.clear();
    editRow_ = editColumn_ = tabRow_ = tabColumn_ = -1;
    trackColumn_ = -1;
    if (m_hWnd) UnsubclassWindow();
}

// A row's item data is trusted only if it equals the address of a record in items_. Zero, a value
// set by somebody else or the address of a freed record therefore gives null and is never
// dereferenced.
CListCtrlEx::ItemData* CListCtrlEx::FindItemData(int row) const {
    if (row < 0 || row >= GetItemCount()) return nullptr;
    auto* data = reinterpret_cast<ItemData*>(GetItemData(row));
    for (const auto& owned : items_)
        if (owned.get() == data) return data;
    return nullptr;
}

// Compares addresses only and never reads through data, so it may be called with a record that has
// been deleted meanwhile; the answer is then -1.
int CListCtrlEx::RowOf(const ItemData* data) const {
    const int count = GetItemCount();
    for (int row = 0; row < count; ++row)
        if (reinterpret_cast<const ItemData*>(GetItemData(row)) == data) return row;
    return -1;
}

// Gives the row a new record, replacing whatever item data it held. For a row that already has
// one, only itemValue is cleared, while colours, read-only mark and cells stay.
void CListCtrlEx::EnsureItemData(int row) {
    if (row < 0 || row >= GetItemCount()) return;
    if (ItemData* data = FindItemData(row)) {
        data->itemValue = 0;
        return;
    }
    items_.push_back(std::make_unique<ItemData>());
    SetItemData(row, reinterpret_cast<ui::LPARAM>(items_.back().get()));
}

// Cells are held by pointer, so their addresses stay put when the vector grows; current_ may point
// into one of them during an edit.
static CListCtrlEx::CellInfo* CellOf(CListCtrlEx::ItemData& data, int column, bool create) {
    for (auto& cell : data.cells)
        if (cell->column == column) return cell.get();
    if (!create) return nullptr;
    data.cells.push_back(std::make_unique<CListCtrlEx::CellInfo>());
    data.cells.back()->column = column;
    return data.cells.back().get();
}

void CListCtrlEx::SetRowColors(int row, int32_t background, int32_t text) {
    EnsureItemDataKeep(row);
    if (ItemData* data = FindItemData(row)) {
        data->background = background;
        data->text = text;
        ui::NotifyWindowChanged(m_hWnd, ui::WindowChange::Content);
    }
}

void CListCtrlEx::SetRowReadOnly(int row, bool readOnly) {
    EnsureItemDataKeep(row);
    if (ItemData* data = FindItemData(row)) data->desc.readOnly = readOnly;
}

// Used by the setters in place of EnsureItemData, which would reset the itemValue of an existing
// record.
void CListCtrlEx::EnsureItemDataKeep(int row) {
    if (!FindItemData(row)) EnsureItemData(row);
}

// Finds or creates the cell's settings, and the row's record with them. It returns null for a list
// with fewer than two columns, where cell settings are thus ignored.
CListCtrlEx::CellInfo* CListCtrlEx::CellForSetting(int row, int column) {
    if (row < 0 || row >= GetItemCount() || GetColumnCount() < 2 || column < 0) return nullptr;
    EnsureItemDataKeep(row);
    ItemData* data = FindItemData(row);
    return data ? CellOf(*data, column, true) : nullptr;
}

void CListCtrlEx::SetCellColors(int row, int column, int32_t background, int32_t text) {
    if (CellInfo* cell = CellForSetting(row, column)) {
        cell->background = background;
        cell->text = text;
        ui::NotifyWindowChanged(m_hWnd, ui::WindowChange::Content);
    }
}

void CListCtrlEx::SetCellReadOnly(int row, int column, bool readOnly) {
    if (CellInfo* cell = CellForSetting(row, column)) cell->desc.readOnly = readOnly;
}

// The editor's pointer is stored as it is, so the window object must live as long as this cell can
// be edited. The begin callback may also supply the editor later, through the address BeginEdit
// hands it.
void CListCtrlEx::SetCellEditor(int row, int column, BeginEditFn begin, EndEditFn end, ui::CWnd* editor) {
    if (CellInfo* cell = CellForSetting(row, column)) {
        cell->desc.beginEdit = begin;
        cell->desc.endEdit = end;
        cell->desc.editor = editor;
    }
}

// Finds the column's settings or adds them; like cells they are held by pointer, so that addresses
// survive later additions.
static CListCtrlEx::ColumnInfo* ColumnOf(std::vector<std::unique_ptr<CListCtrlEx::ColumnInfo>>& columns,
                                         int column) {
    for (auto& info : columns)
        if (info->column == column) return info.get();
    columns.push_back(std::make_unique<CListCtrlEx::ColumnInfo>());
    columns.back()->column = column;
    return columns.back().get();
}

void CListCtrlEx::SetColumnColors(int column, int32_t background, int32_t text) {
    if (column < 0 || column >= GetColumnCount()) return;
    ColumnInfo* info = ColumnOf(columns_, column);
    info->background = background;
    info->text = text;
    ui::NotifyWindowChanged(m_hWnd, ui::WindowChange::Content);
}

void CListCtrlEx::SetColumnReadOnly(int column) {
    if (column < 0 || column >= GetColumnCount()) return;
    ColumnOf(columns_, column)->desc.readOnly = true;
}

// Always writes to column 1, the second one, as plain decimal digits: -1200 becomes "-1200".
void CListCtrlEx::SetCellNumber(int row, int64_t value) { SetItemText(row, 1, std::to_wstring(value)); }

CListCtrlEx::CellInfo* CListCtrlEx::FindCellInfo(int row, int column) const {
    ItemData* data = FindItemData(row);
    return data ? CellOf(*data, column, false) : nullptr;
}

CListCtrlEx::ColumnInfo* CListCtrlEx::FindColumnInfo(int column) const {
    for (const auto& info : columns_)
        if (info->column == column) return info.get();
    return nullptr;
}

bool CListCtrlEx::IsColumnReadOnly(int column) const {
    const ColumnInfo* info = FindColumnInfo(column);
    return info && info->desc.readOnly;
}

bool CListCtrlEx::IsRowReadOnly(int row) const {
    const ItemData* data = FindItemData(row);
    return data && data->desc.readOnly;
}

// If the cell has settings of its own, their mark alone decides here. BeginEdit asks for the row
// and the column separately as well, so a writable cell does not open up a read-only row.
bool CListCtrlEx::IsCellReadOnly(int row, int column) const {
    if (const CellInfo* cell = FindCellInfo(row, column)) return cell->desc.readOnly;
    return IsRowReadOnly(row) || IsColumnReadOnly(column);
}

// Without a header window the columns are counted by asking for 0, 1, 2 and so on until one is
// missing.
int CListCtrlEx::GetColumnCount() const {
    if (ui::HWND header = GetHeaderCtrl()) return ui::GetHeaderItemCount(header);
    int count = 0;
    for (ui::ListColumnInfo info; GetColumn(count, info);) ++count;
    return count;
}

void CListCtrlEx::DeleteItemData(int row) {
    ItemData* data = FindItemData(row);
    if (!data) return;
    // The row lets go of the address before the record is freed.
    SetItemData(row, 0);
    std::erase_if(items_, [data](const auto& owned) { return owned.get() == data; });
}

void CListCtrlEx::DeleteSelectedItems() {
    // The rows are collected before anything is deleted, since deleting shifts the numbers the
    // search relies on.
    std::vector<int> selected;
    for (int row = GetNextItem(-1, ui::LVNI_SELECTED); row >= 0; row = GetNextItem(row, ui::LVNI_SELECTED))
        selected.push_back(row);
    if (selected.empty()) return;
    // A running edit ends first, so that it never writes into a row that moved up into a deleted one's
    // place. Ending it only re-selects its row, which is not among those to delete.
    EndEdit(true);
    // Deletes from the bottom up so the remaining numbers stay right: with rows 1 and 3 selected,
    // removing 1 first would turn row 3 into row 2.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        DeleteItemData(*it);
        DeleteItem(*it);
    }
}

void CListCtrlEx::DeleteAllRows() {
    // Ends the edit while the row records still exist, as current_ may point into one of them.
    EndEdit(false);
    DeleteAllItems();
    items_.clear();
}

// Scrolls the row into view before measuring. Both sides are then held 4 pixels short of the
// client's right edge: in a client area 200 wide, a cell from 150 to 260 gives 151 to 196, and a
// cell wholly beyond the edge gives width 0.
ui::RECT CListCtrlEx::GetEditorRect(int row, int column) const {
    EnsureVisible(row, false);
    ui::RECT rect{};
    rect.top = column;
    GetSubItemRect(row, column, rect);
    rect.left += 1;
    const int limit = GetClientRect().right - 4;
    rect.left = std::min<int>(rect.left, limit);
    rect.right = std::min<int>(rect.right, limit);
    return rect;
}

// Returns true only when an editor is showing over the cell. A running edit is committed first,
// even if the new cell then turns out not to be editable.
bool CListCtrlEx::BeginEdit(int row, int column) {
    if (Editing()) {
        // Committing can run the owner's callback, which may move or delete rows. The target row
        // is therefore remembered by its record and looked up again afterwards; a deleted one
        // becomes -1 and is refused below. A row without a record keeps its number.
        const ItemData* data = FindItemData(row);
        EndEdit(true);
        if (data) row = RowOf(data);
    }
    if (row < 0 || row >= GetItemCount() || column < 0 || column >= GetColumnCount()) return false;
    if (IsColumnReadOnly(column) || IsRowReadOnly(row) || IsCellReadOnly(row, column)) return false;

    // Each later match overrides the earlier one: list, column, row, cell. A level without a
    // usable editor is passed over, so a cell that only has colours still gets its column's
    // editor.
    EditorDesc* chosen = &listDefault_;
    if (ColumnInfo* info = FindColumnInfo(column); info && info->desc.Usable()) chosen = &info->desc;
    ItemData* data = FindItemData(row);
    if (data && data->desc.Usable()) chosen = &data->desc;
    if (CellInfo* cell = FindCellInfo(row, column); cell && cell->desc.Usable()) chosen = &cell->desc;
    if (!chosen->Usable() || chosen->readOnly) return false;

    editRow_ = tabRow_ = row;
    editColumn_ = tabColumn_ = column;
    std::wstring text = GetItemText(row, column);
    const intptr_t itemValue = data ? data->itemValue : 0;
    // The callback receives the address of the editor pointer and may create or swap the editor,
    // which is why the pointer is read only after the call.
    if (chosen->beginEdit) chosen->beginEdit(&chosen->editor, row, column, text, itemValue, this, true);
    ui::CWnd* editor = chosen->editor;
    if (!editor || !editor->m_hWnd) {
        // The edit position is withdrawn, but tabRow_ and tabColumn_ stay, so the next Tab goes on
        // from this cell.
        editRow_ = editColumn_ = -1;
        return false;
    }
    for (int selected = GetNextItem(-1, ui::LVNI_SELECTED); selected >= 0;
         selected = GetNextItem(selected, ui::LVNI_SELECTED))
        SetItemState(selected, 0, ui::LVIS_SELECTED);
    // With a begin callback, filling the editor is the callback's job.
    if (!chosen->beginEdit) editor->SetWindowText(text);

    // The cell's rectangle is in the list's client coordinates, so the editor must be a child of
    // the list before it is placed.
    ui::SetParent(editor->m_hWnd, m_hWnd);
    const ui::RECT cell = GetEditorRect(row, column);
    ui::SetWindowPos(editor->m_hWnd, nullptr, cell.left, cell.top, cell.right - cell.left,
                     cell.bottom - cell.top, 0);
    editor->ShowWindow(ui::SW_SHOW);
    current_ = chosen;
    editor->SetFocus();
    // Watching starts once the editor has the focus, so focus changes during set-up do not end the
    // edit.
    hook_.Attach(editor->m_hWnd, m_hWnd);
    return true;
}

// Does nothing unless an edit is being watched. The flag is a proposal: an end callback receives
// it and its answer replaces it, so even EndEdit(false) can write a value if the callback says so.
void CListCtrlEx::EndEdit(bool commit) {
    std::lock_guard<std::recursive_mutex> guard(endEditLock_);
    // Detaching comes first because hiding the editor below takes its focus away, which could lead
    // back here. The nested call passes the recursive lock, finds no watcher and returns.
    if (!hook_.Detach()) {
        current_ = nullptr;
        return;
    }
    // Copied before the editor is hidden, because a nested call clears current_.
    EditorDesc* desc = current_;
    current_ = nullptr;
    ui::CWnd* editor = desc ? desc->editor : nullptr;
    if (editor) editor->ShowWindow(ui::SW_HIDE);
    std::wstring text;
    intptr_t itemValue = 0;
    const int row = editRow_;
    if (row >= 0 && row < GetItemCount()) {
        text = GetItemText(row, editColumn_);
        if (const ItemData* data = FindItemData(row)) itemValue = data->itemValue;
    } else {
        // The edited row no longer exists, so there is nothing to write to.
        commit = false;
    }
    if (desc && desc->endEdit)
        commit = desc->endEdit(&desc->editor, row, editColumn_, text, itemValue, this, commit);
    else if (editor)
        text = editor->GetWindowText();
    if (commit) SetItemText(row, editColumn_, text);
    ui::NotifyWindowChanged(m_hWnd, ui::WindowChange::Content);
    if (row >= 0) {
        SetItemState(row, ui::LVIS_SELECTED, ui::LVIS_SELECTED);
    } else {
        SetItemState(-1, ui::LVIS_SELECTED, ui::LVIS_SELECTED);
    }
    // tabRow_ and tabColumn_ are left alone so that Tab can continue from the cell just edited.
    editRow_ = editColumn_ = -1;
}

bool CListCtrlEx::GetCellDrawColors(int row, int column, uint32_t& background, uint32_t& text) const {
    const Colors colors = CellColors(row, column);
    background = static_cast<uint32_t>(colors.background);
    text = static_cast<uint32_t>(colors.text);
    return true;
}

CListCtrlEx::Colors CListCtrlEx::CellColors(int row, int column) const {
    // A level with neither colour set is skipped. If only one is set, the other comes from the
    // list's default and not from the next level: a cell with just a background ignores its row's
    // text colour.
    auto pick = [this](int32_t background, int32_t text) -> std::optional<Colors> {
        if (background == kNoColor && text == kNoColor) return std::nullopt;
        return Colors{background == kNoColor ? defaultBackground_ : background,
                      text == kNoColor ? defaultText_ : text};
    };
    if (const CellInfo* cell = FindCellInfo(row, column))
        if (auto c = pick(cell->background, cell->text)) return *c;
    if (const ItemData* data = FindItemData(row))
        if (auto c = pick(data->background, data->text)) return *c;
    if (const ColumnInfo* info = FindColumnInfo(column))
        if (auto c = pick(info->background, info->text)) return *c;
    return Colors{defaultBackground_, defaultText_};
}

// Demands both a non-zero answer and a larger row count, so TabTo never walks into a row that was
// promised but not added.
bool CListCtrlEx::AskNewRow() {
    const int before = GetItemCount();
    return AddNewRow() != 0 && GetItemCount() > before;
}

// Moves to the next or previous cell that accepts an edit, wrapping at row ends. True means the
// key is used up, which includes the case where the owner declined to add a row.
bool CListCtrlEx::TabTo(bool backward) {
    const int columns = GetColumnCount();
    if (columns == 0) return false;
    bool asked = false;  // AddNewRow is asked at most once per key
    if (GetItemCount() == 0) {
        if (backward) return false;
        asked = true;
        if (!AskNewRow()) return false;
        tabRow_ = tabColumn_ = -1;  // the new row, from column 0
    }
    const int rows = GetItemCount();
    // Without a valid last position the search starts at the first cell, or at the last one when
    // going backward, and tries that cell itself before stepping.
    bool fresh = tabRow_ < 0 || tabRow_ >= rows || tabColumn_ < 0 || tabColumn_ >= columns;
    if (fresh) {
        tabRow_ = backward ? rows - 1 : 0;
        tabColumn_ = backward ? columns - 1 : 0;
    }
    for (;; fresh = false) {
        if (!fresh) {
            // With 3 columns, forward from row 0, column 2 gives column 3 and so row 1, column 0;
            // backward from there gives row 0, column 2 again.
            tabColumn_ += backward ? -1 : 1;
            if (tabColumn_ >= columns) {
                ++tabRow_;
                tabColumn_ = 0;
            } else if (tabColumn_ < 0) {
                --tabRow_;
                tabColumn_ = columns - 1;
            }
        }
        if (!backward && addRow_ && tabRow_ >= GetItemCount()) {
            // Past the last cell: the edit ends and the owner may add a row to go on in.
            EndEdit(true);
            // Asking once is what ends the loop when the added row has no editable cell; otherwise
            // rows would be added endlessly.
            if (asked || !AskNewRow()) {
                tabRow_ = tabColumn_ = -1;
                return true;
            }
            asked = true;
            // Ending the edit or adding the row may have changed the count by more than one row,
            // so the position is held to the last existing row.
            tabRow_ = std::min(tabRow_, GetItemCount() - 1);
            tabColumn_ = 0;
        }
        if (tabRow_ < 0 || tabRow_ >= GetItemCount()) {
            tabRow_ = tabColumn_ = -1;
            return false;
        }
        const int row = tabRow_, column = tabColumn_;
        if (BeginEdit(row, column)) return true;
        // A refused BeginEdit may have altered the Tab position. Restoring it makes each pass move
        // exactly one cell on, so the loop reaches an end.
        tabRow_ = row;
        tabColumn_ = column;
    }
}

// The order matters: the parent's accelerators come first, but only while the list itself has the
// focus, so typing in an editor does not trigger them. Ctrl+Tab is not handled here; a negative
// key state means the key is down.
bool CListCtrlEx::PreTranslateMessage(ui::MSG* msg) {
    if (accelerator_ && m_hWnd && ui::GetFocus() == m_hWnd) {
        ui::HWND parent = ui::GetParent(m_hWnd);
        if (parent && ui::TranslateAccelerator(parent, accelerator_, *msg)) return true;
    }
    if (msg->message == ui::WM_KEYDOWN && msg->wParam == ui::VK_TAB && ui::GetKeyState(ui::VK_CONTROL) >= 0) {
        // From the editor too: the running edit ends (commit) as the next cell's edit begins.
        return TabTo(ui::GetKeyState(ui::VK_SHIFT) < 0);
    }
    // Enter and Escape in the editor belong to the edit, not to the dialog's default and cancel
    // buttons: the editor gets the key, and the watcher ends the edit with it.
    if (msg->message == ui::WM_KEYDOWN && (msg->wParam == ui::VK_RETURN || msg->wParam == ui::VK_ESCAPE) &&
        Editing() && current_->editor && current_->editor->m_hWnd &&
        (msg->hwnd == current_->editor->m_hWnd || ui::IsChild(current_->editor->m_hWnd, msg->hwnd))) {
        // The focus may be in a child of the editor, such as the text field of a combo box, so the
        // message goes to its own window rather than to the editor.
        ui::DispatchMessage(*msg);
        return true;
    }
    // Delete removes rows only when pressed on the list: in an editor it deletes text.
    if (msg->message == ui::WM_KEYDOWN && msg->wParam == ui::VK_DELETE && allowDelete_ &&
        msg->hwnd == m_hWnd) {
        DeleteSelectedItems();
        return true;
    }
    return CListCtrl::PreTranslateMessage(msg);
}

// Column 0 is measured by its width because a list view's rectangle for subitem 0 spans the whole
// row. Other columns are measured in row 0, so an empty list gives 0.
int CListCtrlEx::ColumnEdge(int column) const {
    if (column == 0) return GetColumnWidth(0);
    ui::RECT cell;
    return GetSubItemRect(0, column, cell) ? cell.right : 0;
}

// The notification arrives before the width is applied, so the new edge is calculated: edge 300,
// old width 100 and new width 120 give 320. A change that carries no width leaves the edge as it
// is.
int CListCtrlEx::ColumnEdgeAfter(int column, const ui::NMHEADER& change) const {
    const int edge = ColumnEdge(column);
    if (!change.pitem || !(change.pitem->mask & ui::HDI_WIDTH)) return edge;
    if (column == 0) return change.pitem->cxy;
    if (GetItemCount() == 0) return edge;
    return edge - GetColumnWidth(column) + change.pitem->cxy;
}

// Notes the column and its edge as the base for the first step of the drag.
void CListCtrlEx::OnHeaderBeginTrack(const ui::NMHEADER& change) {
    trackColumn_ = change.iItem;
    trackEdge_ = ColumnEdge(change.iItem);
}

// Measured against the width the column is about to take, and noted again after each step, so the
// editors follow each step once rather than the whole drag again at every step.
void CListCtrlEx::OnHeaderItemChanging(const ui::NMHEADER& change) {
    const int column = change.iItem;
    // trackColumn_ is -1 when no drag has been noted, so width changes made by the program are
    // ignored.
    if (column < 0 || column != trackColumn_) return;
    const int edge = ColumnEdgeAfter(column, change);
    const int delta = edge - trackEdge_;
    if (delta == 0) return;
    // Edges 300, 310, 325 thus yield steps of 10 and 15, not 10 and 25.
    trackEdge_ = edge;
    ResizeColumnEditor(column, delta);
    ResizeColumnEditor(column + 1, delta);
    if (Editing() && (editColumn_ == column || editColumn_ == column + 1) && current_->editor &&
        ui::IsWindow(current_->editor->m_hWnd)) {
        // The watcher ends the edit as for any loss of focus.
        ui::SendMessage(current_->editor->m_hWnd, ui::WM_KILLFOCUS, 0, 0);
    }
}

// Takes the column's own editor, or the list's default one if the column has none and is not
// read-only. Only a visible editor is resized; its position and height stay, and its width never
// drops below 0.
void CListCtrlEx::ResizeColumnEditor(int column, int delta) {
    if (column < 0 || column >= GetColumnCount()) return;
    const ColumnInfo* info = FindColumnInfo(column);
    ui::CWnd* editor = info && info->desc.editor   ? info->desc.editor
                       : !IsColumnReadOnly(column) ? listDefault_.editor
                                                   : nullptr;
    if (!editor || !editor->m_hWnd || !editor->IsWindowVisible()) return;
    const ui::RECT rect = editor->GetWindowRect();
    ui::SetWindowPos(editor->m_hWnd, nullptr, 0, 0, std::max(0, rect.Width() + delta), rect.Height(),
                     ui::SWP_NOMOVE | ui::SWP_NOZORDER);
}

// kEndEditMessage ends the edit from a message, with a non-zero wParam meaning commit. The message
// is still passed on to the base class.
ui::LRESULT CListCtrlEx::WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (message == kEndEditMessage) EndEdit(wParam != 0);
    return CListCtrl::WindowProc(message, wParam, lParam);
}

}  // namespace readmill
