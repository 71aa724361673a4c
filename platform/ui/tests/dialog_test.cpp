// Dialogs driven by scripts: nested modal dialogs, unscripted ones, where Enter and Escape go, data
// exchange that refuses a value, and pages inside a dialog.
#include <gtest/gtest.h>

#include "platform/ui/driver.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/metrics.h"

namespace platform::ui {
namespace {

// Runs modal dialogs without a person at the screen. A test registers a script for a dialog class
// or a template id, then calls DoModal, and the script types, clicks and sends keys through a
// DialogUser while the dialog is open. What the script achieved is read afterwards from the value
// DoModal returned and from the members that DoDataExchange filled. Scripts live outside the
// dialogs they serve, so the fixture switches the driver on before a test and clears the scripts
// after it.
constexpr UINT kNameEdit = 1001, kMore = 1002, kInnerEdit = 2001, kCount = 1003, kPageEdit = 3001,
               kList = 1004;

// The order of the items is the tab order the Tab test relies on: kNameEdit is the first tab stop
// and IDCANCEL the last, so a page created later comes between them on the way round.
const DialogTemplate kOuter{
    100,
    L"Outer",
    WS_POPUP | WS_CAPTION | WS_VISIBLE,
    {0, 0, 300, 200},
    {
        {WindowKind::Edit, kNameEdit, L"", WS_VISIBLE | WS_TABSTOP, {10, 10, 200, 30}},
        {WindowKind::Edit, kCount, L"", WS_VISIBLE | WS_TABSTOP | ES_NUMBER, {10, 40, 200, 60}},
        {WindowKind::Button, kMore, L"More...", WS_VISIBLE | WS_TABSTOP, {10, 70, 100, 90}},
        {WindowKind::ListView, kList, L"", WS_VISIBLE | WS_TABSTOP | LVS_REPORT, {10, 100, 290, 150}},
        {WindowKind::Button, IDOK, L"OK", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, {10, 160, 90, 190}},
        {WindowKind::Button, IDCANCEL, L"Cancel", WS_VISIBLE | WS_TABSTOP, {100, 160, 190, 190}},
    }};

const DialogTemplate kInner{
    200,
    L"Inner",
    WS_POPUP | WS_CAPTION | WS_VISIBLE,
    {0, 0, 200, 100},
    {
        {WindowKind::Edit, kInnerEdit, L"", WS_VISIBLE | WS_TABSTOP, {10, 10, 190, 30}},
        {WindowKind::Button, IDOK, L"OK", WS_VISIBLE | BS_DEFPUSHBUTTON, {10, 60, 90, 90}},
        {WindowKind::Button, IDCANCEL, L"Cancel", WS_VISIBLE, {100, 60, 190, 90}},
    }};

// DS_CONTROL makes this child dialog behave as part of its parent, so that Tab can move into and
// out of its edit.
const DialogTemplate kPage{300,
                           L"",
                           WS_CHILD | DS_CONTROL | WS_VISIBLE,
                           {0, 0, 100, 50},
                           {{WindowKind::Edit, kPageEdit, L"", WS_VISIBLE | WS_TABSTOP, {0, 0, 90, 20}}}};

class InnerDialog : public CDialog {
  public:
    explicit InnerDialog(CWnd* parent) : CDialog(kInner, parent) {}
    std::wstring value;
    // The same line serves both directions: it loads value into the edit when the dialog opens and
    // reads it back on OK. Cancel reads nothing back, so value keeps what it had.
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, kInnerEdit, value); }
};

class PageDialog : public CDialog {
  public:
    PageDialog() : CDialog(kPage) {}
    // Tells an Enter that ended at the page's own OnOK from one that reached the outer dialog.
    int okCount = 0;
    void OnOK() override {
        ++okCount;
        CDialog::OnOK();  // a page has no loop of its own: ending it changes nothing
    }
};

