// A parking lane's gate-open request on a running core: the manager (a double of the remote side)
// takes message 27139, fetches the record, answers, and an unanswered request re-triggers the lane's
// recognition in the recognition library once, with user value 700.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"
#include "lanekeeper/core/tests/support/FakeReadmill.h"
#include "platform/base/clock.h"
#include "suite/recsim/tests/recsim_fixture.h"

namespace lanekeeper::testing {
namespace {

// Stands in for the connection to the manager. The flag is atomic so that a thread of the core may
// ask while the test changes it.
class ManagerDouble : public CoreRemoteSide {
  public:
    int IsLMConnected() override { return connected.load(); }
    std::atomic<int> connected{1};
};

// Runs a core against a simulated recorder with one camera and a fake recognition library, with
// lane 0 reading camera 1.
class ParkingManagerTest : public CoreFixture {
  protected:
    void SetUp() override {
        CoreFixture::SetUp();
        std::filesystem::create_directories(Path("LPR/Event"));
        Json::Value camera;
        camera["id"] = 1;
        camera["width"] = 64;
        camera["height"] = 32;
        camera["hw_width"] = 64;
        camera["hw_height"] = 32;
        // 64 * 32 pixels of two bytes each make 4096 bytes, which matches the camera's size above.
        recsim::testing::WriteBytes(recsim::testing::SandboxFile("cam1.yuv"),
                                    std::vector<uint8_t>(64 * 32 * 2, 80));
        camera["source"]["pictures"].append("cam1.yuv");
        Json::Value scenario;
        scenario["cameras"].append(camera);
        recsim_.Start(scenario);

        core_ = std::make_unique<CVCoreProc>();
        core_->InitLaneArrays();
        LoadLaneSections(*core_);
        auto manager = std::make_unique<ManagerDouble>();
        // Ownership moves to the core in the next line. This plain pointer is kept to change the
        // flag later and is valid only while the core holds the double.
        manager_ = manager.get();
        core_->SetRemoteSide(std::move(manager));
        core_->SetMainDlg(&window_);
        // The target is set before the recorder link starts, so that early callbacks already have
        // a receiver.
        core_->m_pLPRIPC->SetCallbackTarget(core_.get());
        // A failed ASSERT leaves SetUp early. The test body is then skipped, but TearDown still
        // runs.
        ASSERT_EQ(core_->m_pLPRIPC->InitDAZEZ(), 1);
        core_->m_pLPRIPC->SetLinkReady(1);
        uint32_t status = 0;
        int32_t reserved = 0;
        ASSERT_EQ(core_->m_pRecogCtrl->InitReadmill(nullptr, &status, &reserved), 1);
        core_->m_LaneBasicInfo[0].EnLane = 1;
        core_->m_LaneCamInfo[0].BCfg = 1;
        core_->m_LaneCamInfo[0].RecogCamArray[0] = 1;
        // The lane rows were written directly, so the core has to process the change before the
        // lane works with its camera.
        ASSERT_EQ(core_->DVRCam_Or_LaneCfg_Change_CoreReProc(0), 1);
    }
    void TearDown() override {
        // SetUp can stop before the core exists. Otherwise the recorder side is released while the
        // core is still alive.
        if (core_) {
            ReleaseRecorderSide(*core_);
            core_.reset();
        }
        CoreFixture::TearDown();
    }

    FakeReadmill fake_;
    recsim::testing::RecsimProcess recsim_;
    RecordingWindow window_;
    ManagerDouble* manager_ = nullptr;
    // Declared last, so it would be destroyed before the window, whose address it holds.
    std::unique_ptr<CVCoreProc> core_;
};

TEST_F(ParkingManagerTest, RequestIsFetchedAnsweredAndRetriggeredOnce) {
    // Time starts at the present and moves only by Advance, so the test passes the time limit
    // without waiting.
    platform::FakeClock clock(platform::NowUtc());
    platform::ScopedClock use(clock);
    Recognition_Log log;
    log.LaneID = 0;
    log.MessageID = 21;
    SetRecordText(log.RecogPlateID, L"ABC123");
    SetRecordText(log.MatchPlateID, L"ABC123");
    ASSERT_EQ(core_->RequestOpenGateToDoorward(log, nullptr), 1);
    std::vector<RecordingWindow::Msg> requests;
    // The window records other messages too, so only the requests are picked out.
    for (const auto& m : window_.Messages())
        if (m.msg == 27139) requests.push_back(m);
    // The two values are lane 0 and request number 1, the same pair that FindLog and SetResponse
    // take below.
    ASSERT_EQ(requests, (std::vector<RecordingWindow::Msg>{{27139, 0, 1}}));

    // The manager's side of message 27139: fetch the request, then answer it.
    Recognition_Log sent;
    ASSERT_EQ(core_->m_ParkingLogCtrl.FindLog(0, 1, sent), 1);
    EXPECT_EQ(RecordText(sent.RecogPlateID), L"ABC123");
    core_->m_ParkingLogCtrl.SetResponse(0, 1, 1, L"", 1, platform::SystemTime{}, platform::SystemTime{});
    ParkingLog item;
    // An answered request is handed out with true; for the unanswered one below the result is
    // false.
    ASSERT_TRUE(core_->m_ParkingLogCtrl.ProcPendingRequests(item));
    EXPECT_EQ(item.nOpenGate, 1);
    // The record now has the request number in place of the 21 given above.
    EXPECT_EQ(item.pLog->MessageID, 1);

    // The next request (another plate) stays unanswered: after more than 10 s the lane is triggered
    // once.
    clock.Advance(1000);
    SetRecordText(log.RecogPlateID, L"XYZ789");
    ASSERT_EQ(core_->RequestOpenGateToDoorward(log, nullptr), 1);
    // Drops the calls made during set-up, so that only the new trigger is counted.
    fake_.ClearCalls();
    clock.Advance(11000);
    EXPECT_FALSE(core_->m_ParkingLogCtrl.ProcPendingRequests(item));
    // The second pass must not trigger the lane again.
    EXPECT_FALSE(core_->m_ParkingLogCtrl.ProcPendingRequests(item));
    const auto triggers = fake_.CallsOf("LPRRecogProcCmd(1,0,");
    ASSERT_EQ(triggers.size(), 1u) << ::testing::PrintToString(fake_.Calls());
    EXPECT_NE(triggers[0].find("(UserParam:700)"), std::string::npos) << triggers[0];

    // Without the manager no request is made: the record is decided locally.
    manager_->connected = 0;
    clock.Advance(1000);
    // A copy, because the local decision writes its own MessageID, 60, into the record.
    Recognition_Log local = log;
    EXPECT_EQ(core_->RequestOpenGateToDoorward(local, nullptr), 0);
    EXPECT_EQ(local.MessageID, 60);
}

}  // namespace
}  // namespace lanekeeper::testing
