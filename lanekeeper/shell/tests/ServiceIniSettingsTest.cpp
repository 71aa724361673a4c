// The service settings file's watchdog switch: only an exact "yes" turns the watchdog off, and a
// missing key is written with an empty value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "lanekeeper/shell/ServiceIniSettings.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/ini.h"
#include "platform/base/secrets.h"

namespace lanekeeper::testing {
namespace {

// These tests run ServiceIniSettings against real files in a folder of their own, which SetUp
// makes the program's exe directory so that the settings look for LPRService.ini there. Each
// settings test first prepares the files, then constructs the object, and checks both its fields
// and what the ini holds afterwards. The maintenance switches are a second step:
// LoadMaintenanceSwitches takes the day as an argument, so the results do not depend on the real
// date. The last test checks the access word's format without any file.
class ServiceIniSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* root = std::getenv("LPR_SANDBOX_ROOT");
        std::filesystem::path base = (root && *root) ? root : std::filesystem::temp_directory_path();
        folder_ = base / "shell" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Files left by an earlier run would otherwise decide the result, since an existing key is
        // read instead of being created.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        SetExeDirectoryOverride(folder_.wstring());
    }
    void TearDown() override { SetExeDirectoryOverride(L""); }

    std::filesystem::path folder_;
};

TEST_F(ServiceIniSettingsTest, WatchdogIsOffOnlyForAnExactYes) {
    struct Case {
        std::optional<std::wstring> value;  // nullopt: no file
        int enabled;
        std::wstring afterwards;
    };
    const Case cases[] = {
        {std::nullopt, 1, L""}, {L"yes", 0, L"yes"}, {L"Yes", 1, L"Yes"},
        {L"yess", 1, L"yess"},  {L"no", 1, L"no"},   {L"", 1, L""},
    };
    const auto ini = folder_ / "LPRService.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or(L"<no file>"));
        // Every row starts without a file, and the nullopt row stays that way until the
        // constructor runs. The empty-string row differs: its key exists with no value.
        std::filesystem::remove(ini);
        if (c.value) platform::IniWriteString(ini, L"General", L"DisableWatchDog", c.value->c_str());
        ServiceIniSettings settings;
        EXPECT_EQ(settings.iniPath, folder_.wstring() + L"/LPRService.ini");
        EXPECT_EQ(settings.mainDlgView, 0);
        EXPECT_EQ(settings.watchDogEnabled, c.enabled);
        // The fallback tells an absent key from an empty one. For the row without a file, reading
        // an empty value instead of <missing> proves that the constructor wrote the key.
        EXPECT_EQ(platform::IniReadString(ini, L"General", L"DisableWatchDog", L"<missing>"), c.afterwards);
    }
}

// A switch needs Key1 to equal the stored word exactly and the leading number of Key2 to be the
// day plus one. On day 6, "7abc" counts as 7 and passes. The sum does not wrap at the end of a
// month, so day 31 needs 32.
TEST_F(ServiceIniSettingsTest, MaintenanceSwitchesNeedTheAccessWordAndTomorrowsDay) {
    struct Case {
        const char* what;
        bool wordFile;
        std::wstring key1, key2;
        int day;
        int on;
    };
    const Case cases[] = {
        {"matching word, Key2 day + 1", true, L"qwerty", L"7abc", 6, 1},
        {"end of month", true, L"qwerty", L"32", 31, 1},
        {"Key2 is today", true, L"qwerty", L"6", 6, 0},
        {"word in another case", true, L"QWERTY", L"7", 6, 0},
        {"no digits", true, L"qwerty", L"x7", 6, 0},
        {"no access-word file", false, L"qwerty", L"7", 6, 0},
        {"empty word", true, L"", L"7", 6, 0},
    };
    const auto ini = folder_ / "LPRService.ini";
    const auto wordFile = folder_ / "LPRMaintenance.key";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(ini);
        std::filesystem::remove(wordFile);
        if (c.wordFile) {
            // The stored word is the same in every row that has the file, so the "empty word" row
            // tests an empty Key1 against a real word.
            ASSERT_TRUE(platform::WritePasswordEntry(wordFile, kMaintenanceAccessName, "qwerty"));
        }
        for (const wchar_t* name : {L"MainDlgView", L"CmdLineCheck", L"SysCfgDlgView"}) {
            platform::IniWriteString(ini, L"General", std::wstring(L"Key1_") + name, c.key1.c_str());
            platform::IniWriteString(ini, L"General", std::wstring(L"Key2_") + name, c.key2.c_str());
        }
        ServiceIniSettings settings;
        settings.LoadMaintenanceSwitches(c.day);
        EXPECT_EQ(settings.mainDlgView, c.on);
        EXPECT_EQ(settings.cmdLineCheck, c.on);
        EXPECT_EQ(settings.sysCfgDlgView, c.on);
        // Accepted keys stay in the file, while a refused pair is blanked. The "?" fallback would
        // show if a key were missing rather than empty.
        for (const wchar_t* name : {L"MainDlgView", L"CmdLineCheck", L"SysCfgDlgView"}) {
            EXPECT_EQ(platform::IniReadString(ini, L"General", std::wstring(L"Key1_") + name, L"?"),
                      c.on ? c.key1 : L"");
            EXPECT_EQ(platform::IniReadString(ini, L"General", std::wstring(L"Key2_") + name, L"?"),
                      c.on ? c.key2 : L"");
        }
    }
}

// A start that finds no switch set writes nothing back: a switch a technician sets while the start
// reads the file would otherwise be taken away by the empty keys written after the read.
TEST_F(ServiceIniSettingsTest, SwitchesReadEmptyAreNotWrittenBack) {
    const auto ini = folder_ / "LPRService.ini";
    ASSERT_TRUE(
        platform::WritePasswordEntry(folder_ / "LPRMaintenance.key", kMaintenanceAccessName, "qwerty"));
    // With this key already present, the constructor has no missing watchdog key to add, so any
    // change to the file would come from the switches.
    ASSERT_TRUE(platform::IniWriteString(ini, L"General", L"DisableWatchDog", L""));
    auto text = [&ini] {
        std::ifstream in(ini);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Taken before the constructor, so the comparison covers both construction and loading.
    // Comparing the whole text also catches added keys with empty values.
    const std::string before = text();
    ServiceIniSettings settings;
    settings.LoadMaintenanceSwitches(6);
    EXPECT_EQ(settings.mainDlgView, 0);
    EXPECT_EQ(text(), before);
}

// The refused words cover no letters, one too few, one too many, a capital, a digit and a letter
// outside a to z.
TEST(MaintenanceAccessWord, IsSixLowercaseLetters) {
    EXPECT_TRUE(IsMaintenanceAccessWord("qwerty"));
    for (const char* bad : {"", "qwert", "qwertyu", "Qwerty", "qwer1y", "qwérty"})
        EXPECT_FALSE(IsMaintenanceAccessWord(bad)) << bad;
}

}  // namespace
}  // namespace lanekeeper::testing
