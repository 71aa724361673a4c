// The lane shell's dialogs in real windows on a virtual display: each opens through its real opener
// with fixture settings, every visible control shows at the model's place, a screenshot is saved, and
// real input reaches the model as the control's own notification.
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>

#include "lanekeeper/core/CGateInfoAccess.h"
#include "lanekeeper/core/CIORecogCtrlManager.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/shell/CGateCfgDlg.h"
#include "lanekeeper/shell/CLaneInputIOTriggerCfgDlg.h"
#include "lanekeeper/shell/CLanekeeperDlg.h"
#include "lanekeeper/shell/CRecogImgCfgDlg.h"
#include "lanekeeper/shell/MaintenanceTestConsole.h"
#include "lanekeeper/shell/tests/BareCoreDialog.h"
#include "lanekeeper/shell/tests/DialogTestHelpers.h"
#include "platform/testing/ui_capture.h"

namespace lanekeeper::testing {
namespace {

using platform::testing::CaptureDialog;
using platform::testing::PumpUntilWithView;
using platform::testing::UiCaptureFolder;

class ShellDialogScreens : public CoreFixture {
  protected:
    static void SetUpTestSuite() { setenv("LPR_SHOW_UI", "1", 1); }
    static ui::view::ViewSink& View() {
        ui::view::ViewSink* view = ui::view::RunningView();
        if (!view) {
            ADD_FAILURE() << "the view did not start on the display";
            std::abort();  // nothing of these tests can run headless
        }
        return *view;
    }
    // A real click on the control, and the loop served until `done` holds.
    static bool ClickAndWait(ui::HWND control, const std::function<bool()>& done) {
        return View().ClickPeer(control) && PumpUntilWithView(done);
    }

    ScopedDriver driver_;
};

// The maintenance dialog on a bare core, shown in full by its request 2.
class MaintenanceScreens : public ShellDialogScreens {
  protected:
    void SetUp() override {
        ShellDialogScreens::SetUp();
        owned_ = std::make_unique<CVCoreProc>();
        core_ = owned_.get();
        core_->InitLaneArrays();
        core_->SetRemoteSide(std::make_unique<remote::RemoteClientSide>(Exe()));
        dialog_ = std::make_unique<BareCoreDialog>(core_);
        ASSERT_TRUE(dialog_->Create());
        dialog_->PostMessage(kMsgMainDlgRequest, 2, 0);
        ASSERT_TRUE(PumpUntilWithView([&] { return dialog_->IsWindowVisible(); }));
    }
    void TearDown() override {
        dialog_.reset();
        owned_.reset();
        ShellDialogScreens::TearDown();
    }

