// The parameter dialog driven as a user would: the two views and the unlock account, cell edits and
// their checks, the country row, Default, and what OK and Cancel write through LPROpenSettingDlg.
#include "readmill/paramdlg/param_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base/ini.h"
#include "platform/base/secrets.h"
#include "platform/base/text.h"
#include "platform/ui/driver.h"
#include "readmill/include/Readmill.h"
#include "readmill/paramdlg/param_values.h"
#include "readmill/params/tests/fixture.h"

namespace readmill {
namespace {
namespace ui = platform::ui;
using namespace paramdlg;
using testing::LibraryFixture;
using testing::ReadFile;
using testing::WriteFile;
namespace fs = std::filesystem;
using User = ui::testing::DialogUser;

bool Has(const std::vector<int>& list, int row) {
    return std::find(list.begin(), list.end(), row) != list.end();
}

// Sends the list's double-click notice straight to its parent, aimed at column 1, the value
// column. Whether an editor opens is left to the dialog, so this also serves for rows that must
// refuse editing, such as 47.
void DoubleClick(int row) {
    ui::NMITEMACTIVATE click;
    click.iItem = row;
    click.iSubItem = 1;
    ui::NotifyParent(ParamList().m_hWnd, click.hdr, ui::NM_DBLCLK);
}

// Opens the cell's editor, puts the text in and ends the edit with the key.
void EditCell(User& user, int row, const std::wstring& text, ui::UINT key = ui::VK_RETURN) {
    DoubleClick(row);
    // A failed ASSERT leaves only this helper; the calling script goes on with its next line. The
    // row in the message tells which edit went wrong.
    ASSERT_TRUE(ParamList().Editing()) << row;
    // The text goes to whatever window has the focus, so this relies on the opened editor having
    // taken it.
    ui::SetWindowText(ui::GetFocus(), text);
    user.Key(key);
    ASSERT_FALSE(ParamList().Editing()) << row;
}

// For rows whose editor is a combo box. The index counts from 0: in the switch rows 0 is off and 1
// is on, and in the country row 15, 0 is Alpha and 1 is Beta. Enter ends the edit and so applies
// the choice.
void ChooseCell(User& user, int row, int index) {
    DoubleClick(row);
    ASSERT_TRUE(ParamList().Editing()) << row;
    ui::SendMessage(ui::GetFocus(), ui::CB_SETCURSEL, static_cast<ui::WPARAM>(index));
    user.Key(ui::VK_RETURN);
}

// The value column as the list shows it, which can differ from what is stored: row 25 shows 30 for
// a stored -30.
std::wstring Cell(int row) { return ParamList().GetItemText(row, 1); }

// Tests first call Start() and then Run() one or more times, each with a script that acts on the
// open dialog. Files are compared after Run() has returned, since saving happens inside it.
class ParamDialogTest : public LibraryFixture {
  protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        ui::testing::EnableDriver(true);
    }
    void TearDown() override {
        // Scripts are registered through a free function under the dialog's template id, not held
        // by the fixture, so they have to be cleared here.
        ui::testing::ClearScripts();
        LibraryFixture::TearDown();
    }
    // Runs the dialog with the script; the result of LPROpenSettingDlg.
    int Run(std::function<void(User&)> script) {
        // The script has to be registered before the dialog opens, because it runs inside
        // LPROpenSettingDlg(). That is also why scripts may capture a test's locals by reference.
        ui::testing::SetScriptForTemplate(kDialogId, std::move(script));
        return LPROpenSettingDlg();
    }
    // Both tests that need the expanded view call this before Start(). The country is given as
    // well because this is a whole settings file, not a change to one key.
    void Expand() { WriteFile(lib / "Readmill.ini", "[Engine]\nCountry=Alpha\n[Debug]\nExpand=1\n"); }
    fs::path CountryIni() { return lib / "Library/Alpha/VyrKPEConfig.ini"; }
};

TEST_F(ParamDialogTest, NormalViewHas49RowsAndNoViewButton) {
    Start();
    Run([](User& user) {
        // The normal view ends at row 48, so the advanced rows from 50 on, used in the tests
        // below, exist in the expanded view only.
        EXPECT_EQ(ParamList().GetItemCount(), kRowsNormal);
        EXPECT_FALSE(ui::IsWindowVisible(user.Item(kViewButton)));
        // Layout in pixels on the model's 1920 x 1080 screen.
        const ui::RECT r = user.Dialog().GetWindowRect();
        // Centred on the screen: left is (1920 - 640) / 2 = 640 and top is (1080 - 560) / 2 = 260.
        EXPECT_EQ(r.left, (1920 - 640) / 2);
        EXPECT_EQ(r.top, (1080 - 560) / 2);
        // Here 640 is the dialog's width, not a screen position: the model gives a control's
        // rectangle relative to the dialog. On the screen this edge would lie at 640 + 640 = 1280.
        EXPECT_EQ(ui::GetWindowRect(user.Item(ui::IDCANCEL)).right, 640);
        // Default ends one pixel to the left of where Cancel begins.
        EXPECT_EQ(ui::GetWindowRect(user.Item(kDefault)).right + 1,
                  ui::GetWindowRect(user.Item(ui::IDCANCEL)).left);
        EXPECT_EQ(ParamList().GetColumnWidth(0), 320);
        // Rows 47 and 48 show nothing and cannot be edited; header rows carry the header colour.
        EXPECT_EQ(Cell(47), L"");
        DoubleClick(47);
        EXPECT_FALSE(ParamList().Editing());
        EXPECT_EQ(ParamList().CellColors(0, 0).background, kHeaderBackground);
        // The list shows no column header, and the Delete key removes no rows.
        user.DoubleClickCell(kList, 1, 1);
        ASSERT_TRUE(ParamList().Editing());
        // The drag is made while an editor is open, so it would show in two ways if there were a
        // divider to take hold of: a width of 400, or an edit ended by the lost focus.
        user.DragColumnDivider(kList, 0, {400});
        EXPECT_EQ(ParamList().GetColumnWidth(0), 320);
        EXPECT_TRUE(ParamList().Editing());
        // The edit is ended first so that the Delete key below reaches the list and not the text
        // in the editor.
        user.Key(ui::VK_ESCAPE);
        user.ClickCell(kList, 2, 0);
        user.Key(ui::VK_DELETE);
        EXPECT_EQ(ParamList().GetItemCount(), kRowsNormal);
    });
}

// The view button goes through three states, told apart by its caption: "Expand" when locked,
// "Input" while the account is being entered and "Hide" when unlocked. Each pair of name and
// password gets a dialog of its own, which has to start locked.
TEST_F(ParamDialogTest, ExpandedViewLocksAdvancedRowsUntilTheAccountIsEntered) {
    Expand();
    Start();
    // Written after Start(), so the test also relies on the account being read later than
    // start-up.
    ASSERT_TRUE(platform::WritePasswordEntry(lib / kUnlockFileName, "admin", "secretpwd"));
    struct Case {
        const wchar_t* name;
        const wchar_t* password;
        // The failing pairs show that the name is compared with its case and in full, neither
        // shorter nor longer, and so is the password's length. The pair that unlocks comes last,
        // so no case starts after a successful unlock.
        bool unlocks;
    } cases[] = {{L"Admin", L"secretpwd", false},
                 {L"admi", L"secretpwd", false},
                 {L"adminx", L"secretpwd", false},
                 {L"admin", L"secretpw", false},
                 {L"admin", L"secretpwd", true}};
    for (const Case& c : cases) {
        Run([&](User& user) {
            CListCtrlEx& list = ParamList();
            ASSERT_EQ(list.GetItemCount(), kRowsExpanded);
            ASSERT_TRUE(ui::IsWindowVisible(user.Item(kViewButton)));
            EXPECT_TRUE(list.IsCellReadOnly(50, 1));
            EXPECT_EQ(list.CellColors(50, 1).text, kGreyText);
            user.Click(kViewButton);
            EXPECT_EQ(ui::GetWindowText(user.Item(kViewButton)), L"Input");
            EXPECT_TRUE(ui::IsWindowVisible(user.Item(kUserEdit)));
            ui::SetWindowText(user.Item(kUserEdit), c.name);
            // No button is pressed after this: the account is checked as the text changes. The
            // name is set first, so the pair is complete only with this line.
            ui::SetWindowText(user.Item(kPasswordEdit), c.password);
            EXPECT_EQ(!list.IsCellReadOnly(50, 1), c.unlocks) << c.name;
            // Leaves the script of this case only; the loop goes on with the next pair.
            if (!c.unlocks) return;
            EXPECT_EQ(ui::GetWindowText(user.Item(kViewButton)), L"Hide");
            EXPECT_FALSE(ui::IsWindowVisible(user.Item(kUserEdit)));
            // A successful unlock also empties the password field, so the password does not stay
            // behind in the hidden control.
            EXPECT_EQ(ui::GetWindowText(user.Item(kPasswordEdit)), L"");
            EXPECT_EQ(list.CellColors(50, 1).text, kNormalText);
            user.Click(kViewButton);  // unlocked -> locked
            EXPECT_EQ(ui::GetWindowText(user.Item(kViewButton)), L"Expand");
            EXPECT_TRUE(list.IsCellReadOnly(50, 1));
        });
    }
}

// Types the same pair that unlocks in the test above, but without writing the account file, so a
// missing file must count as no match. The second click then shows that entry can be given up
// without an account.
TEST_F(ParamDialogTest, WithoutTheAccountFileNothingUnlocks) {
    Expand();
    Start();
    Run([](User& user) {
        user.Click(kViewButton);
        ui::SetWindowText(user.Item(kUserEdit), L"admin");
        ui::SetWindowText(user.Item(kPasswordEdit), L"secretpwd");
        EXPECT_TRUE(ParamList().IsCellReadOnly(50, 1));
        user.Click(kViewButton);  // entering -> locked
        EXPECT_EQ(ui::GetWindowText(user.Item(kViewButton)), L"Expand");
        EXPECT_FALSE(ui::IsWindowVisible(user.Item(kUserEdit)));
    });
}

TEST_F(ParamDialogTest, CellEditsAreCheckedAndTracked) {
    Start();
    Run([](User& user) {
        // Kept so that the end of the test can put row 1 back to the value the dialog opened with.
        const std::wstring stored = Cell(1);
        DoubleClick(1);
        // While a cell is edited the hint shows the row's limits; the 150 typed below falls under
        // this 200.
        EXPECT_EQ(ui::GetWindowText(user.Item(kHint)), L"200 - 999.");
        // Ends the edit with the text unchanged, so that the first case opens an editor of its
        // own.
        user.Key(ui::VK_RETURN);

        struct Case {
            int row;
            const wchar_t* typed;
            // Null means that the input is dropped and the cell goes back to the text it had
            // before the edit.
            const wchar_t* shown;  // the cell afterwards
        } cases[] = {
            {1, L"150", nullptr},      // below the lower limit: dropped
            {1, L"500", L"500"},       // accepted
            {18, L"4", L"4"},          // max characters may equal min characters
            {20, L"12", nullptr},      // max height must stay above min height (12)
            {21, L"200", nullptr},     // min height must stay below max height
            {25, L"95", nullptr},      // -95 is below -90
            {25, L"0", nullptr},       // 0 is above -1
            {25, L"30", L"30"},        // stored as -30
            {13, L"77abc", L"77abc"},  // letters after the digits are ignored
        };
        // The cases share one dialog and build on each other, so their order matters: row 25
        // refuses 95 and 0 before it takes 30.
        for (const Case& c : cases) {
            // Read anew for each case, because an accepted edit changes what a later dropped one
            // has to fall back to.
            const std::wstring before = Cell(c.row);
            EditCell(user, c.row, c.typed);
            EXPECT_EQ(Cell(c.row), c.shown ? std::wstring(c.shown) : before) << c.row << " " << c.typed;
        }
        // Changes are kept in two lists because they are saved to different files: rows such as 1
        // and 13 go to Readmill.ini, lane rows such as 17 and 25 to the country's
        // VyrKPEConfig.ini.
        EXPECT_TRUE(Has(GlobalChangeList(), 1));
        EXPECT_TRUE(Has(GlobalChangeList(), 13));
        EXPECT_TRUE(Has(LaneChangeList(), 25));
        EditCell(user, 1, stored, ui::VK_ESCAPE);  // Escape applies the value like Enter
        // A row is listed for differing from its stored value, not for having been edited: going
        // from 500 back to the stored text takes it off again.
        EXPECT_FALSE(Has(GlobalChangeList(), 1));
        EXPECT_EQ(Cell(25), L"30");
    });
}

TEST_F(ParamDialogTest, RulesKeepOnlyTheirLettersAndAreCheckedForLengthAndRepeats) {
    Start();
    Run([](User& user) {
        // Row 41 is rule 1. The repeat check further down needs it to hold exactly this text.
        ASSERT_EQ(Cell(41), L"AAADDD");
        EditCell(user, 42, L"A-D1xDAX");
        // Of A-D1xDAX the dash, the digit and the small x are dropped, which leaves A, D, D, A and
        // X. The capital X stays.
        EXPECT_EQ(Cell(42), L"ADDAX");
        EXPECT_TRUE(Has(LaneChangeList(), 42));
        EditCell(user, 43, L"AD");  // fewer than 4 letters
        EXPECT_EQ(Cell(43), L"AD");
        // A rule that is too short keeps its text and is marked red instead of being dropped, so
        // the user can go on from it. It stays off the change list and so is not saved.
        EXPECT_EQ(ParamList().CellColors(43, 1).background, kRed);
        EXPECT_FALSE(Has(LaneChangeList(), 43));
        EditCell(user, 44, L"AAADDD");  // repeats rule 1
        // A repeated rule, unlike a short one, is emptied.
        EXPECT_EQ(Cell(44), L"");
        // Raising min characters to 5 turns the 5-letter rule fine and the short one stays red.
        EditCell(user, 19, L"5");
        // ADDAX has exactly 5 letters, so a rule may be as short as the minimum; AD with 2 letters
        // is still too short.
        EXPECT_EQ(ParamList().CellColors(42, 1).background, kNormalBackground);
        EXPECT_EQ(ParamList().CellColors(43, 1).background, kRed);
    });
}

TEST_F(ParamDialogTest, SwitchesGreyTheirDependentRows) {
    Start();
    Run([](User& user) {
        CListCtrlEx& list = ParamList();
        struct Case {
            int row;
            int index;
            // Rows that must be locked and rows that must be open once the choice is made.
            std::vector<int> readOnly, editable;
        } cases[] = {
            {22, 0, {23, 24, 25}, {}}, {22, 1, {}, {23, 24, 25}}, {26, 0, {27, 28}, {}},
            {37, 1, {38}, {}},         {37, 0, {}, {38}},         {38, 1, {37}, {}},
        };
        // The order matters, since the switches act on the same dialog. Rows 37 and 38 shut each
        // other out: 37 has to be switched off again before 38 is open for a choice, and switching
        // 38 on then locks 37.
        for (const Case& c : cases) {
            ChooseCell(user, c.row, c.index);
            for (int row : c.readOnly) {
                EXPECT_TRUE(list.IsCellReadOnly(row, 1)) << c.row << " -> " << row;
                EXPECT_EQ(list.CellColors(row, 1).text, kGreyText);
            }
            for (int row : c.editable) EXPECT_FALSE(list.IsCellReadOnly(row, 1)) << c.row << " -> " << row;
        }
        // Row 22 was last switched on, so row 25 is editable here, yet its text is red and not the
        // normal colour.
        EXPECT_EQ(list.CellColors(25, 1).text, kRed);
    });
}

TEST_F(ParamDialogTest, CountryChangeGreysLaneRowsAndChoosingTheCurrentOneRestoresThem) {
    Start();
    Run([](User& user) {
        // Leaves an unsaved lane edit behind, which the change of country has to deal with.
        EditCell(user, 17, L"15");
        ASSERT_TRUE(Has(LaneChangeList(), 17));
        ChooseCell(user, 15, 1);
        EXPECT_EQ(Cell(16), L"2000");
        // The lane rows still show the old country's values, so they are locked while another
        // country is chosen.
        EXPECT_TRUE(ParamList().IsCellReadOnly(17, 1));
        // The pending lane edit belongs to Alpha's file. Left on the list, it would be saved
        // although Beta is now chosen.
        EXPECT_TRUE(LaneChangeList().empty());
        ChooseCell(user, 15, 0);
        EXPECT_FALSE(ParamList().IsCellReadOnly(17, 1));
        // The edit was only set aside: going back to the current country brings back both the
        // typed 15 and its place on the change list.
        EXPECT_EQ(Cell(17), L"15");
        EXPECT_TRUE(Has(LaneChangeList(), 17));
    });
}

TEST_F(ParamDialogTest, DefaultAtDefaultsListsNothing) {
    Start();
    Run([](User& user) {
        user.Click(kDefault);
        // The first Default may list rows whose stored values differ from the defaults, so the
        // lists are compared with this state and not expected to be empty.
        const std::vector<int> lane = LaneChangeList(), global = GlobalChangeList();
        user.Click(kDefault);
        // After one Default every row is at its default: a second one changes nothing.
        EXPECT_EQ(LaneChangeList(), lane);
        EXPECT_EQ(GlobalChangeList(), global);
        EditCell(user, 17, L"12");  // the country default: equal, stays off the list
        EXPECT_FALSE(Has(LaneChangeList(), 17));
    });
}

TEST_F(ParamDialogTest, OkAndCancelWriteWhatChanged) {
    Start();
    const std::string settingsBefore = ReadFile(lib / "Readmill.ini");
    const std::string countryBefore = ReadFile(CountryIni());
    // With nothing edited, OK returns 0 and must leave both files the same to the byte, so it may
    // not even rewrite them in another form.
    EXPECT_EQ(Run([](User& user) { user.Click(ui::IDOK); }), 0);
    EXPECT_EQ(ReadFile(lib / "Readmill.ini"), settingsBefore);
    EXPECT_EQ(ReadFile(CountryIni()), countryBefore);

    // One global and one lane row are edited, so a Cancel that saved anything would show in one of
    // the two files. Its result is 2, against 0 for OK.
    EXPECT_EQ(Run([](User& user) {
                  EditCell(user, 1, L"500");
                  EditCell(user, 17, L"15");
                  user.Click(ui::IDCANCEL);
              }),
              2);
    EXPECT_EQ(ReadFile(lib / "Readmill.ini"), settingsBefore);
    EXPECT_EQ(ReadFile(CountryIni()), countryBefore);

    EXPECT_EQ(Run([](User& user) {
                  EditCell(user, 1, L"500");
                  user.Click(ui::IDOK);
              }),
              0);
    EXPECT_EQ(Ini(lib / "Readmill.ini", L"Log", L"LogFilePerFolder"), L"500");
    // A global edit must not touch the lane side: the country file stays as it was and no copy of
    // it appears in the library root.
    EXPECT_EQ(ReadFile(CountryIni()), countryBefore);
    EXPECT_FALSE(fs::exists(lib / "VyrKPEConfig.ini"));

    EXPECT_EQ(Run([](User& user) {
                  EditCell(user, 17, L"15");
                  user.Click(ui::IDOK);
              }),
              0);
    EXPECT_EQ(Ini(CountryIni(), L"Lane1", L"RecognitionLoop"), L"15");
    const std::wstring block = Ini(CountryIni(), L"EngineParam", L"00");
    // The edited value has to reach the text block as well as its own key, because the lanes'
    // plate rules are read from the EngineParam texts and not from the Lane1 section.
    EXPECT_NE(block.find(L"(RecognitionLoop:15)"), std::wstring::npos) << block;
    // The 16 lanes, 00 to 15, share one block. The loop starts at 1 because lane 00 supplied the
    // text to compare with.
    for (int lane = 1; lane < 16; ++lane)
        EXPECT_EQ(Ini(CountryIni(), L"EngineParam", platform::FormatW(L"%02d", lane).c_str()), block);
    // Saving lane values also leaves a copy of the whole country file in the library root, equal
    // to the byte.
    EXPECT_EQ(ReadFile(lib / "VyrKPEConfig.ini"), ReadFile(CountryIni()));
}

TEST_F(ParamDialogTest, ALaneBlockThatCannotBeBuiltKeepsTheDialogOpenUntilTheNextOk) {
    Start();
    // Two values too long for the 1024-character block.
    const std::wstring longValue(259, L'9');
    // BuildLaneParamBlock() reads at most 259 characters of a value, so this is the longest that
    // gets into a block. The two take 518 of the 1023 usable characters before their keys and the
    // other items are counted.
    platform::IniWriteString(CountryIni(), L"Lane1", L"dvlMaxHeight", longValue.c_str());
    platform::IniWriteString(CountryIni(), L"Lane1", L"dvlMinHeight", longValue.c_str());
    const std::wstring blockBefore = Ini(CountryIni(), L"EngineParam", L"00");
    EXPECT_EQ(Run([](User& user) {
                  EditCell(user, 17, L"15");
                  user.Click(ui::IDOK);
                  EXPECT_FALSE(user.Dialog().Ended());
                  // The first OK has already saved the lane value and emptied the list; only the
                  // block failed. The second OK therefore has nothing left to save and can close
                  // the dialog.
                  EXPECT_TRUE(LaneChangeList().empty());
                  user.Click(ui::IDOK);
                  EXPECT_TRUE(user.Dialog().Ended());
              }),
              0);
    EXPECT_EQ(Ini(CountryIni(), L"Lane1", L"RecognitionLoop"), L"15");
    // The block is replaced as a whole or not at all, so the old text is still there, and without
    // a new block no copy goes to the library root.
    EXPECT_EQ(Ini(CountryIni(), L"EngineParam", L"00"), blockBefore);
    EXPECT_FALSE(fs::exists(lib / "VyrKPEConfig.ini"));
}

TEST_F(ParamDialogTest, DefaultAfterACountryChangeWritesNothingIntoTheNewCountry) {
    Start();
    // LoadCountries() fills in missing lane texts, so this file is written after Start(). It then
    // has no EngineParam section, and one found at the end could only come from the dialog.
    WriteFile(lib / "Library/Beta/VyrKPEConfig.ini", "[Lane1]\nMaxCharNo=7\n");
    const std::string betaBefore = ReadFile(lib / "Library/Beta/VyrKPEConfig.ini");
    EXPECT_EQ(Run([](User& user) {
                  // Two unsaved edits of Alpha, one number and one switch, are pending when the
                  // country changes. Neither may end up in Beta's file.
                  EditCell(user, 17, L"15");
                  ChooseCell(user, 22, 0);
                  ChooseCell(user, 15, 1);
                  user.Click(kDefault);
                  EXPECT_TRUE(LaneChangeList().empty());
                  // Resetting the rotation switch does not open its rows of the old country.
                  EXPECT_EQ(Cell(22), L"Enable");
                  EXPECT_TRUE(ParamList().IsCellReadOnly(24, 1));
                  user.Click(ui::IDOK);
              }),
              0);
    EXPECT_EQ(Ini(lib / "Readmill.ini", L"Engine", L"Country"), L"Beta");
    EXPECT_EQ(Ini(lib / "Library/Beta/VyrKPEConfig.ini", L"EngineParam", L"00"), L"<none>");
    EXPECT_EQ(Ini(lib / "Library/Beta/VyrKPEConfig.ini", L"Lane1", L"RecognitionLoop"), L"<none>");
}

}  // namespace
}  // namespace readmill
