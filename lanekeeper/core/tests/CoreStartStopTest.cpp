// The core's start without a recorder and its stop: forty tries of the link half a second apart on the
// core's clock, the failed start in the daily log, a stop that skips what never started and still
// ends the event thread, the closing mutex that another process sees during the stop only, and a
// worker thread left running by its stop, which keeps the core's objects until it ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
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

// What a general-server thread held past its stop shares with its test: whether it runs, its release,
// and whether the remote side it belongs to went while it still ran.
struct HeldGeneralServer {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool released = false;
    bool sideGone = false;
    bool sideGoneWhileRunning = false;
    void Release() {
        {
            std::lock_guard<std::mutex> hold(mutex);
            released = true;
        }
        changed.notify_all();
    }
};

// A remote side whose general-server thread runs on past its stop until the test releases it.
class HoldingRemoteSide : public CoreRemoteSide {
  public:
    explicit HoldingRemoteSide(std::shared_ptr<HeldGeneralServer> held) : held_(std::move(held)) {}
    ~HoldingRemoteSide() override {
        std::lock_guard<std::mutex> hold(held_->mutex);
        held_->sideGone = true;
        held_->sideGoneWhileRunning = held_->running;
    }
    void ThFunc2_GeneralSvrProc() override {
        const std::shared_ptr<HeldGeneralServer> held = held_;  // its own hold, whatever becomes of the side
        std::unique_lock<std::mutex> lock(held->mutex);
        held->running = true;
        held->changed.notify_all();
        held->changed.wait(lock, [&] { return held->released; });
        held->running = false;
    }

  private:
    std::shared_ptr<HeldGeneralServer> held_;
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

// A worker thread that its stop left running still uses the core: the core's teardown waits for it to
// end before the core's objects (here the remote side the thread runs in) go.
TEST_F(CoreStartStopTest, AWorkerThreadLeftRunningByItsStopKeepsTheCoreUntilItEnds) {
    auto held = std::make_shared<HeldGeneralServer>();
    auto core = std::make_unique<CVCoreProc>();
    core->SetRemoteSide(std::make_unique<HoldingRemoteSide>(held));
    CVCoreProc* raw = core.get();
    platform::Thread& general = core->m_WorkerThreads[CVCoreProc::kWorkerGeneralSvr];
    ASSERT_TRUE(general.Start([raw] { raw->Remote().ThFunc2_GeneralSvrProc(); }));
    {
        std::unique_lock<std::mutex> lock(held->mutex);
        ASSERT_TRUE(held->changed.wait_for(lock, std::chrono::seconds(30), [&] { return held->running; }));
    }
    core->StopGeneralSvrProc();  // its limit passes: the thread is left running
    EXPECT_EQ(core->WorkerThreadsLeftRunning(), 1);

    testing::TestThread teardown([&] { core.reset(); }, [&] { held->Release(); });
    EXPECT_TRUE(WaitUntil([] {
        return DailyLogsText().find(L"worker thread(s) left running by the stop still use the core") !=
               std::wstring::npos;
    })) << "the teardown did not wait for the thread";
    held->Release();
    teardown.Join();
    std::lock_guard<std::mutex> hold(held->mutex);
    EXPECT_TRUE(held->sideGone);
    EXPECT_FALSE(held->sideGoneWhileRunning) << "the core's objects went while its thread still ran";
}

}  // namespace
}  // namespace lanekeeper
