// The report list of the configuration dialogs whose cells are edited in place: each column has an
// editor kind (none, text, a drop-down choice, a kind per cell, or the parent's own editing). A text
// editor (CDataEditCtrl, child 257) or a choice editor (CDataComboBox, child 258) opens exactly over
// the cell, lives while the cell is edited and deletes itself when the edit ends; the end travels as
// the list-view end-of-label-edit record through the parent, which hands it back to the list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

namespace lanekeeper {

namespace ui = platform::ui;

// Editor kinds of a column (and, for kind 3, of a cell).
enum DataListEditorKind : int {
    kDataEditNone = 0,
    kDataEditText = 1,
    kDataEditChoice = 2,
    kDataEditPerCell = 3,
    kDataEditByParent = 4,
};

// The list's own messages. Their direction, parameters and meaning:
//   0x5401 text editor -> list (0, record): the editor has ended; the list forgets it and passes it on
//          list -> parent (list window, record): a text edit has ended, after the cell was updated
//   0x5402 choice editor -> list (0, 0): the choice editor is ending; the list forgets it
//   0x5404 list -> parent (list window, 0): Delete was pressed in the list
//   0x5405 anyone -> list: open the editor on the focused row in the current column
//   0x5406 anyone -> list (row, column): put back the text from before the last edit of that cell
//   0x5407 list -> parent, posted (row, column): an editor changed that cell's text
//   0x5500 list -> parent (row, column): the parent is to edit that cell itself
inline constexpr ui::UINT kDataListTextEditEnded = 0x5401, kDataListChoiceEditEnding = 0x5402,
                          kDataListDeleteKey = 0x5404, kDataListEditFocused = 0x5405,
                          kDataListRestoreCell = 0x5406, kDataListCellChanged = 0x5407,
                          kDataListParentEdits = 0x5500;

inline constexpr ui::UINT kDataEditCtrlId = 257, kDataComboBoxId = 258;
// The end-of-edit record's text buffer: 260 characters, so at most 259 pass.
inline constexpr int kDataCellTextMax = 260;

// Splits a choices text: every choice ends with "|"; empty choices and a last part without "|" are
// dropped ("A|B|C" gives A and B).
std::vector<std::wstring> ParseDataChoices(const std::wstring& text);
// A text cut to the cell limit of 259 UTF-16 units.
std::wstring CutCellText(const std::wstring& text);

struct CDataListColumnInfo {
    int nEditorKind = kDataEditNone;
    std::vector<std::wstring> Choices;
    std::wstring Heading;
};

// The choices of one row that has its own; kept in the row's item data.
class CDataListRecordData {
  public:
    virtual ~CDataListRecordData() = default;
    void ParseChoices(const std::wstring& text);
    std::unique_ptr<std::vector<std::wstring>> pChoices;  // null until the first choice is added
};

class CDataListCtrl;

// A one-line edit over a cell. Ends on Enter (13), Escape (27, cancelled), a loss of focus (0) or a
// close by the list (0), then deletes itself.
class CDataEditCtrl : public ui::CEdit {
  public:
    CDataEditCtrl(int row, int column, const std::wstring& text);
    void EndEdit(bool cancelled, wchar_t endChar);
    bool IsEnding() const { return m_bEnding; }
    int Row() const { return m_nRow; }
    int Column() const { return m_nColumn; }

    bool PreTranslateMessage(ui::MSG* msg) override;
    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void PostNcDestroy() override;

  private:
    int m_nRow, m_nColumn;
    std::wstring m_strInitText;
    bool m_bEnding = false;
};

// A drop-down list of choices over a cell. Ends on Enter, Escape (cancelled), a loss of focus or a
// close by the list (index -1, nothing sent), then deletes itself.
class CDataComboBox : public ui::CComboBox {
  public:
    CDataComboBox(int row, int column, const std::vector<std::wstring>& choices);
    void EndEdit(bool cancelled, int index);
    bool IsEnding() const { return m_bEnding; }

    bool PreTranslateMessage(ui::MSG* msg) override;
    bool OnChildNotify(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam, ui::LRESULT* result) override;
    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void PostNcDestroy() override;

  private:
    int m_nRow, m_nColumn;
    std::vector<std::wstring> m_Choices;
    bool m_bEnding = false;
};

class CDataListCtrl : public ui::CListCtrl {
  public:
    CDataListCtrl();
    ~CDataListCtrl() override;

    // Made by the control itself: a single-selection report list that always shows its selection,
    // with full-row selection and check boxes.
    bool Create(uint32_t style, const ui::RECT& rect, ui::CWnd* parent, ui::UINT id);

    // The index of the new column when columns come in order (0, 1, 2, ...), else -1.
    int InsertDataColumn(int index, int editorKind, const std::wstring& heading, int width,
                         const std::wstring& choices);
    // The row's index; -1 when the choice texts do not match the texts in number or the row was not
    // inserted. A row's choices come from its first choice text that holds any.
    int InsertDataRow(int index, const std::vector<std::wstring>& texts,
                      const std::vector<std::wstring>* choiceTexts = nullptr);
    void DeleteAllDataRows();
    void EditCell(int row, int column);
    // Bit 0: an open text editor ends with its text committed; bit 1: an open choice editor closes
    // without committing.
    virtual void CloseEditors(int flags);

    bool PreTranslateMessage(ui::MSG* msg) override;
    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

    // One cell-kind text per row, filled by the owner ("%d|%d|": one kind per column).
    std::vector<std::wstring> m_CellKinds;

    // What the tests and the owner may look at.
    CDataEditCtrl* OpenTextEditor() const { return m_pEdit; }
    CDataComboBox* OpenChoiceEditor() const { return m_pCombo; }
    int CurrentColumn() const { return m_nCurrentColumn; }

  private:
    ui::LRESULT OnEndLabelEdit(ui::NMLVDISPINFO* info);
    void OnClickList(const ui::NMITEMACTIVATE* click);
    CDataListRecordData* RowData(int row) const;
    int CellKind(int row, int column) const;
    // The rectangle an editor of the cell takes; false when the row cannot be shown.
    bool EditorRect(int row, int column, ui::RECT& rect);

    std::vector<std::unique_ptr<CDataListColumnInfo>> m_Columns;
    std::vector<std::unique_ptr<CDataListRecordData>> m_RowData;
    CDataEditCtrl* m_pEdit = nullptr;
    CDataComboBox* m_pCombo = nullptr;
    int m_nCurrentColumn = 0;
    int m_nLastEditRow = -1, m_nLastEditColumn = -1;
    std::wstring m_strLastEditOldText;
};

}  // namespace lanekeeper
