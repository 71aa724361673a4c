// A few remote commands end to end: the manager and an SDK client connect over TLS through the
// hand-over daemon to the real control on the core's main window, log on and send their commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lanekeeper/core/MainWindow.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/remote/RemoteCoreCommands.h"
#include "lanekeeper/remote/tests/RemoteTlsStage.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/ui/window.h"
#include "suite/ZnServer/zn_client.h"

namespace lanekeeper::remote {
namespace {

namespace ui = platform::ui;

// Both users share this password, so the tests differ by user and role alone.
constexpr char kTlsPassword[] = "Cmd 0ver TLS!";

// The main dialog's share: it passes the plate count and the camera update on to the core by their
// registered names.
class TlsCommandWindow : public ui::CWnd, public CoreMainWindow {
  public:
    explicit TlsCommandWindow(CVCoreProc& core) : core_(core) {}
    bool PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        // Without a window handle nothing is posted and the caller gets false.
        return m_hWnd && ui::PostMessage(m_hWnd, msg, wParam, lParam);
    }
    // The two messages the core needs end here with 0; the rest, other dialog timers included, go
    // to the base class.
    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
        if (message == kMsgRegPlateCount) {
            core_.DispatchRegisteredMessage(L"WM_RegPlateCnt", wParam, lParam);
            return 0;
        }
        // The camera timer runs its update at once here.
        if (message == kMsgArmDialogTimer && wParam == kCamCfgUpdateTimerEntry) {
            core_.DispatchRegisteredMessage(L"WM_LPRLaneRecogCamCfgChange", 0, 0);
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }

  private:
    CVCoreProc& core_;
};

// Each test gets its own core, remote side, control and window thread. SetUp makes the core and
// its side first, because the window's start callback uses both, and TearDown stops the window
// before it frees them.
class RemoteCommandsTlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        exeDir_ = folder_.Path();
        tlsstage::AddUser("gatemanager", 15, kTlsPassword);
        tlsstage::AddUser("sdkclient", 7, kTlsPassword);
        core_ = std::make_unique<CVCoreProc>();
        core_->InitLaneArrays();
        core_->LoadAllLaneSetting();
        core_->m_bCoreStarted = 1;
        // The core takes ownership of the side, so the plain pointer is taken before the move. It
        // must not be used once TearDown has reset the core.
        auto side = std::make_unique<RemoteClientSide>(platform::FromUtf8(exeDir_));
        side_ = side.get();
        core_->SetRemoteSide(std::move(side));
        control_ = std::make_unique<tlsstage::TlsControl>();
        dialog_.Start(*side_, true);
        // A failed start is fatal, and GoogleTest then skips the test body but still runs
        // TearDown.
        ASSERT_TRUE(ui_.Start(
            *side_, [this] { return std::make_unique<TlsCommandWindow>(*core_); },
            [this](ui::CWnd& window) {
                // The cast holds because the factory above makes this very type. The class has two
                // bases, so the full type is needed to hand the core its CoreMainWindow part.
                core_->SetMainDlg(static_cast<TlsCommandWindow*>(&window));
                return side_->CreateZNServer(window.m_hWnd);
            },
            [this](ui::CWnd&) { core_->SetMainDlg(nullptr); }));
    }
    void TearDown() override {
        // Stopping the window thread first runs the callback that takes the main dialog back from
        // the core, so the core keeps no pointer to a window that is gone.
        ui_.Stop();
        dialog_.Stop();
        core_.reset();
        control_.reset();
    }

    // A fatal assertion leaves this helper and not the calling test, which would run on with a
    // client that is not logged on.
    void Connect(znclient::Client& client, const std::string& user, const std::string& role) {
        client = control_->Connect();
        ASSERT_EQ(tlsstage::LogOnResult(tlsstage::LogOn(client, user, kTlsPassword, role, "5.0.0.0")),
                  kLogOnOk);
    }
    static void ExpectAck(znclient::Client& client) {
        znwire::Message event;
        ASSERT_EQ(client.WaitEvent("_IPCEventName_ACK", event), znclient::Status::Ok);
    }

    tlsstage::ExeFolder folder_;
    std::string exeDir_;
    std::unique_ptr<CVCoreProc> core_;
    RemoteClientSide* side_ = nullptr;
    std::unique_ptr<tlsstage::TlsControl> control_;
    tlsstage::GeneralSvrDialog dialog_;
    tlsstage::ControlWindowThread ui_;
};

