// In-place cell editing of the parameter list: which cells open an editor, how an edit ends (keys, a
// second double-click, a click in or outside a combo's drop-down, focus moves), Tab navigation over
// read-only cells and into rows the owner adds, the Delete key, accelerators, click callbacks, editors
// following a column that is sized, the colour answered per cell, and the watcher forgetting a
// destroyed editor.
#include <gtest/gtest.h>

#include "platform/ui/dialog.h"
#include "platform/ui/driver.h"
#include "platform/ui/keyboard.h"
#include "readmill/paramdlg/list_ctrl_ex.h"

namespace readmill {
namespace {
namespace ui = platform::ui;

// The template lists no controls of its own, so the Panel constructor makes each child window by
// hand and gives it its id.
const ui::DialogTemplate kPanel{60, L"panel", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 400, 300}, {}};
using User = ui::testing::DialogUser;

// A list whose owner may add a row when Tab runs past the last cell: one with an editable value cell,
// one that is read-only, or none.
class TestList : public CListCtrlEx {
  public:
    // Both row kinds get the same editor on their value cell. Only the read-only flag tells them
    // apart, so a ReadOnlyRow shows what Tab does when the new row offers nothing to edit.
    enum class Adds { Nothing, EditableRow, ReadOnlyRow };
    Adds adds = Adds::Nothing;
    // Counts the calls of AddNewRow, so a test can tell one request per key from none or several.
    int asked = 0;
    // Borrowed from the Panel, whose constructor sets it. It has to be set before Tab can lead to
    // AddNewRow, which hands it to the new row's value cell.
    ui::CWnd* editor = nullptr;
    // Returns 0 when no row was added and 1 when one was appended. The row goes in at the current
    // item count, so with four rows it becomes row 4.
    int AddNewRow() override {
        ++asked;
        if (adds == Adds::Nothing) return 0;
        const int row = InsertItem(GetItemCount(), L"added");
        EnsureItemData(row);
        SetCellEditor(row, 1, nullptr, nullptr, editor);
        SetCellReadOnly(row, 1, adds == Adds::ReadOnlyRow);
        return 1;
    }
};

// A host dialog with the list, two editors and a button to move the focus to. The editors are
// children of the panel, not of the list, and are made without WS_VISIBLE, so an editor is out of
// sight until the list opens it.
class Panel : public ui::CDialog {
  public:
    // Columns 0 and 1 are inserted whatever the argument says, and the loop adds the rest from 2
    // on, so 3 gives one extra column. With rows set to 0 the list stays empty. Row n starts with
    // the text "v" plus n in its value cell, which the tests use to recognise a row after others
    // were deleted.
    explicit Panel(int columns = 2, int rows = 4) : ui::CDialog(kPanel) {
        Create(ui::HWND{});
        ui::CreateParams p;
        p.kind = ui::WindowKind::ListView;
        p.parent = m_hWnd;
        p.id = 1001;
        p.style = ui::WS_CHILD | ui::WS_VISIBLE | ui::LVS_REPORT;
        p.rect = {0, 0, 400, 200};
        // The list takes over a window that already exists instead of making its own with Create.
        // The frame style test at the end depends on this difference.
        list.Bind(ui::CreateWindowModel(p));
        edit.Create(ui::WS_CHILD, {0, 0, 10, 10}, this, 1002);
        combo.Create(ui::WS_CHILD | ui::CBS_DROPDOWNLIST, {0, 0, 10, 10}, this, 1004);
        combo.AddString(L"Disable");
        combo.AddString(L"Enable");
        // The only child made with WS_TABSTOP. It lies below the list, which ends at 200, and is
        // where the focus goes when a test moves it out of an editor or Tab leaves the list.
        button.Create(L"other", ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP, {0, 250, 50, 270}, this,
                      1009);
        list.InsertColumn(0, L"Parameter", ui::LVCFMT_LEFT, 200);
        list.InsertColumn(1, L"Value", ui::LVCFMT_LEFT, 150);
        for (int column = 2; column < columns; ++column)
            list.InsertColumn(column, L"More", ui::LVCFMT_LEFT, 50);
        list.editor = &edit;
        for (int row = 0; row < rows; ++row) {
            list.InsertItem(row, L"name" + std::to_wstring(row));
            list.SetItemText(row, 1, L"v" + std::to_wstring(row));
            list.EnsureItemData(row);
        }
    }
    // The body runs before the members are destroyed, so the list lets go of its window while the
    // editors it may refer to still exist.
    ~Panel() override { list.Unbind(); }
    // Sends the double-click notification straight to the list's parent, with no mouse input
    // before it. Tests that need the click itself, for its selection or focus, use the User driver
    // instead.
    void DoubleClick(int row, int column) {
        ui::NMITEMACTIVATE click;
        click.iItem = row;
        click.iSubItem = column;
        ui::NotifyParent(list.m_hWnd, click.hdr, ui::NM_DBLCLK);
    }
    // The key goes to whichever window has the focus, so an editor must be open for it to reach
    // one. Shift is released again at the end, or the next Tab would also run backwards.
    void Key(ui::UINT vk, bool shift = false) {
        ui::SetKeyDown(ui::VK_SHIFT, shift);
        ui::ProcessMessage(ui::MSG{ui::GetFocus(), ui::WM_KEYDOWN, vk, 0, 0});
        ui::SetKeyDown(ui::VK_SHIFT, false);
    }
    // Replaces the whole text of the edit control. It does not reach the combo, whose tests pick
    // an entry with SetCurSel.
    void Type(const std::wstring& text) { edit.SetWindowText(text); }
    TestList list;
    ui::CEdit edit;
    ui::CComboBox combo;
    ui::CButton button;
};

// Each of the first three cases is refused at a different level: cell, column and row. Row 3 has
// the same editor and no flag on its cell or row, which shows that the editor itself is able to
// open.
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
    // The edit is ended after each case so that the next one starts with a hidden editor and its
    // visibility check speaks for its own double-click.
    for (const Case& c : cases) {
        panel.DoubleClick(c.row, c.column);
        EXPECT_EQ(panel.list.Editing(), c.opens) << c.row << "," << c.column;
        EXPECT_EQ(panel.edit.IsWindowVisible(), c.opens);
        panel.list.EndEdit(false);
    }
}

