// Snapdesk's own settings file (defaults written, values read as the C library reads numbers, "Check"
// always "X") and the watchdog switch in the lane core's file.
#include <gtest/gtest.h>

#include "platform/base/ini.h"
#include "snapdesk/SnapdeskSettings.h"
#include "snapdesk/tests/SnapdeskFixture.h"

namespace snapdesk {
namespace {

using testing::ExeFolder;

// Constructing SnapdeskSettings is what creates the file, so the object comes before the first
// read. No setter or save call is needed.
TEST(SnapdeskSettingsFile, AMissingFileIsWrittenWithItsDefaults) {
    ExeFolder exe(false);
    SnapdeskSettings settings;
    const auto file = exe.Path() / "QPSP/Snapdesk.ini";
    // The fallback "?" differs from each expected value, so a key that was never written fails the
    // check instead of passing as a default.
    EXPECT_EQ(platform::IniReadString(file, L"General", L"Check", L"?"), L"X");
    for (const wchar_t* key :
         {L"NotDelFAfTx", L"DebSPFail", L"DebSPSuccess", L"DebSocketTimeout", L"DumpErr"})
        EXPECT_EQ(platform::IniReadString(file, L"General", key, L"?"), L"0") << key;
    EXPECT_EQ(settings.GetDebSPFail(), 0);
}

TEST(SnapdeskSettingsFile, ReadsNumbersAsTheCLibraryDoesAndWritesThemBack) {
    struct Case {
        const wchar_t* text;
        int32_t value;
    } cases[] = {{L"abc", 0}, {L" 7x", 7}, {L"-12", -12}, {L"+3", 3}, {L"", 0}};
    // The text " 7x" reads as 7, since parsing skips the space and stops at the x, and the file
    // then holds "7". Likewise "+3" becomes "3", and "abc" and the empty text become "0".
    for (const Case& c : cases) {
        ExeFolder exe(false);
        const auto file = exe.Path() / "QPSP/Snapdesk.ini";
        std::filesystem::create_directories(file.parent_path());
        platform::IniWriteString(file, L"General", L"DebSPFail", c.text);
        platform::IniWriteString(file, L"General", L"DebSocketTimeout", c.text);
        platform::IniWriteString(file, L"General", L"Check", L"Something");
        // The keys must be in the file before this line, because the values are loaded on
        // construction.
        SnapdeskSettings settings;
        EXPECT_EQ(settings.GetDebSPFail(), c.value) << c.text;
        EXPECT_EQ(settings.GetDebSocketTimeout(), c.value) << c.text;
        // The getter keeps the text that was loaded, even though the file itself now holds "X".
        EXPECT_EQ(settings.GetCheck(), L"Something");
        // The settings object is still alive here, so the write-back cannot depend on its
        // destructor.
        EXPECT_EQ(platform::IniReadString(file, L"General", L"DebSPFail", L"?"), std::to_wstring(c.value));
        EXPECT_EQ(platform::IniReadString(file, L"General", L"Check", L"?"), L"X");
    }
}

TEST(WatchdogSwitch, OnlyLowerCaseYesDisablesAndAMissingKeyIsWrittenEmpty) {
    struct Case {
        const wchar_t* value;  // null: no key
        bool disabled;
    } cases[] = {{L"yes", true}, {L"YES", false}, {L"Yes", false}, {L"", false}, {nullptr, false}};
    for (const Case& c : cases) {
        // The null case, which runs last, relies on a fresh folder for each pass: a key left by an
        // earlier case would no longer be missing.
        ExeFolder exe(false);
        const auto file = exe.Path() / "LPR/Lanekeeper.ini";
        std::filesystem::create_directories(file.parent_path());
        if (c.value) platform::IniWriteString(file, L"Genaral", L"DisableWatchDog", c.value);
        EXPECT_EQ(LoadDisableWatchDog(), c.disabled) << (c.value ? c.value : L"(missing)");
        // A value that is present stays as it was, so "YES" is still "YES" after loading.
        EXPECT_EQ(platform::IniReadString(file, L"Genaral", L"DisableWatchDog", L"?"),
                  c.value ? c.value : L"");
    }
}

}  // namespace
}  // namespace snapdesk
