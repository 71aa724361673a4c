// Parameter texts and the lane configuration file.
#include "carglyph/engine/params.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "carglyph/engine/lane_config.h"
#include "platform/base/sandbox.h"

namespace carglyph {
namespace {

// Starts from default parameters, so a key that the text lacks, or that the parser drops, keeps
// its default. The tests below rely on that: MinCharNo 4, MaxRow2No 5 or MaxCharHeight 200 means
// that no group reached the field.
CarglyphEngineParams Parse(const std::string& text) {
    CarglyphEngineParams p;
    ApplyParamString(p, text.c_str());
    return p;
}

// The slope rows fit twice the rounded value of 80 times the sine, which is why they are even: 10
// degrees gives 13.9, rounded to 14 and stored as 28, and 200 degrees gives -27.4, stored as -54.
// The slant rows follow the same pattern on a smaller scale. 90 and -90 are exceptions and stay as
// written.
TEST(ParseParams, AnglesBecomeEvenSineShifts) {
    struct Case {
        const char* key;
        int32_t degrees, stored;
    } cases[] = {
        {"MaxSlopeAngle", 10, 28},   {"MinSlopeAngle", -10, -28}, {"MaxSlopeAngle", 5, 14},
        {"MaxSlopeAngle", 30, 80},   {"MaxSlopeAngle", 45, 114},  {"MaxSlopeAngle", 89, 160},
        {"MaxSlopeAngle", 135, 114}, {"MaxSlopeAngle", 200, -54}, {"MaxSlopeAngle", 90, 90},
        {"MinSlantAngle", -90, -90}, {"MaxSlantAngle", 10, 6},    {"MinSlantAngle", -10, -6},
        {"MaxSlantAngle", 15, 10},   {"MaxSlantAngle", 45, 26},
    };
    for (const Case& c : cases) {
        const CarglyphEngineParams p =
            Parse("(" + std::string(c.key) + ":" + std::to_string(c.degrees) + ")");
        // A key not named here falls through to MinSlantAngle, so a new key in the table needs its
        // own branch or the wrong field is compared.
        const int32_t got = std::string(c.key) == "MaxSlopeAngle"   ? p.MaxSlopeAngle
                            : std::string(c.key) == "MinSlopeAngle" ? p.MinSlopeAngle
                            : std::string(c.key) == "MaxSlantAngle" ? p.MaxSlantAngle
                                                                    : p.MinSlantAngle;
        EXPECT_EQ(got, c.stored) << c.key << " " << c.degrees;
    }
}

TEST(ParseParams, ValuesKeysAndRules) {
    // Only the upper end is capped: 12 becomes 8, while the next line keeps -3 as it is.
    EXPECT_EQ(Parse("(MaxPlateNo:12)").MaxPlateNo, 8);
    EXPECT_EQ(Parse("(MaxPlateNo:-3)").MaxPlateNo, -3);
    EXPECT_TRUE(Parse("(RawGrayScaleInverse:1)").RawGrayScaleInverse);
    // Keys match by exact case, so the lower-case spelling leaves the flag at its default.
    EXPECT_FALSE(Parse("(rawgrayscaleinverse:1)").RawGrayScaleInverse);
    EXPECT_FALSE(Parse("(Enable2Row:0)").Enable2Row);
    // The number may follow a space and ends at the first character that is not a digit. Text
    // without digits counts as 0, as the MinCharHeight line below shows.
    EXPECT_EQ(Parse("(MaxCharNo: 7x)(MinCharNo:+3)(MinCharHeight:abc)").MaxCharNo, 7);
    EXPECT_EQ(Parse("(MinCharNo:+3)").MinCharNo, 3);
    EXPECT_EQ(Parse("(MinCharHeight:abc)").MinCharHeight, 0);
    EXPECT_EQ(Parse("(MaxCharNo:6)(MaxCharNo:9)").MaxCharNo, 9);  // the last group wins
    EXPECT_STREQ(Parse("noise(Country:Ireland)tail").Country, "Ireland");
    EXPECT_EQ(Parse("(MidCharHeight:99)(RuleExt:1)").MaxCharHeight, 200);  // accepted, no effect
    EXPECT_EQ(Parse("(MaxCharNo 5)(MinCharNo:3)").MinCharNo, 4);           // the key runs to the next ":"
    EXPECT_EQ(Parse("(MaxCharNo:7)(MinCharNo").MaxCharNo, 7);              // no ":" after the last "("
    EXPECT_EQ(Parse("(MaxCharNo:6").MaxCharNo, 6);  // a final group without ")" runs to the end

    // Seven rules meet six slots: A to E keep theirs, and F, sixth at first, is overwritten by G.
    // A full list therefore replaces its last entry.
    const CarglyphEngineParams rules = Parse("(Rule:A)(Rule:B)(Rule:C)(Rule:D)(Rule:E)(Rule:F)(Rule:G)");
    EXPECT_EQ(rules.RuleCount, 6);
    const char* expected[] = {"A", "B", "C", "D", "E", "G"};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(rules.Rules[i], expected[i]);
    // A rule of 45 characters is cut to its first 39 and still terminated.
    EXPECT_EQ(std::string(Parse("(Rule:" + std::string(45, 'r') + ")").Rules[0]), std::string(39, 'r'));

    CarglyphEngineParams p = rules;
    ApplyParamString(p, "(MaxPlateNo:2)");
    EXPECT_EQ(p.RuleCount, 0);  // a later text without rules drops them
    p = rules;
    ApplyParamString(p, nullptr);
    EXPECT_EQ(p.RuleCount, 6);  // a null text does nothing
}

// A key or value of 255 characters stops the parser at that group: earlier groups stay applied,
// the group itself stores nothing and later ones are not reached. The long value is all digits, so
// storing even a part of it would move MinCharNo off 4.
TEST(ParseParams, OverlongKeyOrValueEndsTheParse) {
    const std::string longKey(255, 'k'), longValue(255, '1');
    CarglyphEngineParams p = Parse("(MaxCharNo:6)(" + longKey + ":1)(MinCharNo:2)");
    EXPECT_EQ(p.MaxCharNo, 6);
    EXPECT_EQ(p.MinCharNo, 4);
    p = Parse("(MaxCharNo:6)(MinCharNo:" + longValue + ")(MaxRow2No:1)");
    EXPECT_EQ(p.MinCharNo, 4);
    EXPECT_EQ(p.MaxRow2No, 5);
    // An unknown key of legal length is skipped and parsing goes on to MinCharNo.
    EXPECT_EQ(Parse("(" + std::string(254, 'k') + ":1)(MinCharNo:2)").MinCharNo, 2);  // 254 is still a key
}

class LaneConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = platform::RuntimePath(
            "carglyph-lanes/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Files left by an earlier run would satisfy the checks for missing weight files, so each
        // test begins with an empty folder named after itself.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next load. Writing a name again replaces the old content.
    void Write(const std::string& name, const std::string& text) { std::ofstream(folder_ / name) << text; }
    std::filesystem::path folder_;
};

TEST_F(LaneConfigTest, LaneStringsFollowTheFile) {
    // Rule key 3 is absent, and the expected string carries rules 1 and 2 but not 4: a rule behind
    // a gap is not passed on.
    Write("VyrKPEConfig.ini",
          "[Common]\nCountry=Ireland\n"
          "[Lane1]\nMaxCharNo=9\nMaxRow2No=4\nMinRow2No=3\n"
          "[Lane2]\nMaxCharNo=7\n"
          "[Rule]\n1=AA99\n2=9AA\n4=XYZ\n"
          "[RuleExtReplaceAll]\nQ-0=1\n");
    LaneConfig config;
    config.SetControl(folder_, 6012);
    ASSERT_TRUE(config.LoadLaneConfig());
    EXPECT_EQ(config.Country(), "Ireland");
    EXPECT_TRUE(config.WeightPath().empty());

    const std::string shared =
        "(SpecialEnable:0)(SpecialMaxCharNo:7)(SpecialMinCharNo:4)(EnableMoto:1)(EnableAlphabetFilter:0)"
        "(EnableDigitFilter:0)(SkipDigNo:0)(SkipEngNo:0)(RuleExtReplaceAll-0O:0)(RuleExtReplaceAll-1I:0)"
        "(RuleExtReplaceAll-I1:0)(RuleExtReplaceAll-Q0:1)(RuleExt:0)(Rule:AA99)(Rule:9AA)";
    // MaxRow2No and MinRow2No occur twice, first as 5 and 2, then as 0 and 0. The string is
    // compared whole, so order and spelling count as well as values.
    const std::string defaults =
        "(Country:Ireland)(RecognitionLoop:10)(MaxCharNo:8)(MinCharNo:4)(MaxRow2No:5)(MinRow2No:2)"
        "(MaxCharHeight:120)(MidCharHeight:32)(MinCharHeight:12)(MinCharWidth:2)(SlopeDetection:1)"
        "(MaxSlopeAngle:10)(MinSlopeAngle:-10)(SlantDetection:1)(MaxSlantAngle:10)(MinSlantAngle:-10)"
        "(MaxPlateNo:1)(FastSlopeDetection:0)(Enable2Row:0)(EnableColorInverse:0)(RawGrayScaleInverse:0)"
        "(MaxRow2No:0)(MinRow2No:0)(GarbageSkipCharNo:1)" +
        shared;
    // The index counts from 0 while the sections count from 1. A lane without a section still gets
    // the country, the rules and the replacement switches of the file.
    EXPECT_EQ(config.LaneString(2), defaults);  // no [Lane3]
    const std::string& lane1 = config.LaneString(0);
    EXPECT_NE(lane1.find("(MaxCharNo:9)"), std::string::npos);
    EXPECT_NE(lane1.find("(MaxRow2No:4)(MinRow2No:3)(GarbageSkipCharNo"), std::string::npos);

    // The doubled groups: defaults leave 0 in the engine, file values survive.
    CarglyphEngineParams p;
    // The last group wins, so the second pair turns 5 and 2 into 0. In lane 1 that pair repeats
    // the file's 4 and 3.
    ApplyParamString(p, config.LaneString(2).c_str());
    EXPECT_EQ(p.MaxRow2No, 0);
    EXPECT_EQ(p.MinRow2No, 0);
    EXPECT_EQ(p.RuleCount, 2);
    EXPECT_EQ(p.RuleExtReplaceAllQ0, 1);
    ApplyParamString(p, lane1.c_str());
    EXPECT_EQ(p.MaxRow2No, 4);
    EXPECT_EQ(p.MinRow2No, 3);
    EXPECT_EQ(p.MaxCharNo, 9);
}

TEST_F(LaneConfigTest, WeightFilesByVersion) {
    Write("VyrKPEConfig.ini", "[Common]\nCountry=China\n[Lane1]\nMaxCharNo=9\n");
    LaneConfig config;
    config.SetControl(folder_, 6012);  // no weight file needed, not even for China
    ASSERT_TRUE(config.LoadLaneConfig());
    // Held as a copy, so the comparison after the failed load is against the old text and not
    // against the string itself.
    const std::string lane1 = config.LaneString(0);

    // The lane value changes together with the version, so a failed load that still replaced the
    // lane strings would show.
    Write("VyrKPEConfig.ini", "[Common]\nCountry=China\n[Lane1]\nMaxCharNo=5\n");
    config.SetControl(folder_, 3999);
    EXPECT_FALSE(config.LoadLaneConfig());   // "BPNN.dat" missing
    EXPECT_EQ(config.LaneString(0), lane1);  // lane strings kept
    Write("BPNN.dat", "w");
    EXPECT_FALSE(config.LoadLaneConfig());  // "BPNN_CN.dat" missing for China
    // BPNN.dat exists by now, but no path is given out until every file needed is there.
    EXPECT_TRUE(config.WeightPath().empty());
    Write("BPNN_CN.dat", "w");
    ASSERT_TRUE(config.LoadLaneConfig());
    EXPECT_EQ(config.WeightPath(), (folder_ / "BPNN.dat").string());
    EXPECT_EQ(config.ChinaWeightPath(), (folder_ / "BPNN_CN.dat").string());
    EXPECT_NE(config.LaneString(0).find("(MaxCharNo:5)"), std::string::npos);

    LaneConfig missing;
    missing.SetControl(folder_ / "nowhere", 6012);
    EXPECT_FALSE(missing.LoadLaneConfig());
}

}  // namespace
}  // namespace carglyph
