// In-place cell editing of the parameter list: which cells open an editor, how an edit ends (keys, a
// second double-click, a click in or outside a combo's drop-down, focus moves), Tab navigation over
// read-only cells, the colour answered per cell, and the watcher forgetting a destroyed editor.
#include <gtest/gtest.h>

#include "platform/ui/dialog.h"
#include "platform/ui/keyboard.h"
#include "readmill/paramdlg/list_ctrl_ex.h"

namespace readmill {
namespace {
namespace ui = platform::ui;

const ui::DialogTemplate kPanel{60, L"panel", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 400, 300}, {}};

class Panel : public ui::CDialog {
  public:
    Panel() : ui::CDialog(kPanel) {
        Create(ui::HWND{});
        ui::CreateParams p;
        p.kind = ui::WindowKind::ListView;
        p.parent = m_hWnd;
        p.id = 1001;
        p.style = ui::WS_CHILD | ui::WS_VISIBLE | ui::LVS_REPORT;
        p.rect = {0, 0, 400, 200};
        list.Bind(ui::CreateWindowModel(p));
        edit.Create(ui::WS_CHILD, {0, 0, 10, 10}, this, 1002);
        combo.Create(ui::WS_CHILD | ui::CBS_DROPDOWNLIST, {0, 0, 10, 10}, this, 1004);
        combo.AddString(L"Disable");
        combo.AddString(L"Enable");
        button.Create(L"other", ui::WS_CHILD | ui::WS_VISIBLE, {0, 250, 50, 270}, this, 1009);
        list.InsertColumn(0, L"Parameter", ui::LVCFMT_LEFT, 200);
        list.InsertColumn(1, L"Value", ui::LVCFMT_LEFT, 150);
        for (int row = 0; row < 4; ++row) {
            list.InsertItem(row, L"name" + std::to_wstring(row));
            list.SetItemText(row, 1, L"v" + std::to_wstring(row));
            list.EnsureItemData(row);
        }
    }
    ~Panel() override { list.Unbind(); }
    void DoubleClick(int row, int column) {
        ui::NMITEMACTIVATE click;
        click.iItem = row;
        click.iSubItem = column;
        ui::NotifyParent(list.m_hWnd, click.hdr, ui::NM_DBLCLK);
    }
    void Key(ui::UINT vk, bool shift = false) {
        ui::SetKeyDown(ui::VK_SHIFT, shift);
        ui::ProcessMessage(ui::MSG{ui::GetFocus(), ui::WM_KEYDOWN, vk, 0, 0});
        ui::SetKeyDown(ui::VK_SHIFT, false);
    }
    void Type(const std::wstring& text) { edit.SetWindowText(text); }
    CListCtrlEx list;
    ui::CEdit edit;
    ui::CComboBox combo;
    ui::CButton button;
};

TEST(ListCtrlEx, ReadOnlyCellRowOrColumnIgnoresDoubleClick) {
    Panel panel;
    for (int row = 0; row < 4; ++row) panel.list.SetCellEditor(row, 1, nullptr, nullptr, &panel.edit);
    panel.list.SetCellReadOnly(1, 1, true);
    panel.list.SetColumnReadOnly(0);
    panel.list.SetRowReadOnly(2, true);
    // A cell with settings of its own answers with its own flag; row 2's cell has an editor, so it is
    // that flag (false) that counts for the cell, while the row flag refuses the edit.
    struct Case {
        int row, column;
        bool opens;
    } cases[] = {{1, 1, false}, {0, 0, false}, {2, 1, false}, {3, 1, true}};
    for (const Case& c : cases) {
        panel.DoubleClick(c.row, c.column);
        EXPECT_EQ(panel.list.Editing(), c.opens) << c.row << "," << c.column;
        EXPECT_EQ(panel.edit.IsWindowVisible(), c.opens);
        panel.list.EndEdit(false);
    }
}

TEST(ListCtrlEx, EnterSetsEscapeKeepsWithoutCallbacks) {
    Panel panel;
    panel.list.SetCellEditor(0, 1, nullptr, nullptr, &panel.edit);
    panel.DoubleClick(0, 1);
    ASSERT_TRUE(panel.list.Editing());
    EXPECT_EQ(panel.edit.GetWindowText(), L"v0");
    EXPECT_EQ(ui::GetFocus(), panel.edit.m_hWnd);
    // The editor lies on the cell, one pixel in from its left edge.
    ui::RECT cell{};
    cell.top = 1;
    panel.list.GetSubItemRect(0, 1, cell);
    EXPECT_EQ(panel.edit.GetWindowRect().left, cell.left + 1);
    EXPECT_EQ(panel.edit.GetWindowRect().top, cell.top);
    panel.Type(L"typed");
    panel.Key(ui::VK_ESCAPE);
    EXPECT_FALSE(panel.list.Editing());
    EXPECT_EQ(panel.list.GetItemText(0, 1), L"v0");
    EXPECT_FALSE(panel.edit.IsWindowVisible());

    panel.DoubleClick(0, 1);
    panel.Type(L"typed");
    panel.Key(ui::VK_RETURN);
    EXPECT_EQ(panel.list.GetItemText(0, 1), L"typed");
    EXPECT_EQ(WatchedEditorCount(), 0);
}

TEST(ListCtrlEx, SecondDoubleClickCommitsTheFirstEdit) {
    Panel panel;
    for (int row = 0; row < 4; ++row) panel.list.SetCellEditor(row, 1, nullptr, nullptr, &panel.edit);
    panel.DoubleClick(0, 1);
    panel.Type(L"first");
    panel.DoubleClick(2, 1);
    EXPECT_EQ(panel.list.GetItemText(0, 1), L"first");
    EXPECT_EQ(panel.list.EditRow(), 2);
    EXPECT_EQ(panel.edit.GetWindowText(), L"v2");
}

TEST(ListCtrlEx, TabSkipsReadOnlyCellsAndWrapsRowsShiftTabGoesBack) {
    Panel panel;
    panel.list.SetColumnReadOnly(0);
    for (int row = 0; row < 4; ++row) panel.list.SetCellEditor(row, 1, nullptr, nullptr, &panel.edit);
    panel.list.SetCellReadOnly(1, 1, true);
    panel.DoubleClick(0, 1);
    panel.Type(L"a");
    panel.Key(ui::VK_TAB);
    EXPECT_EQ(panel.list.GetItemText(0, 1), L"a");
    EXPECT_EQ(panel.list.EditRow(), 2);
    EXPECT_EQ(panel.list.EditColumn(), 1);
    panel.Key(ui::VK_TAB, true);
    EXPECT_EQ(panel.list.EditRow(), 0);
    panel.Key(ui::VK_TAB, true);  // nothing editable before row 0: the edit ended, no new one
    EXPECT_FALSE(panel.list.Editing() && panel.list.EditRow() != 0);
}

TEST(ListCtrlEx, ColoursComeFromTheFirstLevelThatSetsOne) {
    Panel panel;
    panel.list.SetColumnColors(1, 0x00FF00, 0x111111);
    panel.list.SetRowColors(0, 0xDDC1A8, 0x222222);
    panel.list.SetCellColors(0, 1, 0x0000FF, kNoColor);
    struct Case {
        int row, column;
        int32_t background, text;
    } cases[] = {
        {0, 1, 0x0000FF, 0},         // background only: the list's default text colour, not the row's
        {0, 0, 0xDDC1A8, 0x222222},  // row level
        {1, 1, 0x00FF00, 0x111111},  // column level
        {1, 0, 0xFFFFFF, 0},         // nothing set: defaults
    };
    for (const Case& c : cases) {
        const auto colors = panel.list.CellColors(c.row, c.column);
        EXPECT_EQ(colors.background, c.background) << c.row << "," << c.column;
        EXPECT_EQ(colors.text, c.text) << c.row << "," << c.column;
    }
}

TEST(ListCtrlEx, ComboDropDownKeepsTheEditAClickOutsideCommits) {
    Panel panel;
    panel.list.SetCellEditor(0, 1, nullptr, nullptr, &panel.combo);
    panel.DoubleClick(0, 1);
    ASSERT_TRUE(panel.list.Editing());
    panel.combo.ShowDropDown(true);
    // A click that lands in the drop-down list (a window outside the editor) keeps the edit.
    ui::SendMessage(panel.m_hWnd, ui::WM_LBUTTONDOWN, 0, 0);
    EXPECT_TRUE(panel.list.Editing());
    panel.combo.SetCurSel(1);
    panel.combo.ShowDropDown(false);
    ui::SendMessage(panel.m_hWnd, ui::WM_LBUTTONDOWN, 0, 0);
    EXPECT_FALSE(panel.list.Editing());
    EXPECT_EQ(panel.list.GetItemText(0, 1), L"Enable");
}

TEST(ListCtrlEx, FocusToTheEditorsChildKeepsTheEditElsewhereCommits) {
    Panel panel;
    panel.list.SetCellEditor(0, 1, nullptr, nullptr, &panel.edit);
    panel.DoubleClick(0, 1);
    ui::CreateParams p;
    p.kind = ui::WindowKind::Static;
    p.parent = panel.edit.m_hWnd;
    p.style = ui::WS_CHILD | ui::WS_VISIBLE;
    ui::HWND child = ui::CreateWindowModel(p);
    ui::SetFocus(child);
    EXPECT_TRUE(panel.list.Editing());
    panel.Type(L"kept");
    ui::SetFocus(panel.button.m_hWnd);
    EXPECT_FALSE(panel.list.Editing());
    EXPECT_EQ(panel.list.GetItemText(0, 1), L"kept");
}

TEST(ListCtrlEx, DestroyingTheEditorForgetsIt) {
    Panel panel;
    ui::CEdit temporary;
    temporary.Create(ui::WS_CHILD, {0, 0, 10, 10}, &panel, 1003);
    panel.list.SetCellEditor(0, 1, nullptr, nullptr, &temporary);
    panel.DoubleClick(0, 1);
    ASSERT_EQ(WatchedEditorCount(), 1);
    temporary.DestroyWindow();
    EXPECT_EQ(WatchedEditorCount(), 0);
}

}  // namespace
}  // namespace readmill
