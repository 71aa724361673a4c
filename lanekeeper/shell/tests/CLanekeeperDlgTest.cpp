// The maintenance dialog's message and timer table on the fake clock, on a core that is not started:
// deferred configuration changes, delayed triggers beside the keep-alive timers, notices with their
// repeat rule, and the show and hide requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/remote/viewerpipe/ViewerPipe.h"
#include "lanekeeper/shell/CLanekeeperDlg.h"
#include "lanekeeper/shell/tests/BareCoreDialog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/sandbox.h"
#include "platform/kobj/kobj.h"
#include "platform/testing/wait_until.h"
#include "platform/ui/window.h"

namespace lanekeeper {
namespace {

namespace fs = std::filesystem;

using testing::BareCoreDialog;

// Messages and timers are driven by the test thread: nothing is due until the fake clock is
// advanced, and nothing queued is handled until the messages are pumped. Results are read mostly
// from the captured debug lines.
class LanekeeperDlgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets a folder named after itself, emptied first, so files left by an earlier
        // run cannot influence it.
        const fs::path folder = fs::path(platform::RuntimeRoot()) / "dlg" /
                                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder / "LPR");
        // The directory override outlives the fixture object, so it is set before the core is
        // built and has to be undone in TearDown.
        SetExeDirectoryOverride(folder.wstring() + L"/");
        ResetImageDataPathForTesting();
        core_ = new CVCoreProc();
        core_->InitLaneArrays();
        core_->SetRemoteSide(std::make_unique<remote::RemoteClientSide>(folder.wstring() + L"/"));
        dialog_ = std::make_unique<BareCoreDialog>(core_);
        ASSERT_TRUE(dialog_->Create());
        // The hook sees messages of other windows too, hence the check of the handle. It counts by
        // timer id, which lets a test tell timers apart that produce no debug line.
        timerHook_ = ui::AddCallWndProcRetHook([this](const ui::CWPRETSTRUCT& m) {
            if (m.message == ui::WM_TIMER && m.hwnd == dialog_->m_hWnd) ++timerFired_[m.wParam];
        });
    }
    void TearDown() override {
        // The hook goes first because its lambda points into this fixture. The dialog goes before
        // the core, since it was given the core's raw pointer and the fixture owns both.
        ui::RemoveCallWndProcRetHook(timerHook_);
        dialog_.reset();
        delete core_;
        core_ = nullptr;
        SetExeDirectoryOverride(L"");
        ResetImageDataPathForTesting();
    }
    void Post(uint32_t msg, uintptr_t w, intptr_t l) {
        // Posting only queues the message; the pump makes sure it has been handled when Post
        // returns, so a check can follow directly.
        dialog_->PostMessage(msg, w, l);
        ui::PumpPending();
    }
    // Moves the clock in steps of at most a second, so that periodic timers fire at each period.
    void Step(uint32_t ms) {
        for (; ms > 0;) {
            // Step(1499), for example, advances 1000 and then 499, pumping after each part.
            const uint32_t step = ms < 1000 ? ms : 1000;
            clock_.Advance(step);
            ui::PumpPending();
            ms -= step;
        }
        // This last pump also makes Step(0) handle whatever is queued.
        ui::PumpPending();
    }
    size_t LinesWith(const std::string& fragment) const {
        size_t n = 0;
        // Each line counts once however often it contains the fragment. The capture is never
        // cleared, so the counts are totals since the start of the test.
        for (const std::string& line : debug_.Lines()) n += line.find(fragment) != std::string::npos;
        return n;
    }

    // The clock must be declared before the scope object that refers to it, so that it is built
    // first and destroyed last.
    platform::FakeClock clock_;
    platform::ScopedClock useClock_{clock_};
    platform::DebugCapture debug_;
    CVCoreProc* core_ = nullptr;
    std::unique_ptr<BareCoreDialog> dialog_;
    int timerHook_ = 0;
    std::map<ui::WPARAM, int> timerFired_;
};

constexpr char kCameraChange[] = "[Type:WM_DVRCameraInfoChange]";