// An in-place editor that takes Enter itself in pre-translation, before the dialog manager.
class CellEditor : public CEdit {
  public:
    int enters = 0;
    CellEditor() {
        // Counts Return alone. Escape arrives here as well but leaves the counter at 0, and both
        // keys still get the default handling.
        OnMessage(WM_KEYDOWN, [this](WPARAM w, LPARAM l) {
            if (w == VK_RETURN) ++enters;
            return DefWindowProc(WM_KEYDOWN, w, l);
        });
    }
    // Returning true says the message is used up, so the dialog manager never turns Enter into OK
    // or Escape into Cancel. The key must therefore be dispatched here, or the editor's own
    // handler would not see it. Other messages return false and take the normal way.
    bool PreTranslateMessage(MSG* msg) override {
        if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
            DispatchMessage(*msg);
            return true;
        }
        return false;
    }
};

class OuterDialog : public CDialog {
  public:
    OuterDialog() : CDialog(kOuter) {
        // The inner dialog runs its whole modal loop inside this click. Its text goes into the
        // edit control, not into name; name receives it when the outer dialog is confirmed and
        // exchanges its data.
        OnClicked(kMore, [this] {
            InnerDialog inner(this);
            innerResult = inner.DoModal();
            if (innerResult == IDOK) SetDlgItemText(kNameEdit, inner.value);
        });
    }
    std::wstring name;
    int count = 0;
    // Stays 0 unless kMore was clicked, which differs from both IDOK and IDCANCEL.
    intptr_t innerResult = 0;
    PageDialog page;
    CListCtrl list;
    CellEditor editor;
    // The base call comes first because it runs the first data exchange, which binds list to its
    // control. The page needs the dialog's window as its parent, so it cannot be created in the
    // constructor.
    bool OnInitDialog() override {
        CDialog::OnInitDialog();
        page.Create(this);
        page.MoveWindow({10, 100, 110, 150});
        return true;
    }
    // A kCount text that is no number makes the exchange fail on OK, and the dialog then stays
    // open.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, kList, list);
        DDX_Text(pDX, kNameEdit, name);
        DDX_Text(pDX, kCount, count);
    }
    // Call this while the dialog is open, once list is bound, because the editor becomes a child
    // of the list. Taking the focus sends the next key to the editor.
    void OpenEditor() {
        editor.Create(WS_VISIBLE | WS_BORDER, {0, 20, 80, 37}, &list, 257);
        editor.SetFocus();
    }
};

class Dialogs : public ::testing::Test {
  protected:
    void SetUp() override { testing::EnableDriver(); }
    // Scripts here capture locals of their test by reference, so one left registered could run in
    // a later test with those locals gone.
    void TearDown() override {
        testing::ClearScripts();
        testing::EnableDriver(false);
    }
};

TEST_F(Dialogs, NestedScriptedDialogsBringTypedValuesBack) {
    // Both scripts have to be in place before outer.DoModal, because the inner dialog opens in the
    // middle of the outer script, at the click on kMore.
    testing::SetScriptForClass<InnerDialog>([](testing::DialogUser& user) {
        user.Type(kInnerEdit, L"from inner");
        user.Click(IDOK);
    });
    OuterDialog* seen = nullptr;
    testing::SetScriptForTemplate(kOuter.id, [&](testing::DialogUser& user) {
        seen = static_cast<OuterDialog*>(&user.Dialog());
        user.Type(kCount, L"4x2");  // the number edit drops the letter
        // Returns after the inner dialog has ended, so the next click on OK is meant for the outer
        // one.
        user.Click(kMore);
        user.Click(IDOK);
    });
    OuterDialog outer;
    EXPECT_EQ(outer.DoModal(), IDOK);
    EXPECT_EQ(seen, &outer);
    EXPECT_EQ(outer.innerResult, IDOK);
    EXPECT_EQ(outer.name, L"from inner");
    EXPECT_EQ(outer.count, 42);
    // The window is gone but the object is not, which is why the results can still be read from
    // its members.
    EXPECT_EQ(outer.m_hWnd, nullptr);
}

