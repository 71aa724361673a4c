// Names of user-defined export files: item order, separators, prefix and suffix, time parts, and
// characters that must never reach the file system as part of the name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "lanekeeper/export/CUserDefFileName.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/sandbox.h"

namespace lanekeeper::testing {
namespace {

namespace fs = std::filesystem;

// The third number of the time is the day of the week, so this is 5 March 2024, 07:08:09.010.
// LaneID 0 appears in the names as 1, and the empty matched plate as NoName.
Recognition_Log Record(const std::wstring& plate) {
    Recognition_Log log;
    SetRecordText(log.RecogPlateID, plate);
    SetRecordText(log.MatchPlateID, L"");
    log.LaneID = 0;
    log.RecogEventLocalTime = {2024, 3, 2, 5, 7, 8, 9, 10};
    log.RecogEventUTCTime = log.RecogEventLocalTime;
    return log;
}

// Only `items` go into the name.
void Only(CUserDefFileName& n, std::initializer_list<const wchar_t*> items) {
    // Everything goes off first, because LoadAll leaves several items enabled that would otherwise
    // join the name.
    for (auto& [name, flag] : n.m_ItemEnable) flag = 0;
    for (const wchar_t* item : items) n.m_ItemEnable[item] = 1;
}

class UserDefFileNameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A folder of each test's own: the settings an earlier test of the same process saved are not there.
        folder_ = fs::path(platform::RuntimeRoot()) / "filename" /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A folder left by an earlier run is removed too, so its saved settings cannot replace the
        // defaults the cases rely on.
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "LPR");
        SetExeDirectoryOverride(folder_.wstring());
    }
    void TearDown() override { SetExeDirectoryOverride(L""); }
    fs::path folder_;
};

// The prefix brings its own underscore, and separators stand only between items, which is why all
// items off gives EVENT_ alone. The plate *** becomes NoName, while the star in A*B becomes an
// underscore, so an unread plate has to be recognised before single characters are replaced.
TEST_F(UserDefFileNameTest, NamesFollowTheRules) {
    struct Case {
        const char* name;
        std::wstring plate;
        std::function<void(CUserDefFileName&)> setup;
        std::wstring expected;
    };
    const Case cases[] = {
        {"defaults", L"ABC123", nullptr, L"EVENT_ABC123_NoName_1_20240305070809010"},
        {"all items off", L"ABC123", [](CUserDefFileName& n) { Only(n, {}); }, L"EVENT_"},
        {"all off", L"ABC123",
         [](CUserDefFileName& n) {
             Only(n, {});
             n.EnPrefix = 0;
         },
         L""},
        {"plate and lane bare", L"ABC123",
         [](CUserDefFileName& n) {
             Only(n, {L"RecogPlateID", L"LaneID"});
             n.EnPrefix = 0;
             n.EnSeparation = 0;
         },
         L"ABC1231"},
        {"hour and minute", L"ABC123",
         [](CUserDefFileName& n) {
             Only(n, {L"RecogEventLocalTime"});
             *n.m_TimePartMap[L"RecogEventLocalTime"] = {0, 0, 0, 1, 1, 0, 0};
         },
         L"EVENT_0708"},
        {"time with no parts adds no separator", L"ABC123",
         [](CUserDefFileName& n) {
             Only(n, {L"RecogPlateID", L"RecogEventLocalTime", L"LaneID"});
             *n.m_TimePartMap[L"RecogEventLocalTime"] = {0, 0, 0, 0, 0, 0, 0};
         },
         L"EVENT_ABC123_1"},
        {"star becomes underscore", L"A*B", [](CUserDefFileName& n) { Only(n, {L"RecogPlateID"}); },
         L"EVENT_A_B"},
        {"unread", L"***", [](CUserDefFileName& n) { Only(n, {L"RecogPlateID"}); }, L"EVENT_NoName"},
        {"capture", L"---", [](CUserDefFileName& n) { Only(n, {L"RecogPlateID"}); }, L"EVENT_Capture"},
        {"no folder from the plate", L"A/B:C\\D", [](CUserDefFileName& n) { Only(n, {L"RecogPlateID"}); },
         L"EVENT_A_B_C_D"},
        {"suffix without separator", L"ABC123",
         [](CUserDefFileName& n) {
             Only(n, {L"RecogPlateID"});
             n.EnSuffix = 1;
             // No separator is put before the suffix, so the underscore in the result is the one
             // in this text.
             n.SuffixContent = L"_END";
         },
         L"EVENT_ABC123_END"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUserDefFileName n;
        // Comes before the setup, which dereferences entries of m_TimePartMap and switches off the
        // items that loading enabled.
        n.LoadAll();
        // The defaults case has no setup, and calling an empty std::function would throw.
        if (c.setup) c.setup(n);
        EXPECT_EQ(n.BuildFileName(Record(c.plate), tagRegistered_Info_inner{}), c.expected);
    }
}

// Without LoadAll no item counts as enabled, yet the default prefix is already in place.
TEST_F(UserDefFileNameTest, BeforeLoadOnlyPrefixAndSuffix) {
    CUserDefFileName n;
    EXPECT_EQ(n.BuildFileName(Record(L"ABC123"), tagRegistered_Info_inner{}), L"EVENT_");
}

TEST_F(UserDefFileNameTest, SettingsRoundTripAndLongTextsAreCut) {
    {
        CUserDefFileName n;
        n.LoadAll();
        // Of these 300 characters, 259 are there after saving and loading again.
        n.PrefixContent = std::wstring(300, L'p');
        n.m_ItemEnable[L"MessageID"] = 1;
        n.m_ItemEnable[L"RecogPlateID"] = 0;
        n.m_TimePartMap[L"RecogEventUTCTime"]->Sec = 0;
        // Each of the three calls saves its own share: the general texts, the item switches, and
        // the parts of the one time named.
        n.WriteGeneralExpFileSettingToFile();
        n.WriteAllItemEnablesToFile();
        n.WriteExportTimeEnToFile(L"RecogEventUTCTime");
    }
    // A second object, created after the first is gone, so the values can only come from the saved
    // settings.
    CUserDefFileName n;
    n.LoadAll();
    EXPECT_EQ(n.PrefixContent, std::wstring(259, L'p'));
    EXPECT_EQ(n.GetItemEnable(L"MessageID"), 1);
    EXPECT_EQ(n.GetItemEnable(L"RecogPlateID"), 0);
    EXPECT_EQ(n.GetItemEnable(L"LaneID"), 1);
    EXPECT_EQ(n.m_TimePartMap[L"RecogEventUTCTime"]->Sec, 0);
    EXPECT_EQ(n.m_TimePartMap[L"RecogEventUTCTime"]->Min, 1);
}

}  // namespace
}  // namespace lanekeeper::testing
