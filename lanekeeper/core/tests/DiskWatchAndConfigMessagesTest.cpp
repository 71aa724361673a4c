// The disk watch with free space put in through the platform's replaceable query and time through the
// fake clock; and the configuration changes dispatched by name on the UI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/diskspace.h"
#include "platform/ui/window.h"

namespace lanekeeper::testing {
namespace {

// 1,073,741,824 bytes. The 64-bit type matters because the multiples used below, such as 10 times
// this, do not fit into 32 bits.
constexpr uint64_t kGiB = 1ull << 30;

class DiskWatchTest : public CoreFixture {
  protected:
    void SetUp() override {
        CoreFixture::SetUp();
        // The fake clock and the fake query are installed before the core is created, so the core
        // does not see the real time or the real disk.
        useClock_ = std::make_unique<platform::ScopedClock>(clock_);
        fake_ = std::make_unique<platform::ScopedDiskSpaceQuery>(
            [this](const std::filesystem::path& path, platform::DiskSpaceInfo& out) {
                ++queries_;
                // The path is noted and the call counted even when the query is about to fail.
                queried_ = path;
                // On failure the output is left untouched. No mount point is known then, so the
                // warning has to name the folder itself.
                if (failing_) return false;
                out.availableBytes = freeBytes_.load();
                out.mountPoint = "/srv/pics";
                return true;
            });
        core_ = std::make_unique<CVCoreProc>();
        core_->SetMainDlg(&window_);
        core_->m_Enable_UserBKImage = 1;
        core_->m_BKImageFolder = L"/srv/pics/lane";
    }
    void TearDown() override {
        // The core goes while the fake query and clock are still in place, then these are removed
        // in the reverse order of their installation.
        core_.reset();
        fake_.reset();
        useClock_.reset();
        CoreFixture::TearDown();
    }
    // Counts just the disk warning, so other messages in the window do not disturb the tests.
    size_t Warnings() {
        size_t n = 0;
        for (const auto& m : window_.Messages())
            n += (m == RecordingWindow::Msg{kMsgActionNotify, 0, 0}) ? 1 : 0;
        return n;
    }
    // Moves the clock past the check interval and runs one check step.
    void NextCheck() {
        // One millisecond more than the 30,000 of the interval, so the step that follows is due.
        clock_.Advance(30001);
        core_->CheckDiskSpace();
    }

