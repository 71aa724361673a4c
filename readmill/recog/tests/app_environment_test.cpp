// The lane clients' view of the application object's settings.
#include "readmill/recog/process/app_environment.h"

#include <gtest/gtest.h>

#include <cstring>

#include "readmill/params/readmill_app.h"

namespace readmill {
namespace {

// Checks that the environment given to lane clients answers from the live application object. Each
// test builds an application and wraps it in an environment, then changes settings, the callback
// or shared blocks on the application and expects the next query to show the change. The
// environment is made once per test, so a value cached at construction would fail here. This empty
// function only lends its address for the callback comparison.
void Callback(int32_t, const char16_t*, const uint8_t*, int32_t, int32_t, void*, int32_t, int32_t, uint8_t,
              const platform::SystemTime*, const Rect*, const int32_t*, int32_t, uint8_t, int32_t, int32_t) {}

TEST(AppRecogEnvironment, ReadsCurrentCountryAndLaneRules) {
    CReadmillApp app;
    app.settings.currentCountry = 18;
    app.settings.dlvRules[18].DLV_Country = 2;
    // RuleNo limits how many country rules are read: with 1, only rules[0] reaches countryRules
    // and rules[1] is left out.
    app.settings.dlvRules[18].RuleNo = 1;
    app.settings.dlvRules[18].rules[0] = L"AAADDD";
    app.settings.dlvRules[18].rules[1] = L"not counted";
    app.settings.runHDDL = true;
    app.settings.dvlDebug = true;
    LaneRules lane;
    lane.MaxPlateNo = 3;
    lane.dvlMinHeight = 20;
    lane.replace0O = 1;
    lane.rules = {L"AADDDD"};
    app.settings.lanePlateRules.Set(4, lane);
    AppRecogEnvironment env(app);

    const DeepLearningSettings s = env.DlSettings();
    // The engine gets DLV_Country from the entry at index currentCountry (18 gives 2), while the
    // plate rules below keep 18 itself.
    EXPECT_EQ(s.engineCountry, 2);
    EXPECT_TRUE(s.runHDDL);
    EXPECT_TRUE(s.debug);
    const LanePlateLimits limits = env.PlateLimits(4);
    EXPECT_EQ(limits.maxPlateNo, 3);
    EXPECT_EQ(limits.minHeight, 20);
    EXPECT_EQ(limits.maxCharNo, 9);
    EXPECT_EQ(limits.rules.country, 18);
    EXPECT_EQ(limits.rules.laneRules, std::vector<std::wstring>{L"AADDDD"});
    EXPECT_EQ(limits.rules.countryRules, std::vector<std::wstring>{L"AAADDD"});
    EXPECT_TRUE(limits.rules.replaceAll0O);

    EXPECT_EQ(env.ResultCallback(), nullptr);
    // Set after env was built, so the getter must read the application's field on each call.
    app.resultCallback = reinterpret_cast<GenericCallback>(&Callback);
    EXPECT_EQ(env.ResultCallback(), &Callback);

    app.settings.currentCountry = 150;  // listed, but without deep-learning rules
    EXPECT_EQ(env.DlSettings().engineCountry, -1);
    EXPECT_TRUE(env.PlateLimits(4).rules.countryRules.empty());
}

TEST(AppRecogEnvironment, VehicleInfoValueComesFromTheOpenInfoBlock) {
    CReadmillApp app;
    AppRecogEnvironment env(app);
    EXPECT_FALSE(env.VehicleInfoValue(3).has_value());  // no block: the callback's default applies
    ASSERT_NE(CreateSharedBlock(app.vehicleDetectionBlock, "ZnPVD_RunLPR_Info_Sharememory_test", 320), 0);
    const int32_t value = 4242;
    // Values are 32-bit and start 64 bytes in, so index 3 lies at byte 76.
    std::memcpy(static_cast<uint8_t*>(app.vehicleDetectionBlock.view) + 64 + 4 * 3, &value, sizeof value);
    EXPECT_EQ(env.VehicleInfoValue(3), 4242);
    EXPECT_EQ(env.VehicleInfoValue(2), 0);
    // Index 16 would lie at byte 128, still inside the 320-byte block, so the refusal comes from
    // the index limit and not the block's size.
    EXPECT_FALSE(env.VehicleInfoValue(16).has_value());
    CloseSharedBlock(app.vehicleDetectionBlock);
}

TEST(AppRecogEnvironment, VehicleReturnBlockIsTheOneACameraMappingOpened) {
    CReadmillApp app;
    AppRecogEnvironment env(app);
    EXPECT_EQ(env.VehicleReturnBlock(5), nullptr);
    ASSERT_NE(CreateSharedBlock(app.sharedBlocks[5], "ZnPVD_RunLPR_Return_Sharememory_test", 4'148'668), 0);
    EXPECT_EQ(env.VehicleReturnBlock(5), app.sharedBlocks[5].view);
    // Slot 4 is a slot nobody opened; -1 and 64 must give null as well.
    EXPECT_EQ(env.VehicleReturnBlock(4), nullptr);
    EXPECT_EQ(env.VehicleReturnBlock(-1), nullptr);
    EXPECT_EQ(env.VehicleReturnBlock(64), nullptr);
    CloseSharedBlock(app.sharedBlocks[5]);
}

}  // namespace
}  // namespace readmill