// Escape must leave the cell at v0 although the editor held other text, and the same edit ended by
// Enter must store it. The second double-click starts again from the unchanged cell.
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
    // Ending an edit also takes the editor off the watch list, although its window still exists
    // and can be opened again.
    EXPECT_EQ(WatchedEditorCount(), 0);
}

// The editor goes over its cell as the list shows it: in a list the user has scrolled, at the row's
// place below the rows scrolled away; a row out of sight is scrolled into it first, as little as
// it takes.
TEST(ListCtrlEx, AnEditorOpensOverItsRowWhereverTheListIsScrolled) {
    // With nine rows in sight, top row 20 shows rows 20 to 28, so row 24 opens without a scroll.
    // From top row 0, row 12 is below the last row shown, 8, and the list moves just far enough to
    // make it the last: 12 - 9 + 1 = 4. From 20, row 5 is above and becomes the first row. Row 3
    // with top row 3 is the edge case that must not move.
    Panel panel(2, 30);  // nine rows in sight below the header
    for (int row = 0; row < 30; ++row) panel.list.SetCellEditor(row, 1, nullptr, nullptr, &panel.edit);
    User user(panel);
    struct Case {
        int scrolledTo, row;
        int top;  // the first row shown once the editor is open
    } cases[] = {{20, 24, 20}, {0, 12, 4}, {20, 5, 5}, {3, 3, 3}};
    for (const Case& c : cases) {
        user.ScrollList(1001, c.scrolledTo);
        panel.DoubleClick(c.row, 1);
        ASSERT_TRUE(panel.list.Editing()) << c.row;
        EXPECT_EQ(panel.list.GetTopIndex(), c.top) << c.row;
        const ui::RECT editor = panel.edit.GetWindowRect();
        // The place counts from the first row shown, not from row 0. Row 12 with top row 4 lies
        // eight row heights below the header, which is the ninth and last place in sight.
        EXPECT_EQ(editor.top, ui::kListHeaderHeight + (c.row - c.top) * ui::kListRowHeight) << c.row;
        EXPECT_EQ(editor.Height(), ui::kListRowHeight) << c.row;
        EXPECT_LE(editor.bottom, panel.list.GetClientRect().bottom) << c.row;
        panel.list.EndEdit(false);
    }
}

