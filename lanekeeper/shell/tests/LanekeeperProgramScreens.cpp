// The Lanekeeper program's export-only run (the way exports are switched on) with real windows on a
// virtual display under a window manager: the export settings dialog closed by the desktop (Alt+F4)
// or by SIGTERM while it is on the screen ends the program cleanly, and nothing is saved.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lanekeeper/shell/tests/support/LanekeeperProgramFixture.h"
#include "platform/testing/desktop.h"
#include "platform/testing/wait_until.h"
#include "tools/corerun/recorder_run.h"

namespace {

namespace fs = std::filesystem;
using lanekeeper::testing::LanekeeperProgram;
using platform::testing::ActiveWindowIs;
using platform::testing::WaitUntil;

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

}  // namespace