TEST_F(LanekeeperDlgTest, TwoCameraChangesOneSecondApartAreDispatchedOnce1500MsAfterTheSecond) {
    Post(kMsgArmDialogTimer, 1, 1500);
    Step(1000);
    // The first request was due at 1500 ms. Repeating it at 1000 ms moves that to 2500 ms, so
    // there is nothing at 2499 and one dispatch a millisecond later.
    Post(kMsgArmDialogTimer, 1, 1500);
    Step(1499);
    EXPECT_EQ(LinesWith(kCameraChange), 0u) << "the second request restarted the entry";
    Step(1);
    EXPECT_EQ(LinesWith(kCameraChange), 1u);
    Step(5000);
    EXPECT_EQ(LinesWith(kCameraChange), 1u) << "an entry is one-shot";
}

TEST_F(LanekeeperDlgTest, EntriesOutsideTheTableAndEmptyPeriodsArmNothing) {
    struct Case {
        uintptr_t entry;
        intptr_t period;
    };
    // Entries 0 and 4 come with a usable period, so their number alone must stop them. Entry 1 is
    // valid, as the test before shows, so there the zero period must.
    for (const Case c : {Case{0, 1500}, Case{4, 1500}, Case{1, 0}})
        Post(kMsgArmDialogTimer, c.entry, c.period);
    Step(10000);
    // The fragment names no message type, so an expiry of any entry that logs this text would be
    // noticed.
    EXPECT_EQ(LinesWith("[LM Config Lane] [Time Out !!!]"), 0u);
}

TEST_F(LanekeeperDlgTest, DelayedTriggersOfLaneTenFireBesideTheKeepAliveTimers) {
    Post(kMsgCheckTimerArm, 500, 60000);
    Post(kMsgKeepAliveTimerArm, 501, 30000);
    // Lane 10's first two delayed triggers take the core's timer indexes 101 and 102: ids 501 and 502
    // as sent, beside timer D's 501.
    constexpr int kStartRepeat = 2;
    // The delay sits in the upper 32 bits and the kind of request in the lower ones. The 64-bit
    // type is needed because shifting a 32-bit value by 32 is undefined.
    for (int i = 0; i < 2; ++i) core_->LPRCtrlDelayTriggerRecog(10, (uint64_t{250} << 32) | kStartRepeat);
    Step(250);
    // Both triggers must report, including the one whose id equals that of timer D.
    EXPECT_EQ(LinesWith("[OnLPRCtrlDelayTriggerRecog] lane: 10"), 2u);
    Step(30000 - 250);  // from here on the steps meet every period exactly
    // The clock now stands at 120000 ms in total, which is two periods of 60000 and four of 30000.
    Step(90000);
    EXPECT_EQ(timerFired_[500], 2) << "timer C every 60 s";
    // If the delayed trigger with the same id had replaced or stopped timer D, fewer than four
    // would be counted.
    EXPECT_EQ(timerFired_[501], 4) << "timer D every 30 s";
}

TEST_F(LanekeeperDlgTest, SerialPortNoticeIsShownOnceWithin40SecondsAndAgainAfter) {
    const std::string notice = "Cannot detect the COM5 port.";
    Post(kMsgActionNotify, 2, 0);
    EXPECT_EQ(LinesWith("[Session Message]"), 0u) << "(2, 0): every lane's video is large enough";
    // The second value is the port number that appears in the notice text.
    Post(kMsgActionNotify, 3, 5);
    EXPECT_EQ(LinesWith(notice), 1u);
    EXPECT_EQ(LinesWith("[Title LPR] [Timeout 30 s]"), 1u);
    Step(30000);
    Post(kMsgActionNotify, 3, 5);
    EXPECT_EQ(LinesWith(notice), 1u) << "30 s after it was shown";
    // The refused request at 30 s must not restart the waiting time. If it did, this one would
    // come only 31 s later and be held back as well.
    Step(31000);
    Post(kMsgActionNotify, 3, 5);
    EXPECT_EQ(LinesWith(notice), 2u) << "61 s after it was shown";
}

