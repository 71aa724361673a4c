// The parameter exports and the parameter text writer on a fixture library folder: round trips of
// global and lane values through the exports and through the files after a reload, clamping, country
// selection, the reader of values and the editor, and what a country supports.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/testing/file_size_limit.h"
#include "platform/ui/driver.h"
#include "readmill/include/Readmill.h"
#include "readmill/params/tests/fixture.h"

namespace readmill::testing {
namespace {

using platform::com::Bstr;

std::u16string U16(const std::wstring& text) { return platform::ToUtf16(text); }

std::wstring Take(char16_t* bstr) { return Bstr(bstr).Wide(); }

class ParamExportsTest : public LibraryFixture {
  protected:
    void Prepare() override {
        WriteFile(lib / "Readmill.ini", "[Engine]\nCountry=Alpha\n[VideoInput]\nInputInterval=100\n");
    }
    fs::path AlphaIni() const { return lib / "Library/Alpha/VyrKPEConfig.ini"; }
    std::wstring ReadEngineParam() {
        const char* text = LPRReadEngineParam();
        return text ? platform::FromUtf8(text) : L"<null>";
    }
    void Reload() {
        StopReadmillApp();
        Start();
    }
};

TEST_F(ParamExportsTest, GlobalBlockRoundTripWithClamping) {
    CReadmillApp& app = Start();
    // File and line limits of 0 are held to their row's lower limit of 200.
    ASSERT_TRUE(LPRWriteEngineParam("[L_(101:0)(001:500)(002:0)(011:0)(012:1)(032:1)]"));
    EXPECT_EQ(app.settings.logFilePerFolder, 500u);
    EXPECT_EQ(app.settings.logLinePerFile, 200u);
    EXPECT_FALSE(app.settings.apiLog);
    EXPECT_TRUE(app.settings.recogLog);
    EXPECT_EQ(app.settings.saveImageFreeSpace, 2048u);

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "in memory" : "after a reload");
        const std::wstring global = Take(LPRReadParam(-1));
        EXPECT_EQ(global.rfind(L"[L_(101:0)(001:500)(002:200)(011:0)(012:1)", 0), 0u) << global;
        EXPECT_EQ(global.back(), L']');
        const std::wstring keyed = ReadEngineParam();
        EXPECT_NE(keyed.find(L"(LogFilePerFolder:500)(LogLinePerFile:200)(APILog:0)(RecogLog:1)"),
                  std::wstring::npos);
        EXPECT_EQ(Ini(lib / "Readmill.ini", L"Log", L"LogLinePerFile"), L"200");
        Reload();
    }
    // The global block wrote nothing into the country's parameter file.
    EXPECT_EQ(Ini(AlphaIni(), L"Log", L"LogFilePerFolder"), L"<none>");
}

