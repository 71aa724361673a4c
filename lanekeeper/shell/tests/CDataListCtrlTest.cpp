// The in-place editing list driven as a user drives it: clicks on cells, keys in the editors, choices
// in the drop-down, scrolling. What the parent sees (the end-of-edit records, the posted cell change,
// Delete, the cells it must edit itself) and what the cells hold afterwards are checked.
#include <gtest/gtest.h>

#include <optional>

#include "lanekeeper/shell/CDataListCtrl.h"
#include "platform/ui/driver.h"
#include "platform/ui/font.h"
#include "platform/ui/metrics.h"

namespace lanekeeper::testing {
namespace {

using User = ui::testing::DialogUser;
constexpr ui::UINT kListId = 1001;

// OK is the default button, so an Enter key that gets past an editor arrives as an IDOK command
// and is counted in Panel::commands. It also gives the focus somewhere to go outside the list.
const ui::DialogTemplate kPanel{
    90,
    L"panel",
    ui::WS_POPUP | ui::WS_VISIBLE,
    {0, 0, 400, 300},
    {{ui::WindowKind::ListView,
      kListId,
      L"",
      ui::WS_VISIBLE | ui::WS_TABSTOP | ui::LVS_REPORT,
      {0, 0, 300, 200}},
     {ui::WindowKind::Button, ui::IDOK, L"OK", ui::WS_VISIBLE | ui::BS_DEFPUSHBUTTON, {0, 250, 50, 264}}}};

// What the parent received of one end-of-edit record (copied while it lived).
struct EndRecord {
    ui::WPARAM from = 0;
    ui::HWND list = nullptr;
    ui::UINT_PTR id = 0;
    ui::UINT code = 0;
    int row = -1, column = -1;
    // Unset when the record carried a null text pointer, which keeps a cancelled edit apart from
    // one that ended with an empty text.
    std::optional<std::wstring> text;
    // How the edit ended: the tests expect 13 after Enter, 27 after Escape and 0 when the focus
    // left or the list scrolled.
    ui::LPARAM param = 0;
};

// A modeless panel holding the list; it records the list's messages to its parent.
class Panel : public ui::CDialog {
  public:
    CDataListCtrl list;
    std::vector<EndRecord> ended;
    // Row and column pairs, in the order in which the messages arrived.
    std::vector<std::pair<int, int>> changed, parentEdits;
    std::vector<ui::WPARAM> deletes;
    // Codes of the notifications that OnNotify left unhandled.
    std::vector<ui::UINT> unreflectedNotes;
    int commands = 0;

    // The handlers are set before Create, so they are in place for whatever the window receives
    // while it is being made.
    Panel() : CDialog(kPanel) {
        OnMessage(kDataListTextEditEnded, [this](ui::WPARAM w, ui::LPARAM l) {
            const auto* info = reinterpret_cast<const ui::NMLVDISPINFO*>(l);
            EndRecord r{w,
                        info->hdr.hwndFrom,
                        info->hdr.idFrom,
                        info->hdr.code,
                        info->item.iItem,
                        info->item.iSubItem,
                        std::nullopt,
                        info->item.lParam};
            if (info->item.pszText) r.text = info->item.pszText;
            ended.push_back(r);
            return 0;
        });
        OnMessage(kDataListCellChanged, [this](ui::WPARAM w, ui::LPARAM l) {
            changed.emplace_back(static_cast<int>(w), static_cast<int>(l));
            return 0;
        });
        OnMessage(kDataListParentEdits, [this](ui::WPARAM w, ui::LPARAM l) {
            parentEdits.emplace_back(static_cast<int>(w), static_cast<int>(l));
            return 0;
        });
        OnMessage(kDataListDeleteKey, [this](ui::WPARAM w, ui::LPARAM) {
            deletes.push_back(w);
            return 0;
        });
        OnMessage(ui::WM_NOTIFY, [this](ui::WPARAM w, ui::LPARAM l) {
            ui::LRESULT result = 0;
            // OnNotify goes first and its result is returned unchanged; a note is recorded only
            // when it reports the note as not handled.
            if (OnNotify(w, l, &result)) return result;
            unreflectedNotes.push_back(reinterpret_cast<ui::NMHDR*>(l)->code);
            return ui::LRESULT{0};
        });
        OnMessage(ui::WM_COMMAND, [this](ui::WPARAM w, ui::LPARAM l) {
            // Only an IDOK that OnCommand did not take is counted. Tests that press Enter expect
            // this count to stay 0.
            if (!OnCommand(w, l) && ui::LoWord(w) == ui::IDOK) ++commands;
            return ui::LRESULT{0};
        });
        Create(ui::HWND{});
        // The list control comes from the template, so it can be bound only after Create has made
        // it.
        list.SubclassDlgItem(kListId, this);
    }
    // The window goes while the records it writes to still exist.
    ~Panel() override { DestroyWindow(); }