TEST_F(Dialogs, UnscriptedModalDialogIsCancelledAtOnce) {
    OuterDialog outer;
    EXPECT_EQ(outer.DoModal(), IDCANCEL);
    // The inner one alone, too, whatever its owner.
    InnerDialog inner(nullptr);
    EXPECT_EQ(inner.DoModal(), IDCANCEL);
    // A script that leaves the dialog open: the user walked away.
    testing::SetScriptForClass<InnerDialog>(
        [](testing::DialogUser& user) { user.Type(kInnerEdit, L"typed"); });
    InnerDialog left(nullptr);
    EXPECT_EQ(left.DoModal(), IDCANCEL);
    // The typed text was in the edit when the dialog was cancelled, and cancelling does not copy
    // it back.
    EXPECT_EQ(left.value, L"");
    // One whose click posts the end: the posted message still runs before the user leaves.
    testing::SetScriptForClass<InnerDialog>([](testing::DialogUser& user) {
        // The low word is the command id and the high word the notification code, the same pair a
        // click on OK produces. Being posted, it is still waiting when the script returns.
        user.Dialog().PostMessage(WM_COMMAND, MakeWParam(IDOK, BN_CLICKED), 0);
    });
    InnerDialog posted(nullptr);
    EXPECT_EQ(posted.DoModal(), IDOK);
}

TEST_F(Dialogs, DataExchangeThatFailsKeepsTheDialogOpen) {
    int attempts = 0;
    testing::SetScriptForTemplate(kOuter.id, [&](testing::DialogUser& user) {
        user.Dialog().SetDlgItemText(kCount, L"");  // not a number
        user.Click(IDOK);
        // Counts the click on OK that did not end the dialog: the empty text gives 1, and the
        // later 7 is accepted.
        attempts += user.Dialog().Ended() ? 0 : 1;
        // The refused field gets the focus back, ready to be corrected.
        EXPECT_EQ(GetFocus(), user.Item(kCount));
        user.Type(kCount, L"7");
        user.Click(IDOK);
    });
    OuterDialog outer;
    EXPECT_EQ(outer.DoModal(), IDOK);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(outer.count, 7);
}

struct EnterCase {
    // Compared as text with the four names in the test body; a case with another name would leave
    // the focus where the dialog first put it.
    const char* where;
    UINT key;
    intptr_t result;  // of the dialog after the key; 0: still open
    int pageOks;
    int editorEnters;
};

class EnterAndEscape : public Dialogs, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(EnterAndEscape, ReachTheRightWindowAfterPreTranslation) {
    const EnterCase c = GetParam();
    intptr_t afterKey = -1;
    OuterDialog outer;
    testing::SetScriptForTemplate(kOuter.id, [&](testing::DialogUser& user) {
        const std::string where = c.where;
        if (where == "page") user.Focus(kPageEdit);
        if (where == "editor") outer.OpenEditor();
        if (where == "edit") user.Focus(kNameEdit);
        if (where == "cancel button") user.Focus(IDCANCEL);
        user.Key(c.key);
        afterKey = user.Dialog().Ended() ? 1 : 0;
        if (!user.Dialog().Ended()) user.Click(IDCANCEL);
    });
    const intptr_t result = outer.DoModal();
    // A dialog still open after the key was closed by the script with Cancel, so its result says
    // nothing about the key and counts as 0. Enter in the page gives afterKey 0 and result
    // IDCANCEL, compared as 0; Enter on the Cancel button gives afterKey 1, so IDCANCEL itself is
    // compared.
    EXPECT_EQ(afterKey == 1 ? result : 0, c.result);
    EXPECT_EQ(outer.page.okCount, c.pageOks);
    EXPECT_EQ(outer.editor.enters, c.editorEnters);
}

// Enter in a plain edit goes to the default button, OK, and passes the exchange because count was
// loaded as 0. On the Cancel button the focused button wins over the default one.
INSTANTIATE_TEST_SUITE_P(Keys, EnterAndEscape,
                         ::testing::Values(EnterCase{"page", VK_RETURN, 0, 1, 0},
                                           EnterCase{"editor", VK_RETURN, 0, 0, 1},
                                           EnterCase{"editor", VK_ESCAPE, 0, 0, 0},
                                           EnterCase{"edit", VK_RETURN, IDOK, 0, 0},
                                           EnterCase{"edit", VK_ESCAPE, IDCANCEL, 0, 0},
                                           EnterCase{"cancel button", VK_RETURN, IDCANCEL, 0, 0}));

