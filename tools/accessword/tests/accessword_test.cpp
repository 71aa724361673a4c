// The access-word tool: a word of the right form opens the maintenance switches of that installation;
// a malformed word is refused and leaves no file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "lanekeeper/shell/ServiceIniSettings.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"

namespace {

// Runs the real tool through the shell on an installation folder, then loads the settings from
// that folder to see that the stored word opens a switch. The refused word has to come first: its
// check is that no access file exists, and the accepted run creates one.
TEST(AccessWordTool, SetsTheWordThatOpensTheSwitchesAndRefusesABadOne) {
    const std::filesystem::path dir = platform::RuntimePath("installation");
    std::filesystem::create_directories(dir);
    const std::filesystem::path out = dir / "tool.out";
    // The word is piped in because the tool reads it from standard input. Output is appended, so
    // the file ends up holding what both runs printed.
    auto run = [&](const std::string& word) {
        const std::string cmd = "printf '%s\\n' '" + word + "' | '" ACCESSWORD "' '" + dir.string() +
                                "' >>'" + out.string() + "' 2>&1";
        return std::system(cmd.c_str());
    };
    const std::filesystem::path file = dir / lanekeeper::kMaintenanceAccessFile;
    EXPECT_NE(run("Qwerty"), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_EQ(run("qwerty"), 0);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(out);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(printed.find("qwerty"), std::string::npos) << printed;

    lanekeeper::SetExeDirectoryOverride(dir.wstring());
    const std::filesystem::path ini = dir / "LPRService.ini";
    platform::IniWriteString(ini, L"General", L"Key1_MainDlgView", L"qwerty");
    platform::IniWriteString(ini, L"General", L"Key2_MainDlgView", L"11");
    lanekeeper::ServiceIniSettings settings;
    settings.LoadMaintenanceSwitches(10);
    EXPECT_EQ(settings.mainDlgView, 1);
    lanekeeper::SetExeDirectoryOverride(L"");
}

}  // namespace