    // Rows of texts into a list whose columns have these kinds.
    void Fill(const std::vector<int>& kinds, int rows, const std::wstring& columnChoices = L"") {
        for (size_t c = 0; c < kinds.size(); ++c)
            list.InsertDataColumn(static_cast<int>(c), kinds[c], L"C" + std::to_wstring(c), 60,
                                  columnChoices);
        for (int r = 0; r < rows; ++r) {
            // Each cell holds its own position as text, row 1 and column 0 being "1,0", so a test
            // can tell an untouched or restored cell from an edited one.
            std::vector<std::wstring> texts;
            for (size_t c = 0; c < kinds.size(); ++c)
                texts.push_back(std::to_wstring(r) + L"," + std::to_wstring(c));
            list.InsertDataRow(r, texts);
        }
    }
    // The editors are children of the list, not of the panel, so they are looked up there. Null
    // means that no such editor is open.
    ui::HWND Editor(ui::UINT id) const { return ui::GetDlgItem(list.m_hWnd, id); }
    size_t EditorCount() const {
        size_t n = 0;
        // Both kinds of editor are counted together, so one left behind beside a newly opened one
        // shows up as 2.
        for (ui::HWND child : ui::GetChildren(list.m_hWnd))
            if (ui::GetDlgCtrlID(child) == kDataEditCtrlId || ui::GetDlgCtrlID(child) == kDataComboBoxId) ++n;
        return n;
    }
    std::vector<std::wstring> ComboItems() const {
        std::vector<std::wstring> items;
        ui::HWND combo = Editor(kDataComboBoxId);
        const int count = static_cast<int>(ui::SendMessage(combo, ui::CB_GETCOUNT));
        for (int i = 0; i < count; ++i) {
            std::wstring text;
            ui::SendMessage(combo, ui::CB_GETLBTEXT, i, reinterpret_cast<ui::LPARAM>(&text));
            items.push_back(text);
        }
        return items;
    }
};

// The user selects the open editor's whole text and types over it.
void TypeOver(User& user, const std::wstring& text) {
    // 0 to -1 selects the whole text. Both steps go to whichever window has the focus, so the
    // caller must have opened an editor first.
    ui::SendMessage(ui::GetFocus(), ui::EM_SETSEL, 0, -1);
    user.TypeFocused(text);
}

TEST(DataListChoices, ParsingKeepsOnlyChoicesThatEndWithABar) {
    // A piece counts only once a bar closes it, and empty pieces are skipped: "A||B|" gives A and
    // B, while "A|B" gives A alone.
    const struct {
        const wchar_t* text;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L"A|B|C|", {L"A", L"B", L"C"}},
        {L"A|B|C", {L"A", L"B"}},
        {L"A||B|", {L"A", L"B"}},
        {L"A|B", {L"A"}},
        {L"", {}},
        {L"|", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDataChoices(c.text), c.expected) << c.text;
}

TEST(DataListChoices, ARowOffersItsFirstChoicesElseTheColumns) {
    Panel panel;
    User user(panel);
    panel.list.InsertDataColumn(0, kDataEditNone, L"Name", 60, L"");
    panel.list.InsertDataColumn(1, kDataEditChoice, L"First", 60, L"P|Q|");
    panel.list.InsertDataColumn(2, kDataEditChoice, L"Second", 60, L"P|Q|");
    // The only filled entry of ownChoices stands at column 2, yet the table below expects X and Y
    // in column 1 as well: a row's first non-empty choices serve all its choice cells. With every
    // entry empty, the row falls back to the column's P and Q.
    const std::vector<std::wstring> ownChoices{L"", L"", L"X|Y|"}, noChoices{L"", L"", L""};
    EXPECT_EQ(panel.list.InsertDataRow(0, {L"own", L"", L""}, &ownChoices), 0);
    EXPECT_EQ(panel.list.InsertDataRow(1, {L"plain", L"", L""}, &noChoices), 1);
    // One entry for three columns does not fit, so the insertion is refused with -1 and the row
    // count stays at 2.
    const std::vector<std::wstring> tooFew{L""};
    EXPECT_EQ(panel.list.InsertDataRow(2, {L"odd", L"", L""}, &tooFew), -1);
    EXPECT_EQ(panel.list.GetItemCount(), 2);

    const struct {
        int row, column;
        std::vector<std::wstring> offered;
    } cells[] = {{0, 1, {L"X", L"Y"}}, {0, 2, {L"X", L"Y"}}, {1, 1, {L"P", L"Q"}}};
    for (const auto& c : cells) {
        user.ClickCell(kListId, c.row, c.column);
        ASSERT_NE(panel.Editor(kDataComboBoxId), nullptr) << c.row << "," << c.column;
        EXPECT_EQ(panel.ComboItems(), c.offered) << c.row << "," << c.column;
        user.Key(ui::VK_ESCAPE);
        EXPECT_EQ(panel.EditorCount(), 0u);
    }
}

TEST(DataListEditing, CellKindTextsChooseTheEditorOfEachCell) {
    // A kind text has one number per column, each closed by a bar, and the click goes to column 1,
    // so the second number decides. 1 opens the text editor, 2 the drop-down, and 4 leaves the
    // edit to the parent. Nothing opens for 0, for the unknown 7, for "1|", which has no entry for
    // column 1, or for a row without any kind text.
    const struct {
        std::optional<std::wstring> kinds;
        ui::UINT editor;  // 0: none opens
        bool parentAsked;
    } cases[] = {
        {L"0|1|", kDataEditCtrlId, false},
        {L"0|2|", kDataComboBoxId, false},
        {L"0|0|", 0, false},
        {L"0|4|", 0, true},
        {L"0|7|", 0, false},
        {L"1|", 0, false},
        {std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        Panel panel;
        User user(panel);
        // Column 0 is never editable and column 1 asks m_CellKinds. The choices A and B give the
        // drop-down something to offer in the case with kind 2.
        panel.Fill({kDataEditNone, kDataEditPerCell}, 1, L"A|B|");
        if (c.kinds) panel.list.m_CellKinds.push_back(*c.kinds);
        user.ClickCell(kListId, 0, 1);
        const std::wstring label = c.kinds.value_or(L"(none)");
        EXPECT_EQ(panel.EditorCount(), c.editor ? 1u : 0u) << label;
        if (c.editor) {
            EXPECT_NE(panel.Editor(c.editor), nullptr) << label;
        }
        EXPECT_EQ(panel.parentEdits.size(), c.parentAsked ? 1u : 0u) << label;
    }
}

TEST(DataListEditing, EnterCommitsAndMovesOnToTheNextEditableCell) {
    // From (1,0) Enter goes on to (1,1), and from (1,1) to (2,0). Only that one next cell is
    // tried: when (2,0) is read-only, the editable (2,1) is not opened instead. After the last
    // cell of row 4 there is nowhere to go.
    const struct {
        const char* name;
        int rows, row, column;
        const wchar_t* kindsOfNextRow;  // null: both columns are text cells
        std::optional<std::pair<int, int>> next;
    } cases[] = {
        {"next column", 5, 1, 0, nullptr, std::make_pair(1, 1)},
        {"wraps to the next row", 5, 1, 1, nullptr, std::make_pair(2, 0)},
        {"next row's first cell read-only", 5, 1, 1, L"0|1|", std::nullopt},
        {"last row", 5, 4, 1, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        Panel panel;
        User user(panel);
        panel.Fill({kDataEditPerCell, kDataEditPerCell}, c.rows);
        // One text per row; "1|1|" makes both columns text cells.
        panel.list.m_CellKinds.assign(c.rows, L"1|1|");
        // This needs a following row. The one case that sets it starts in row 1 of 5, so it
        // replaces the kinds of row 2.
        if (c.kindsOfNextRow) panel.list.m_CellKinds[c.row + 1] = c.kindsOfNextRow;
        // A made-up handle that is never drawn with; the test only checks that the editor reports
        // the font that was set on the list.
        const auto font = reinterpret_cast<ui::WPARAM>(reinterpret_cast<ui::HFONT>(0x5A));
        panel.list.SendMessage(ui::WM_SETFONT, font);
        const int column = c.column;

        user.ClickCell(kListId, c.row, column);
        ASSERT_NE(panel.Editor(kDataEditCtrlId), nullptr) << c.name;
        EXPECT_EQ(ui::SendMessage(panel.Editor(kDataEditCtrlId), ui::WM_GETFONT),
                  static_cast<ui::LRESULT>(font));
        TypeOver(user, L"new");
        user.Key(ui::VK_RETURN);
        // The cell change is posted rather than sent, so it reaches the panel only when the
        // pending messages run.
        ui::PumpPending();

        EXPECT_EQ(panel.list.GetItemText(c.row, column), L"new") << c.name;
        EXPECT_EQ(panel.commands, 0) << c.name << ": Enter reached the dialog";
        ASSERT_EQ(panel.ended.size(), 1u) << c.name;
        const EndRecord& r = panel.ended[0];
        EXPECT_EQ(r.from, reinterpret_cast<ui::WPARAM>(panel.list.m_hWnd));
        EXPECT_EQ(r.list, panel.list.m_hWnd);
        EXPECT_EQ(r.id, kListId);
        EXPECT_EQ(r.code, ui::LVN_ENDLABELEDIT);
        EXPECT_EQ(std::make_pair(r.row, r.column), std::make_pair(c.row, column));
        EXPECT_EQ(r.text, L"new");
        EXPECT_EQ(r.param, L'\r');
        EXPECT_EQ(panel.changed, (std::vector<std::pair<int, int>>{{c.row, column}})) << c.name;
        // The record carries LVN_ENDLABELEDIT as its code but travels in the list's own message.
        // It must not turn up a second time as an ordinary notification.
        EXPECT_TRUE(panel.unreflectedNotes.end() == std::find(panel.unreflectedNotes.begin(),
                                                              panel.unreflectedNotes.end(),
                                                              ui::LVN_ENDLABELEDIT));

        const std::optional<std::pair<int, int>> expected = c.next;
        // With no next cell, both views must agree: no editor window is left under the list, and
        // the list no longer points to one.
        if (!expected) {
            EXPECT_EQ(panel.EditorCount(), 0u) << c.name;
            EXPECT_EQ(panel.list.OpenTextEditor(), nullptr) << c.name;
            continue;
        }
        // Exactly one editor, the new one, known to the list and holding the next cell's text.
        ASSERT_EQ(panel.EditorCount(), 1u) << c.name;
        CDataEditCtrl* open = panel.list.OpenTextEditor();
        ASSERT_NE(open, nullptr) << c.name;
        EXPECT_EQ(open->m_hWnd, panel.Editor(kDataEditCtrlId));
        EXPECT_EQ(std::make_pair(open->Row(), open->Column()), *expected) << c.name;
        EXPECT_EQ(open->GetWindowText(), panel.list.GetItemText(expected->first, expected->second));
        // The next editor ends on its own as well: nothing was ended twice.
        user.Key(ui::VK_ESCAPE);
        EXPECT_EQ(panel.EditorCount(), 0u);
        EXPECT_EQ(panel.list.OpenTextEditor(), nullptr);
        // One record from the Enter above and one from this Escape.
        EXPECT_EQ(panel.ended.size(), 2u);
    }
}

TEST(DataListEditing, LosingTheFocusCommitsAndLeavesTheFocusWhereTheUserPutIt) {
    Panel panel;
    User user(panel);
    panel.Fill({kDataEditText, kDataEditChoice}, 2, L"A|B|");
    ui::HWND ok = panel.GetDlgItem(ui::IDOK);

    user.ClickCell(kListId, 0, 0);
    TypeOver(user, L"typed");
    // No messages are pumped before the checks, so the commit must be complete by the time
    // SetFocus returns.
    ui::SetFocus(ok);
    EXPECT_EQ(panel.list.GetItemText(0, 0), L"typed");
    ASSERT_EQ(panel.ended.size(), 1u);
    EXPECT_EQ(panel.ended[0].param, 0);
    EXPECT_EQ(ui::GetFocus(), ok);

    user.ClickCell(kListId, 1, 1);
    // CB_SETCURSEL changes the selection without notifying the parent, so it is the loss of focus,
    // not the selection, that commits "B".
    ui::SendMessage(panel.Editor(kDataComboBoxId), ui::CB_SETCURSEL, 1);
    ui::SetFocus(ok);
    EXPECT_EQ(panel.list.GetItemText(1, 1), L"B");
    EXPECT_EQ(ui::GetFocus(), ok);

    // A text editor ends when a choice editor takes the focus from it, and the choice editor stays.
    user.ClickCell(kListId, 0, 0);
    TypeOver(user, L"again");
    // EditCell opens the drop-down without a click. Taking the focus ends the text editor while
    // the new editor is being opened, and that commit must neither close the drop-down nor take
    // the focus back.
    panel.list.EditCell(1, 1);
    EXPECT_EQ(panel.list.GetItemText(0, 0), L"again");
    EXPECT_EQ(panel.EditorCount(), 1u);
    EXPECT_EQ(ui::GetFocus(), panel.Editor(kDataComboBoxId));
    EXPECT_EQ(panel.list.OpenTextEditor(), nullptr);
    ASSERT_NE(panel.list.OpenChoiceEditor(), nullptr);
    ui::PumpPending();
}

TEST(DataListEditing, AListMadeByItselfIsASingleSelectionCheckList) {
    Panel panel;
    // Declared after the panel, so it is destroyed first, while its parent still exists.
    CDataListCtrl own;
    ASSERT_TRUE(own.Create(ui::WS_VISIBLE, {0, 0, 100, 100}, &panel, 77));
    const uint32_t style = own.GetStyle();
    // Only these four bits are compared, as the window may carry others such as WS_VISIBLE; the
    // extended styles below must match exactly.
    EXPECT_EQ(style & (ui::WS_CHILD | ui::LVS_REPORT | ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS),
              ui::WS_CHILD | ui::LVS_REPORT | ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS);
    EXPECT_EQ(own.GetExtendedStyle(), ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_CHECKBOXES);
    EXPECT_EQ(panel.list.GetExtendedStyle(), 0u) << "a template's list keeps its own styles";
}

TEST(DataListEditing, EscapeKeepsTheCellAndSendsTheRecordWithoutText) {
    Panel panel;
    User user(panel);
    panel.Fill({kDataEditNone, kDataEditText}, 2);
    user.ClickCell(kListId, 1, 1);
    // The editor's content has to differ from the cell before Escape, or the unchanged "1,1" below
    // would prove nothing.
    user.TypeFocused(L"typed");
    user.Key(ui::VK_ESCAPE);
    ui::PumpPending();
    EXPECT_EQ(panel.list.GetItemText(1, 1), L"1,1");
    ASSERT_EQ(panel.ended.size(), 1u);
    EXPECT_FALSE(panel.ended[0].text.has_value());
    EXPECT_EQ(panel.ended[0].param, 27);
    EXPECT_TRUE(panel.changed.empty());
    EXPECT_EQ(panel.EditorCount(), 0u);
    EXPECT_TRUE(ui::IsWindow(panel.m_hWnd)) << "Escape reached the dialog";
}

TEST(DataListEditing, ScrollingCommitsATextEditAndDropsAChoice) {
    // Each kind of scrolling gets a fresh panel, so the record and change counts start from zero.
    for (ui::UINT scroll : {ui::WM_VSCROLL, ui::WM_HSCROLL, ui::WM_MOUSEWHEEL}) {
        Panel panel;
        User user(panel);
        panel.Fill({kDataEditText, kDataEditChoice}, 2, L"A|B|");
        user.ClickCell(kListId, 0, 0);
        TypeOver(user, L"kept");
        panel.list.SendMessage(scroll);
        EXPECT_EQ(panel.list.GetItemText(0, 0), L"kept") << scroll;
        EXPECT_EQ(panel.EditorCount(), 0u) << scroll;
        ASSERT_EQ(panel.ended.size(), 1u);
        EXPECT_EQ(panel.ended[0].param, 0);

        user.ClickCell(kListId, 1, 1);
        ASSERT_NE(panel.Editor(kDataComboBoxId), nullptr);
        // The selection is moved to "B" first, so a cell that still reads "1,1" shows that the
        // choice was dropped and not committed.
        ui::SendMessage(panel.Editor(kDataComboBoxId), ui::CB_SETCURSEL, 1);
        panel.list.SendMessage(scroll);
        // Lets a change posted by mistake arrive before the checks.
        ui::PumpPending();
        EXPECT_EQ(panel.list.GetItemText(1, 1), L"1,1") << scroll;
        EXPECT_EQ(panel.EditorCount(), 0u) << scroll;
        EXPECT_EQ(panel.list.OpenChoiceEditor(), nullptr);
        // The one change is the text commit in (0,0); the dropped choice reports none.
        EXPECT_EQ(panel.changed, (std::vector<std::pair<int, int>>{{0, 0}})) << scroll;
    }
}

TEST(DataListEditing, ChoiceEditorPreselectsByPrefixAndCommitsTheChoice) {
    Panel panel;
    User user(panel);
    panel.list.InsertDataColumn(0, kDataEditChoice, L"Fruit", 80, L"Apple|banana|Berry|");
    // "B" matches without regard to case, so "banana" at position 1 is found before "Berry" at
    // position 2, although "Berry" has the same capital.
    panel.list.InsertDataRow(0, {L"B"});
    user.ClickCell(kListId, 0, 0);
    ui::HWND combo = panel.Editor(kDataComboBoxId);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(ui::SendMessage(combo, ui::CB_GETCURSEL), 1);  // "banana": the first that starts with "b"
    EXPECT_EQ(ui::SendMessage(combo, ui::CB_GETDROPPEDSTATE), 1);
    EXPECT_EQ(ui::GetFocus(), combo);
    const ui::RECT cell = ui::GetWindowRect(combo);
    EXPECT_EQ(cell.Height(), ui::kComboBoxClosedHeight);  // one line shown; the rest is its list's
    // As wide as the column, which was inserted with a width of 80.
    EXPECT_EQ(cell.Width(), 80);

    // Choosing an entry as a user does commits at once, without Enter or a change of focus, and
    // hands the focus back to the list.
    user.Select(kDataComboBoxId, L"Berry");
    ui::PumpPending();
    EXPECT_EQ(panel.list.GetItemText(0, 0), L"Berry");
    EXPECT_EQ(panel.changed, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(panel.EditorCount(), 0u);
    EXPECT_EQ(ui::GetFocus(), panel.list.m_hWnd);
    EXPECT_TRUE(panel.ended.empty()) << "a choice ends without 0x5401";
}

TEST(DataListEditing, DeleteOnlyTellsTheParent) {
    Panel panel;
    User user(panel);
    panel.Fill({kDataEditText}, 3);
    user.ClickCell(kListId, 1, 0);
    // The click opened an editor, which would take the Delete key itself. Escape closes it and
    // returns the focus to the list, with row 1 still the focused row.
    user.Key(ui::VK_ESCAPE);
    ASSERT_EQ(ui::GetFocus(), panel.list.m_hWnd);
    user.Key(ui::VK_DELETE);
    // The message names the list by its window handle, not by row. The row and its text stay,
    // since removing anything is left to the parent.
    EXPECT_EQ(panel.deletes, (std::vector<ui::WPARAM>{reinterpret_cast<ui::WPARAM>(panel.list.m_hWnd)}));
    EXPECT_EQ(panel.list.GetItemCount(), 3);
    EXPECT_EQ(panel.list.GetItemText(1, 0), L"1,0");
}

TEST(DataListEditing, EnterAndOpenRequestEditTheFocusedRowInTheCurrentColumn) {
    Panel panel;
    User user(panel);
    panel.Fill({kDataEditText, kDataEditText}, 3);
    user.ClickCell(kListId, 2, 1);
    // Closing the editor keeps row 2 and column 1 as the current cell, which is what the Enter
    // below opens again.
    user.Key(ui::VK_ESCAPE);
    user.Key(ui::VK_RETURN);  // in the list
    ASSERT_NE(panel.list.OpenTextEditor(), nullptr);
    EXPECT_EQ(std::make_pair(panel.list.OpenTextEditor()->Row(), panel.list.OpenTextEditor()->Column()),
              std::make_pair(2, 1));
    EXPECT_EQ(panel.commands, 0);
    user.Key(ui::VK_ESCAPE);
    // The message carries no row or column, so the list has to use its own focused row.
    panel.list.SendMessage(kDataListEditFocused);
    ASSERT_NE(panel.list.OpenTextEditor(), nullptr);
    EXPECT_EQ(panel.list.OpenTextEditor()->Row(), 2);
}

TEST(DataListEditing, RestoreGivesBackOnlyTheLastEditedCell) {
    Panel panel;
    User user(panel);
    panel.Fill({kDataEditText, kDataEditText}, 2);
    user.ClickCell(kListId, 0, 1);
    TypeOver(user, L"b");
    // Ends the edit with a commit, so that there is a changed cell to restore.
    panel.list.CloseEditors(1);
    ASSERT_EQ(panel.list.GetItemText(0, 1), L"b");
    // Neither request names the edited cell (0,1): the first differs in the row, the second in the
    // column. Both must leave the list as it is.
    panel.list.SendMessage(kDataListRestoreCell, 1, 1);
    panel.list.SendMessage(kDataListRestoreCell, 0, 0);
    EXPECT_EQ(panel.list.GetItemText(0, 1), L"b");
    EXPECT_EQ(panel.list.GetItemText(1, 1), L"1,1");
    // Now both row and column match, and the cell gets back the text it had before the edit.
    panel.list.SendMessage(kDataListRestoreCell, 0, 1);
    EXPECT_EQ(panel.list.GetItemText(0, 1), L"0,1");
}

TEST(DataListEditing, TextsAreCutTo259Characters) {
    Panel panel;
    User user(panel);
    panel.list.InsertDataColumn(0, kDataEditText, L"Long", 80, L"");
    panel.list.InsertDataColumn(1, kDataEditText, L"Other", 80, L"");
    const std::wstring longText(300, L'x');
    // The limit holds on both ways into a cell: here for a text given with the row, and below for
    // the same 300 characters typed into an editor.
    panel.list.InsertDataRow(0, {longText, L""});
    EXPECT_EQ(panel.list.GetItemText(0, 0).size(), 259u);
    user.ClickCell(kListId, 0, 1);
    user.TypeFocused(longText);
    panel.list.CloseEditors(1);
    EXPECT_EQ(panel.list.GetItemText(0, 1), std::wstring(259, L'x'));
}

}  // namespace
}  // namespace lanekeeper::testing
