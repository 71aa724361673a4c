// The core's start without a recorder and its stop: forty tries of the link half a second apart on the
// core's clock, the failed start in the daily log, a stop that skips what never started and still
// ends the event thread, and the closing mutex that another process sees during the stop only.
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "lanekeeper/core/tests/support/CoreFixture.h"
#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/clock.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "platform/testing/wait_until.h"
#include "platform/ui/window.h"

namespace lanekeeper {
namespace {

using platform::testing::WaitUntil;
using testing::CoreFixture;
using testing::DailyLogsText;

constexpr const char* kClosingMutex = "Global\\LPR.Flow.LPRIsClosing";

// 0 when another process finds the closing mutex, 1 when not.
int ClosingMutexSeenFromPeer() {
    const std::string peer = std::string(LANEKEEPER_CORE_PEER_DIR) + "/NamedMutexExists";
    platform::SpawnOptions options;
    options.program = peer;
    options.commandLine = platform::JoinCommandLine({peer, kClosingMutex});
    platform::ChildProcess child = platform::SpawnProcess(options);
    if (!child) return -1;
    return child.Wait(platform::kWaitInfinite).value_or(-1);
}

// The hidden general-server dialog's stand-in: on its own thread, it asks a second process about the
// closing mutex when the stop closes it.
class GeneralServerWindow : public platform::ui::CWnd {
  public:
    std::atomic<int> seenDuringStop{-2};
    void OnClose() override {
        seenDuringStop = ClosingMutexSeenFromPeer();
        DestroyWindow();
        platform::ui::PostQuitMessage(0);
    }
};

// A clock on which every sleep passes at once and is noted.
class CountingClock : public platform::FakeClock {
  public:
    void Sleep(uint32_t milliseconds) override {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            pauses_.push_back(milliseconds);
        }
        Advance(milliseconds);
    }
    std::vector<uint32_t> Pauses() {
        std::lock_guard<std::mutex> hold(mutex_);
        return pauses_;
    }

  private:
    std::mutex mutex_;
    std::vector<uint32_t> pauses_;
};

class CoreStartStopTest : public CoreFixture {
  protected:
    void SetUp() override {
        CoreFixture::SetUp();
        WriteIni("LPR/LPRConfig.ini", {{L"Debug", L"Log", L"1"}});
        InitLogAndConfig();
    }
};

TEST_F(CoreStartStopTest, WithoutTheRecorderTheStartGivesUpAndTheStopStillEndsTheEventThread) {
    CountingClock clock;
    platform::ScopedClock use(clock);
    CVCoreProc core;
    core.InitLaneArrays();
    testing::RecordingWindow window;
    core.SetMainDlg(&window);

    // The link is tried 40 times, each failure followed by half a second on the core's clock.
    const int result = core.StartCoreProccess() ? 1 : 0;
    const std::vector<uint32_t> pauses = clock.Pauses();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(pauses, std::vector<uint32_t>(40, 500));
    EXPECT_NE(DailyLogsText().find(L"[CVCoreProc] StartCoreProccess: Failed to InitDAZEZ."),
              std::wstring::npos);
    EXPECT_TRUE(core.m_thReceiveEvent.Joinable()) << "the event thread runs until the stop";
    for (int i = 0; i < CVCoreProc::kCoreWorkerCount; ++i)
        EXPECT_FALSE(core.IsWorkerThreadRunning(static_cast<CVCoreProc::CoreWorkerIndex>(i))) << i;

    GeneralServerWindow general;
    // Closed by the stop; a test that fails before it closes the window itself.
    testing::TestThread generalThread(
        [&] {
            if (general.CreateEx(platform::ui::WindowKind::Dialog, L"_GeneralSvrProc_", 0,
                                 platform::ui::RECT{}, nullptr, 0))
                platform::ui::RunMessageLoop();
        },
        [] {
            if (platform::ui::HWND w = platform::ui::FindWindowByCaption(L"_GeneralSvrProc_"))
                platform::ui::PostMessage(w, platform::ui::WM_CLOSE);
        });
    ASSERT_TRUE(WaitUntil([] { return platform::ui::FindWindowByCaption(L"_GeneralSvrProc_") != nullptr; }));
    EXPECT_EQ(ClosingMutexSeenFromPeer(), 1) << "no closing mutex before the stop";

    core.StopCoreProccess();
    generalThread.Join();
    EXPECT_EQ(general.seenDuringStop.load(), 0) << "another process sees the closing mutex during the stop";
    EXPECT_EQ(ClosingMutexSeenFromPeer(), 1) << "and no longer after it";
    EXPECT_FALSE(core.m_thReceiveEvent.Joinable());
    // The steps of a link that never came up are skipped.
    const std::wstring log = DailyLogsText();
    EXPECT_EQ(log.find(L"StopCoreProccess: ReleaseDAZEZ"), std::wstring::npos);
    EXPECT_NE(log.find(L"StopCoreProccess: StopReceiveEventProc"), std::wstring::npos);
    core.SetMainDlg(nullptr);
}

}  // namespace
}  // namespace lanekeeper
