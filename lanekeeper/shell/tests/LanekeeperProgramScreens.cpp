// The Lanekeeper program's export-only run (the way exports are switched on) with real windows on a
// virtual display under a window manager: the export settings dialog closed by the desktop (Alt+F4)
// or by SIGTERM while it is on the screen ends the program cleanly, and nothing is saved. A service run
// with the maintenance switch on shows the maintenance dialog, and says why not where it has no display.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lanekeeper/shell/ServiceIniSettings.h"
#include "lanekeeper/shell/tests/support/LanekeeperProgramFixture.h"
#include "lanekeeper/shell/tests/support/ScreenPixel.h"
#include "platform/base/clock.h"
#include "platform/base/ini.h"
#include "platform/base/secrets.h"
#include "platform/testing/desktop.h"
#include "platform/testing/ui_capture.h"
#include "platform/testing/wait_until.h"
#include "platform/ui/metrics.h"
#include "tools/corerun/recorder_run.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
using lanekeeper::testing::LanekeeperProgram;

// Where the export settings dialog puts its tab control in its client area (pixels), and where its file
// page has the "Export Item Setting" button (dialog units, as its template has it).
constexpr int kTabLeft = 15, kTabTop = 15;
constexpr ui::RECT kItemSettingButton{18, 150, 18 + 146, 150 + 14};
using platform::testing::ActiveWindowIs;
using platform::testing::PressOnDesktop;
using platform::testing::WaitUntil;

// Whether a window of exactly this title is on the screen, whether or not it has the keyboard.
bool WindowOnScreen(const std::string& title) {
    return std::system(("xdotool search --onlyvisible --name '^" + title + "$' >/dev/null 2>&1").c_str()) ==
           0;
}

class LanekeeperProgramScreens : public LanekeeperProgram {
  protected:
    static void SetUpTestSuite() { setenv("LPR_SHOW_UI", "1", 1); }
    static void TearDownTestSuite() { unsetenv("LPR_SHOW_UI"); }
    // The installation has the view beside the program, as the program's package has it.
    void Configure() override { options_.hostFiles.push_back("libplatform_uiview.so"); }

    // Every settings file of the installation with what it holds.
    std::map<fs::path, std::string> Settings() const {
        std::map<fs::path, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(run_.installation))
            if (entry.is_regular_file() && entry.path().extension() == ".ini")
                files[entry.path()] = corerun::ReadWholeFile(entry.path());
        return files;
    }
    // The settings files made or changed since `before`, by their names in the installation.
    std::vector<std::string> ChangedSince(const std::map<fs::path, std::string>& before) const {
        std::vector<std::string> changed;
        for (const auto& [file, text] : Settings())
            if (auto it = before.find(file); it == before.end() || it->second != text)
                changed.push_back(fs::relative(file, run_.installation).string());
        return changed;
    }
};

