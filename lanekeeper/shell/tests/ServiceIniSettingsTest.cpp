// The service settings file's watchdog switch: only an exact "yes" turns the watchdog off, and a
// missing key is written with an empty value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "lanekeeper/shell/ServiceIniSettings.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/ini.h"

namespace lanekeeper::testing {
namespace {

class ServiceIniSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* root = std::getenv("LPR_SANDBOX_ROOT");
        std::filesystem::path base = (root && *root) ? root : std::filesystem::temp_directory_path();
        folder_ = base / "shell" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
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
        std::filesystem::remove(ini);
        if (c.value) platform::IniWriteString(ini, L"General", L"DisableWatchDog", c.value->c_str());
        ServiceIniSettings settings;
        EXPECT_EQ(settings.iniPath, folder_.wstring() + L"/LPRService.ini");
        EXPECT_EQ(settings.mainDlgView, 0);
        EXPECT_EQ(settings.watchDogEnabled, c.enabled);
        EXPECT_EQ(platform::IniReadString(ini, L"General", L"DisableWatchDog", L"<missing>"), c.afterwards);
    }
}

}  // namespace
}  // namespace lanekeeper::testing
