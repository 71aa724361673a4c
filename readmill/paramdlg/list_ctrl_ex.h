// A report list whose single cells are edited in place. The owner attaches an editor window (an edit or
// a combo box of its dialog) to a cell, with optional begin- and end-edit callbacks; a double-click or
// Tab moves the editor over the cell, and the end of the edit hands the result back. Cells, rows and
// columns carry colours and read-only flags; nothing is drawn here, so the colours are answered per
// cell by CellColors in place of a paint pass.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/accelerator.h"
#include "platform/ui/controls.h"
#include "platform/ui/header.h"
#include "platform/ui/image_list.h"
#include "readmill/paramdlg/msg_hook.h"

namespace readmill {

class CListCtrlEx;

// Begin edit: (editor field, row, column, cell text, the row's own value, list, TRUE); result unused.
using BeginEditFn = bool (*)(platform::ui::CWnd** editor, int row, int column, std::wstring& text,
                             intptr_t itemValue, CListCtrlEx* list, bool start);
// End edit: (editor field, row, column, text, the row's own value, list, commit) -> whether the list sets
// the cell to the text.
using EndEditFn = bool (*)(platform::ui::CWnd** editor, int row, int column, std::wstring& text,
                           intptr_t itemValue, CListCtrlEx* list, bool commit);

// Click and column click: the list's notification (NMITEMACTIVATE, or NMLISTVIEW with the column in
// iSubItem).
using ListNotifyFn = void (*)(platform::ui::NMHDR* notification);

inline constexpr int32_t kNoColor = -1;

struct EditorDesc {
    BeginEditFn beginEdit = nullptr;
    EndEditFn endEdit = nullptr;
    platform::ui::CWnd* editor = nullptr;
    bool readOnly = false;
    bool Usable() const { return beginEdit != nullptr || editor != nullptr; }
};

class CListCtrlEx : public platform::ui::CListCtrl {
  public:
    struct CellInfo {
        EditorDesc desc;
        int32_t background = kNoColor;
        int32_t text = kNoColor;
        int reserved = 0;
        int column = 0;
    };
    struct ItemData {
        virtual ~ItemData() = default;
        EditorDesc desc;
        std::vector<std::unique_ptr<CellInfo>> cells;
        int32_t background = kNoColor;
        int32_t text = kNoColor;
        intptr_t itemValue = 0;
    };
    struct ColumnInfo {
        EditorDesc desc;
        int column = 0;
        int32_t background = kNoColor;
        int32_t text = kNoColor;
    };
    struct Colors {
        int32_t background;
        int32_t text;
    };

    CListCtrlEx();
    ~CListCtrlEx() override;

    // Takes over a template's list: keeps its colours as the defaults, full-row select, report style.
    bool Bind(platform::ui::HWND list);
    // Makes a list of its own (with a modal frame, drawn transparent), set up as a bound one.
    bool Create(uint32_t style, const platform::ui::RECT& rect, platform::ui::CWnd* parent,
                platform::ui::UINT id);
    void Unbind();

    void EnsureItemData(int row);
    void SetRowColors(int row, int32_t background, int32_t text);
    void SetCellColors(int row, int column, int32_t background, int32_t text);
    void SetCellReadOnly(int row, int column, bool readOnly);
    void SetRowReadOnly(int row, bool readOnly);
    void SetCellEditor(int row, int column, BeginEditFn begin, EndEditFn end, platform::ui::CWnd* editor);
    void SetColumnColors(int column, int32_t background, int32_t text);
    void SetColumnReadOnly(int column);
    void SetCellNumber(int row, int64_t value);

    CellInfo* FindCellInfo(int row, int column) const;
    ColumnInfo* FindColumnInfo(int column) const;
    ItemData* FindItemData(int row) const;
    bool IsColumnReadOnly(int column) const;
    bool IsRowReadOnly(int row) const;
    bool IsCellReadOnly(int row, int column) const;
    int GetColumnCount() const;
    void DeleteItemData(int row);
    // Deletes every selected row with its data.
    void DeleteSelectedItems();
    // Deletes every row (and its data), as the owner does before filling the list again.
    void DeleteAllRows();

    bool BeginEdit(int row, int column);
    void EndEdit(bool commit);
    bool Editing() const { return current_ != nullptr; }
    int EditRow() const { return editRow_; }
    int EditColumn() const { return editColumn_; }

    // The colours a cell is drawn with: the first level that sets a colour (cell, row, column), the unset
    // half taken from the list's defaults.
    Colors CellColors(int row, int column) const;
    // The same colours for whoever draws the list.
    bool GetCellDrawColors(int row, int column, uint32_t& background, uint32_t& text) const override;

    // Rows that Tab navigation may add (non-zero when one was added); this list adds none.
    virtual int AddNewRow() { return 0; }

    // The Delete key removes the selected rows; Tab past the last cell asks AddNewRow. Both off at first.
    void SetAllowDelete(bool allow) { allowDelete_ = allow; }
    void SetAddRowOnTab(bool add) { addRow_ = add; }
    // Keys of the table are translated for the list's parent while the list has the focus; null: none.
    // The caller keeps the table.
    void SetAccelerator(platform::ui::HACCEL table) { accelerator_ = table; }
    void SetClickCallback(ListNotifyFn callback) { onClick_ = callback; }
    void SetColumnClickCallback(ListNotifyFn callback) { onColumnClick_ = callback; }
    platform::ui::CImageList& GetImageList() { return imageList_; }

    bool PreTranslateMessage(platform::ui::MSG* msg) override;
    platform::ui::LRESULT WindowProc(platform::ui::UINT message, platform::ui::WPARAM wParam,
                                     platform::ui::LPARAM lParam) override;

  private:
    // Full-row select and the report style, whether the list was made here or bound.
    void PreSubclassWindow();
    int RowOf(const ItemData* data) const;
    void EnsureItemDataKeep(int row);
    CellInfo* CellForSetting(int row, int column);
    platform::ui::RECT GetEditorRect(int row, int column) const;
    bool TabTo(bool backward);
    // Asks AddNewRow; true when a row was added.
    bool AskNewRow();
    // Right edge of a column's cell in row 0 (its width for column 0), and that edge with the width a
    // header change is about to give the column.
    int ColumnEdge(int column) const;
    int ColumnEdgeAfter(int column, const platform::ui::NMHEADER& change) const;
    void OnHeaderBeginTrack(const platform::ui::NMHEADER& change);
    void OnHeaderItemChanging(const platform::ui::NMHEADER& change);
    void OnHeaderEndTrack() { trackColumn_ = -1; }
    void ResizeColumnEditor(int column, int delta);

    std::recursive_mutex endEditLock_;
    std::vector<std::unique_ptr<ColumnInfo>> columns_;
    std::vector<std::unique_ptr<ItemData>> items_;
    EditorDesc* current_ = nullptr;
    EditorDesc listDefault_;
    int editRow_ = -1, editColumn_ = -1;
    int tabRow_ = -1, tabColumn_ = -1;
    int32_t defaultBackground_ = 0xFFFFFF;
    int32_t defaultText_ = 0;
    CMsgHook hook_;
    bool allowDelete_ = false;
    bool addRow_ = false;
    platform::ui::HACCEL accelerator_ = nullptr;
    platform::ui::CImageList imageList_;
    ListNotifyFn onColumnClick_ = nullptr;
    ListNotifyFn onClick_ = nullptr;
    // The column being sized and its edge as last measured (-1: no tracking).
    int trackColumn_ = -1;
    int trackEdge_ = 0;
};

}  // namespace readmill