// However the dialog is closed while the user sees it, it ends as its Cancel does: the program ends
// with status 0 (not by a signal), after the run's own last line, and no setting changed.
TEST_F(LanekeeperProgramScreens, TheExportDialogClosedByTheDesktopOrByTerminateEndsTheRunCleanly) {
    struct Case {
        const char* how;
        std::function<bool(platform::ChildProcess&)> close;
    };
    const Case cases[] = {
        {"the desktop's close (Alt+F4)",
         [](platform::ChildProcess&) { return platform::testing::PressOnDesktop("alt+F4"); }},
        {"SIGTERM", [](platform::ChildProcess& program) { return kill(program.Id(), SIGTERM) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const size_t n = programs_.size();
        platform::ChildProcess& program = StartProgram("ZN_Start_Lanekeeper\\|RunAPMode:2 /Service");
        ASSERT_TRUE(WaitUntil([] { return ActiveWindowIs("Export Setting"); }, 120000)) << Out(n);
        const auto shown = Settings();  // as the program found or made them before the dialog
        ASSERT_TRUE(c.close(program));
        ASSERT_TRUE(program.Wait(120000).has_value()) << Out(n);
        EXPECT_EQ(program.ExitCode().value_or(-1), 0) << Out(n);
        EXPECT_NE(Out(n).find("Lanekeeper not Svr mode [mode == 2]"), std::string::npos) << Out(n);
        EXPECT_FALSE(ActiveWindowIs("Export Setting"));
        EXPECT_EQ(ChangedSince(shown), std::vector<std::string>());
    }
}

// A sub-dialog of the export settings opened by real input and closed by a real Escape leaves the run
// ending on one SIGTERM, as its Cancel ends it, with no setting changed.
TEST_F(LanekeeperProgramScreens, OneTerminateEndsTheExportRunAfterASubDialogWasOpenedAndClosed) {
    const auto offset = platform::testing::ClientOffsetOnThisDesktop();
    ASSERT_TRUE(offset) << "no window of this process on the screen to measure the title bar by";
    ASSERT_TRUE(WaitUntil([] { return !ActiveWindowIs("Probe"); }, 120000));
    // The export to a file is on, so its page's "Export Item Setting" button takes clicks.
    platform::IniWriteString(run_.installation / "LPR" / "Lanekeeper.ini", L"ExportFile_Item",
                             L"EnExportFile", L"1");
    platform::ChildProcess& program = StartProgram("ZN_Start_Lanekeeper\\|RunAPMode:2 /Service");
    ASSERT_TRUE(WaitUntil([] { return ActiveWindowIs("Export Setting"); }, 120000)) << Out(0);
    const auto shown = Settings();
    const auto place = platform::testing::ActiveWindowPlace();
    ASSERT_TRUE(place);
    const int left = place->x + offset->first, top = place->y + offset->second;
    // A row across the button's middle, where the serial page (shown first) has something else: the
    // file page is on the screen once the row differs and shows the button's dark text.
    const ui::RECT item = ui::MapDialogRect(kItemSettingButton);
    const int x = left + item.left + 4, y = top + (item.top + item.bottom) / 2, width = item.Width() - 8;
    const std::vector<uint32_t> serialPage = lanekeeper::testing::ScreenRow(x, y, width);
    ASSERT_EQ(serialPage.size(), static_cast<size_t>(width));
    auto buttonShown = [&] {
        const std::vector<uint32_t> row = lanekeeper::testing::ScreenRow(x, y, width);
        return row.size() == serialPage.size() && row != serialPage &&
               std::any_of(row.begin(), row.end(), [](uint32_t c) {
                   return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 3 * 100;
               });
    };
    // A real click on the tab strip's first tab gives it the keyboard; Right chooses the file page.
    ASSERT_TRUE(platform::testing::ClickOnDesktop(left + kTabLeft + 12, top + kTabTop + 10));
    ASSERT_TRUE(PressOnDesktop("Right"));
    ASSERT_TRUE(WaitUntil(buttonShown, 120000)) << "the file page did not show";
    ASSERT_TRUE(platform::testing::ClickOnDesktop(x + width / 2, y));
    ASSERT_TRUE(WaitUntil([] { return ActiveWindowIs("Select Export Item"); }, 120000)) << Out(0);
    ASSERT_TRUE(PressOnDesktop("Escape"));
    ASSERT_TRUE(WaitUntil([] { return ActiveWindowIs("Export Setting"); }, 120000)) << Out(0);
    EXPECT_FALSE(WindowOnScreen("Select Export Item"));
    ASSERT_EQ(kill(program.Id(), SIGTERM), 0);
    const auto status = program.Wait(120000);
    EXPECT_EQ(status.value_or(-1), 0) << (status ? "" : "still running after one SIGTERM\n") << Out(0);
    EXPECT_NE(Out(0).find("Lanekeeper not Svr mode [mode == 2]"), std::string::npos) << Out(0);
    EXPECT_EQ(ChangedSince(shown), std::vector<std::string>());
}

class MaintenanceSwitchScreens : public LanekeeperProgramScreens {
  protected:
    // The maintenance switch MainDlgView on for today's starts, as a technician sets it.
    void SwitchOn() {
        ASSERT_TRUE(platform::WritePasswordEntry(run_.installation / lanekeeper::kMaintenanceAccessFile,
                                                 lanekeeper::kMaintenanceAccessName, "qwerty"));
        const fs::path ini = run_.installation / "LPRService.ini";
        const std::wstring tomorrow = std::to_wstring(platform::ClockNowLocal().wDay + 1);
        ASSERT_TRUE(platform::IniWriteString(ini, L"General", L"Key1_MainDlgView", L"qwerty"));
        ASSERT_TRUE(platform::IniWriteString(ini, L"General", L"Key2_MainDlgView", tomorrow.c_str()));
    }
    std::wstring Key1() const {
        return platform::IniReadString(run_.installation / "LPRService.ini", L"General", L"Key1_MainDlgView",
                                       L"?", 260);
    }
};

// A service run as the watchdog or the start-up agent starts it (with or without LPR_SHOW_UI in its
// environment) shows the maintenance dialog on the display while the switch is on, and ends on SIGTERM.
TEST_F(MaintenanceSwitchScreens, AServiceRunWithTheSwitchOnShowsTheMaintenanceDialog) {
    for (const bool showUi : {true, false}) {
        SCOPED_TRACE(showUi ? "LPR_SHOW_UI=1" : "no LPR_SHOW_UI");
        SwitchOn();
        if (!showUi) unsetenv("LPR_SHOW_UI");
        const size_t n = programs_.size();
        platform::ChildProcess& program = StartProgram("/Service");
        setenv("LPR_SHOW_UI", "1", 1);
        ASSERT_TRUE(WaitUntil([&] { return MainLoopRunning(n); }, 120000)) << Out(n);
        EXPECT_TRUE(WaitUntil([] { return WindowOnScreen("Lanekeeper"); }, 120000)) << Out(n);
        EXPECT_EQ(Key1(), L"qwerty");  // the switch stays on for the day
        ASSERT_EQ(kill(program.Id(), SIGTERM), 0);
        EXPECT_EQ(program.Wait(120000).value_or(-1), 0) << Out(n);
        EXPECT_FALSE(WindowOnScreen("Lanekeeper"));
    }
}

// A service run started outside any desktop session has no display: it runs on without the dialog and
// says so in one line naming the switch.
TEST_F(MaintenanceSwitchScreens, AServiceRunWithoutADisplaySaysWhyTheDialogIsNotShown) {
    SwitchOn();
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    platform::ChildProcess& program = StartProgram("/Service");
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_TRUE(WaitUntil([&] { return MainLoopRunning(0); }, 120000)) << Out(0);
    const std::string line = "The maintenance switch MainDlgView is on, but this run has no display";
    const std::string out = Out(0);
    ASSERT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line), out.rfind(line)) << out;  // one line
    EXPECT_FALSE(WindowOnScreen("Lanekeeper"));
    ASSERT_EQ(kill(program.Id(), SIGTERM), 0);
    EXPECT_EQ(program.Wait(120000).value_or(-1), 0) << Out(0);
}

}  // namespace
