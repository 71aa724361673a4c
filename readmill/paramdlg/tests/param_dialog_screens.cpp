// The parameter dialog in real windows on a virtual display, opened through LPROpenSettingDlg: every
// control shows at the model's place, a screenshot is saved, and a value typed for real into a cell's
// editor is written when OK is clicked for real.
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
            EXPECT_TRUE(ParamList().Editing());
            const ui::HWND editor = ui::GetFocus();
            ui::SetWindowText(editor, L"");
            EXPECT_TRUE(PumpUntilWithView([&] {
                bool shown = false;
                return view->CaughtUp() && view->HasPeer(editor, &shown) && shown;
            }));
            EXPECT_TRUE(view->ClickPeer(editor));
            return editor;
        };
        ui::HWND editor = openEditor();
        std::wstring typed;
        for (char key : std::string("15")) {
            typed += static_cast<wchar_t>(key);
            ASSERT_TRUE(view->TypeKeys(std::string(1, key)));
            ASSERT_TRUE(PumpUntilWithView([&] { return ui::GetWindowText(editor) == typed; }))
                << "the editor has \"" << platform::ToUtf8(ui::GetWindowText(editor)) << "\"";
        }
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

}  // namespace
}  // namespace readmill