    platform::FakeClock clock_;
    std::unique_ptr<platform::ScopedClock> useClock_;
    std::unique_ptr<platform::ScopedDiskSpaceQuery> fake_;
    // This and failing_ are atomic because one test runs the check on a thread of its own, and the
    // query then reads them from there.
    std::atomic<uint64_t> freeBytes_{10 * kGiB};
    std::atomic<bool> failing_{false};
    int queries_ = 0;
    std::filesystem::path queried_;
    RecordingWindow window_;
    std::unique_ptr<CVCoreProc> core_;
};

TEST_F(DiskWatchTest, BackupOffChecksNothing) {
    core_->m_Enable_UserBKImage = 0;
    // Zero free bytes would lead to a warning if a check took place, so the silence comes from the
    // switch alone.
    freeBytes_ = 0;
    for (int i = 0; i < 3; ++i) NextCheck();
    EXPECT_EQ(queries_, 0);
    EXPECT_EQ(Warnings(), 0u);
    EXPECT_EQ(core_->GetDiskWarningText(), L"");
}

TEST_F(DiskWatchTest, OneGigabyteOrLessWarnsNamingTheMountPoint) {
    struct Case {
        uint64_t bytes;
        size_t warnings;
    } cases[] = {{kGiB * 9 / 10, 1}, {kGiB, 1}, {kGiB + kGiB / 100, 0}, {5 * kGiB, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // The window keeps its messages from case to case, so the difference is compared and not
        // the total.
        const size_t before = Warnings();
        freeBytes_ = c.bytes;
        NextCheck();
        EXPECT_EQ(Warnings() - before, c.warnings);
    }
    EXPECT_EQ(queried_, "/srv/pics/lane");
    // The last two cases had enough space, yet the text of the earlier warning is still there: a
    // good check does not clear it.
    EXPECT_EQ(core_->GetDiskWarningText(),
              L"Free space of disk /srv/pics is less than 1 GB. Please check disk space.");
}

TEST_F(DiskWatchTest, FullDiskWarnsEveryThirtySeconds) {
    freeBytes_ = kGiB * 9 / 10;
    NextCheck();
    EXPECT_EQ(Warnings(), 1u);
    // The interval runs from the last check. After 29,999 ms nothing is asked; 2 ms more make
    // 30,001 and the next check runs.
    clock_.Advance(29999);
    core_->CheckDiskSpace();
    EXPECT_EQ(queries_, 1) << "no check before 30 s have passed";
    clock_.Advance(2);
    core_->CheckDiskSpace();
    EXPECT_EQ(queries_, 2);
    EXPECT_EQ(Warnings(), 2u);

    // A folder that cannot be measured counts as a full disk and is named itself.
    failing_ = true;
    NextCheck();
    // The free space variable plays no part here, since the failing query does not deliver it.
    EXPECT_EQ(Warnings(), 3u);
    EXPECT_EQ(core_->GetDiskWarningText(),
              L"Free space of disk /srv/pics/lane is less than 1 GB. Please check disk space.");
}

TEST_F(DiskWatchTest, ThreadChecksUntilItsStopEvent) {
    freeBytes_ = 0;
    // The clock is moved before the thread starts, so its first pass finds a check due. Afterwards
    // the fake clock stands still, which is why the thread adds no second warning however long it
    // runs.
    clock_.Advance(30001);
    platform::Thread thread;
    ASSERT_TRUE(thread.Start([this] { core_->ThFunc2_DiskFuncProc(); }));
    EXPECT_TRUE(window_.WaitForCount(1));
    // The stop event has to be set before the join, which would otherwise wait for a loop that
    // does not end.
    core_->m_hStopDiskWatch.Set();
    thread.Join();
    EXPECT_EQ(Warnings(), 1u);
}

// The main window as the core's messages need it: 27217 (entry, ms) arms or re-arms a one-shot timer
// entry, and entry 1's expiry dispatches the camera change by name on the window's thread.
class CameraChangeHost : public platform::ui::CWnd, public CoreMainWindow {
  public:
    // The window is created on the test's thread, so its messages and timers are delivered when
    // the test pumps them.
    explicit CameraChangeHost(CVCoreProc& core) : core_(core) {
        CreateEx(platform::ui::WindowKind::Frame, L"host", 0, {}, nullptr, 0);
    }
    bool PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        // The message is queued, not handled at once; the core's call returns before the timer is
        // armed.
        return platform::ui::PostMessage(m_hWnd, msg, wParam, lParam);
    }
    platform::ui::LRESULT WindowProc(platform::ui::UINT message, platform::ui::WPARAM wParam,
                                     platform::ui::LPARAM lParam) override {
        if (message == kMsgArmDialogTimer) {
            // wParam is the timer's number and lParam its time in milliseconds. Setting a timer
            // that is already running under the same number starts its time anew, which lets a
            // second notice postpone the first.
            SetTimer(wParam, static_cast<uint32_t>(lParam));
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
    void OnTimer(platform::ui::UINT_PTR id) override {
        // A window timer repeats until it is killed. Killing it before the dispatch makes it fire
        // once.
        KillTimer(id);
        if (id == 1) core_.DispatchRegisteredMessage(L"WM_DVRCameraInfoChange", 0, 0);
    }

  private:
    CVCoreProc& core_;
};

// The remote side's notices, counted.
class NoticeCounter : public CoreRemoteSide {
  public:
    void FirePlateCount(int count) override { plateCount = count; }
    void FireVideoStatus(int status, int dvrCamId) override { video = {status, dvrCamId}; }
    void FireNotifyStatusToManager() override { ++notifies; }
    void FireLaneRecogCamera(int lane, int camera) override { recogCams.push_back({lane, camera}); }
    // -1 cannot be confused with a reported count of 0, so a test can see that no notice has come.
    int plateCount = -1;
    std::pair<int, int> video{-1, -1};
    int notifies = 0;
    std::vector<std::pair<int, int>> recogCams;
};

class ConfigMessagesTest : public CoreFixture {
  protected:
    void SetUp() override {
        CoreFixture::SetUp();
        useClock_ = std::make_unique<platform::ScopedClock>(clock_);
        core_ = std::make_unique<CVCoreProc>();
        core_->InitLaneArrays();
        auto remote = std::make_unique<NoticeCounter>();
        // The plain pointer is taken before ownership moves to the core, and it is usable until
        // the core is destroyed.
        remote_ = remote.get();
        core_->SetRemoteSide(std::move(remote));
        core_->SetMainDlg(&window_);
    }
    void TearDown() override {
        core_.reset();
        useClock_.reset();
        CoreFixture::TearDown();
    }
    platform::FakeClock clock_;
    std::unique_ptr<platform::ScopedClock> useClock_;
    RecordingWindow window_;
    NoticeCounter* remote_ = nullptr;
    std::unique_ptr<CVCoreProc> core_;
};

TEST_F(ConfigMessagesTest, NamesReachTheirHandlersAndOnlyThem) {
    // Names are matched by their exact spelling. This one reaches no handler, while the form with
    // Mudule further down does, so changing that spelling on one side alone would silently cut off
    // the notice.
    core_->DispatchRegisteredMessage(L"WM_DVRIOModuleLostUpdate", 0, 0);
    core_->DispatchRegisteredMessage(L"", 0, 0);
    core_->DispatchRegisteredMessage(L"WM_LaneVideoStatusChange", 1, 2);
    EXPECT_EQ(remote_->notifies, 0);
    core_->DispatchRegisteredMessage(L"WM_DVRIOMuduleLostUpdate", 0, 0);
    EXPECT_EQ(remote_->notifies, 1);
    core_->DispatchRegisteredMessage(L"WM_RegPlateCnt", 42, 0);
    EXPECT_EQ(remote_->plateCount, 42);
    // wParam becomes the status and lParam the camera number.
    core_->DispatchRegisteredMessage(L"WM_DVRCamVideoStatusChange", 1, 5);
    EXPECT_EQ(remote_->video, std::make_pair(1, 5));
}

TEST_F(ConfigMessagesTest, TwoCameraChangeNoticesLeadToOneReconfiguration) {
    platform::DebugCapture debug;
    CameraChangeHost host(*core_);
    core_->SetMainDlg(&host);
    auto reconfigurations = [&debug] {
        size_t n = 0;
        // The reconfiguration is counted by its line in the debug output, so the wording of that
        // line is part of what this test depends on.
        for (const std::string& line : debug.Lines())
            n += line.find("[DVRCam_Or_LaneCfg_Change_CoreReProc] [change type = 2]") != std::string::npos;
        return n;
    };
    // The clock moves first and the queue is pumped second, so timers that have just become due
    // are delivered in the same step.
    auto step = [this](uint32_t ms) {
        clock_.Advance(ms);
        platform::ui::PumpPending();
    };
    core_->RpyCameraInfoChange();
    // Delivers the posted arming message while the clock still stands at 0. Without it the timer
    // would be armed only in the next step, with its time counted from 1000.
    step(0);
    step(1000);
    core_->RpyCameraInfoChange();
    step(0);
    // The second notice came at 1000, so its timer is due at 2500. This step reaches 2499, well
    // past the 1500 at which the first notice alone would have fired.
    step(1499);
    EXPECT_EQ(reconfigurations(), 0u) << "the second notice postponed the first";
    step(1);
    EXPECT_EQ(reconfigurations(), 1u) << "1,500 ms after the second notice";
    step(5000);
    EXPECT_EQ(reconfigurations(), 1u);
    // The host is local and is destroyed at the end of this test, before the fixture destroys the
    // core, so the core must not keep a pointer to it.
    core_->SetMainDlg(&window_);
}

TEST_F(ConfigMessagesTest, LaneInputChangeAppliesValidRowsUnlessSentWithOne) {
    {
        // The braces end the lock before the messages are dispatched, so the row is complete and
        // free when the handler runs.
        platform::ScopedLock<platform::CriticalSection> hold(core_->m_LaneInIOTriggerAccess);
        auto& row = core_->m_LaneInIOTriggerAccess.m_IOMapping[2];
        row.bSet = 1;
        row.Module[0] = 0;
        row.Pin[0] = 3;
        row.Enable[0] = 1;
    }
    core_->DispatchRegisteredMessage(L"WM_LPRLaneInIOCfgChange", 1, 0);
    // The valid row above is not enough: wParam 1 leaves it unapplied, and the same message with 0
    // then applies it.
    EXPECT_TRUE(window_.Messages().empty()) << "wParam 1 with nothing pending does nothing";
    core_->DispatchRegisteredMessage(L"WM_LPRLaneInIOCfgChange", 0, 0);
    EXPECT_EQ(window_.Messages(), (std::vector<RecordingWindow::Msg>{{kMsgIOModuleLostUpdate, 0, 0}}));
}

TEST_F(ConfigMessagesTest, ALaneBecomingAParkingLaneGetsTheCurrentStamp) {
    // A stamp clearly different from the fake clock's time, so a kept stamp and a new one can be
    // told apart.
    const LaneTimeStamp old{45000.25, 0};
    tagLaneMapp2CamInfo row;
    row.RecogCam = 2;
    row.RecogCamArray[0] = 2;
    row.ParkingTime = old;
    core_->SetLaneCamInfo(0, row);
    core_->SetLaneCamInfo(1, row);
    // Set directly in the live row, so that lane 1 is already a parking lane before the change
    // arrives while lane 0 still has 0.
    core_->m_LaneCamInfo[1].ParkingId = 3;

    // Lane 0 goes from 0 to 3, lane 1 from 3 to 5.
    tagLaneMapp2CamInfo change = row;
    change.ParkingId = 3;
    // The new rows go into a buffer. The live rows change when the message below is dispatched.
    core_->m_LaneCamInfoAccess.SetRow(0, change);
    change.ParkingId = 5;
    core_->m_LaneCamInfoAccess.SetRow(1, change);
    clock_.Advance(5000);
    core_->DispatchRegisteredMessage(L"WM_LPRLaneRecogCamCfgChange", 0, 0);

    double now = 0;
    // The clock stands still after the dispatch, so the expected stamp can be computed from it
    // afterwards and agree with the one written.
    ASSERT_TRUE(platform::SystemTimeToOleDate(clock_.NowUtc(), now));
    tagLaneMapp2CamInfo lane0, lane1;
    ASSERT_EQ(core_->GetLaneCamInfo(0, lane0), 1);
    ASSERT_EQ(core_->GetLaneCamInfo(1, lane1), 1);
    EXPECT_EQ(lane0.ParkingId, 3);
    // A new stamp is given just when the parking id leaves 0, as it does for lane 0.
    EXPECT_DOUBLE_EQ(lane0.ParkingTime.date, now);
    EXPECT_EQ(lane0.ParkingTime.status, 0);
    EXPECT_EQ(lane1.ParkingId, 5);
    EXPECT_DOUBLE_EQ(lane1.ParkingTime.date, old.date) << "3 to 5 keeps the stamp";
    EXPECT_EQ(core_->m_LaneCamInfoAccess.m_Rows[0].BCfg, 0) << "the buffer is marked applied";
    // The notice goes out once per lane of the core, including the lanes whose rows did not
    // change.
    EXPECT_EQ(remote_->recogCams.size(), static_cast<size_t>(kCoreLaneCount));
    // The row of lane 0 holds camera 2 and the notice carries 1, one less than the stored number.
    EXPECT_EQ(remote_->recogCams[0], std::make_pair(0, 1));
}

}  // namespace
}  // namespace lanekeeper::testing
