// Per-country parameter files: defaults, bounded lane values, lane-text parsing and the block builders.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/text.h"
#include "readmill/params/tests/fixture.h"

namespace readmill::testing {
namespace {

class CountryParamsTest : public LibraryFixture {
  protected:
    // The file breaks several limits at once: MinCharNo equals MaxCharNo, the height is 5000, both
    // 1-I and I-1 are on, rule 2 has 45 characters and lane 01 lists eight rules. Tests needing
    // other values remove or overwrite it.
    void Prepare() override {
        WriteFile(lib / "Library/Alpha/VyrKPEConfig.ini",
                  "[Lane1]\nMaxCharNo=8\nMinCharNo=8\nMaxCharHeight=5000\n[RuleExtReplaceAll]\n1-I=1\nI-1=1\n"
                  "[Rule]\n1=AADDDD\n2=" +
                      std::string(45, 'D') +
                      "\n[EngineParam]\n00=(MaxPlateNo:3)(Rule:AADDDD)(Rule:ADDDD)\n"
                      "01=(Rule:A)(Rule:B)(Rule:C)(Rule:D)(Rule:E)(Rule:F)(Rule:G)(Rule:H)\n");
    }
};

TEST_F(CountryParamsTest, LoadBoundsAndDefaults) {
    CReadmillApp& app = Start();
    EXPECT_EQ(app.catalogue.DefaultValue(25), -25);
    EXPECT_EQ(app.catalogue.DefaultText(25), L"-25");
    EXPECT_EQ(app.catalogue.DefaultText(17), L"12");
    EXPECT_EQ(app.catalogue.DefaultText(41), L"AAADDD");

    const CountryLaneValues v = app.settings.laneValues.Get();
    EXPECT_EQ(v.MaxCharNo, 8);
    // The minimum must stay below the maximum, so 8 against a MaxCharNo of 8 becomes 7.
    EXPECT_EQ(v.MinCharNo, 7);
    EXPECT_EQ(v.MaxCharHeight, 999);
    // The two opposite replacements cannot both be on. 1-I wins, and the load also writes the
    // corrected I-1 back to the file as 0, so file and memory agree.
    EXPECT_TRUE(v.Replace1I);
    EXPECT_FALSE(v.ReplaceI1);
    EXPECT_EQ(Ini(lib / "Library/Alpha/VyrKPEConfig.ini", L"RuleExtReplaceAll", L"I-1"), L"0");
    EXPECT_EQ(v.rules[0], L"AADDDD");
    EXPECT_EQ(v.rules[1].size(), 40u);

    // Lane rules come from the bracketed text under [EngineParam], key 00 for lane 0 and 01 for
    // lane 1, not from the [Rule] section checked above.
    const LaneRules lane0 = app.settings.lanePlateRules.Get(0);
    EXPECT_EQ(lane0.MaxPlateNo, 3);
    EXPECT_EQ(lane0.rules, (std::vector<std::wstring>{L"AADDDD", L"ADDDD"}));
    EXPECT_EQ(app.settings.lanePlateRules.Get(1).rules.size(), 6u);  // items beyond the sixth are dropped

    // MinCharNo is bounded from below as well: 1 is raised to 2.
    WriteFile(lib / "Library/Alpha/VyrKPEConfig.ini", "[Lane1]\nMaxCharNo=8\nMinCharNo=1\n");
    ASSERT_TRUE(app.LoadCountryParams(0));
    EXPECT_EQ(app.settings.laneValues.Get().MinCharNo, 2);
    EXPECT_EQ(app.GetCountryConfigIni(0), lib / "Library/Alpha/VyrKPEConfig.ini");
    // Without the ini the path lookup already gives an empty path; the load below is expected to
    // fail once the dft is gone too.
    fs::remove(lib / "Library/Beta/VyrKPEConfig.ini");
    EXPECT_EQ(app.GetCountryConfigIni(1), fs::path());
    fs::remove(lib / "Library/Beta/VyrKPEConfig.dft");
    EXPECT_FALSE(app.LoadCountryParams(1));
}

// The main thread switches between the two countries while the reader takes copies. Each copy is
// checked only against itself, because the two Get calls are separate and a load may fall between
// them.
TEST_F(CountryParamsTest, ReadersNeverSeeHalfACountry) {
    // With the prepared file, Alpha would have MaxCharNo 8 and rule AADDDD. Both sides of the
    // laneValues check would then be false for either country, and it could detect nothing.
    fs::remove(lib / "Library/Alpha/VyrKPEConfig.ini");
    CReadmillApp& app = Start();  // Alpha lanes: MaxCharNo 10 and one rule; Beta lanes: MaxCharNo 7, none
    // Set here and polled by the reader, so a plain bool would be a data race.
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        while (!stop) {
            const LaneRules r = app.settings.lanePlateRules.Get(5);
            const CountryLaneValues v = app.settings.laneValues.Get();
            // Comparing two conditions with != counts the copies where just one holds, such as a
            // MaxCharNo of 10 without Alpha's single rule.
            if ((r.MaxCharNo == 10) != (r.rules.size() == 1)) ++mixed;
            if ((v.MaxCharNo == 10) != (v.rules[0] == L"AAADDD")) ++mixed;
        }
    });
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(app.LoadCountryParams(i % 2));
    stop = true;
    reader.join();
    EXPECT_EQ(mixed, 0);
}

