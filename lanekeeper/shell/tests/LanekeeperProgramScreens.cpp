// The Lanekeeper program's export-only run (the way exports are switched on) with real windows on a
// virtual display under a window manager: the export settings dialog closed by the desktop (Alt+F4)
// or by SIGTERM while it is on the screen ends the program cleanly, and nothing is saved. A service run
// with the maintenance switch on shows the maintenance dialog, and says why not where it has no display.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lanekeeper/shell/ServiceIniSettings.h"
#include "lanekeeper/shell/tests/support/LanekeeperProgramFixture.h"
#include "lanekeeper/shell/tests/support/ScreenPixel.h"
#include "platform/base/clock.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/secrets.h"
#include "platform/testing/desktop.h"
#include "platform/testing/stop_sent_first.h"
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
    // A row across the button's middle, where the serial page (shown first) has something else. The
    // file page is on the screen once the row shows the button: the page's colour just outside it on
    // both sides, the button's face (one other colour) at both ends inside its border, and its dark
    // caption. A row that merely differs from the serial page's first one would not do: the serial
    // page may still be drawing its lists there (at the larger text sizes their rows cross the button's
    // place), and a click then lands on the serial page.
    const ui::RECT item = ui::MapDialogRect(kItemSettingButton);
    const int x = left + item.left + 4, y = top + (item.top + item.bottom) / 2, width = item.Width() - 8;
    constexpr int kOutside = 6, kEnd = 8;
    auto buttonShown = [&] {
        const std::vector<uint32_t> row =
            lanekeeper::testing::ScreenRow(x - kOutside, y, width + 2 * kOutside);
        if (row.size() != static_cast<size_t>(width + 2 * kOutside)) return false;
        const uint32_t page = row.front(), face = row[kOutside];
        const auto inside = row.begin() + kOutside, insideEnd = row.end() - kOutside;
        auto isFace = [face](uint32_t c) { return c == face; };
        return row.back() == page && face != page && std::all_of(inside, inside + kEnd, isFace) &&
               std::all_of(insideEnd - kEnd, insideEnd, isFace) &&
               std::any_of(inside, insideEnd, [](uint32_t c) {
                   return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 3 * 100;
               });
    };
    ASSERT_FALSE(buttonShown()) << "the serial page shows something like the button at its place";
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

// ---- one SIGTERM ends a run whatever its windows show ----