// All rows share one edit control, so the text of row 0 has to be stored before the control is
// loaded with v2 for row 2. In the other order the typed text would be lost or land in the wrong
// row.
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

// From cell 0,1 Tab passes 1,0 and 2,0 because of the column flag and 1,1 because of its own flag,
// and opens 2,1. Shift+Tab takes the same way back to 0,1.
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
    // Holds both when no edit is running and when one is open in row 0. It fails only if Shift+Tab
    // opened an editor in some other row.
    EXPECT_FALSE(panel.list.Editing() && panel.list.EditRow() != 0);
}

// A level is taken as a whole, not colour by colour. Cell 0,1 sets just a background, so its text
// is the default 0, although row 0 offers 0x222222 and column 1 offers 0x111111.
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

// The same button message is sent to the panel twice, and only the state of the drop-down differs.
// While it is open the click counts as part of choosing an entry. Once it is closed the click ends
// the edit and stores the text of the chosen entry, index 1.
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

// What counts is whether the window that gets the focus is a child of the editor. The static made
// here has the edit control as its parent, so the edit goes on, while the button is a child of the
// panel and ends it.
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

// The editor's window goes away while its edit is still running, with no EndEdit before it. The
// watch count must fall from 1 to 0, or the watcher would keep a window that no longer exists.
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

TEST(ListCtrlEx, DeleteKeyRemovesSelectedRowsOnlyWhenAllowedAndNotInTheEditor) {
    struct Case {
        const char* name;
        bool allow;
        int rowsLeft;
    } cases[] = {{"allowed", true, 3}, {"not allowed", false, 4}};
    for (const Case& c : cases) {
        Panel panel;
        User user(panel);
        for (int row = 0; row < 4; ++row) panel.list.SetCellEditor(row, 1, nullptr, nullptr, &panel.edit);
        // Row 2 is marked before row 1 is deleted, so the mark shows whether a row's settings move
        // up along with its text.
        panel.list.SetCellReadOnly(2, 1, true);
        panel.list.SetAllowDelete(c.allow);
        // The click selects row 1 and gives the list the focus. The Delete key then goes to the
        // list and not to an editor.
        user.ClickCell(1001, 1, 0);
        user.Key(ui::VK_DELETE);
        EXPECT_EQ(panel.list.GetItemCount(), c.rowsLeft) << c.name;
        if (c.allow) {
            // The row that moved up keeps its own settings and text.
            EXPECT_EQ(panel.list.GetItemText(1, 1), L"v2");
            EXPECT_TRUE(panel.list.IsCellReadOnly(1, 1));
        }
        // In the editor the key deletes text, not rows.
        user.DoubleClickCell(1001, 0, 1);
        ASSERT_TRUE(panel.list.Editing()) << c.name;
        // Selects the "v" of "v0", so Delete leaves "0". An unchanged row count shows that the key
        // did not also reach the list.
        panel.edit.SetSel(0, 1);
        user.Key(ui::VK_DELETE);
        EXPECT_EQ(panel.edit.GetWindowText(), L"0") << c.name;
        EXPECT_EQ(panel.list.GetItemCount(), c.rowsLeft) << c.name;
        user.Key(ui::VK_RETURN);
        EXPECT_EQ(panel.list.GetItemText(0, 1), L"0") << c.name;
    }
}