// Items absent from the text keep the defaults 1, 9, 5, 200, 40 and 0, with no rules. When
// MaxPlateNo appears twice the first value stands, and a last item without its closing bracket
// still counts.
TEST(LaneText, ParseCases) {
    struct Case {
        const wchar_t* text;
        int maxPlateNo, maxCharNo, minCharNo, maxHeight, minHeight, replace0O;
        std::vector<std::wstring> rules;
    } cases[] = {
        {L"(MaxPlateNo:3)(Rule:AADDDD)(Rule:ADDDD)", 3, 9, 5, 200, 40, 0, {L"AADDDD", L"ADDDD"}},
        {L"", 1, 9, 5, 200, 40, 0, {}},
        {L"(MaxPlateNo:4", 4, 9, 5, 200, 40, 0, {}},
        {L"(MaxPlateNo:2)(MaxPlateNo:5)(RuleExtReplaceAll-0O:1)", 2, 9, 5, 200, 40, 1, {}},
        {L"(dvlMaxHeight:300)(dvlMinHeight:20)(MinCharNo:3)(MaxCharNo:12)", 1, 12, 3, 300, 20, 0, {}},
        {L"(Rule:)(MaxPlateNo:2)", 1, 9, 5, 200, 40, 0, {L")(MaxPlateNo:2)"}},  // an empty value ends the
                                                                                // parse
    };
    for (const auto& c : cases) {
        const LaneRules r = ParseLaneText(c.text);
        EXPECT_EQ(r.MaxPlateNo, c.maxPlateNo) << c.text;
        EXPECT_EQ(r.MaxCharNo, c.maxCharNo) << c.text;
        EXPECT_EQ(r.MinCharNo, c.minCharNo) << c.text;
        EXPECT_EQ(r.dvlMaxHeight, c.maxHeight) << c.text;
        EXPECT_EQ(r.dvlMinHeight, c.minHeight) << c.text;
        EXPECT_EQ(r.replace0O, c.replace0O) << c.text;
        EXPECT_EQ(r.rules, c.rules) << c.text;
    }
    // An overlong rule is kept but cut to 40 characters, the same limit as for rules in the [Rule]
    // section.
    const LaneRules longRule = ParseLaneText(L"(Rule:" + std::wstring(50, L'A') + L")");
    ASSERT_EQ(longRule.rules.size(), 1u);
    EXPECT_EQ(longRule.rules[0].size(), 40u);
}

TEST_F(CountryParamsTest, Builders) {
    CReadmillApp& app = Start();
    std::vector<wchar_t> buf(2048);
    // The third argument selects the form: 3 writes numbers such as (103:12), 1 writes keys such
    // as (RecognitionLoop:12), and 2 names the rules by their place, 1 to 6. With true as the last
    // argument the rule is AAADDD, although Alpha's ini says AADDDD; with false the ini's rule
    // appears.
    ASSERT_TRUE(app.BuildLaneParamBlock(buf.data(), 2048, 3, 0, true));
    std::wstring text(buf.data());
    EXPECT_EQ(text.find(L"(101:0)(103:12)(104:10)"), 0u) << text;
    EXPECT_NE(text.find(L"(160:AAADDD)(161:)"), std::wstring::npos) << text;
    ASSERT_TRUE(app.BuildLaneParamBlock(buf.data(), 2048, 1, 0, true));
    text = buf.data();
    EXPECT_EQ(text.find(L"(RecognitionLoop:12)"), 0u);
    // In this form the rules come last and only filled ones are written, whereas form 3 above
    // keeps an empty (161:).
    EXPECT_NE(text.find(L"(RuleExtReplaceAll-Q0:0)(Rule:AAADDD)"), std::wstring::npos) << text;
    EXPECT_EQ(text.back(), L')');
    EXPECT_EQ(text.find(L"dvlMaxHeight"), std::wstring::npos);
    ASSERT_TRUE(app.BuildLaneParamBlock(buf.data(), 2048, 2, 0, false));
    text = buf.data();
    EXPECT_NE(text.find(L"(1:AADDDD)(2:DDDD"), std::wstring::npos) << text;
    // Form 2 keeps its empty items, both for unused rules and for the two heights.
    EXPECT_NE(text.find(L"(6:)(dvlMaxHeight:)(dvlMinHeight:)"), std::wstring::npos) << text;
    EXPECT_FALSE(app.BuildLaneParamBlock(buf.data(), 100, 1, 0, true));  // never a cut block
    fs::remove(lib / "Library/Beta/VyrKPEConfig.ini");
    EXPECT_FALSE(app.BuildLaneParamBlock(buf.data(), 2048, 1, 1, false));
    // A failed build leaves an empty string, so a block from an earlier call cannot be taken for
    // the result.
    EXPECT_EQ(buf[0], L'\0');

    // The last argument decides the form here: 4100 gives numbered items, 4000 gives keys.
    app.BuildGlobalParamBlock(buf.data(), 2048, 4100);
    text = buf.data();
    EXPECT_EQ(text.find(L"(101:0)(001:999)(002:999)(011:1)"), 0u) << text;
    app.BuildGlobalParamBlock(buf.data(), 2048, 4000);
    text = buf.data();
    EXPECT_EQ(text.find(L"(LogFilePerFolder:999)"), 0u) << text;
    EXPECT_NE(text.find(L"(Country:Alpha)(AvailableVirtualMemory:512)"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"(NTExpQueueWaitTick:1000)"), std::wstring::npos) << text;

    wchar_t out[1024];
    // Besides translating 103 and 160, the conversion adds the items the input lacks, with empty
    // values, which is why (MaxCharNo:) follows at once.
    ConvertParamNumbersToKeys(L"(103:12)(160:AAD)", out);
    text = out;
    EXPECT_EQ(text.find(L"(RecognitionLoop:12)(MaxCharNo:)"), 0u);
    EXPECT_NE(text.find(L"(RuleExtReplaceAll-Q0:)(Rule:AAD)"), std::wstring::npos) << text;
    EXPECT_EQ(text.back(), L')');
}

