// The host window's deferred configuration timers on the fake clock: camera-change notices arm entry
// 1 again and again, and the change is applied once, 1,500 ms after the last; notices for entries or
// periods out of range are ignored.
#include "tools/corehost/host_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "lanekeeper/core/MainWindow.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/sandbox.h"
#include "platform/ui/window.h"

namespace {

namespace fs = std::filesystem;

class HostWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A folder per test name, emptied first, so no test starts from files another test or an
        // earlier run left.
        const fs::path folder = fs::path(platform::RuntimeRoot()) / "host" /
                                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder / "LPR");
        // The override comes before the core is made, so that the core is built against this
        // test's folder.
        lanekeeper::SetExeDirectoryOverride(folder.wstring() + L"/");
        lanekeeper::ResetImageDataPathForTesting();
        core_ = std::make_unique<lanekeeper::CVCoreProc>();
        // The core is prepared but never started here; the tests need only its handling of
        // configuration changes.
        core_->InitLaneArrays();
        window_ = std::make_unique<corehost::HostWindow>(*core_, 0, stdout);
        ASSERT_TRUE(window_->Create());
    }
    void TearDown() override {
        // The window holds a reference to the core, so it has to go first.
        window_.reset();
        core_.reset();
        lanekeeper::SetExeDirectoryOverride(L"");
        lanekeeper::ResetImageDataPathForTesting();
    }
    // Moves the fake clock, then serves what is pending. Step(0) serves a posted notice at the
    // current time, so its period counts from there.
    void Step(uint32_t ms) {
        clock_.Advance(ms);
        platform::ui::PumpPending();
    }
    // Counts applied camera changes by the debug line the core writes for them, since the window
    // keeps no count of its own.
    size_t Reconfigurations() const {
        size_t n = 0;
        for (const std::string& line : debug_.Lines())
            n += line.find("[DVRCam_Or_LaneCfg_Change_CoreReProc] [change type = 2]") != std::string::npos;
        return n;
    }

    platform::FakeClock clock_;
    // Declared after clock_, so it is destroyed before the clock it refers to.
    platform::ScopedClock useClock_{clock_};
    platform::DebugCapture debug_;
    std::unique_ptr<lanekeeper::CVCoreProc> core_;
    std::unique_ptr<corehost::HostWindow> window_;
};

TEST_F(HostWindowTest, TwoCameraChangeNoticesAreAppliedOnce1500MsAfterTheSecond) {
    window_->PostMessage(lanekeeper::kMsgArmDialogTimer, 1, 1500);
    Step(0);
    Step(1000);
    window_->PostMessage(lanekeeper::kMsgArmDialogTimer, 1, 1500);
    Step(0);
    // The second notice came at 1,000, so the entry is due at 2,500. This step reaches 2,499, well
    // past the 1,500 at which the first notice would have fired.
    Step(1499);
    EXPECT_EQ(Reconfigurations(), 0u) << "the second notice postponed the first";
    Step(1);
    EXPECT_EQ(Reconfigurations(), 1u) << "1,500 ms after the second notice";
    // More than three further periods pass, enough for a timer left running to fire again.
    Step(5000);
    EXPECT_EQ(Reconfigurations(), 1u) << "the entry is one-shot";
}

TEST_F(HostWindowTest, EntriesAndPeriodsOutOfRangeArmNothing) {
    struct Case {
        uintptr_t entry;
        intptr_t period;
    };
    // The entries 0 and 4 lie just outside the valid 1 to 3; the last case has a valid entry with
    // a period of zero.
    for (const Case c : {Case{0, 1500}, Case{4, 1500}, Case{1, 0}}) {
        window_->PostMessage(lanekeeper::kMsgArmDialogTimer, c.entry, c.period);
        Step(0);
    }
    // Far longer than the 1,500 ms period, so a timer armed by mistake would have fired by now.
    Step(10000);
    EXPECT_EQ(Reconfigurations(), 0u);
}

}  // namespace