// Deleting row 0 moves the edited row from 2 to 1, so the edit must end before the rows shift.
// Text stored afterwards under the old index 2 would land in the row that began as v3.
TEST(ListCtrlEx, DeletingSelectedRowsEndsTheRunningEditInItsOwnRow) {
    Panel panel;
    User user(panel);
    for (int row = 0; row < 4; ++row) panel.list.SetCellEditor(row, 1, nullptr, nullptr, &panel.edit);
    user.DoubleClickCell(1001, 2, 1);
    panel.edit.SetWindowText(L"typed");
    panel.list.SetItemState(0, ui::LVIS_SELECTED, ui::LVIS_SELECTED);
    panel.list.DeleteSelectedItems();
    EXPECT_FALSE(panel.list.Editing());
    ASSERT_EQ(panel.list.GetItemCount(), 3);
    EXPECT_EQ(panel.list.GetItemText(0, 1), L"v1");
    EXPECT_EQ(panel.list.GetItemText(1, 1), L"typed");
}

// The typed text must be stored in row 3 in all four cases, whether or not an editor opens next.
// An added row becomes row 4 and brings the count to 5.
TEST(ListCtrlEx, TabPastTheLastCellAddsARowOnlyWithTheFlag) {
    using Adds = TestList::Adds;
    struct Case {
        const char* name;
        bool flag;
        Adds adds;
        int rows, asked;
        bool editing;
        int editRow;
    } cases[] = {
        {"flag, owner adds", true, Adds::EditableRow, 5, 1, true, 4},
        {"flag, owner adds nothing", true, Adds::Nothing, 4, 1, false, -1},
        // A row without an editable cell is not followed by another one: one question per key.
        {"flag, owner adds a read-only row", true, Adds::ReadOnlyRow, 5, 1, false, -1},
        {"no flag", false, Adds::EditableRow, 4, 0, false, -1},
    };
    for (const Case& c : cases) {
        Panel panel;
        User user(panel);
        panel.list.SetColumnReadOnly(0);
        for (int row = 0; row < 4; ++row) panel.list.SetCellEditor(row, 1, nullptr, nullptr, &panel.edit);
        panel.list.SetAddRowOnTab(c.flag);
        panel.list.adds = c.adds;
        user.DoubleClickCell(1001, 3, 1);
        panel.edit.SetWindowText(L"last");
        user.Key(ui::VK_TAB);
        EXPECT_EQ(panel.list.GetItemText(3, 1), L"last") << c.name;
        EXPECT_EQ(panel.list.GetItemCount(), c.rows) << c.name;
        EXPECT_EQ(panel.list.asked, c.asked) << c.name;
        EXPECT_EQ(panel.list.Editing(), c.editing) << c.name;
        // The row is compared only while an edit runs, so the -1 in the other cases is never
        // looked at.
        if (c.editing) {
            EXPECT_EQ(panel.list.EditRow(), c.editRow) << c.name;
        }
    }
}

// The flag for adding rows is not set here, so the request comes with the list's default setting.
// The key goes to the list itself, as no editor can be open without a row.
TEST(ListCtrlEx, TabInAnEmptyListAsksForARow) {
    using Adds = TestList::Adds;
    for (Adds adds : {Adds::EditableRow, Adds::Nothing}) {
        Panel panel(2, 0);
        User user(panel);
        panel.list.SetColumnReadOnly(0);
        panel.list.adds = adds;
        user.Focus(1001);
        user.Key(ui::VK_TAB);
        EXPECT_EQ(panel.list.asked, 1);
        EXPECT_EQ(panel.list.Editing(), adds == Adds::EditableRow);
        if (adds == Adds::EditableRow) {
            EXPECT_EQ(panel.list.EditRow(), 0);
            // Column 0 is read-only, so the first cell of the new row that can open is its value
            // cell.
            EXPECT_EQ(panel.list.EditColumn(), 1);
        } else {
            EXPECT_EQ(ui::GetFocus(), panel.button.m_hWnd);  // the key went on to the dialog
        }
    }
}

