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

#include "platform/ui/controls.h"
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

    // Rows that Tab navigation may add; this list adds none.
    virtual int AddNewRow() { return 0; }

    bool PreTranslateMessage(platform::ui::MSG* msg) override;
    platform::ui::LRESULT WindowProc(platform::ui::UINT message, platform::ui::WPARAM wParam,
                                     platform::ui::LPARAM lParam) override;

  private:
    int RowOf(const ItemData* data) const;
    void EnsureItemDataKeep(int row);
    CellInfo* CellForSetting(int row, int column);
    platform::ui::RECT GetEditorRect(int row, int column) const;
    bool TabTo(bool backward);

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
};

}  // namespace readmill