TEST_F(LanekeeperDlgTest, ShowAndHideRequestsFollowTheShowFlag) {
    const std::shared_ptr<ui::CMenu> menu = ui::GetSystemMenu(dialog_->m_hWnd);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->GetMenuString(16, ui::MF_BYCOMMAND), L"&About Lanekeeper...");
    const ui::HWND list = dialog_->GetDlgItem(1088);
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(dialog_->IsWindowVisible());
    Post(kMsgMainDlgRequest, 7, 0);
    // The rectangle is taken after the first compact request, so the second one can be checked for
    // not shrinking the window again.
    const ui::RECT compact = dialog_->GetWindowRect();
    Post(kMsgMainDlgRequest, 7, 0);
    EXPECT_TRUE(dialog_->IsWindowVisible());
    EXPECT_FALSE(ui::IsWindowVisible(list)) << "the compact view hides the test controls";
    EXPECT_EQ(dialog_->GetWindowRect().top, compact.top) << "shrunk only once";
    Post(kMsgMainDlgRequest, 8, 0);
    EXPECT_FALSE(dialog_->IsWindowVisible());
    Post(kMsgMainDlgRequest, 2, 0);
    EXPECT_TRUE(dialog_->IsWindowVisible());
    EXPECT_TRUE(ui::IsWindowVisible(list));
    // Shrinking had moved the top edge down by 232, and screen coordinates grow downwards, so the
    // full view starts 232 above the compact one.
    EXPECT_EQ(dialog_->GetWindowRect().top, compact.top - 232) << "back on the saved rectangle";
    // A plain show while the flag is 0 keeps the dialog hidden.
    Post(kMsgMainDlgRequest, 3, 0);
    dialog_->ShowWindow(ui::SW_SHOW);
    EXPECT_FALSE(dialog_->IsWindowVisible());
}

TEST_F(LanekeeperDlgTest, TestButtonsReachTheConsole) {
    auto* list = dynamic_cast<ui::CListCtrl*>(ui::FromHandle(dialog_->GetDlgItem(console_ids::kIOLostList)));
    ASSERT_NE(list, nullptr);
    // Rows 0 and 8 stand for bits 0 and 8: 0x001 plus 0x100 gives the 101 in the expected line,
    // followed by the same bits written out in groups.
    list->SetCheck(0, true);
    list->SetCheck(8, true);
    // The low word carries the control id and the high word the notification code, as a real
    // button click would. SendMessage returns after the handling, so no pump is needed.
    dialog_->SendMessage(ui::WM_COMMAND, console_ids::kSendIOLost | (ui::WPARAM{ui::BN_CLICKED} << 16), 0);
    EXPECT_EQ(LinesWith("Test IO Lost [ dwStatus = 101] [1-0000-0001]"), 1u);
}

TEST_F(LanekeeperDlgTest, ViewerRequestsOnThePipeSwitchTheOutputWhileTheViewerRuns) {
    const std::string enable = remote::BuildGetLPRDataText(1, 4, 4);
    // The server thread opens its pipe by itself.
    ASSERT_TRUE(platform::testing::WaitUntil(
        [&] { return remote::SendToPipe(remote::kLanekeeperPipeName, enable.c_str(), 200); }));
    ASSERT_TRUE(remote::SendToPipe(remote::kLanekeeperPipeName, "", 200));
    EXPECT_EQ(dialog_->IsViewerEnabled(), 0) << "no viewer runs: requests are ignored";

    // The existence of this named mutex is what marks the viewer as running. It stays open to the
    // end of the test, and the text that was ignored before now takes effect.
    platform::NamedMutex running = platform::NamedMutex::CreateOrOpen(remote::kPlatescopeRunningMutex);
    ASSERT_TRUE(running.IsValid());
    ASSERT_TRUE(remote::SendToPipe(remote::kLanekeeperPipeName, enable.c_str(), 200));
    // The request is handled on another thread, so the switch may come a little after the send has
    // returned.
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return dialog_->IsViewerEnabled() == 1; }));
}

}  // namespace
}  // namespace lanekeeper