// The list turns a key into a command for its parent only while it has the focus itself. With the
// editor open, Ctrl+D belongs to the editor and no command arrives.
TEST(ListCtrlEx, AcceleratorsServeTheParentWhileTheListHasTheFocus) {
    Panel panel;
    User user(panel);
    std::vector<ui::UINT> commands;
    panel.OnCommandId(4001, 1, [&] { commands.push_back(4001); });
    // FVIRTKEY makes 'D' a key code rather than a character, and FCONTROL asks for Ctrl, so D
    // pressed alone does not match.
    const ui::ACCEL entries[] = {{ui::FVIRTKEY | ui::FCONTROL, 'D', 4001}};
    ui::HACCEL table = ui::CreateAcceleratorTable(entries, 1);
    panel.list.SetCellEditor(0, 1, nullptr, nullptr, &panel.edit);
    struct Case {
        const char* name;
        bool withTable, inEditor, control;
        size_t commands;
    } cases[] = {{"list, Ctrl+D", true, false, true, 1},
                 {"list, D alone", true, false, false, 0},
                 {"editor, Ctrl+D", true, true, true, 0},
                 {"no table", false, false, true, 0}};
    for (const Case& c : cases) {
        commands.clear();
        panel.list.SetAccelerator(c.withTable ? table : nullptr);
        if (c.inEditor)
            user.DoubleClickCell(1001, 0, 1);
        else
            user.ClickCell(1001, 1, 0);
        if (c.control)
            user.Key('D', {ui::VK_CONTROL});
        else
            user.Key('D');
        EXPECT_EQ(commands.size(), c.commands) << c.name;
        // Closes the editor of the third case, so the next case starts from the list with no edit
        // running.
        panel.list.EndEdit(false);
    }
    // The list gives up the table before it is destroyed, so it is not left with a handle to a
    // table that is gone.
    panel.list.SetAccelerator(nullptr);
    ui::DestroyAcceleratorTable(table);
}

// The callbacks are plain function pointers and cannot carry a test's own state, so they record
// into globals. A test that reads these has to clear them first.
std::vector<std::pair<int, int>> g_clicks, g_columnClicks;
// The cast relies on the notification header being the first member of the larger structure, and
// on this callback being set for cell clicks only.
void RecordClick(ui::NMHDR* header) {
    const auto* click = reinterpret_cast<const ui::NMITEMACTIVATE*>(header);
    g_clicks.emplace_back(click->iItem, click->iSubItem);
}
// A header click belongs to no row, so iItem arrives as -1 and iSubItem holds the column.
void RecordColumnClick(ui::NMHDR* header) {
    const auto* click = reinterpret_cast<const ui::NMLISTVIEW*>(header);
    g_columnClicks.emplace_back(click->iItem, click->iSubItem);
}

TEST(ListCtrlEx, ClickAndColumnClickCallbacksGetTheNotification) {
    g_clicks.clear();
    g_columnClicks.clear();
    Panel panel;
    User user(panel);
    user.ClickCell(1001, 2, 1);
    user.ClickColumn(1001, 1);
    EXPECT_TRUE(g_clicks.empty());  // none set
    panel.list.SetClickCallback(&RecordClick);
    panel.list.SetColumnClickCallback(&RecordColumnClick);
    user.ClickCell(1001, 2, 1);
    user.ClickColumn(1001, 0);
    EXPECT_EQ(g_clicks, (std::vector<std::pair<int, int>>{{2, 1}}));
    // Exactly one entry also shows that the earlier click on column 1, made before a callback was
    // set, was not recorded.
    EXPECT_EQ(g_columnClicks, (std::vector<std::pair<int, int>>{{-1, 0}}));
}