TEST_F(RemoteCommandsTlsTest, PlatesFromTheManagerAndTheirCountToEveryClient) {
    znclient::Client manager, sdk;
    Connect(manager, "gatemanager", "Manager");
    Connect(sdk, "sdkclient", "SDK");

    // An SDK client may not add plates: its call is only acknowledged.
    sdk.SetInt("_IPCField_NeedAck", 1);
    sdk.SetInt("_IPCField_Plate_Count", 1);
    sdk.SetText("_IPCField_Plate0_No", "SDK001");
    ASSERT_EQ(sdk.Call("_IPCEventName_AddPlate"), znclient::Status::Ok);
    ExpectAck(sdk);

    manager.SetInt("_IPCField_NeedAck", 1);
    manager.SetInt("_IPCField_Plate_Count", 3);
    // Three plates go in and the count expected below is 2, so the number with the asterisk must
    // be left out of the register.
    manager.SetText("_IPCField_Plate0_No", "TLS001");
    manager.SetText("_IPCField_Plate1_No", "TL*002");
    manager.SetText("_IPCField_Plate2_No", "TLS003");
    ASSERT_EQ(manager.Call("_IPCEventName_AddPlate"), znclient::Status::Ok);
    ExpectAck(manager);
    EXPECT_TRUE(core_->m_RegInfoAccess.IsRegPlateExist(L"TLS001"));
    EXPECT_FALSE(core_->m_RegInfoAccess.IsRegPlateExist(L"SDK001"));

    manager.SetInt("_IPCField_NeedAck", 1);
    ASSERT_EQ(manager.Call("_IPCEventName_GetPlateCount"), znclient::Status::Ok);
    // The acknowledgement comes first, then the count that every client receives.
    std::vector<std::string> names;
    znwire::Message event;
    // Log-on announcements and other events are passed over. A read that brings nothing fails the
    // assertion, so the loop cannot spin without an answer.
    while (names.empty() || names.back() != "_IPCEventName_PlateCount") {
        ASSERT_EQ(manager.NextEvent(event), znclient::Status::Ok);
        if (event.name == "_IPCEventName_ACK" || event.name == "_IPCEventName_PlateCount")
            names.push_back(event.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"_IPCEventName_ACK", "_IPCEventName_PlateCount"}));
    // The loop stopped on the count, so event still holds that message.
    EXPECT_EQ(event.Find("_IPCField_Count")->intValue, 2);
    znwire::Message count;
    ASSERT_EQ(sdk.WaitEvent("_IPCEventName_PlateCount", count), znclient::Status::Ok);
    EXPECT_EQ(count.Find("_IPCField_Count")->intValue, 2);
}

// One camera command for lane 5 tells every client each lane's recognition camera: the new one of lane 5
// and the one in use for every other lane.
TEST_F(RemoteCommandsTlsTest, OneLaneCameraCommandTellsEveryClientTheCameraOfEachLane) {
    std::vector<int> expected(kCoreLaneCount);
    // Lanes start with different cameras, so an answer sent for the wrong lane shows. Lane 3, say,
    // gets recorder camera 4 and is expected as 3.
    for (int lane = 0; lane < kCoreLaneCount; ++lane) {
        tagLaneMapp2CamInfo row;
        ASSERT_EQ(core_->GetLaneCamInfo(lane, row), 1);
        row.RecogCam = lane + 1;  // recorder cameras 1, 2, ... are sent as 0, 1, ...
        row.RecogCamArray[0] = row.RecogCam;
        core_->SetLaneCamInfo(lane, row);
        expected[lane] = lane;
    }
    // The command uses the numbering that clients see, so 11 comes back as 11, not 10.
    expected[5] = 11;

    znclient::Client manager, sdk;
    Connect(manager, "gatemanager", "Manager");
    Connect(sdk, "sdkclient", "SDK");
    manager.SetInt("_IPCField_NeedAck", 1);
    manager.SetInt("_IPCField_LaneID", 5);
    manager.SetInt("_IPCField_RecogCamID", 11);
    ASSERT_EQ(manager.Call("_IPCEventName_CoreCfg_LaneCameraInfo"), znclient::Status::Ok);
    ExpectAck(manager);

    // -100 marks a lane without an event. As many events are read as there are lanes, so a lane
    // told twice leaves another at -100 and the comparison fails.
    std::vector<int> received(kCoreLaneCount, -100);
    for (int n = 0; n < kCoreLaneCount; ++n) {
        znwire::Message event;
        ASSERT_EQ(sdk.WaitEvent("_IPCEventName_LaneRecogCamera", event), znclient::Status::Ok);
        const znwire::Field* lane = event.Find("_IPCField_LaneID");
        const znwire::Field* camera = event.Find("_IPCField_RecogCamID");
        // Both fields are checked before they are read, and the lane's range before it serves as
        // an index.
        ASSERT_TRUE(lane && camera);
        ASSERT_GE(lane->intValue, 0);
        ASSERT_LT(lane->intValue, kCoreLaneCount);
        received[lane->intValue] = camera->intValue;
    }
    EXPECT_EQ(received, expected);
}

}  // namespace
}  // namespace lanekeeper::remote
