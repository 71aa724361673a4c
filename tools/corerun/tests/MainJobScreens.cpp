// The main job on a desktop (a virtual display under a window manager): with the maintenance switch
// MainDlgView on, the program's service run shows its maintenance dialog in real windows, as the
// installed tree shows it, since the job lays its installation out with the window view beside the
// program.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "lanekeeper/shell/ServiceIniSettings.h"
#include "platform/base/clock.h"
#include "platform/base/ini.h"
#include "platform/base/secrets.h"
#include "tools/corerun/tests/MainJobFixture.h"

namespace {

using corerun::testing::MainJob;
using platform::testing::WaitUntil;
namespace fs = std::filesystem;

// Whether a window of exactly this title is on the screen.
bool WindowOnScreen(const std::string& title) {
    return std::system(("xdotool search --onlyvisible --name '^" + title + "$' >/dev/null 2>&1").c_str()) ==
           0;
}

// The switch is read when a service run starts: it is set in the job's installation once the first run is
// there, and that run is killed as a crash ends it once its watchdog is there to bring it back (a run
// killed before it started its watchdog stays gone); the run the watchdog brings back shows the dialog.
TEST_F(MainJob, TheMaintenanceSwitchShowsTheDialogOfTheJobsProgramInRealWindows) {
    // The program's error lines (a view that cannot be loaded names itself) go to the job's output too.
    setenv("LPR_DEBUG_OUTPUT", "stderr", 1);
    Start(90);
    unsetenv("LPR_DEBUG_OUTPUT");
    const int first = WaitForServiceRun();
    ASSERT_NE(first, 0) << Said();
    ASSERT_FALSE(WindowOnScreen("Lanekeeper"));
    const fs::path installation = installation_;
    ASSERT_TRUE(platform::WritePasswordEntry(installation / lanekeeper::kMaintenanceAccessFile,
                                             lanekeeper::kMaintenanceAccessName, "qwerty"));
    const fs::path ini = installation / "LPRService.ini";
    const std::wstring tomorrow = std::to_wstring(platform::ClockNowLocal().wDay + 1);
    ASSERT_TRUE(platform::IniWriteString(ini, L"General", L"Key1_MainDlgView", L"qwerty"));
    ASSERT_TRUE(platform::IniWriteString(ini, L"General", L"Key2_MainDlgView", tomorrow.c_str()));
    ASSERT_TRUE(WaitUntil([&] { return !ProcessesOf("Vigilor").empty(); }, 120000)) << Said();
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(
        WaitUntil([&] { return Says("Lanekeeper is back (process ") || job_.Wait(0).has_value(); }, 120000))
        << Said();
    WaitUntil([&] { return WindowOnScreen("Lanekeeper") || Says("running without windows"); }, 120000);
    EXPECT_FALSE(Says("running without windows")) << Said();
    EXPECT_TRUE(WindowOnScreen("Lanekeeper")) << Said();
    // The job still ends its run, the dialog's program with it.
    ASSERT_EQ(kill(job_.Id(), SIGTERM), 0);
    EXPECT_EQ(Finish(), 1) << Said();
    EXPECT_FALSE(WindowOnScreen("Lanekeeper"));
    ExpectRunSweptAway();
}

}  // namespace