TEST_F(ParamExportsTest, KeyFormRoundTripWithClamping) {
    CReadmillApp& app = Start();
    ASSERT_TRUE(LPRWriteEngineParam(
        "(InputInterval:0)(MotionDetectInterval:5)(APILog:0)(LogLinePerFile:0)"
        "(RecognitionLoop:15)(MinCharNo:99)(MinSlopeAngle:30)(1:AAADDDD)(Country:Alpha)"));
    EXPECT_EQ(app.settings.inputInterval, 30u);
    EXPECT_EQ(app.settings.motionDetectInterval, 30u);  // never below the input interval
    EXPECT_EQ(app.settings.logLinePerFile, 200u);
    const CountryLaneValues v = app.settings.laneValues.Get();
    EXPECT_EQ(v.RecognitionLoop, 15);
    EXPECT_EQ(v.MinCharNo, 9);  // below MaxCharNo (10)
    EXPECT_EQ(v.MinSlopeAngle, -30);
    EXPECT_EQ(v.rules[0], L"AAADDDD");

    // Every lane text of both sections is rewritten with the same block, and the file is copied over
    // the library-wide one.
    const std::wstring lane00 = Ini(AlphaIni(), L"EngineParam", L"00");
    EXPECT_NE(lane00.find(L"(RecognitionLoop:15)(MaxCharNo:10)(MinCharNo:9)"), std::wstring::npos) << lane00;
    EXPECT_EQ(Ini(AlphaIni(), L"GroupEngineParam", L"15"), lane00);
    EXPECT_EQ(ReadFile(lib / "VyrKPEConfig.ini"), ReadFile(AlphaIni()));

    Reload();
    EXPECT_EQ(TheApp()->settings.inputInterval, 30u);
    EXPECT_EQ(TheApp()->settings.laneValues.Get().RecognitionLoop, 15);
    const std::wstring lane3 = Take(LPRReadParam(3));
    EXPECT_EQ(lane3.rfind(L"[3_(101:0)(103:15)(104:10)(105:9)", 0), 0u) << lane3;
    EXPECT_NE(ReadEngineParam().find(L"(RecognitionLoop:15)"), std::wstring::npos);

    // Equal values are not written again.
    fs::remove(lib / "VyrKPEConfig.ini");
    ASSERT_TRUE(LPRWriteEngineParam("(RecognitionLoop:15)"));
    EXPECT_FALSE(fs::exists(lib / "VyrKPEConfig.ini"));
}

