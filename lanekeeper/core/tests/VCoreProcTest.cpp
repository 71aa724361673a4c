// The core object's life: the running mark in LPR/LanekeeperCtrl.ini, a build without the optional
// plug-ins, the global pointer, the sizing of the lane tables, and the action notification, which
// does nothing once teardown has begun.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

#include "lanekeeper/core/ExportActionProvider.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"

namespace lanekeeper::testing {
namespace {

using VCoreProcTest = CoreFixture;

TEST_F(VCoreProcTest, RunningMarkIsOneWhileTheCoreLivesAndZeroAfter) {
    {
        // The block ends the core's life before the checks below it, so they see what the
        // destructor left: the mark rewritten to 0 and the global pointer cleared.
        CVCoreProc core;
        EXPECT_EQ(ReadIni("LPR/LanekeeperCtrl.ini", L"General", L"LanekeeperRunning"), L"1");
        EXPECT_EQ(g_pVCoreProc.load(), &core);
    }
    EXPECT_EQ(ReadIni("LPR/LanekeeperCtrl.ini", L"General", L"LanekeeperRunning"), L"0");
    EXPECT_EQ(g_pVCoreProc.load(), nullptr);
    // With the pointer cleared, acquiring the core yields something that tests false, which
    // callers must check before use.
    EXPECT_FALSE(AcquireVCoreProc());
}

TEST_F(VCoreProcTest, BuildsWithoutPlugInsAndPreparesItsFolders) {
    CVCoreProc core;
    EXPECT_FALSE(core.m_ZnVA.module.IsLoaded());
    EXPECT_EQ(core.m_ZnVA.handle, 0u);
    EXPECT_FALSE(core.m_hPinboard.IsLoaded());
    EXPECT_EQ(core.m_strCoreIniPath, Exe() + L"LPR/Lanekeeper.ini");
    EXPECT_TRUE(std::filesystem::is_directory(Path("LPR/Event")));
    EXPECT_TRUE(std::filesystem::is_directory(Path("LPR/BKRecogImg")));
    EXPECT_TRUE(std::filesystem::is_directory(Path("LPR/HLinkRIDImg")));
    EXPECT_EQ(core.m_bAIProduct, 0);
    // No remote side has been set here, yet Remote() can be called: the core starts with one that
    // reports no manager.
    EXPECT_EQ(core.Remote().IsLMConnected(), 0);
    ASSERT_TRUE(core.m_pGateAction);
    EXPECT_EQ(core.m_ActionArray, std::vector<ILPRAction*>{core.m_pGateAction.get()})
        << "without export actions only the gate action acts";
    EXPECT_EQ(core.InitLaneArrays(), 1);
    EXPECT_TRUE(core.StartReceiveEventThread());
    core.StopReceiveEventThread();
}

TEST_F(VCoreProcTest, AiProductFlagFollowsItsProgramBesideTheCore) {
    // The temporary core dies at the end of this statement. The flag is settled during
    // construction, so the file written next shows only in the second core.
    EXPECT_EQ(CVCoreProc().m_bAIProduct, 0);
    std::ofstream(Path("ZN-Morrow")) << "x";
    EXPECT_EQ(CVCoreProc().m_bAIProduct, 1);
}

TEST_F(VCoreProcTest, InitLaneArraysEmptiesAndResizesEveryTableAgain) {
    CVCoreProc core;
    ASSERT_EQ(core.InitLaneArrays(), 1);
    // Each table is dirtied in its own way, by a changed value or an extra row, so that a second
    // call that only appended or only resized would fail below.
    core.m_LaneCamInfo[3].RecogCamArray[0] = 8;
    core.m_LaneCamInfo.push_back(tagLaneMapp2CamInfo{});
    core.m_LaneOViewCams[1].CamIDs[0] = 4;
    core.m_LaneBasicInfo[2].EnLane = 1;
    core.m_LaneVideoInfo[0].bValidCam = 1;
    core.m_LaneNotifyStatus.VideoSrcStatus[5] = 2;

    ASSERT_EQ(core.InitLaneArrays(), 1);
    // The table held 17 rows after the push_back; a reset brings it back to 16, one per lane.
    EXPECT_EQ(core.m_LaneCamInfo.size(), 16u);
    // -1 marks an empty camera slot, since 0 could not be told from a camera id.
    EXPECT_EQ(core.m_LaneCamInfo[3].RecogCamArray[0], -1);
    EXPECT_EQ(core.m_LaneOViewCams[1].CamIDs, std::vector<int>(6, -1));
    EXPECT_EQ(core.m_LaneBasicInfo[2].EnLane, 0);
    EXPECT_EQ(core.m_LaneVideoInfo[0].bValidCam, 0);
    EXPECT_EQ(core.m_LaneVideoInfo[0].CamUseKind, 100);
    EXPECT_EQ(core.m_LaneNotifyStatus.nLaneCount, 16);
    EXPECT_EQ(core.m_LaneNotifyStatus.VideoSrcStatus[5], 0);
    EXPECT_EQ(core.m_LaneCardReader.size(), 16u);
    EXPECT_EQ(core.m_pRecogCtrl->GetLaneCount(), 16);
    EXPECT_EQ(core.m_pCodecCtrl->GetLaneCount(), 16);
    EXPECT_EQ(core.m_LaneCamInfoAccess.m_Rows.size(), 16u);
    EXPECT_EQ(core.m_LaneInIOTriggerAccess.m_IOMapping.size(), 16u);
}

TEST_F(VCoreProcTest, ActionNotificationReachesTheWindowOnlyForAFailedSerialPort) {
    // Declared outside the block because the core keeps a plain pointer to it, and its messages
    // are read after the core is gone.
    RecordingWindow window;
    {
        CVCoreProc core;
        EXPECT_EQ(ActionNotifyCallback(11, 1, 4, 0, 0, 0, 0), 0);  // no window yet: dropped
        core.SetMainDlg(&window);
        // The third argument differs in each call, so the recorded message names the call that got
        // through. Only first argument 11 with a non-zero second passes: this one arrives as
        // {kMsgActionNotify, 3, 5}, while 6 fails on the second argument and 7 on the first.
        ActionNotifyCallback(11, 1, 5, 0, 0, 0, 0);
        ActionNotifyCallback(11, 0, 6, 0, 0, 0, 0);
        ActionNotifyCallback(12, 1, 7, 0, 0, 0, 0);
    }
    ActionNotifyCallback(11, 1, 8, 0, 0, 0, 0);  // no core
    EXPECT_EQ(window.Messages(), (std::vector<RecordingWindow::Msg>{{kMsgActionNotify, 3, 5}}));
}

// An export action that reports a port failure while it is destroyed, as a callback that arrives
// while the core is being torn down.
class NotifyingAction : public ILPRAction {
  public:
    // Uses the same 11 and 1 that reach the window while a core lives, so silence in the test can
    // only come from the teardown.
    ~NotifyingAction() override { ActionNotifyCallback(11, 1, 9, 0, 0, 0, 0); }
    int Start() override { return 0; }
    int Stop() override { return 0; }
    int ActionForRegPlateAfterRecog(Recognition_Log&, tagRegistered_Info_inner, int) override { return 0; }
    int ActionForUnRegPlateAfterRecog(Recognition_Log&) override { return 0; }
    int ActionForOtherAfterRecog(Recognition_Log&) override { return 0; }
    void SetCallback(LPRActionCallback callback) override { callback_ = callback; }
    LPRActionCallback callback_ = nullptr;
};

// Hands the core actions that it then owns, counts the settings reloads, and keeps the link query
// so that a test can call it even after the core has gone.
class NotifyingProvider : public ExportActionProvider {
  public:
    std::unique_ptr<ILPRAction> CreateSerialAction(std::function<bool()> managerLinked) override {
        managerLinked_ = std::move(managerLinked);
        return std::make_unique<NotifyingAction>();
    }
    std::unique_ptr<ILPRAction> CreateFileAction() override { return std::make_unique<NotifyingAction>(); }
    void ReloadSerialSettings(ILPRAction&) override { ++serialReloads; }
    void ReloadFileSettings(ILPRAction&) override { ++fileReloads; }
    int serialReloads = 0, fileReloads = 0;
    std::function<bool()> managerLinked_;
};

TEST_F(VCoreProcTest, CallbackDuringTeardownDoesNothing) {
    NotifyingProvider provider;
    // Set before the core is built, because the constructor asks the provider for its actions;
    // cleared again at the end, as the provider lives on this test's stack.
    SetExportActionProvider(&provider);
    RecordingWindow window;
    {
        CVCoreProc core;
        core.SetMainDlg(&window);
        auto* serial = dynamic_cast<NotifyingAction*>(core.m_pExp232Action.get());
        ASSERT_NE(serial, nullptr);
        EXPECT_EQ(serial->callback_, &ActionNotifyCallback);
        core.InitLaneArrays();
        core.LoadAllLaneSetting();
        EXPECT_EQ(provider.serialReloads, 1);
        EXPECT_EQ(provider.fileReloads, 1);
        core.OnExport232CfgChange();
        EXPECT_EQ(provider.serialReloads, 2);
        // fileReloads reaching 2, not 3, also shows that the serial change before it left the file
        // settings alone.
        core.OnExportFileCfgChange();
        EXPECT_EQ(provider.fileReloads, 2);
    }
    SetExportActionProvider(nullptr);
    // Checked only after the block, once both actions have been destroyed and have sent their
    // notification.
    EXPECT_TRUE(window.Messages().empty());
}

class ConnectedManager : public CoreRemoteSide {
  public:
    int IsLMConnected() override { return 1; }
};

TEST_F(VCoreProcTest, SerialActionAsksTheRemoteSideWhetherTheManagerIsConnected) {
    NotifyingProvider provider;
    SetExportActionProvider(&provider);
    {
        CVCoreProc core;
        ASSERT_TRUE(provider.managerLinked_);
        EXPECT_FALSE(provider.managerLinked_());
        core.SetRemoteSide(std::make_unique<ConnectedManager>());
        // The same function object now answers differently, so it asks the current remote side at
        // each call instead of keeping an earlier answer.
        EXPECT_TRUE(provider.managerLinked_());
    }
    // The function outlives the core here, so it has to look the core up each time; a stored
    // pointer would dangle.
    EXPECT_FALSE(provider.managerLinked_()) << "no core: no manager";
    SetExportActionProvider(nullptr);
}

}  // namespace
}  // namespace lanekeeper::testing
