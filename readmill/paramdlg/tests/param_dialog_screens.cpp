// The parameter dialog in real windows on a virtual display, opened through LPROpenSettingDlg: every
// control shows at the model's place, a screenshot is saved, and a value typed for real into a cell's
// editor is written when OK is clicked for real. In-place editors open over their rows, also in a list
// the user has scrolled, and show the cell's value before they are used.
#include <gtest/gtest.h>

#include "platform/base/text.h"
#include "platform/testing/ui_capture.h"
#include "platform/ui/driver.h"
#include "readmill/include/Readmill.h"
#include "readmill/paramdlg/param_dialog.h"
#include "readmill/params/tests/fixture.h"

namespace readmill {
namespace {
namespace ui = platform::ui;
using namespace paramdlg;
using platform::testing::PumpUntilWithView;
using User = ui::testing::DialogUser;

class ParamDialogScreens : public testing::LibraryFixture {
  protected:
    static void SetUpTestSuite() { setenv("LPR_SHOW_UI", "1", 1); }
    void SetUp() override {
        LibraryFixture::SetUp();
        ui::testing::EnableDriver(true);
    }
    void TearDown() override {
        ui::testing::ClearScripts();
        ui::testing::EnableDriver(false);
        LibraryFixture::TearDown();
    }
};

// An editor's peer lies over the row its cell is in, as the list on the screen draws the row.
void ExpectOverRow(ui::view::ViewSink& view, ui::HWND editor, int row) {
    ui::RECT shown{}, line{};
    ASSERT_TRUE(view.PeerScreenRect(editor, shown));
    ASSERT_TRUE(view.ListRowScreenRect(ParamList().m_hWnd, row, line)) << "row " << row << " is out of sight";
    EXPECT_EQ(shown.top, line.top) << "row " << row;
    EXPECT_EQ(shown.bottom, line.bottom) << "row " << row;
    EXPECT_GE(shown.left, line.left) << "row " << row;
    EXPECT_LE(shown.right, line.right) << "row " << row;
}

// The dialog drawn as it is now and given the keyboard by the desktop, as a user finds it before acting.
void WaitUntilReady(ui::view::ViewSink& view, ui::HWND dialog) {
    ASSERT_TRUE(PumpUntilWithView([&] { return view.CaughtUp() && view.HasKeyboard(dialog); }));
}

// The in-place editor the list opened, once its peer is on the screen.
ui::HWND ShownEditor(ui::view::ViewSink& view) {
    ui::HWND editor = nullptr;
    EXPECT_TRUE(PumpUntilWithView([&] {
        bool shown = false;
        editor = ui::GetFocus();
        return ParamList().Editing() && view.CaughtUp() && view.HasPeer(editor, &shown) && shown;
    }));
    return editor;
}

// The editor emptied, as its text is typed over, and given the focus by a real click.
void EmptyAndFocus(ui::view::ViewSink& view, ui::HWND editor) {
    ui::SetWindowText(editor, L"");
    ASSERT_TRUE(PumpUntilWithView([&] { return view.CaughtUp(); }));
    ASSERT_TRUE(view.ClickPeer(editor));
}

// Real keys typed one by one as a user types them, each reaching the editor before the next.
void TypeKeyByKey(ui::view::ViewSink& view, ui::HWND editor, const std::string& keys) {
    std::wstring typed = ui::GetWindowText(editor);
    for (char key : keys) {
        typed += static_cast<wchar_t>(key);
        ASSERT_TRUE(view.TypeKeys(std::string(1, key)));
        ASSERT_TRUE(PumpUntilWithView([&] { return ui::GetWindowText(editor) == typed; }))
            << "the editor has \"" << platform::ToUtf8(ui::GetWindowText(editor)) << "\"";
    }
}

TEST_F(ParamDialogScreens, ValueTypedIntoACellEditorIsWrittenOnARealOk) {
    Start();
    constexpr int kRecognitionLoopRow = 17;
    ui::testing::SetScriptForTemplate(kDialogId, [](User& user) {
        platform::testing::CaptureDialog(user.Dialog().m_hWnd, "recognition-settings");
        ui::view::ViewSink* view = ui::view::RunningView();
        ASSERT_NE(view, nullptr);
        using Key = ui::view::ViewSink::Key;
        // The editor is a model window over the cell; its peer takes the keys, typed one by one as a
        // user types them, each reaching the model before the next.
        auto openEditor = [&] {
            user.DoubleClickCell(kList, kRecognitionLoopRow, 1);
            const ui::HWND editor = ShownEditor(*view);
            EmptyAndFocus(*view, editor);
            return editor;
        };
        ui::HWND editor = openEditor();
        TypeKeyByKey(*view, editor, "15");
        // A real Enter ends the edit and keeps the value.
        ASSERT_TRUE(view->PressKeys({Key::Return}));
        ASSERT_TRUE(PumpUntilWithView([&] { return !ParamList().Editing(); }));
        EXPECT_EQ(ParamList().GetItemText(kRecognitionLoopRow, 1), L"15");
        // A real Escape ends it too; this dialog applies the value with it as with Enter.
        editor = openEditor();
        ASSERT_TRUE(view->TypeKeys("18"));
        ASSERT_TRUE(PumpUntilWithView([&] { return ui::GetWindowText(editor) == L"18"; }));
        ASSERT_TRUE(view->PressKeys({Key::Escape}));
        ASSERT_TRUE(PumpUntilWithView([&] { return !ParamList().Editing(); }));
        EXPECT_EQ(ParamList().GetItemText(kRecognitionLoopRow, 1), L"18");
        ASSERT_TRUE(view->ClickPeer(user.Item(ui::IDOK)));
        EXPECT_TRUE(PumpUntilWithView([&] { return user.Dialog().Ended(); }));
    });
    EXPECT_EQ(LPROpenSettingDlg(), 0);
    EXPECT_EQ(Ini(lib / "Library/Alpha/VyrKPEConfig.ini", L"Lane1", L"RecognitionLoop"), L"18");
}

// A real double-click opens a value's editor, which takes the keyboard at once: keys typed with no
// other click reach it, and a real Enter stores the value.
TEST_F(ParamDialogScreens, ARealDoubleClickGivesTheEditorTheKeyboard) {
    Start();
    constexpr int kRecognitionLoopRow = 17;
    ui::testing::SetScriptForTemplate(kDialogId, [](User& user) {
        ui::view::ViewSink* view = ui::view::RunningView();
        ASSERT_NE(view, nullptr);
        WaitUntilReady(*view, user.Dialog().m_hWnd);
        ASSERT_TRUE(view->DoubleClickCell(user.Item(kList), kRecognitionLoopRow, 1));
        const ui::HWND editor = ShownEditor(*view);
        ASSERT_EQ(ui::GetWindowText(editor), L"12");
        using Key = ui::view::ViewSink::Key;
        ASSERT_TRUE(view->PressKeys({Key::End, Key::Backspace}));
        ASSERT_TRUE(view->TypeKeys("5"));
        ASSERT_TRUE(PumpUntilWithView([&] { return ui::GetWindowText(editor) == L"15"; }))
            << "the editor has \"" << platform::ToUtf8(ui::GetWindowText(editor)) << "\"";
        ASSERT_TRUE(view->PressKeys({Key::Return}));
        ASSERT_TRUE(PumpUntilWithView([&] { return !ParamList().Editing(); }));
        EXPECT_EQ(ParamList().GetItemText(kRecognitionLoopRow, 1), L"15");
        ASSERT_TRUE(view->ClickPeer(user.Item(ui::IDOK)));
        EXPECT_TRUE(PumpUntilWithView([&] { return user.Dialog().Ended(); }));
    });
    EXPECT_EQ(LPROpenSettingDlg(), 0);
    EXPECT_EQ(Ini(lib / "Library/Alpha/VyrKPEConfig.ini", L"Lane1", L"RecognitionLoop"), L"15");
}

// Tab in an open editor ends its edit with the value kept and goes on to the next value's editor, so
// the next Enter ends that edit and never presses a button of the dialog (Default would put back every
// other value).
TEST_F(ParamDialogScreens, TabCommitsTheEditAndTheNextEnterStaysInTheList) {
    Start();
    constexpr int kRecognitionLoopRow = 17, kMaxCharRow = 18;
    ui::testing::SetScriptForTemplate(kDialogId, [](User& user) {
        ui::view::ViewSink* view = ui::view::RunningView();
        ASSERT_NE(view, nullptr);
        WaitUntilReady(*view, user.Dialog().m_hWnd);
        const std::wstring maxChars = ParamList().GetItemText(kMaxCharRow, 1);
        ASSERT_TRUE(view->DoubleClickCell(user.Item(kList), kRecognitionLoopRow, 1));
        const ui::HWND editor = ShownEditor(*view);
        using Key = ui::view::ViewSink::Key;
        ASSERT_TRUE(view->PressKeys({Key::End, Key::Backspace}));
        ASSERT_TRUE(view->TypeKeys("5"));
        ASSERT_TRUE(PumpUntilWithView([&] { return ui::GetWindowText(editor) == L"15"; }));
        ASSERT_TRUE(view->PressKeys({Key::Tab}));
        ASSERT_TRUE(PumpUntilWithView([&] { return ParamList().EditRow() == kMaxCharRow; }));
        EXPECT_EQ(ParamList().GetItemText(kRecognitionLoopRow, 1), L"15");
        ShownEditor(*view);
        ASSERT_TRUE(view->PressKeys({Key::Return}));
        ASSERT_TRUE(PumpUntilWithView([&] { return !ParamList().Editing(); }));
        EXPECT_EQ(ParamList().GetItemText(kRecognitionLoopRow, 1), L"15") << "Default was pressed";
        EXPECT_EQ(ParamList().GetItemText(kMaxCharRow, 1), maxChars);
        EXPECT_FALSE(user.Dialog().Ended());
        ASSERT_TRUE(view->ClickPeer(user.Item(ui::IDOK)));
        EXPECT_TRUE(PumpUntilWithView([&] { return user.Dialog().Ended(); }));
    });
    EXPECT_EQ(LPROpenSettingDlg(), 0);
    EXPECT_EQ(Ini(lib / "Library/Alpha/VyrKPEConfig.ini", L"Lane1", L"RecognitionLoop"), L"15");
}

// The desktop's close (Alt+F4) closes the dialog as its Cancel does: the host's call returns and
// nothing is written.
TEST_F(ParamDialogScreens, TheDesktopsCloseEndsTheDialogAsCancel) {
    Start();
    ui::testing::SetScriptForTemplate(kDialogId, [](User& user) {
        ui::view::ViewSink* view = ui::view::RunningView();
        ASSERT_NE(view, nullptr);
        WaitUntilReady(*view, user.Dialog().m_hWnd);
        // A value changed first, which Cancel drops.
        ASSERT_TRUE(view->DoubleClickCell(user.Item(kList), 17, 1));
        ShownEditor(*view);
        ASSERT_TRUE(view->TypeKeys("3"));
        ASSERT_TRUE(view->PressKeys({ui::view::ViewSink::Key::Return}));
        ASSERT_TRUE(PumpUntilWithView([&] { return !ParamList().Editing(); }));
        ASSERT_TRUE(view->PressKeys({ui::view::ViewSink::Key::CloseWindow}));
        EXPECT_TRUE(PumpUntilWithView([&] { return user.Dialog().Ended(); }));
    });
    const auto settings = lib / "Library/Alpha/VyrKPEConfig.ini";
    const std::string before = testing::ReadFile(settings);
    EXPECT_EQ(LPROpenSettingDlg(), 2);
    EXPECT_EQ(testing::ReadFile(settings), before);
}

// The user scrolls the list with the wheel to a row below its first page and double-clicks the row's
// value: the editor opens over that row, and the keys typed into it become the row's value.
TEST_F(ParamDialogScreens, ACellReachedByScrollingIsEditedOverItsRow) {
    Start();
    ui::testing::SetScriptForTemplate(kDialogId, [](User& user) {
        constexpr int kSpecialMaxCharsRow = 35, kLastRow = 48;
        ui::view::ViewSink* view = ui::view::RunningView();
        ASSERT_NE(view, nullptr);
        WaitUntilReady(*view, user.Dialog().m_hWnd);
        const ui::HWND list = user.Item(kList);
        ui::RECT line{};
        ASSERT_FALSE(view->ListRowScreenRect(list, kSpecialMaxCharsRow, line))
            << "in sight before any scroll";
        // Down to the last row, where further turns of the wheel move nothing.
        ASSERT_TRUE(view->TurnWheelOverPeer(list, 20));
        ASSERT_TRUE(PumpUntilWithView([&] { return view->ListRowScreenRect(list, kLastRow, line); }));
        ui::RECT before{};
        ASSERT_TRUE(view->ListRowScreenRect(list, kSpecialMaxCharsRow, before));
        ASSERT_TRUE(view->DoubleClickCell(list, kSpecialMaxCharsRow, 1));
        const ui::HWND editor = ShownEditor(*view);
        ASSERT_EQ(ParamList().EditRow(), kSpecialMaxCharsRow);
        // The list stays where the user left it, and the editor opens over the row there.
        EXPECT_GT(ParamList().GetTopIndex(), 0);
        ASSERT_TRUE(view->ListRowScreenRect(list, kSpecialMaxCharsRow, line));
        EXPECT_EQ(line.top, before.top) << "the list moved";
        ExpectOverRow(*view, editor, kSpecialMaxCharsRow);
        EmptyAndFocus(*view, editor);
        TypeKeyByKey(*view, editor, "25");
        ASSERT_TRUE(view->PressKeys({ui::view::ViewSink::Key::Return}));
        ASSERT_TRUE(PumpUntilWithView([&] { return !ParamList().Editing(); }));
        EXPECT_EQ(ParamList().GetItemText(kSpecialMaxCharsRow, 1), L"25");
        // A scroll the list makes itself shows on the screen.
        ParamList().EnsureVisible(0, false);
        EXPECT_TRUE(PumpUntilWithView([&] { return view->ListRowScreenRect(list, 0, line); }));
        ASSERT_TRUE(view->ClickPeer(user.Item(ui::IDOK)));
        EXPECT_TRUE(PumpUntilWithView([&] { return user.Dialog().Ended(); }));
    });
    EXPECT_EQ(LPROpenSettingDlg(), 0);
    EXPECT_EQ(Ini(lib / "Library/Alpha/VyrKPEConfig.ini", L"Lane1", L"SpecialMaxCharNo"), L"25");
}

// The country cell's editor is a drop-down list: before the user opens it, the closed box shows the
// country the cell names, over the cell's row.
TEST_F(ParamDialogScreens, TheCountryBoxShowsTheCountryBeforeItIsOpened) {
    Start();
    ui::testing::SetScriptForTemplate(kDialogId, [](User& user) {
        constexpr int kCountryRow = 15;
        ui::view::ViewSink* view = ui::view::RunningView();
        ASSERT_NE(view, nullptr);
        WaitUntilReady(*view, user.Dialog().m_hWnd);
        const std::wstring country = ParamList().GetItemText(kCountryRow, 1);
        ASSERT_EQ(country, L"Alpha");
        ASSERT_TRUE(view->DoubleClickCell(user.Item(kList), kCountryRow, 1));
        const ui::HWND box = ShownEditor(*view);
        ASSERT_EQ(box, user.Item(kCountryCombo));
        EXPECT_EQ(ui::SendMessage(box, ui::CB_GETDROPPEDSTATE), 0);
        EXPECT_EQ(view->ShownText(box), country);
        ExpectOverRow(*view, box, kCountryRow);
        // Its text fits the box as the toolkit draws it.
        platform::testing::ExpectLayoutHolds(*view, user.Dialog().m_hWnd);
        ASSERT_TRUE(view->ClickPeer(user.Item(ui::IDCANCEL)));
        EXPECT_TRUE(PumpUntilWithView([&] { return user.Dialog().Ended(); }));
    });
    EXPECT_EQ(LPROpenSettingDlg(), ui::IDCANCEL);
}

}  // namespace
}  // namespace readmill