TEST_F(Dialogs, CloseAndSystemMenuCloseEndThroughCancel) {
    for (bool viaSystemMenu : {false, true}) {
        // The script refers to the loop variable of this pass, so it is registered anew in the
        // next.
        testing::SetScriptForTemplate(kInner.id, [&](testing::DialogUser& user) {
            if (viaSystemMenu)
                user.SystemMenu(SC_CLOSE);
            else
                user.Dialog().SendMessage(WM_CLOSE);
        });
        InnerDialog inner(nullptr);
        EXPECT_EQ(inner.DoModal(), IDCANCEL);
    }
}

TEST_F(Dialogs, OwnerIsDisabledWhileItsModalDialogRuns) {
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(WindowKind::Frame, L"owner", WS_VISIBLE, {}, nullptr, 0));
    // Starts as true so that the test fails if the script never runs.
    bool ownerEnabledDuring = true;
    testing::SetScriptForClass<InnerDialog>([&](testing::DialogUser& user) {
        ownerEnabledDuring = owner.IsWindowEnabled();
        user.Click(IDOK);
    });
    InnerDialog inner(&owner);
    EXPECT_EQ(inner.DoModal(), IDOK);
    EXPECT_FALSE(ownerEnabledDuring);
    EXPECT_TRUE(owner.IsWindowEnabled());
}

// A modal dialog opens over its owner, its template place counted from the owner's top left, and is
// moved back onto the screen where that would push it off.
TEST_F(Dialogs, AnOwnedDialogOpensOverItsOwnerAndOnTheScreen) {
    const RECT size = MapDialogRect(kInner.rect);
    struct Case {
        RECT owner;
        POINT expected;
    };
    // The template starts at 0, 0, so the first dialog lies exactly on its owner's corner. In the
    // second case the 1920 by 1080 screen has 120 by 80 pixels left from that corner, too few, and
    // the dialog is moved to end at the screen's lower right corner.
    const Case cases[] = {
        {{600, 400, 1000, 700}, {600, 400}},
        {{1800, 1000, 1900, 1070}, {1920 - size.Width(), 1080 - size.Height()}},
    };
    for (const Case& c : cases) {
        CWnd owner;
        ASSERT_TRUE(owner.CreateEx(WindowKind::Frame, L"owner", WS_VISIBLE, c.owner, nullptr, 0));
        RECT at{};
        HWND ownerSeen = nullptr;
        testing::SetScriptForClass<InnerDialog>([&](testing::DialogUser& user) {
            // Position and owner are taken while the dialog is open, since its window does not
            // outlive DoModal. The script clicks nothing, so the driver cancels the dialog.
            at = user.Dialog().GetWindowRect();
            ownerSeen = GetOwner(user.Dialog().m_hWnd);
        });
        InnerDialog inner(&owner);
        inner.DoModal();
        EXPECT_EQ(at, (RECT{c.expected.x, c.expected.y, c.expected.x + size.Width(),
                            c.expected.y + size.Height()}));
        EXPECT_EQ(ownerSeen, owner.m_hWnd);
    }
}

// Tab and Shift+Tab go round every tab stop of the dialog, those of a page inside it included.
TEST_F(Dialogs, TabAndShiftTabGoRoundTheTabStopsOfTheDialogAndItsPage) {
    testing::SetScriptForTemplate(kOuter.id, [](testing::DialogUser& user) {
        const HWND pageEdit = user.Item(kPageEdit);
        // Cancel is the last tab stop of the template. The page was created after the template's
        // controls, so its edit follows, and the next Tab wraps to the first control.
        user.Focus(IDCANCEL);
        user.Key(VK_TAB);
        EXPECT_EQ(GetFocus(), pageEdit);
        user.Key(VK_TAB);
        EXPECT_EQ(GetFocus(), user.Item(kNameEdit));
        user.Key(VK_TAB, {VK_SHIFT});
        EXPECT_EQ(GetFocus(), pageEdit);
        user.Key(VK_TAB, {VK_SHIFT});
        EXPECT_EQ(GetFocus(), user.Item(IDCANCEL));
        user.Click(IDCANCEL);
    });
    OuterDialog outer;
    EXPECT_EQ(outer.DoModal(), IDCANCEL);
}