    std::unique_ptr<CVCoreProc> owned_;
    CVCoreProc* core_ = nullptr;  // the dialog keeps a reference to this pointer
    std::unique_ptr<BareCoreDialog> dialog_;
};

TEST_F(MaintenanceScreens, ShownInFullSwitchesPageByARealClick) {
    BareCoreDialog& dialog = *dialog_;
    ASSERT_TRUE(ClickAndWait(dialog.GetDlgItem(console_ids::kSwitchPage), [&] {
        return dialog.GetDlgItemText(console_ids::kPageLabel) == L"Cur Page : 2";
    }));
    // The grey picture drawn into the first pane reaches the screen.
    const ui::RECT pane = ui::GetWindowRect(dialog.GetDlgItem(console_ids::kPaneFirst));
    const auto png = UiCaptureFolder() / "maintenance.png";
    EXPECT_TRUE(PumpUntilWithView([&] {
        if (!View().CaughtUp() || !View().SaveScreenshot(dialog.m_hWnd, png.string())) return false;
        const cv::Mat shot = cv::imread(png.string());
        int x = (pane.left + pane.right) / 2, y = (pane.top + pane.bottom) / 2;
        if (shot.empty() || !platform::testing::ToScreenshot(View(), dialog.m_hWnd, x, y)) return false;
        const cv::Vec3b px = shot.at<cv::Vec3b>(y, x);
        return px == cv::Vec3b(200, 200, 200);
    }));
    CaptureDialog(dialog.m_hWnd, "maintenance");
}

TEST_F(MaintenanceScreens, RealClicksOnItsButtonsOpenTheConfigurationDialogs) {
    // Each dialog shows its controls over the maintenance dialog and is left by a real click on Cancel.
    std::set<std::string> opened;
    auto leave = [&opened](const char* name) {
        return [&opened, name](User& user) {
            ASSERT_TRUE(PumpUntilWithView([] { return View().CaughtUp(); }));
            platform::testing::ExpectShownPeersBelow(View(), user.Dialog().m_hWnd);
            EXPECT_TRUE(ClickAndWait(user.Item(ui::IDCANCEL), [&] { return user.Dialog().Ended(); }));
            opened.insert(name);
        };
    };
    ui::testing::SetScriptForClass<CRecogImgCfgDlg>(leave("picture backup"));
    ui::testing::SetScriptForClass<CLaneInputIOTriggerCfgDlg>(leave("IO trigger"));
    const std::pair<ui::UINT, const char*> cases[] = {{console_ids::kImgBkCfg, "picture backup"},
                                                      {console_ids::kIOTriggerCfg, "IO trigger"}};
    for (const auto& [button, name] : cases)
        EXPECT_TRUE(ClickAndWait(dialog_->GetDlgItem(button), [&] { return opened.count(name) == 1; }))
            << name;
}

TEST_F(ShellDialogScreens, GateDialogStoresTheNinthModuleAsEightAfterARealOk) {
    CGateInfoAccess gates;
    gates.LoadAllSetting(3);
    tagLaneGateInfo mapped;
    mapped.EnGate = 1;
    mapped.Sel_Output_Module = 2;
    mapped.Sel_Output_Pin = 3;
    gates.SetLaneGateInfo(1, mapped);
    ui::testing::SetScriptForClass<CGateCfgDlg>([](User& user) {
        CaptureDialog(user.Dialog().m_hWnd, "gate-settings");
        // A real click on the module cell opens its choice editor, a model window with a peer over it.
        ASSERT_TRUE(PumpUntilWithView([] { return View().CaughtUp(); }));
        ASSERT_TRUE(View().ClickCell(user.Item(kGateModuleListId), 1, 1));
        ASSERT_TRUE(PumpUntilWithView([&] { return user.Item(kDataComboBoxId) != nullptr; }));
        const ui::HWND editor = user.Item(kDataComboBoxId);
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(PumpUntilWithView([&] {
            bool shown = false;
            return View().CaughtUp() && View().HasPeer(editor, &shown) && shown;
        }));
        // At its row as the list draws it, whatever the desktop's text size makes of the header.
        ui::RECT shown{}, line{};
        ASSERT_TRUE(View().PeerScreenRect(editor, shown));
        ASSERT_TRUE(View().ListRowScreenRect(user.Item(kGateModuleListId), 1, line));
        EXPECT_EQ(shown.top, line.top);
        CaptureDialog(user.Dialog().m_hWnd, "gate-settings-module-choice");
        user.Select(kDataComboBoxId, L"Module 9");
        EXPECT_EQ(ListOf(user, kGateModuleListId).GetItemText(1, 1), L"Module 9");
        EXPECT_TRUE(ClickAndWait(user.Item(ui::IDOK), [&] { return user.Dialog().Ended(); }));
    });
    EXPECT_EQ(gates.ShowGateCfgDlg(nullptr), ui::IDOK);
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"GateMapping_OfLane_1", L"Sel_Output_Module"), L"8");
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"GateMapping_OfLane_1", L"Sel_Output_Pin"), L"3");
}

TEST_F(ShellDialogScreens, IOTriggerDialogSavesItsSectionsAfterARealOk) {
    CIORecogCtrlManager manager;
    manager.LoadAllSetting(2);
    ui::testing::SetScriptForClass<CLaneInputIOTriggerCfgDlg>([](User& user) {
        CaptureDialog(user.Dialog().m_hWnd, "io-trigger-settings");
        EXPECT_EQ(ListOf(user, kInputModuleListId).GetItemCount(), 8);
        EXPECT_TRUE(ClickAndWait(user.Item(ui::IDOK), [&] { return user.Dialog().Ended(); }));
    });
    EXPECT_EQ(manager.ShowInIOTriggerCfgDlg(nullptr), ui::IDOK);
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"Lane_1_InputIO_TriggerInfo", L"TimeOut_ms"), L"10000");
}

TEST_F(ShellDialogScreens, PictureBackupDialogTakesATypedFolder) {
    CVCoreProc core;
    core.m_Enable_UserBKImage = 1;
    core.m_BKImageFolder.clear();
    ui::testing::SetScriptForClass<CRecogImgCfgDlg>([](User& user) {
        CaptureDialog(user.Dialog().m_hWnd, "recognition-image-backup");
        ASSERT_TRUE(View().TypeIntoPeer(user.Item(kRecogImgFolderId), "/data/lpr-copies"));
        ASSERT_TRUE(PumpUntilWithView(
            [&] { return user.Dialog().GetDlgItemText(kRecogImgFolderId) == L"/data/lpr-copies"; }));
        EXPECT_TRUE(ClickAndWait(user.Item(ui::IDOK), [&] { return user.Dialog().Ended(); }));
    });
    EXPECT_EQ(core.ShowRecogImgCfgDlg(nullptr), ui::IDOK);
    EXPECT_EQ(core.m_BKImageFolder, L"/data/lpr-copies");
    EXPECT_EQ(core.m_Enable_UserBKImage, 1);
}

}  // namespace
}  // namespace lanekeeper::testing
