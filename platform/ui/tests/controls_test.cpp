// Controls raise what real ones raise: edits with their styles, buttons and radio groups, drop-down
// combos, report lists with cells, item data, check boxes and cell rectangles, tabs that the parent may
// refuse to change, menus and the system menu, a foreign child window and a picture surface. A list's
// notification handed back by its parent reaches the list itself.
#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/driver.h"
#include "platform/ui/platform_dialogs.h"

namespace platform::ui {
namespace {

// Puts controls on a modeless panel, acts on them and checks both their state and what reached
// their parent. Input comes as direct messages, as characters through TypeInto, through
// testing::DialogUser, or as menu answers queued in the dialog hook. Parent hands commands and
// notifications back to the control first, then records them in arrival order, so tests can
// compare whole sequences. Several tests clear those records after setup, so that only the step
// under test is compared.
const DialogTemplate kPanel{50, L"panel", WS_POPUP | WS_VISIBLE, {0, 0, 400, 300}, {}};

// A modeless panel that records every command and notification of its controls; the driver acts on it.
class Parent : public CDialog {
  public:
    std::vector<std::pair<UINT, UINT>> commands;  // control id, code
    std::vector<std::pair<UINT, UINT>> notes;     // control id, code
    // Returned for TCN_SELCHANGING; nonzero refuses the change of tab.
    LRESULT refuseTabChange = 0;
    Parent() : CDialog(kPanel) {
        OnMessage(WM_COMMAND, [this](WPARAM w, LPARAM l) {
            OnCommand(w, l);  // keeps reflection to the control
            // Recorded whatever the control did with it, unlike a notification, which is recorded
            // only if the control leaves it. The low word is the id and the high word the code.
            commands.emplace_back(LoWord(w), HiWord(w));
            return 0;
        });
        OnMessage(WM_NOTIFY, [this](WPARAM w, LPARAM l) {
            auto* h = reinterpret_cast<NMHDR*>(l);
            LRESULT result = 0;
            if (OnNotify(w, l, &result)) return result;  // the control took it
            notes.emplace_back(static_cast<UINT>(h->idFrom), h->code);
            return h->code == TCN_SELCHANGING ? refuseTabChange : 0;
        });
        // Comes after the handlers are registered, so messages sent during creation already find
        // them.
        Create(HWND{});
    }
    // Ignores order and repetition; tests that care about those compare the vectors themselves.
    bool Saw(UINT id, UINT code) const {
        return std::find(commands.begin(), commands.end(), std::make_pair(id, code)) != commands.end();
    }
};

void TypeInto(HWND edit, const std::wstring& text) {
    SetFocus(edit);
    // Each character is processed as its own WM_CHAR, so the edit's style and limit apply to it as
    // to typing, and the text is complete on return.
    for (wchar_t c : text) ProcessMessage(MSG{edit, WM_CHAR, static_cast<WPARAM>(c), 0, 0});
}

struct EditCase {
    uint32_t style;
    // 0 leaves the edit's own limit in place.
    uint32_t limit;
    const wchar_t* typed;
    const wchar_t* expected;
};

class EditStyles : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditStyles, TypingFollowsTheStyle) {
    const EditCase c = GetParam();
    Parent parent;
    CEdit edit;
    ASSERT_TRUE(edit.Create(WS_VISIBLE | c.style, {}, &parent, 5));
    if (c.limit) edit.SetLimitText(c.limit);
    TypeInto(edit.m_hWnd, c.typed);
    EXPECT_EQ(edit.GetWindowText(), c.expected);
    // The edit starts empty, so any text left at the end means a change. The read-only case ends
    // empty and must raise no EN_CHANGE.
    const bool changed = std::wstring(c.expected).size() > 0;
    EXPECT_EQ(parent.Saw(5, EN_CHANGE), changed);
}

// ES_NUMBER drops the "a" and "-" of "1a2-3" one by one and keeps the digits. In the last case the
// backspace removes "b", so the text runs a, ab, a, ac. A password edit still returns the text as
// typed.
INSTANTIATE_TEST_SUITE_P(
    Styles, EditStyles,
    ::testing::Values(EditCase{0, 0, L"Ab 1", L"Ab 1"}, EditCase{ES_NUMBER, 0, L"1a2-3", L"123"},
                      EditCase{ES_UPPERCASE, 0, L"abc", L"ABC"}, EditCase{ES_LOWERCASE, 0, L"AbC", L"abc"},
                      EditCase{ES_READONLY, 0, L"abc", L""}, EditCase{0, 3, L"abcdef", L"abc"},
                      EditCase{ES_PASSWORD, 0, L"secret", L"secret"}, EditCase{0, 0, L"ab\bc", L"ac"}));

TEST(Controls, EditLimitRaisesMaxTextAndSelectionIsReplaced) {
    Parent parent;
    CEdit edit;
    ASSERT_TRUE(edit.Create(WS_VISIBLE, {}, &parent, 6));
    edit.SetLimitText(4);
    edit.SetWindowText(L"abcd");
    // Selects "bc". X replaces both characters and gives "aXd", Y fills the limit of four with
    // "aXYd", and Z is refused with EN_MAXTEXT.
    edit.SetSel(1, 3);
    TypeInto(edit.m_hWnd, L"XYZ");
    EXPECT_EQ(edit.GetWindowText(), L"aXYd");  // Z would pass the limit
    EXPECT_TRUE(parent.Saw(6, EN_MAXTEXT));
    int start = -1, end = -1;
    edit.GetSel(start, end);
    // Start and end are equal, so nothing is selected and the caret stands right after the Y.
    EXPECT_EQ(start, 3);
    EXPECT_EQ(end, 3);
}

TEST(Controls, CheckBoxesAndRadioGroupsRaiseClicked) {
    Parent parent;
    CButton check, r1, r2, r3, other;
    ASSERT_TRUE(check.Create(L"check", WS_VISIBLE | BS_AUTOCHECKBOX, {}, &parent, 10));
    // WS_GROUP opens a group that runs up to the next control with that style: r1 to r3 form one,
    // and `other` begins the next. Clicking r3 therefore clears r1 but not `other`.
    ASSERT_TRUE(r1.Create(L"a", WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON, {}, &parent, 11));
    ASSERT_TRUE(r2.Create(L"b", WS_VISIBLE | BS_AUTORADIOBUTTON, {}, &parent, 12));
    ASSERT_TRUE(r3.Create(L"c", WS_VISIBLE | BS_AUTORADIOBUTTON, {}, &parent, 13));
    ASSERT_TRUE(other.Create(L"next group", WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON, {}, &parent, 14));
    other.SetCheck(BST_CHECKED);
    check.SendMessage(BM_CLICK);
    EXPECT_EQ(check.GetCheck(), BST_CHECKED);
    r1.SendMessage(BM_CLICK);
    r3.SendMessage(BM_CLICK);
    EXPECT_EQ(r1.GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(r3.GetCheck(), BST_CHECKED);
    EXPECT_EQ(other.GetCheck(), BST_CHECKED);  // another group
    EXPECT_TRUE(parent.Saw(10, BN_CLICKED));
    EXPECT_TRUE(parent.Saw(13, BN_CLICKED));
    // A disabled button raises nothing.
    parent.commands.clear();
    r2.EnableWindow(false);
    // The click is sent straight to the disabled button, so the button itself has to ignore it.
    r2.SendMessage(BM_CLICK);
    EXPECT_TRUE(parent.commands.empty());
}

TEST(Controls, DropDownComboRaisesDropSelectAndCloseInOrder) {
    Parent parent;
    CComboBox combo;
    ASSERT_TRUE(combo.Create(WS_VISIBLE | CBS_DROPDOWNLIST, {}, &parent, 20));
    for (const wchar_t* s : {L"Alpha", L"beta", L"Beta two"}) combo.AddString(s);
    combo.SetItemData(1, 99);
    // A search after -1 starts at the first item and matches a prefix without regard to case, so
    // "BE" finds "beta" before "Beta two".
    EXPECT_EQ(combo.FindString(-1, L"BE"), 1);
    EXPECT_EQ(combo.FindStringExact(-1, L"beta two"), 2);
    EXPECT_EQ(combo.FindString(-1, L"gamma"), CB_ERR);
    // Index 5 is past the three items, so the call fails and there is still no selection.
    EXPECT_EQ(combo.SetCurSel(5), CB_ERR);
    EXPECT_EQ(combo.GetCurSel(), -1);

    parent.commands.clear();
    testing::DialogUser user(parent);
    user.Select(20, L"BETA");
    EXPECT_EQ(combo.GetWindowText(), L"beta");
    EXPECT_EQ(combo.GetItemData(combo.GetCurSel()), 99);
    // The whole vector is compared, so an extra, missing or reordered notification fails the test.
    const std::vector<std::pair<UINT, UINT>> expected{
        {20, CBN_SETFOCUS}, {20, CBN_DROPDOWN}, {20, CBN_SELCHANGE}, {20, CBN_SELENDOK}, {20, CBN_CLOSEUP}};
    EXPECT_EQ(parent.commands, expected);
    combo.DeleteString(0);
    // The selection follows the item and not the index: "beta" moves from 1 to 0 when "Alpha"
    // goes.
    EXPECT_EQ(combo.GetCurSel(), 0);
    combo.ResetContent();
    EXPECT_EQ(combo.GetCount(), 0);
    EXPECT_EQ(combo.GetWindowText(), L"");
}

// A list that handles its own click when the parent hands the notification back, and lets the
// parent see it too.
class ClickList : public CListCtrl {
  public:
    std::vector<std::pair<int, int>> clicks;
    ClickList() {
        OnReflectNotify(NM_CLICK, [this](NMHDR* h, LRESULT*) {
            // Valid only for codes sent with an NMITEMACTIVATE around the header, as the click
            // below is.
            auto* a = reinterpret_cast<NMITEMACTIVATE*>(h);
            clicks.emplace_back(a->iItem, a->iSubItem);
            return false;  // the parent sees the click as well
        });
        // The comma expression first stores 1 as the result, then returns true to say that the
        // list took the notification.
        OnReflectNotify(LVN_ENDLABELEDIT, [](NMHDR*, LRESULT* r) { return *r = 1, true; });
    }
};

TEST(Controls, ReportListKeepsCellsDataChecksAndRectangles) {
    Parent parent;
    ClickList list;
    ASSERT_TRUE(list.Create(WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL, {0, 0, 300, 200}, &parent, 30));
    list.SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    EXPECT_EQ(list.InsertColumn(0, L"Name", LVCFMT_LEFT, 100), 0);
    EXPECT_EQ(list.InsertColumn(1, L"Value", LVCFMT_RIGHT, 60), 1);
    EXPECT_EQ(list.InsertItem(0, L"first", 7), 0);
    EXPECT_EQ(list.InsertItem(5, L"second"), 1);  // past the end: appended
    EXPECT_TRUE(list.SetItemText(1, 1, L"v2"));
    EXPECT_FALSE(list.SetItemText(1, 2, L"no such column"));
    EXPECT_EQ(list.GetItemText(1, 1), L"v2");
    EXPECT_EQ(list.GetItemData(0), 7);
    ListColumnInfo info;
    ASSERT_TRUE(list.GetColumn(1, info));
    EXPECT_EQ(info.format, LVCFMT_RIGHT);

    RECT cell;
    ASSERT_TRUE(list.GetSubItemRect(1, 1, cell));
    // Column 1 spans 100 to 100 + 60 = 160, and row 1 starts one row height below the header.
    EXPECT_EQ(cell,
              (RECT{100, kListHeaderHeight + kListRowHeight, 160, kListHeaderHeight + 2 * kListRowHeight}));
    ASSERT_TRUE(list.GetSubItemRect(0, 0, cell));
    EXPECT_EQ(cell.Width(), 160);  // column 0 stands for the whole row
    // Rows 0 and 1 exist; row 2 is refused.
    EXPECT_FALSE(list.GetSubItemRect(2, 0, cell));

    parent.notes.clear();
    list.SetCheck(1, true);
    list.SetCheck(1, true);  // no change, no notification
    EXPECT_TRUE(list.GetCheck(1));
    EXPECT_EQ(parent.notes, (std::vector<std::pair<UINT, UINT>>{{30, LVN_ITEMCHANGED}}));

    list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // With LVS_SINGLESEL, selecting row 1 takes the selection from row 0, and the focus moves
    // along with it.
    list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(list.GetItemState(0, LVIS_SELECTED), 0u);  // single selection
    EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 1);
}

TEST(Controls, NotificationHandedBackByTheParentReachesTheList) {
    Parent parent;
    ClickList list;
    ASSERT_TRUE(list.Create(WS_VISIBLE | LVS_REPORT, {0, 0, 300, 200}, &parent, 31));
    list.InsertColumn(0, L"A", LVCFMT_LEFT, 50);
    list.InsertItem(0, L"row");
    parent.notes.clear();
    NMITEMACTIVATE click;
    click.iItem = 0;
    click.iSubItem = 0;
    // The header goes in without an id, yet the parent records 31, so NotifyParent fills it in.
    // The parent hands the click to the list, whose handler returns false, and then records it.
    NotifyParent(list.m_hWnd, click.hdr, NM_CLICK);
    EXPECT_EQ(list.clicks, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(parent.notes, (std::vector<std::pair<UINT, UINT>>{{31, NM_CLICK}}));
    // A notification the list takes for itself never reaches the parent's own handling.
    NMLVDISPINFO end;
    // The 1 is what the list's handler stored, passed back through Parent's WM_NOTIFY handler. The
    // one recorded note is still the earlier click.
    EXPECT_EQ(NotifyParent(list.m_hWnd, end.hdr, LVN_ENDLABELEDIT), 1);
    EXPECT_EQ(parent.notes.size(), 1u);
}

TEST(Controls, TabChangeMayBeRefusedByTheParent) {
    Parent parent;
    CTabCtrl tab;
    ASSERT_TRUE(tab.Create(WS_VISIBLE, {}, &parent, 40));
    tab.InsertItem(0, L"Live");
    tab.InsertItem(1, L"Logs");
    // The first tab inserted becomes the current one without being selected.
    EXPECT_EQ(tab.GetCurSel(), 0);
    testing::DialogUser user(parent);
    user.Select(40, L"Logs");
    EXPECT_EQ(tab.GetCurSel(), 1);
    EXPECT_EQ(parent.notes, (std::vector<std::pair<UINT, UINT>>{{40, TCN_SELCHANGING}, {40, TCN_SELCHANGE}}));
    parent.refuseTabChange = 1;
    // The parent now answers TCN_SELCHANGING with 1, so the tab stays on "Logs".
    user.Select(40, 0);
    EXPECT_EQ(tab.GetCurSel(), 1);
    EXPECT_EQ(tab.GetItemText(0), L"Live");
}

TEST(Controls, PopupMenuChoiceComesThroughTheHook) {
    // The hook is shared by the process, so an answer or a request left by another test would
    // upset the answers and the count of three below.
    testing::Reset();
    Parent owner;
    std::vector<UINT> menuMessages;
    owner.OnMessage(WM_INITMENUPOPUP,
                    [&](WPARAM, LPARAM) { return menuMessages.push_back(WM_INITMENUPOPUP), 0; });
    owner.OnMessage(WM_MENUSELECT, [&](WPARAM, LPARAM) { return menuMessages.push_back(WM_MENUSELECT), 0; });
    CMenu menu;
    menu.AppendMenu(MF_STRING, 501, L"Open");
    menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_STRING | MF_GRAYED, 502, L"Delete");
    menu.CheckMenuItem(501, MF_CHECKED);
    EXPECT_EQ(menu.GetMenuState(501, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);

    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 0, 0, &owner), 0u);  // nobody answers: dismissed
    testing::QueueAnswer(PlatformDialogKind::Menu, {502, {}});
    EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 0, 0, &owner), 0u);  // greyed: cannot be chosen
    testing::QueueAnswer(PlatformDialogKind::Menu, {501, {}});
    // Without TPM_RETURNCMD the result reports success, and the command itself is posted to the
    // owner, so it arrives only once PumpPending has run.
    EXPECT_EQ(menu.TrackPopupMenu(TPM_LEFTALIGN, 0, 0, &owner), 1u);
    PumpPending();
    // A menu command carries 0 in the high word, where a control puts its notification code.
    EXPECT_TRUE(owner.Saw(501, 0));
    const auto shown = testing::Shown();
    ASSERT_EQ(shown.size(), 3u);
    // The separator and the greyed item are not offered as choices.
    EXPECT_EQ(shown[0].choices, (std::vector<std::pair<UINT, std::wstring>>{{501, L"Open"}}));
    EXPECT_EQ(menuMessages.size(), 6u);
}