// The title of the window that has the keyboard; none when no window has it.
std::optional<std::string> ActiveWindowName() {
    FILE* out = popen("xdotool getactivewindow getwindowname 2>/dev/null", "r");
    if (!out) return std::nullopt;
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    const int status = pclose(out);
    if (!read || status != 0) return std::nullopt;
    std::string name = line;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// A rectangle of a template in dialog units, as the template gives it (left, top, width, height), in
// pixels.
ui::RECT Pixels(int x, int y, int width, int height) {
    return ui::MapDialogRect({x, y, x + width, y + height});
}

// Real input into the window that has the keyboard, at places of its client area (pixels). Its place
// is read anew for each step: the desktop may still move a window that has just come up.
class WindowUser {
  public:
    // `offset` is where a client area lies in its window.
    explicit WindowUser(const std::pair<int, int>& offset) : offset_(offset) {}
    bool Click(const ui::RECT& r) const {
        const auto at = Client();
        return at && platform::testing::ClickOnDesktop(at->first + (r.left + r.right) / 2,
                                                       at->second + (r.top + r.bottom) / 2);
    }
    // The button that opens the system menu starts the title bar, above the client area's left edge.
    bool ClickSystemMenuButton() const {
        const auto at = Client();
        return at && platform::testing::ClickOnDesktop(at->first + 16, at->second - offset_.second / 2);
    }
    // A row of the screen across the rectangle's middle, two points wider either side.
    std::vector<uint32_t> RowAcross(const ui::RECT& r) const {
        const auto at = Client();
        if (!at) return {};
        return lanekeeper::testing::ScreenRow(at->first + r.left - 2, at->second + (r.top + r.bottom) / 2,
                                              r.Width() + 4);
    }
    // A button is drawn at the rectangle: the row across it shows its frame at both of its ends.
    bool ButtonDrawn(const ui::RECT& r) const {
        const std::vector<uint32_t> row = RowAcross(r);
        const size_t width = static_cast<size_t>(r.Width());
        return row.size() == width + 4 && row[1] != row[2] && row[width + 1] != row[width + 2];
    }

  private:
    // The top left of the client area of the window that has the keyboard.
    std::optional<std::pair<int, int>> Client() const {
        const auto place = platform::testing::ActiveWindowPlace();
        if (!place) return std::nullopt;
        return std::make_pair(place->x + offset_.first, place->y + offset_.second);
    }
    std::pair<int, int> offset_;
};

// The export settings dialog's controls that a user opens something with, where the dialog has them
// (pixels of its client area): the first tab of its strip, the file page's "..." (the export folder),
// the serial page's port set-up button (moved up and left with its page, as the dialog moves it) and
// the picture folder page's button (its page lies below the tab strip).
const ui::RECT kFirstTab{kTabLeft + 2, kTabTop + 2, kTabLeft + 22, kTabTop + 18};
const ui::RECT kExportFolderButton = Pixels(342, 76, 23, 13);
ui::RECT PortSetUpButton() {
    const int up = Pixels(17, 206, 407, 233).top - Pixels(17, 27, 320, 10).bottom - 1;
    ui::RECT r = Pixels(271, 216, 17, 14);
    return {r.left - 2, r.top - up, r.right - 2, r.bottom - up};
}
ui::RECT PictureFolderButton() {
    const ui::RECT r = Pixels(390, 38, 60, 14);
    const int left = 15 + 1, top = 15 + ui::kTabItemHeight + 1;
    return {left + r.left, top + r.top, left + r.right, top + r.bottom};
}
// The maintenance dialog's buttons that open the export settings and the picture backup settings, and
// the backup dialog's "..." (the backup folder).
const ui::RECT kExportCfgButton = ui::MapDialogRect({380, 94, 490, 108});
const ui::RECT kImgBkCfgButton = ui::MapDialogRect({380, 40, 490, 54});
const ui::RECT kBackupFolderButton = ui::MapDialogRect({234, 23, 260, 37});

class StopScreens : public MaintenanceSwitchScreens {
  protected:
    void SetUp() override {
        MaintenanceSwitchScreens::SetUp();
        if (HasFatalFailure()) return;
        // Both exports and the picture backup on, so that the buttons of their dialogs take clicks; this
        // machine has port 1.
        const fs::path settings = run_.installation / "LPR" / "Lanekeeper.ini";
        ASSERT_TRUE(platform::IniWriteString(settings, L"ExportFile_Item", L"EnExportFile", L"1"));
        ASSERT_TRUE(platform::IniWriteString(settings, L"ExportRS232_Item", L"EnExportRS232", L"1"));
        ASSERT_TRUE(platform::IniWriteString(settings, L"BKLogInfo", L"Enable_UserBKImage", L"1"));
        const fs::path ports = fs::path(platform::RuntimeRoot()) / "serial";
        fs::create_directories(ports);
        std::ofstream(ports / "device1") << "";
        fs::remove(ports / "COM1");
        fs::create_symlink(ports / "device1", ports / "COM1");
    }
};

// Where in a run the user opens something, and how: real clicks and keys. Empty once it is on the
// screen, else the step that did not come about.
using Opener = std::function<std::string(const std::pair<int, int>& offset)>;

// The title bar's menu of the window that has the keyboard.
std::string OpenSystemMenu(const std::pair<int, int>& offset) {
    const WindowUser window(offset);
    const std::string before = platform::testing::WindowsOnScreen();
    if (!window.ClickSystemMenuButton()) return "no click on the menu's button";
    if (!WaitUntil([&] { return platform::testing::WindowsOnScreen() != before; }, 120000)) return "no menu";
    return "";
}

// A folder chooser (which has no title of its own) has the keyboard over the window of this title.
bool ChooserOver(const std::string& title) {
    const auto active = ActiveWindowName();
    return active && *active != title;
}

// Something opened from the export settings dialog, which has the keyboard, by a click on `button`,
// once it is drawn. With `keys`, the button lies on another page than the first: the tab strip takes the
// keyboard by a click on the first tab, and the keys choose the page.
std::string OpenFromExportDialog(const std::pair<int, int>& offset, const char* keys, const ui::RECT& button,
                                 const std::function<bool()>& shown) {
    const WindowUser dialog(offset);
    // The first page is on the screen once its port set-up button is.
    if (!WaitUntil([&] { return dialog.ButtonDrawn(PortSetUpButton()); }, 120000))
        return "the first page was not drawn";
    if (keys) {
        const std::vector<uint32_t> before = dialog.RowAcross(button);
        if (before.empty() || !dialog.Click(kFirstTab) || !PressOnDesktop(keys)) return "no click on the tab";
        if (!WaitUntil([&] { return dialog.RowAcross(button) != before && dialog.ButtonDrawn(button); },
                       120000))
            return std::string("the page chosen by ") + keys + " did not show";
    }
    if (!dialog.Click(button)) return "no click on the button";
    return WaitUntil(shown, 120000) ? "" : "nothing opened over the dialog";
}
const Opener kExportFolderChooser = [](const std::pair<int, int>& offset) {
    return OpenFromExportDialog(offset, "Right", kExportFolderButton,
                                [] { return ChooserOver("Export Setting"); });
};
const Opener kPictureFolderChooser = [](const std::pair<int, int>& offset) {
    return OpenFromExportDialog(offset, "End", PictureFolderButton(),
                                [] { return ChooserOver("Export Setting"); });
};
const Opener kPortSettings = [](const std::pair<int, int>& offset) {
    return OpenFromExportDialog(offset, nullptr, PortSetUpButton(),
                                [] { return ActiveWindowIs("COM1 Properties"); });
};
// The maintenance dialog's picture backup settings, and their folder chooser.
const Opener kBackupFolderChooser = [](const std::pair<int, int>& offset) -> std::string {
    const WindowUser dialog(offset);
    if (!WaitUntil([&] { return dialog.ButtonDrawn(kBackupFolderButton); }, 120000))
        return "the backup dialog was not drawn";
    if (!dialog.Click(kBackupFolderButton)) return "no click on the button";
    return WaitUntil([] { return ChooserOver("Recognition Image Backup"); }, 120000) ? "" : "no chooser";
};

// One SIGTERM ends the export-only run and the service run with status 0 and nothing saved, whatever
// the user has open: the title bar's menu, a folder chooser, the port's settings (the service run opens
// the export settings from its maintenance dialog, and has the picture backup's folder chooser too).
TEST_F(StopScreens, OneTerminateEndsEachRunWhateverItsWindowsShow) {
    const auto offset = platform::testing::ClientOffsetOnThisDesktop();
    ASSERT_TRUE(offset) << "no window of this process on the screen to measure the title bar by";
    ASSERT_TRUE(WaitUntil([] { return !ActiveWindowIs("Probe"); }, 120000));
    SwitchOn();
    struct Case {
        const char* run;  // "export" or "service"
        const char* what;
        // In the service run: the maintenance dialog's button that opens the dialog it is opened from.
        const ui::RECT* from;
        Opener open;
    };
    const Case cases[] = {
        {"export", "the title bar's menu", nullptr, OpenSystemMenu},
        {"export", "the export folder's chooser", nullptr, kExportFolderChooser},
        {"export", "the picture folder's chooser", nullptr, kPictureFolderChooser},
        {"export", "the port settings", nullptr, kPortSettings},
        {"service", "the title bar's menu", nullptr, OpenSystemMenu},
        {"service", "the export folder's chooser", &kExportCfgButton, kExportFolderChooser},
        {"service", "the picture folder's chooser", &kExportCfgButton, kPictureFolderChooser},
        {"service", "the port settings", &kExportCfgButton, kPortSettings},
        {"service", "the picture backup folder's chooser", &kImgBkCfgButton, kBackupFolderChooser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.run) + " run, " + c.what);
        const bool service = std::string(c.run) == "service";
        const size_t n = programs_.size();
        platform::ChildProcess& program =
            StartProgram(service ? "/Service" : "ZN_Start_Lanekeeper\\|RunAPMode:2 /Service");
        // The service run's window comes up once its start is done (the core, its link and its workers),
        // which on a loaded machine takes the longer part: the start is waited for first, then the window.
        if (service) {
            ASSERT_TRUE(WaitUntil([&] { return MainLoopRunning(n); }, 120000)) << Out(n);
        }
        ASSERT_TRUE(
            WaitUntil([&] { return ActiveWindowIs(service ? "Lanekeeper" : "Export Setting"); }, 120000))
            << (WindowOnScreen(service ? "Lanekeeper" : "Export Setting")
                    ? "on the screen without the keyboard\n"
                    : "not on the screen\n")
            << Out(n);
        if (c.from) {
            const WindowUser main(*offset);
            ASSERT_TRUE(WaitUntil([&] { return main.ButtonDrawn(*c.from); }, 120000) && main.Click(*c.from));
            const char* opened = c.from == &kExportCfgButton ? "Export Setting" : "Recognition Image Backup";
            ASSERT_TRUE(WaitUntil([&] { return ActiveWindowIs(opened); }, 120000)) << Out(n);
        }
        ASSERT_EQ(c.open(*offset), "") << c.what << " did not open\n" << Out(n);
        const auto shown = Settings();
        ASSERT_EQ(kill(program.Id(), SIGTERM), 0);
        const std::optional<int> status = program.Wait(10000);
        if (!status) program.Terminate();
        EXPECT_EQ(status, 0) << (status ? "" : "still running 10 s after one SIGTERM\n") << Out(n);
        EXPECT_EQ(Out(n).find("the view did not end"), std::string::npos) << Out(n);
        // The core's flag of a running service run is no setting.
        std::vector<std::string> changed = ChangedSince(shown);
        std::erase(changed, "LPR/LanekeeperCtrl.ini");
        EXPECT_EQ(changed, std::vector<std::string>());
    }
}

// A SIGTERM that comes while the run has no window yet is held until its first window, which it then
// closes: the export-only run and the service run both end with status 0.
TEST_F(StopScreens, ATerminateBeforeTheFirstWindowEndsTheRun) {
    SwitchOn();
    const std::pair<const char*, const char*> runs[] = {
        {"ZN_Start_Lanekeeper\\|RunAPMode:2 /Service", "Lanekeeper not Svr mode [mode == 2]"},
        {"/Service", "[FKLPR] Main loop running"}};
    for (const auto& [arguments, line] : runs) {
        SCOPED_TRACE(arguments);
        const size_t n = programs_.size();
        platform::ChildProcess& program = StartProgram(arguments, STOP_SENT_FIRST);
        ASSERT_TRUE(platform::testing::SendStopBeforeTheStart(program.Id()));
        const std::optional<int> status = program.Wait(120000);
        if (!status) program.Terminate();
        EXPECT_EQ(status, 0) << (status ? "" : "still running after one SIGTERM\n") << Out(n);
        EXPECT_NE(Out(n).find(line), std::string::npos) << Out(n);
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