constexpr UINT kCheck = 4001, kRadioA = 4002, kRadioB = 4003, kRadioC = 4004, kCombo = 4005;

// WS_GROUP on the first radio button opens the group and WS_GROUP on the combo box closes it, so
// the radio index counts a, b and c as 0, 1 and 2.
const DialogTemplate kExchange{
    400,
    L"Exchange",
    WS_POPUP,
    {0, 0, 200, 200},
    {
        {WindowKind::Button, kCheck, L"check", WS_VISIBLE | BS_AUTOCHECKBOX, {}},
        {WindowKind::Button, kRadioA, L"a", WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON, {}},
        {WindowKind::Button, kRadioB, L"b", WS_VISIBLE | BS_AUTORADIOBUTTON, {}},
        {WindowKind::Button, kRadioC, L"c", WS_VISIBLE | BS_AUTORADIOBUTTON, {}},
        {WindowKind::ComboBox, kCombo, L"", WS_VISIBLE | WS_GROUP | CBS_DROPDOWNLIST, {}},
        {WindowKind::Button, IDOK, L"OK", WS_VISIBLE | BS_DEFPUSHBUTTON, {}},
    }};

class ExchangeDialog : public CDialog {
  public:
    ExchangeDialog() : CDialog(kExchange) {}
    int check = 1, radio = 2, comboIndex = 0;
    std::wstring comboText = L"one";  // loaded after the index: the entry that begins with it wins
    // The entries must be in the combo box before the base call, which loads the data and can
    // select only what is there. The local combo lets go of the control before it goes out of
    // scope.
    bool OnInitDialog() override {
        CComboBox combo;
        combo.SubclassDlgItem(kCombo, this);
        for (const wchar_t* s : {L"Zero", L"One", L"Two"}) combo.AddString(s);
        combo.UnsubclassWindow();
        return CDialog::OnInitDialog();
    }
    // On loading, index 0 selects Zero and then the text one moves the selection to One, entry 1.
    // On saving, both lines read the same selection, so the index and the text agree.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Check(pDX, kCheck, check);
        DDX_Radio(pDX, kRadioA, radio);
        DDX_CBIndex(pDX, kCombo, comboIndex);
        DDX_CBString(pDX, kCombo, comboText);
    }
};

TEST_F(Dialogs, DataExchangeLoadsControlsAndReadsTheUsersChanges) {
    std::vector<int> loaded;
    testing::SetScriptForClass<ExchangeDialog>([&](testing::DialogUser& user) {
        for (UINT id : {kCheck, kRadioA, kRadioB, kRadioC})
            loaded.push_back(static_cast<int>(SendMessage(user.Item(id), BM_GETCHECK)));
        loaded.push_back(static_cast<int>(SendMessage(user.Item(kCombo), CB_GETCURSEL)));
        user.Check(kCheck, false);
        user.Click(kRadioA);
        user.Select(kCombo, L"two");
        user.Key(VK_RETURN);
    });
    ExchangeDialog dialog;
    ASSERT_EQ(dialog.DoModal(), IDOK);
    // Read before the script changes anything: check box on, radio a and b off, c on for index 2,
    // and combo entry 1.
    EXPECT_EQ(loaded, (std::vector<int>{1, 0, 0, 1, 1}));
    EXPECT_EQ(dialog.check, 0);
    EXPECT_EQ(dialog.radio, 0);
    EXPECT_EQ(dialog.comboIndex, 2);
    // The script asked for two, but what is read back is the entry as it was added.
    EXPECT_EQ(dialog.comboText, L"Two");
}

}  // namespace
}  // namespace platform::ui
