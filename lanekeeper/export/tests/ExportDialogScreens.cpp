// The export dialogs in real windows on a virtual display: each opens through its own class with the
// fixture's settings, every control shows at the model's place, and a screenshot is saved. The export
// settings dialog also opens through the core's opener, and its sub-dialogs through real input: clicks
// on its buttons, a right click on the user-name row and the menu's "edit", keys typed into the text.
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "lanekeeper/core/ExportActionProvider.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/export/CExportCfgDlg.h"
#include "lanekeeper/export/COutputItemCfgDlg.h"
#include "lanekeeper/export/CRS232EditDlg.h"
#include "lanekeeper/export/CUserDefNameCfgDlg.h"
#include "lanekeeper/export/LaneExportProvider.h"
#include "lanekeeper/export/tests/ExportDialogTestSupport.h"
#include "platform/testing/ui_capture.h"

namespace lanekeeper::testing {
namespace {

using platform::testing::CaptureDialog;
using platform::testing::PumpUntilWithView;

constexpr wchar_t kSerial[] = L"ExportRS232_Item";

class ExportDialogScreens : public ExportDialogTest {
  protected:
    static void SetUpTestSuite() { setenv("LPR_SHOW_UI", "1", 1); }

    // The settings dialog as the core opens it (through the export's provider); its result.
    static int OpenThroughTheCore() {
        LaneExportProvider provider;
        SetExportActionProvider(&provider);
        const int result = CVCoreProc::ShowExportCfgDlg();
        SetExportActionProvider(nullptr);
        return result;
    }