// Starting from an empty text, every checked item, the rule included, is filled in from the
// defaults of country 0.
TEST_F(CountryParamsTest, CompleteEngineParamText) {
    Start();
    wchar_t text[1024] = L"";
    ASSERT_TRUE(CompleteEngineParamText(text, 1024, 0));
    std::wstring t(text);
    EXPECT_EQ(t.find(L"(RecognitionLoop:12)(MaxCharNo:10)"), 0u);
    EXPECT_NE(t.find(L"(RuleExtReplaceAll-Q0:0)(Rule:AAADDD)"), std::wstring::npos) << t;

    // A value already present is kept, and the missing items go in around it in their fixed order:
    // RecognitionLoop before, MinCharNo after. A text that was not empty gets no default rule. The
    // colon in the search keeps the RuleExtReplaceAll keys from matching.
    wcscpy(text, L"(MaxCharNo:7)");
    ASSERT_TRUE(CompleteEngineParamText(text, 1024, 0));
    t = text;
    EXPECT_EQ(t.find(L"(RecognitionLoop:12)(MaxCharNo:7)(MinCharNo:4)"), 0u) << t;
    EXPECT_EQ(t.find(L"Rule:"), std::wstring::npos);

    wchar_t small[64] = L"(MaxCharNo:7)";
    EXPECT_FALSE(CompleteEngineParamText(small, 64, 0));  // refused, not cut
    EXPECT_STREQ(small, L"(MaxCharNo:7)");
    EXPECT_FALSE(CompleteEngineParamText(text, 1024, 9));  // no defaults file
}

// The first argument is a catalogue row position, and a change must reach both the values in
// memory and the ini, so most steps check the two together.
TEST_F(CountryParamsTest, SetLaneParam) {
    CReadmillApp& app = Start();
    const fs::path ini = lib / "Library/Alpha/VyrKPEConfig.ini";
    // MinSlopeAngle is held as a negative number, so 18 is stored as -18 in both places.
    app.SetLaneParam(25, L"18", ini);
    EXPECT_EQ(app.settings.laneValues.Get().MinSlopeAngle, -18);
    EXPECT_EQ(Ini(ini, L"Lane1", L"MinSlopeAngle"), L"-18");
    // The word "true" does not switch the setting on; it ends up as 0.
    app.SetLaneParam(22, L"true", ini);
    EXPECT_FALSE(app.settings.laneValues.Get().SlopeDetection);
    EXPECT_EQ(Ini(ini, L"Lane1", L"SlopeDetection"), L"0");
    // An empty text removes the key from the file instead of leaving it with an empty value, and
    // clears the rule in memory.
    app.SetLaneParam(41, L"", ini);
    EXPECT_EQ(Ini(ini, L"Rule", L"1"), L"<none>");
    EXPECT_EQ(app.settings.laneValues.Get().rules[0], L"");
    app.SetLaneParam(18, L"55", ini);  // no limits here
    EXPECT_EQ(app.settings.laneValues.Get().MaxCharNo, 55);
    // Rows 41 to 46 are the six rules; row 47 comes right after them and is ignored.
    app.SetLaneParam(47, L"1", ini);  // outside the lane rows: nothing
    EXPECT_EQ(Ini(ini, L"Lane1", L"dvlMaxHeight"), L"<none>");
}

}  // namespace
}  // namespace readmill::testing
