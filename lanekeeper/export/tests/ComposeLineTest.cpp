// How the serial export shapes a line from a record: separators, padding, time digits and the
// user-name template. No port is involved.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "lanekeeper/export/CIExp232Action.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/sandbox.h"

namespace lanekeeper::testing {
namespace {

namespace fs = std::filesystem;

// Checks the text that ComposeLine builds from one record by comparing whole strings. Record makes
// a fixed log entry, the fixture gives a fresh action loaded from an empty folder, and each check
// then changes export flags, lengths, time parts or the template directly in the action's maps
// before composing. The first test isolates one item per table row; the second puts three items in
// one line to show what stands around and between them.
Recognition_Log Record(const std::wstring& plate) {
    Recognition_Log log;
    SetRecordText(log.RecogPlateID, plate);
    SetRecordText(log.MatchPlateID, plate);
    for (size_t i = 0; i < plate.size() && i < 40; ++i) log.PlateIDRecogRate[i] = 7;
    log.MessageID = 1;
    log.LaneID = 0;
    log.LaneDirection = 0;
    log.RecogFKLocalCamID = 0;
    log.RecogEventUTCTime = {2024, 3, 2, 5, 7, 8, 9, 45};
    log.RecogEventLocalTime = log.RecogEventUTCTime;
    SetRecordText(log.UserNameOrPlateNo, L"");
    SetRecordText(log.szCardNoReg, L"");
    SetRecordText(log.szCardNoRecog, L"");
    return log;
}

class ComposeLineTest : public ::testing::Test {
  protected:
    // The folder is emptied and made the executable's directory before the action loads, because
    // loading with a settings file left from an earlier run would change the defaults that the
    // expected strings depend on.
    void SetUp() override {
        const fs::path folder = fs::path(platform::RuntimeRoot()) / "compose" /
                                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
        SetExeDirectoryOverride(folder.wstring());
        action_ = std::make_unique<CIExp232Action>();
        action_->LoadAll232SettingFromFile();  // no file: every item on, defaults elsewhere
    }
    void TearDown() override { SetExeDirectoryOverride(L""); }
    // Only `item` in the line, bare.
    void Only(const std::wstring& item) {
        // Switches off the names already in the map except the wanted one; a misspelt name would
        // leave no item on and give an empty line.
        for (auto& [name, flag] : action_->m_ItemExport) flag = name == item ? 1 : 0;
        action_->m_GeneralSettings.EnPrefix = 0;
        action_->m_GeneralSettings.EnSuffix = 0;
    }

    std::unique_ptr<CIExp232Action> action_;
};

TEST_F(ComposeLineTest, ItemsAreShapedByTheirRules) {
    struct Case {
        const char* name;
        std::function<void(CIExp232Action&, Recognition_Log&)> setup;
        std::string expected;
    };
    // The maximum pad counts added spaces, not the total: length 400 would need 397 after "AB1",
    // but 255 are added, giving 258 characters. A masked plate is six asterisks padded to 12.
    // Lanes are stored from 0 and printed from 1, so 15 becomes "16". A year switched off leaves
    // two zeros instead of four digits, so that time has 15 digits, while ms switched off keeps
    // its three as "000".
    const Case cases[] = {
        {"plate longer than its length is kept whole",
         [](auto& a, auto& log) {
             SetRecordText(log.RecogPlateID, L"ABCDEFGHIJKLMNO");
             a.m_ItemExport[L"RecogPlateID"] = 1;
         },
         "ABCDEFGHIJKLMNO"},
        {"pad stops at 255 characters", [](auto& a, auto&) { a.m_ItemLength[L"RecogPlateID"] = 400; },
         "AB1" + std::string(255, ' ')},
        {"plate not read is masked", [](auto&, auto& log) { SetRecordText(log.RecogPlateID, L"A***"); },
         "******      "},
        {"lane 15 with length 1", [](auto& a, auto& log) { log.LaneID = 15, a.m_ItemExport[L"LaneID"] = 1; },
         "16"},
        {"year off", [](auto& a, auto&) { a.m_TimePartMap[L"RecogEventUTCTime"]->Year = 0; },
         "000305070809045"},
        {"ms off", [](auto& a, auto&) { a.m_TimePartMap[L"RecogEventUTCTime"]->ms = 0; },
         "20240305070809000"},
        {"time item without its parts entry",
         [](auto& a, auto&) { a.m_TimePartMap.erase(L"RecogEventUTCTime"); }, "000000000000000"},
        {"user template falls back to the plate",
         [](auto& a, auto&) { a.UserNameFmt = L"Welcome {$user_or_plateno}"; }, "Welcome AB1"},
        {"user template with a user",
         [](auto& a, auto& log) {
             // Record leaves the user name empty, so this row has to fill it; the row before
             // relies on it staying empty.
             a.UserNameFmt = L"{$user}/{$plateno}";
             SetRecordText(log.UserNameOrPlateNo, L"Zoë");
         },
         "Zoë/AB1"},
        {"empty user item is skipped", [](auto& a, auto&) { a.UserNameFmt = L"{$user}"; }, ""},
        {"recognition rates", [](auto&, auto&) {}, "000000000000000007007007"},
    };
    // Runs parallel to cases: entry i is the single item exported for case i. A new case needs an
    // entry at the same position, since the loop below takes its bound from cases alone.
    const std::wstring items[] = {
        L"RecogPlateID",      L"RecogPlateID",      L"RecogPlateID",      L"LaneID",
        L"RecogEventUTCTime", L"RecogEventUTCTime", L"RecogEventUTCTime", L"UserNameOrPlateNo",
        L"UserNameOrPlateNo", L"UserNameOrPlateNo", L"PlateIDRecogRate"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // A second set-up inside the test replaces the action, so lengths, time parts or templates
        // changed by one case do not reach the next.
        SetUp();
        Only(items[i]);
        Recognition_Log log = Record(L"AB1");
        // Runs after Only and Record, so that a case's changes are the last word on both the
        // action and the log.
        cases[i].setup(*action_, log);
        EXPECT_EQ(action_->ComposeLine(log), cases[i].expected);
    }
}

TEST_F(ComposeLineTest, SeparatorPrefixAndSuffix) {
    for (auto& [name, flag] : action_->m_ItemExport)
        flag = (name == L"MessageID" || name == L"LaneID" || name == L"LaneDirection") ? 1 : 0;
    const Recognition_Log log = Record(L"AB1");
    // MessageID 1 is padded to "01", lane 0 prints as "1" and direction 0 as "0"; braces and
    // underscore come from the defaults.
    EXPECT_EQ(action_->ComposeLine(log), "{01_1_0}");
    action_->m_GeneralSettings.EnSeparation = 0;
    EXPECT_EQ(action_->ComposeLine(log), "{0110}");
    action_->m_GeneralSettings.EnPrefix = 0;
    action_->m_GeneralSettings.EnSuffix = 0;
    EXPECT_EQ(action_->ComposeLine(log), "0110");
    // With no items left, the prefix and suffix are still written.
    for (auto& [name, flag] : action_->m_ItemExport) flag = 0;
    action_->m_GeneralSettings.EnPrefix = action_->m_GeneralSettings.EnSuffix = 1;
    EXPECT_EQ(action_->ComposeLine(log), "{}");
}

}  // namespace
}  // namespace lanekeeper::testing