    template <class Dialog>
    void Capture(const std::string& name) {
        ui::testing::SetScriptForClass<Dialog>([&name](User& user) {
            CaptureDialog(user.Dialog().m_hWnd, name);
            user.Click(ui::IDCANCEL);
        });
        Dialog dlg;
        EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    }
};

// Every dialog and each page of the settings dialog as a site sets it up: both exports on, folders of
// its own, the language file's captions for the picture folder.
TEST_F(ExportDialogScreens, EachDialogShowsEveryControl) {
    InstallLaneface();  // the settings dialog shows the library's page as well
    WriteLanguage(
        {{"IDS_PATH_FOR_IMAGE_FILES", "Folder of the recognition pictures"}, {"IDS_SELECT", "Select"}});
    Put(kSerial, L"EnExportRS232", L"1");
    Put(L"ExportFile_Item", L"EnExportFile", L"1");
    Put(L"ExportFile_Item", L"ExportPath", L"/data/lpr/export/");
    Put(L"General", L"ImageDataPath", L"/data/lpr/images/");
    Capture<CUserDefNameCfgDlg>("export-file-name");
    Capture<COutputItemCfgDlg>("export-output-items");
    Capture<CExportCfgDlg>("export-settings");
}

// A real click on a control once the view shows the dialog as it is now.
void RealClick(User& user, ui::UINT id) {
    ui::view::ViewSink* view = ui::view::RunningView();
    ASSERT_TRUE(PumpUntilWithView([&] { return view->CaughtUp(); }));
    ASSERT_TRUE(view->ClickPeer(user.Item(id))) << "control " << id;
}

// A check box the user checks by a real click unless the settings had it checked.
void RealCheck(User& user, ui::UINT id) {
    if (ui::SendMessage(user.Item(id), ui::BM_GETCHECK) == ui::BST_CHECKED) return;
    RealClick(user, id);
    EXPECT_TRUE(PumpUntilWithView([&] {
        return ui::SendMessage(user.Item(id), ui::BM_GETCHECK) == ui::BST_CHECKED;
    })) << "control "
        << id;
}

// The dialog saved by a real click on OK, left unchanged by a real click on Cancel and by the desktop's
// close (Alt+F4), after the user ticked a box and typed a length into the item list's editor (which
// takes the keyboard when a click opens it).
TEST_F(ExportDialogScreens, ARealOkSavesWhatTheUserSetCancelAndTheDesktopsCloseNothing) {
    using Keys = ui::view::ViewSink::Key;
    enum class End { Ok, Cancel, Close };
    const std::pair<End, const char*> cases[] = {
        {End::Ok, "OK"}, {End::Cancel, "Cancel"}, {End::Close, "close"}};
    InstallLaneface();  // its page lies over the dialog's buttons, hidden
    for (const auto& [end, what] : cases) {
        SCOPED_TRACE(what);
        Put(kSerial, L"EnExportRS232", L"0");
        Put(kSerial, L"MessageID_Length", L"2");
        const std::string before = SettingsText();
        ui::testing::SetScriptForClass<CExportCfgDlg>([end = end](User& user) {
            ui::view::ViewSink* view = ui::view::RunningView();
            ASSERT_NE(view, nullptr);
            auto& dlg = static_cast<CExportCfgDlg&>(user.Dialog());
            RealClick(user, kExpRS232EnableId);
            ASSERT_TRUE(PumpUntilWithView([&] { return dlg.IsDlgButtonChecked(kExpRS232EnableId) != 0; }));
            const auto& names = dlg.m_RS232ItemNames;
            const int row =
                static_cast<int>(std::find(names.begin(), names.end(), L"MessageID") - names.begin());
            ASSERT_TRUE(PumpUntilWithView([&] { return view->CaughtUp(); }));
            ASSERT_TRUE(view->ClickCell(user.Item(kExpItemListId), row, 1));
            ASSERT_TRUE(PumpUntilWithView([&] {
                bool shown = false;
                const ui::HWND editor = user.Item(kDataEditCtrlId);
                return editor && view->CaughtUp() && view->HasPeer(editor, &shown) && shown;
            }));
            ASSERT_TRUE(view->PressKeys({Keys::End, Keys::Backspace}));
            ASSERT_TRUE(view->TypeKeys("7"));
            ASSERT_TRUE(view->PressKeys({Keys::Return}));
            ASSERT_TRUE(
                PumpUntilWithView([&] { return ListOf(user, kExpItemListId).GetItemText(row, 1) == L"7"; }));
            if (end == End::Close)
                ASSERT_TRUE(view->PressKeys({Keys::CloseWindow}));
            else
                RealClick(user, end == End::Ok ? ui::IDOK : ui::IDCANCEL);
            EXPECT_TRUE(PumpUntilWithView([&] { return user.Dialog().Ended(); }));
        });
        EXPECT_EQ(OpenThroughTheCore(), end == End::Ok ? ui::IDOK : ui::IDCANCEL);
        if (end == End::Ok) {
            EXPECT_EQ(Key(kSerial, L"EnExportRS232"), L"1");
            EXPECT_EQ(Key(kSerial, L"MessageID_Length"), L"7");
        } else {
            EXPECT_EQ(SettingsText(), before);
        }
    }
}

// The port set-up button shows its face and opens the port's settings; a speed chosen there by real
// keys is in the settings at once, and stays there whether the user then leaves the dialog by OK or by
// Cancel.
TEST_F(ExportDialogScreens, ThePortSetUpButtonOpensThePortSettings) {
    MapPort(1);
    for (const ui::UINT end : {ui::IDOK, ui::IDCANCEL}) {
        SCOPED_TRACE(end == ui::IDOK ? "OK" : "Cancel");
        Put(kSerial, L"EnExportRS232", L"1");
        Put(kSerial, L"CP_COMPort", L"1");
        Put(kSerial, L"CP_BaudRate", L"9600");
        ui::testing::SetScriptForClass<CExportCfgDlg>([this, end = end](User& user) {
            ui::view::ViewSink* view = ui::view::RunningView();
            ASSERT_NE(view, nullptr);
            std::atomic<bool> shown{false};
            std::thread portUser([&] {
                shown = platform::testing::WaitUntil([&] { return view->UserDialogOnScreen(); });
                if (shown) view->PressKeys({ui::view::ViewSink::Key::Down, ui::view::ViewSink::Key::Return});
            });
            RealClick(user, kExpPortSetupId);
            const bool chosen = PumpUntilWithView([&] { return Key(kSerial, L"CP_BaudRate") == L"19200"; });
            portUser.join();
            EXPECT_TRUE(shown);
            EXPECT_TRUE(chosen);
            RealClick(user, end);
            EXPECT_TRUE(PumpUntilWithView([&] { return user.Dialog().Ended(); }));
        });
        EXPECT_EQ(OpenThroughTheCore(), static_cast<int>(end));
        EXPECT_EQ(Key(kSerial, L"CP_BaudRate"), L"19200");
    }
}

TEST_F(ExportDialogScreens, TheCoreOpensTheSettingsAndRealInputOpensEachSubDialog) {
    ui::view::ViewSink* view = nullptr;
    const std::wstring typed = L"Welcome {$user}";
    std::set<std::string> opened;  // sub-dialogs whose script ran

    ui::testing::SetScriptForClass<COutputItemCfgDlg>([&](User& user) {
        // Over the dialog that opened it (the layout check sees to that), with the keyboard: a real
        // Escape closes it.
        CaptureDialog(user.Dialog().m_hWnd, "export-output-items-opened",
                      platform::testing::UiCaptureFolder("ui-checks"));
        opened.insert("output items");
        ASSERT_TRUE(view->PressKeys({ui::view::ViewSink::Key::Escape}));
        EXPECT_TRUE(PumpUntilWithView([&] { return user.Dialog().Ended(); }));
    });
    ui::testing::SetScriptForClass<CUserDefNameCfgDlg>([&](User& user) {
        CaptureDialog(user.Dialog().m_hWnd, "export-file-name-opened",
                      platform::testing::UiCaptureFolder("ui-checks"));
        opened.insert("file name");
        user.Click(ui::IDCANCEL);
    });
    ui::testing::SetScriptForClass<CRS232EditDlg>([&](User& user) {
        CaptureDialog(user.Dialog().m_hWnd, "export-user-name-text");
        opened.insert("user name text");
        const ui::HWND edit = user.Item(kRS232EditTextId);
        ASSERT_TRUE(view->TypeIntoPeer(edit, "Welcome {$user}"));
        ASSERT_TRUE(PumpUntilWithView([&] { return ui::GetWindowText(edit) == typed; }));
        RealClick(user, ui::IDOK);
        auto& dlg = static_cast<CRS232EditDlg&>(user.Dialog());
        EXPECT_TRUE(PumpUntilWithView([&] { return dlg.GetEditText() == typed; }));
    });
    ui::testing::SetScriptForClass<CExportCfgDlg>([&](User& user) {
        view = ui::view::RunningView();
        ASSERT_NE(view, nullptr);
        auto& dlg = static_cast<CExportCfgDlg&>(user.Dialog());
        CaptureDialog(dlg.m_hWnd, "export-settings-serial", platform::testing::UiCaptureFolder("ui-checks"));

        // The serial page: a right click on the user-name row opens the "edit" menu; the menu is
        // answered by keys once it is on the screen.
        RealCheck(user, kExpRS232EnableId);
        const auto& names = dlg.m_RS232ItemNames;
        const int row =
            static_cast<int>(std::find(names.begin(), names.end(), L"UserNameOrPlateNo") - names.begin());
        ASSERT_LT(row, static_cast<int>(names.size()));
        ASSERT_TRUE(PumpUntilWithView([&] { return view->CaughtUp(); }));
        std::atomic<bool> menuShown{false};
        std::thread menuUser([&] {
            menuShown = platform::testing::WaitUntil([&] { return view->UserDialogOnScreen(); });
            if (menuShown) view->PressKeys({ui::view::ViewSink::Key::Down, ui::view::ViewSink::Key::Return});
        });
        const bool clicked = view->RightClickCell(user.Item(kExpItemListId), row, 0);
        auto userName = [&] {
            std::lock_guard hold(dlg.m_Exp232.m_csAction);
            return dlg.m_Exp232.UserNameFmt;
        };
        EXPECT_TRUE(clicked && PumpUntilWithView([&] { return userName() == typed; }));
        menuUser.join();
        EXPECT_TRUE(menuShown);
        const auto menus = Shown(ui::PlatformDialogKind::Menu);
        ASSERT_EQ(menus.size(), 1u);
        EXPECT_EQ(menus[0].choices,
                  (std::vector<std::pair<ui::UINT, std::wstring>>{{kEditUserNameCommand, L"edit"}}));

        // The file page: the output items and file name dialogs open by clicks on their buttons.
        user.Select(kExpTabId, 1);
        RealCheck(user, kExpFileEnableId);
        RealClick(user, kExpItemSettingId);
        EXPECT_TRUE(PumpUntilWithView([&] { return opened.count("output items") != 0; }));
        RealClick(user, kExpUserDefineRadioId);
        ASSERT_TRUE(PumpUntilWithView([&] { return ui::IsWindowEnabled(user.Item(kExpDefineNameId)); }));
        RealClick(user, kExpDefineNameId);
        EXPECT_TRUE(PumpUntilWithView([&] { return opened.count("file name") != 0; }));
        // The folder a site would export to, not the test's own sandbox.
        user.Type(kExpPathId, L"/data/lpr/export/");
        CaptureDialog(dlg.m_hWnd, "export-settings-file", platform::testing::UiCaptureFolder("ui-checks"));
        user.Click(ui::IDOK);
    });

    Put(L"ExportRS232_Item", L"EnExportRS232", L"1");
    Put(L"ExportFile_Item", L"EnExportFile", L"1");
    EXPECT_EQ(OpenThroughTheCore(), ui::IDOK);
    EXPECT_EQ(opened, (std::set<std::string>{"output items", "file name", "user name text"}));
    EXPECT_EQ(Key(L"ExportRS232_Item", L"UserNameFmt"), typed);
}

}  // namespace
}  // namespace lanekeeper::testing
