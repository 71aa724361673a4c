// Timers on the process clock, driven by a fake clock: due order, re-arming, a kill in the handler,
// and a modal dialog of another shared library that keeps the host window's posts and timers going.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/clock.h"
#include "platform/proc/proc.h"
#include "platform/ui/driver.h"
#include "platform/ui/window.h"

namespace platform::ui {
namespace {

class TimerWindow : public CWnd {
  public:
    std::vector<UINT_PTR> fired;
    std::function<void(UINT_PTR)> onTimer;
    void OnTimer(UINT_PTR id) override {
        fired.push_back(id);
        if (onTimer) onTimer(id);
    }
};

class Timers : public ::testing::Test {
  protected:
    FakeClock clock;
    ScopedClock scoped{clock};
    TimerWindow window;
    void SetUp() override { ASSERT_TRUE(window.CreateEx(WindowKind::Frame, L"timers", 0, {}, nullptr, 0)); }
    void Step(uint32_t ms) {
        clock.Advance(ms);
        PumpPending();
    }
};

TEST_F(Timers, FireInDueOrderAndOnlyWhenDue) {
    window.SetTimer(1, 300);
    window.SetTimer(2, 100);
    window.SetTimer(3, 200);
    Step(99);
    EXPECT_TRUE(window.fired.empty());
    Step(250);  // all three are due now; the most overdue first
    EXPECT_EQ(window.fired, (std::vector<UINT_PTR>{2, 3, 1}));
    window.fired.clear();
    Step(100);  // periods restart when a timer fires
    EXPECT_EQ(window.fired, (std::vector<UINT_PTR>{2}));
}

TEST_F(Timers, SameIdReplacesTheRunningTimer) {
    window.SetTimer(7, 100);
    Step(80);
    window.SetTimer(7, 100);  // re-armed: counts from now
    Step(80);
    EXPECT_TRUE(window.fired.empty());
    window.SetTimer(7, 500);
    Step(100);
    EXPECT_TRUE(window.fired.empty());
    Step(400);
    EXPECT_EQ(window.fired, (std::vector<UINT_PTR>{7}));
}

TEST_F(Timers, KillInTheHandlerMakesAOneShotAndDestroyEndsTimers) {
    window.onTimer = [&](UINT_PTR id) { window.KillTimer(id); };
    window.SetTimer(4, 50);
    Step(50);
    Step(50);
    Step(500);
    EXPECT_EQ(window.fired, (std::vector<UINT_PTR>{4}));
    EXPECT_FALSE(window.KillTimer(4));

    window.onTimer = nullptr;
    window.SetTimer(5, 10);
    window.DestroyWindow();
    Step(100);
    EXPECT_EQ(window.fired.size(), 1u);
}

TEST_F(Timers, LoopWaitingForATimerWakesWhenTheFakeClockMoves) {
    window.SetTimer(9, 1000);
    std::thread mover([&] { clock.Advance(1000); });
    ASSERT_TRUE(PumpUntil([&] { return !window.fired.empty(); }));
    mover.join();
}

TEST_F(Timers, FakeClockSleepWaitsForTheClockToMove) {
    const uint32_t start = ClockTick();
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        ClockSleep(200);
        woke = true;
    });
    while (clock.Sleepers() == 0) std::this_thread::yield();
    clock.Advance(199);
    EXPECT_FALSE(woke.load());
    clock.Advance(1);
    sleeper.join();
    EXPECT_EQ(ClockTick() - start, 200u);
}

// The dialog of the second library runs modally on this thread; meanwhile the host's timer and a post
// from another thread must still reach the host window.
TEST_F(Timers, ModalDialogOfAnotherLibraryKeepsTheHostsPostsAndTimers) {
    constexpr UINT kFromWorker = WM_USER + 50;
    bool posted = false;
    window.OnMessage(kFromWorker, [&](WPARAM, LPARAM) { return posted = true, 0; });
    window.SetTimer(11, 1000);

    testing::EnableDriver();
    bool sawBoth = false;
    testing::SetScriptForTemplate(4711, [&](testing::DialogUser& user) {
        std::thread([&, hwnd = window.m_hWnd] { PostMessage(hwnd, kFromWorker); }).join();
        clock.Advance(1000);
        sawBoth = user.PumpUntil([&] { return posted && !window.fired.empty(); });
        user.Type(1001, L"typed in the library");
        user.Key(VK_RETURN);
    });
    SharedLibrary plugin = SharedLibrary::Load(MODAL_PLUGIN_PATH);
    ASSERT_TRUE(plugin) << plugin.Error();
    auto run = plugin.Function<int(HWND, wchar_t*, int)>("RunPluginDialog");
    ASSERT_NE(run, nullptr);
    wchar_t text[64] = {};
    EXPECT_EQ(run(window.m_hWnd, text, 64), IDOK);
    EXPECT_TRUE(sawBoth);
    EXPECT_STREQ(text, L"typed in the library");
    testing::ClearScripts();
    testing::EnableDriver(false);
}

}  // namespace
}  // namespace platform::ui