TEST(Controls, SystemMenuCloseSendsClose) {
    CWnd frame;
    bool closed = false;
    frame.OnMessage(WM_CLOSE, [&](WPARAM, LPARAM) { return closed = true, 0; });
    ASSERT_TRUE(frame.CreateEx(WindowKind::Frame, L"frame", WS_VISIBLE | WS_SYSMENU, {}, nullptr, 0));
    auto menu = GetSystemMenu(frame.m_hWnd);
    ASSERT_NE(menu, nullptr);
    menu->AppendMenu(MF_STRING, 0x10, L"About");
    // The count of 2 includes one item that the system menu held before "About" was appended.
    EXPECT_EQ(menu->GetMenuItemCount(), 2);
    frame.SendMessage(WM_SYSCOMMAND, SC_CLOSE);
    EXPECT_TRUE(closed);
}

TEST(Controls, ForeignChildGetsItsMessagesAndGoesWithItsParent) {
    Parent parent;
    std::vector<UINT> seen;
    HWND foreign = CreateForeignWindow(parent.m_hWnd, 60, {0, 0, 64, 48}, WS_VISIBLE,
                                       [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
                                           // `seen` is captured by reference and is destroyed
                                           // before `parent`, so the window has to go while both
                                           // are still alive; the explicit DestroyWindow below
                                           // sees to that.
                                           seen.push_back(m);
                                           return m == WM_USER ? 5 : 0;
                                       });
    ASSERT_NE(foreign, nullptr);
    EXPECT_EQ(GetDlgItem(parent.m_hWnd, 60), foreign);
    EXPECT_EQ(SendMessage(foreign, WM_USER), 5);
    parent.DestroyWindow();
    EXPECT_FALSE(IsWindow(foreign));
    EXPECT_EQ(seen.front(), WM_CREATE);
    EXPECT_EQ(seen.back(), WM_NCDESTROY);
}

TEST(Controls, PictureSurfaceFilledByADrawingThreadIsReadBack) {
    Parent parent;
    CStatic picture;
    ASSERT_TRUE(picture.Create(L"", WS_VISIBLE | SS_BITMAP, {0, 0, 4, 3}, &parent, 70));
    auto surface = picture.Surface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->Width(), 4);
    EXPECT_EQ(surface->Height(), 3);
    std::thread drawer([surface] {
        surface->FillColor(1, 2, 3);
        surface->SetPixel(3, 2, 10, 20, 30);
    });
    // The join orders the thread's drawing before the reads below.
    drawer.join();
    // Red is in the lowest byte, so (1, 2, 3) reads as 0x030201 and (10, 20, 30), in hex 0A, 14
    // and 1E, as 0x1E140A.
    EXPECT_EQ(surface->Pixel(0, 0), 0x030201u);
    EXPECT_EQ(surface->Pixel(3, 2), 0x1E140Au);
    // The width is 4, so x runs from 0 to 3 and a read at 4 gives no value.
    EXPECT_FALSE(surface->Pixel(4, 0).has_value());
    EXPECT_EQ(surface->Generation(), 3u);
}

}  // namespace
}  // namespace platform::ui