TEST_F(ParamExportsTest, LaneBlocks) {
    CReadmillApp& app = Start();
    // The host edits the block it read and writes it back. Lane 0 stores its items in the country's
    // file and refreshes its plate rules.
    std::wstring block = Take(LPRReadParam(0));
    for (auto [number, value] : {std::pair{103, u"7"}, {116, u"3"}, {123, u"150"}, {160, u"AADDDD"}})
        block = Take(LPRModifyStrValueInParamStr(0, 0, number, value, U16(block).c_str()));
    ASSERT_TRUE(LPRWriteEngineParam(platform::ToUtf8(block).c_str())) << block;
    EXPECT_EQ(Ini(AlphaIni(), L"Lane1", L"RecognitionLoop"), L"7");
    LaneRules rules = app.settings.lanePlateRules.Get(0);
    EXPECT_EQ(rules.MaxPlateNo, 3);
    EXPECT_EQ(rules.dvlMaxHeight, 150);
    EXPECT_EQ(rules.rules, std::vector<std::wstring>{L"AADDDD"});

    // Lane 3 does not store items, but refreshes its rules and writes key "03" of both sections.
    block = Take(LPRModifyIntValueInParamStr(3, 0, 103, 20, U16(block).c_str()));
    block = Take(LPRModifyIntValueInParamStr(3, 0, 116, 2, U16(block).c_str()));
    block = block.substr(block.find(L"[3_"));
    ASSERT_TRUE(LPRWriteEngineParam(platform::ToUtf8(block).c_str())) << block;
    EXPECT_EQ(Ini(AlphaIni(), L"Lane1", L"RecognitionLoop"), L"7");
    rules = app.settings.lanePlateRules.Get(3);
    EXPECT_EQ(rules.MaxPlateNo, 2);
    const std::wstring lane03 = Ini(AlphaIni(), L"EngineParam", L"03");
    EXPECT_NE(lane03.find(L"(RecognitionLoop:20)"), std::wstring::npos);
    EXPECT_EQ(Ini(AlphaIni(), L"GroupEngineParam", L"03"), lane03);

    // Both lanes read back after a reload: lane 0's values from the country's file, lane 3's rules
    // from its lane text.
    Reload();
    EXPECT_EQ(Take(LPRReadParam(0)).rfind(L"[0_(101:0)(103:7)", 0), 0u);
    EXPECT_EQ(TheApp()->settings.lanePlateRules.Get(3).MaxPlateNo, 2);
    EXPECT_EQ(TheApp()->settings.lanePlateRules.Get(0).rules, std::vector<std::wstring>{L"AADDDD"});
    CReadmillApp& reloaded = *TheApp();

    // Refusals: another country's block, an empty or unclosed block. Nothing is written.
    const std::string before = ReadFile(AlphaIni());
    for (const char* text : {"[2_(101:1)(103:9)]", "[2_(101:0)]x", "[2_(101:0)", "[5_(101:0)(103:9)"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(LPRWriteEngineParam(text));
    }
    EXPECT_EQ(ReadFile(AlphaIni()), before);

    // With a global block in the same text only the global block counts.
    ASSERT_TRUE(LPRWriteEngineParam("[0_(101:0)(103:11)][L_(001:300)]"));
    EXPECT_EQ(reloaded.settings.logFilePerFolder, 300u);
    EXPECT_EQ(Ini(AlphaIni(), L"Lane1", L"RecognitionLoop"), L"7");
}

// A parameter text whose settings cannot be written (no room on the disk) answers failure; once there
// is room again, the same text is written and answers success.
TEST_F(ParamExportsTest, WriteThatCannotReachItsFileAnswersFailure) {
    Start();
    struct Case {
        const char* name;
        const char* text;
        const wchar_t *file, *section, *key, *written;
    };
    const Case cases[] = {
        {"global block", "[L_(101:0)(001:321)]", L"Readmill.ini", L"Log", L"LogFilePerFolder", L"321"},
        {"lane value", "(RecognitionLoop:13)", L"Library/Alpha/VyrKPEConfig.ini", L"Lane1",
         L"RecognitionLoop", L"13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            platform::testing::FileSizeLimit full(16);
            EXPECT_EQ(LPRWriteEngineParam(c.text), 0);
        }
        EXPECT_NE(Ini(lib / c.file, c.section, c.key), c.written);
        // Once there is room, the value reaches its file, although memory already held it.
        EXPECT_EQ(LPRWriteEngineParam(c.text), 1);
        EXPECT_EQ(Ini(lib / c.file, c.section, c.key), c.written);
    }
}

// Temporary files that killed writes left beside the settings are removed at the next start, and the
// start says so; the settings themselves are untouched.
TEST_F(ParamExportsTest, StaleTemporariesOfKilledWritesAreRemovedAtStart) {
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::string tag = ".tmp." + std::to_string(ended) + ".0";
    const fs::path stale[] = {lib / ("Readmill.ini" + tag), lib / ("Library/Alpha/VyrKPEConfig.ini" + tag)};
    for (const fs::path& file : stale) WriteFile(file, "[Engine]\nCountry=Beta\n");
    CReadmillApp& app = Start();
    for (const fs::path& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_EQ(app.settings.currentCountry, 0);
    EXPECT_NE(ReadFile(app.ProcessLog()->CurrentFile()).find("removed 2 temporary settings files"),
              std::string::npos);
}

TEST_F(ParamExportsTest, CountryChanges) {
    CReadmillApp& app = Start();
    // The country changes, so the lane value is ignored.
    ASSERT_TRUE(LPRWriteEngineParam("(Country:Beta)(RecognitionLoop:12)(APILog:0)"));
    EXPECT_EQ(app.settings.currentCountry, 1);
    EXPECT_FALSE(app.settings.apiLog);
    EXPECT_EQ(Ini(lib / "Library/Beta/VyrKPEConfig.ini", L"Lane1", L"RecognitionLoop"), L"<none>");
    EXPECT_EQ(Ini(lib / "Readmill.ini", L"Engine", L"Country"), L"Beta");

    ASSERT_TRUE(LPRWriteEngineParam("[L_(101:0)(001:400)]"));
    EXPECT_EQ(app.settings.currentCountry, 0);
    ASSERT_TRUE(LPRWriteEngineParam("(Country:Nowhere)"));
    ASSERT_TRUE(LPRWriteEngineParam("no shape at all"));
    EXPECT_EQ(app.settings.currentCountry, 0);
}

TEST_F(ParamExportsTest, ValueReaderAndEditor) {
    Start();
    struct Case {
        int number;
        const wchar_t* text;
        int expected;
    } cases[] = {
        {1, L"[L_(001:  42x)]", 42},
        {160, L"[0_(101:0)(103:7)]", 0},  // no rule in the text
        {999, L"[L_(001:1)]", LPR_PARAM_NO_VALUE},
        {103, L"[0_(101:0)(103:-7)]", -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(LPRGetIntFromParamStr(c.number, U16(c.text).c_str(), 0), c.expected);
    }
    const std::string log = [&] {
        std::string all;
        for (const auto& f : fs::recursive_directory_iterator(exe))
            if (f.is_regular_file()) all += ReadFile(f.path());
        return all;
    }();
    EXPECT_NE(log.find("LPRGetIntFromParamStr(): Can't get value string from parameter string!"),
              std::string::npos);

    EXPECT_EQ(Take(LPRGetStrFromParamStr(101, U16(L"[L_(101:1)]").c_str(), 0)), L"Beta");
    EXPECT_EQ(LPRGetStrFromParamStr(101, U16(L"[L_(101:7)]").c_str(), 0), nullptr);
    EXPECT_EQ(Take(LPRGetStrFromParamStr(1, U16(L"[L_(001:321)]").c_str(), 0)), L"321");

    const std::wstring fresh = Take(LPRModifyIntValueInParamStr(0, 0, 103, 15, u""));
    EXPECT_NE(fresh.find(L"(103:15)"), std::wstring::npos) << fresh;
    // A global row has no place in a lane block: the edit fails with null, not with an empty text.
    EXPECT_EQ(LPRModifyStrValueInParamStr(0, 0, 30, u"1", U16(fresh).c_str()), nullptr);
    EXPECT_EQ(LPRModifyStrValueInParamStr(0, 0, 103, nullptr, u""), nullptr);
    // The failed edit left the text buffer free; while another call holds it, an export gets null.
    uint32_t size = 10;
    ASSERT_NE(TheApp()->paramTextBuffer.Lock(size), nullptr);
    EXPECT_EQ(LPRModifyIntValueInParamStr(0, 0, 103, 16, u""), nullptr);
    EXPECT_EQ(LPRReadParam(-1), nullptr);
    TheApp()->paramTextBuffer.Unlock();
    EXPECT_NE(Take(LPRModifyIntValueInParamStr(0, 0, 103, 16, u"")).find(L"(103:16)"), std::wstring::npos);

    for (int lane : {-2, 16}) EXPECT_EQ(LPRReadParam(lane), nullptr);
    EXPECT_EQ(LPRSupportAnyScale(), 0);  // no recognition process
    EXPECT_EQ(LPRHaveSettingDlg(), 1);
    // The dialog opens; nobody answers it here, so the test driver cancels it.
    platform::ui::testing::EnableDriver(true);
    EXPECT_EQ(LPROpenSettingDlg(), 2);
    platform::ui::testing::EnableDriver(false);
}

TEST_F(ParamExportsTest, KeyFormBoundsHoldForTheWholeTextInAnyOrder) {
    CReadmillApp& app = Start();
    for (const char* text : {"(MinCharNo:10)(MaxCharNo:12)", "(MaxCharNo:12)(MinCharNo:10)"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(LPRWriteEngineParam("(MaxCharNo:10)(MinCharNo:4)"));
        ASSERT_TRUE(LPRWriteEngineParam(text));
        EXPECT_EQ(app.settings.laneValues.Get().MaxCharNo, 12);
        EXPECT_EQ(app.settings.laneValues.Get().MinCharNo, 10);
    }
    // A bound that the text lowers holds its partner below it whatever the order.
    for (const char* text : {"(MinCharNo:8)(MaxCharNo:6)", "(MaxCharNo:6)(MinCharNo:8)"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(LPRWriteEngineParam("(MaxCharNo:10)(MinCharNo:4)"));
        ASSERT_TRUE(LPRWriteEngineParam(text));
        EXPECT_EQ(app.settings.laneValues.Get().MaxCharNo, 6);
        EXPECT_EQ(app.settings.laneValues.Get().MinCharNo, 5);
    }
}

// An upper row brought to or below the lower row in force, without the lower row in the same text,
// would leave the lane refusing every plate: the text is refused and nothing changes, in memory, in the
// files or after a reload.
TEST_F(ParamExportsTest, UpperRowAtOrBelowTheLowerInForceIsRefused) {
    Start();
    ASSERT_TRUE(LPRWriteEngineParam("(MaxCharNo:12)(MinCharNo:10)(MaxCharHeight:100)(MinCharHeight:50)"));
    const std::string before = ReadFile(AlphaIni());
    for (const char* text : {"(MaxCharNo:8)", "(MaxCharNo:10)", "(RecognitionLoop:9)(MaxCharNo:8)",
                             "(MaxCharHeight:40)", "[0_(101:0)(103:9)(104:8)]"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(LPRWriteEngineParam(text));
        EXPECT_EQ(ReadFile(AlphaIni()), before);
        const CountryLaneValues v = TheApp()->settings.laneValues.Get();
        EXPECT_EQ(v.MaxCharNo, 12);
        EXPECT_EQ(v.MinCharNo, 10);
        EXPECT_EQ(v.MaxCharHeight, 100);
    }
    Reload();
    EXPECT_EQ(TheApp()->settings.laneValues.Get().MaxCharNo, 12);
    EXPECT_EQ(TheApp()->settings.laneValues.Get().MinCharNo, 10);
    // Above the lower row, or with the lower row in the same text, it is taken.
    EXPECT_TRUE(LPRWriteEngineParam("(MaxCharNo:11)"));
    EXPECT_EQ(TheApp()->settings.laneValues.Get().MaxCharNo, 11);
    EXPECT_TRUE(LPRWriteEngineParam("(MaxCharNo:8)(MinCharNo:5)"));
    EXPECT_EQ(TheApp()->settings.laneValues.Get().MaxCharNo, 8);
    EXPECT_EQ(TheApp()->settings.laneValues.Get().MinCharNo, 5);
}

TEST_F(ParamExportsTest, GlobalSwitchesAreOnForTheTextOneAlone) {
    CReadmillApp& app = Start();
    struct Case {
        const char* text;
        bool on;
    } cases[] = {
        {"[L_(101:0)(011:1)]", true},   {"[L_(101:0)(011:01)]", false}, {"[L_(101:0)(011:1)]", true},
        {"[L_(101:0)(011:1x)]", false}, {"(APILog:1)", true},           {"(APILog:01)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(LPRWriteEngineParam(c.text));
        EXPECT_EQ(app.settings.apiLog, c.on);
        EXPECT_EQ(Ini(lib / "Readmill.ini", L"Debug", L"APILog"), c.on ? L"1" : L"0");
    }
}

// Country 1 of the list has no engine version, so its slot stays empty below the slot count.
class EmptyCountrySlotTest : public ParamExportsTest {
  protected:
    void Prepare() override {
        WriteFile(lib / "Readmill.dat",
                  "[Engine]\n0=Alpha\n1=Gamma\n2=Beta\n[EngineVer]\nAlpha=5000\nBeta=2000\n");
        WriteFile(lib / "Library/Gamma/VyrKPEConfig.dft", "[Lane1]\nMaxCharNo=8\n");
        ParamExportsTest::Prepare();
    }
};

TEST_F(EmptyCountrySlotTest, LaneBlocksAreNullWhileTheGlobalBlockIsRead) {
    CReadmillApp& app = Start();
    ASSERT_EQ(app.countries.Count(), 3);
    ASSERT_FALSE(app.countries.IsValid(1));
    EXPECT_EQ(LPRReadParam(0), nullptr);
    EXPECT_EQ(LPRReadParam(15), nullptr);
    EXPECT_EQ(Take(LPRReadParam(-1)).rfind(L"[L_(101:0)", 0), 0u);
}

// A country list with engine versions around the support limits, country 35 among them, and many
// countries whose stored lane values differ from their defaults.
class ManyCountriesTest : public ParamExportsTest {
  protected:
    static constexpr int kCountries = 200;
    void Prepare() override {
        std::string dat = "[Engine]\n";
        std::string versions = "[EngineVer]\n";
        for (int i = 0; i < kCountries; ++i) {
            const std::string name = "C" + std::to_string(i);
            dat += std::to_string(i) + "=" + name + "\n";
            const int version = i == 1 ? 6019 : i == 2 ? 4555 : 6020;
            versions += name + "=" + std::to_string(version) + "\n";
            WriteFile(lib / "Library" / name / "VyrKPEConfig.dft", "[Lane1]\nMaxCharNo=9\n");
            if (i % 10 != 9) {
                const std::string rule(40, 'D');
                WriteFile(lib / "Library" / name / "VyrKPEConfig.ini",
                          "[Lane1]\nMaxCharNo=8\n[Rule]\n1=" + rule + "\n2=" + rule + "\n3=" + rule +
                              "\n4=" + rule + "\n5=" + rule + "\n6=" + rule + "\n");
            }
        }
        WriteFile(lib / "Readmill.dat", dat + versions);
        WriteFile(lib / "Readmill.ini", "[Engine]\nCountry=C2\n");
    }
};

TEST_F(ManyCountriesTest, LaneBlocksOfEveryChangedCountry) {
    Start();
    const std::wstring all = Take(LPRReadParam(3));
    EXPECT_GT(all.size(), 65536u);  // more than a fixed buffer of that size would hold
    int blocks = 0;
    for (size_t at = all.find(L"[3_"); at != std::wstring::npos; at = all.find(L"[3_", at + 1)) ++blocks;
    EXPECT_EQ(blocks, 180);  // the current country (C2) and the others whose values differ from defaults
    EXPECT_NE(all.find(L"[3_(101:2)"), std::wstring::npos);
    EXPECT_EQ(all.find(L"[3_(101:9)"), std::wstring::npos);
    EXPECT_NE(all.find(L"[3_(101:198)"), std::wstring::npos);
    EXPECT_LT(all.find(L"[3_(101:0)"), all.find(L"[3_(101:1)"));

    struct Case {
        int country, number;
        bool expected;
    } cases[] = {
        {0, 119, true}, {1, 119, false}, {35, 120, true}, {34, 121, false}, {35, 122, true},
        {0, 160, true}, {2, 165, false}, {0, 301, false}, {0, 103, true},   {200, 103, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.country) + "/" + std::to_string(c.number));
        EXPECT_EQ(LPRCheckSupport(c.country, c.number), c.expected ? 1 : 0);
    }
}

TEST_F(ParamExportsTest, EngineParamTextIsSizedInBytes) {
    std::string rule;
    for (int i = 0; i < 40; ++i) rule += "\xe6\xbc\xa2";  // 40 characters of three bytes each
    WriteFile(AlphaIni(), "[Rule]\n1=" + rule + "\n2=" + rule + "\n3=" + rule + "\n4=" + rule + "\n");
    Start();
    const char* text = LPRReadEngineParam();
    ASSERT_NE(text, nullptr);
    const std::string s(text);
    EXPECT_NE(s.find("(4:" + rule + ")"), std::string::npos);
    EXPECT_EQ(s.back(), ')');
}

}  // namespace
}  // namespace readmill::testing