// The edit is in column 1. Dragging the divider of column 0 moves the cell's left edge and
// dragging its own moves the right edge, so both end the edit and store "kept". The divider of
// column 2 touches neither, so the edit goes on and the cell still reads v0.
TEST(ListCtrlEx, SizingAColumnEndsAnEditInItOrItsRightNeighbour) {
    struct Case {
        int dragged;
        bool ends;
    } cases[] = {{0, true}, {1, true}, {2, false}};
    for (const Case& c : cases) {
        Panel panel(3);
        User user(panel);
        panel.list.SetCellEditor(0, 1, nullptr, nullptr, &panel.edit);
        user.DoubleClickCell(1001, 0, 1);
        panel.edit.SetWindowText(L"kept");
        // The braces hold the widths the drag passes through. Here it is a single step to ten
        // pixels wider than the column is now.
        user.DragColumnDivider(1001, c.dragged, {panel.list.GetColumnWidth(c.dragged) + 10});
        EXPECT_EQ(panel.list.Editing(), !c.ends) << c.dragged;
        EXPECT_EQ(panel.list.GetItemText(0, 1), c.ends ? L"kept" : L"v0") << c.dragged;
        panel.list.EndEdit(false);
    }
}

TEST(ListCtrlEx, AColumnsVisibleEditorFollowsEachStepOfTheDragOnce) {
    // The edit runs in column 3 with the editor that is also column 1's own: sizing column 1 resizes
    // it without ending that edit.
    Panel panel(4);
    User user(panel);
    // Sets no colour, but gives column 1 a settings entry, which the next line looks up and uses
    // without a check.
    panel.list.SetColumnColors(1, kNoColor, kNoColor);
    panel.list.FindColumnInfo(1)->desc.editor = &panel.edit;
    panel.list.SetCellEditor(0, 3, nullptr, nullptr, &panel.edit);
    user.DoubleClickCell(1001, 0, 3);
    ASSERT_TRUE(panel.list.Editing());
    const int before = panel.edit.GetWindowRect().Width();
    // Column 1 starts at 150, so the steps change it by +10, +15 and -5, which adds up to +20. An
    // editor sized twice per step would end 40 wider, and one that missed a step would be off by
    // that step. The edit survives because column 3 is neither the dragged column nor its right
    // neighbour.
    user.DragColumnDivider(1001, 1, {160, 175, 170});
    EXPECT_TRUE(panel.list.Editing());
    EXPECT_EQ(panel.edit.GetWindowRect().Width(), before + 20);
    EXPECT_EQ(panel.list.GetColumnWidth(1), 170);
}

// Create gets only WS_VISIBLE, so the report style of the first list comes from the control.
// Neither list asks for full row selection, so the control sets it in both cases, while the frame
// styles go only to the window it makes itself.
TEST(ListCtrlEx, AListMadeByTheControlGetsItsFrameStylesABoundOneDoesNot) {
    Panel panel;
    CListCtrlEx own;
    ASSERT_TRUE(own.Create(ui::WS_VISIBLE, {0, 0, 100, 100}, &panel, 1020));
    const uint32_t frame = ui::WS_EX_DLGMODALFRAME | ui::WS_EX_TRANSPARENT;
    struct Case {
        const char* name;
        CListCtrlEx& list;
        uint32_t exStyle;
    } cases[] = {{"made", own, frame}, {"bound", panel.list, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(ui::GetExStyle(c.list.m_hWnd) & frame, c.exStyle) << c.name;
        EXPECT_TRUE(c.list.GetStyle() & ui::LVS_REPORT) << c.name;
        EXPECT_TRUE(c.list.GetExtendedStyle() & ui::LVS_EX_FULLROWSELECT) << c.name;
    }
    own.DestroyWindow();
}

}  // namespace
}  // namespace readmill
