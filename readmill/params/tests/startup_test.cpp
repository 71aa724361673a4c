// Start-up on a fixture library folder: the settings are clamped and written back, the country rules
// completed, the countries listed and their parameter files completed; then run-time changes.
#include <gtest/gtest.h>

#include <functional>

#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "readmill/params/tests/fixture.h"

namespace readmill::testing {
namespace {

// Runs the whole start-up on a small library folder, then changes settings and country on the
// running application. Tests write Readmill.ini, Readmill.dat and the country files before calling
// Start, because start-up reads them at once, and create a DebugCapture before it when they look
// for messages. Results are checked both in app.settings and in the files, since start-up writes
// corrected and missing values back. The run-time tests attach CountingHooks as recogProc to see
// what the application passes on and how it takes a failed restart.
class StartupTest : public LibraryFixture {
  protected:
    fs::path IniFile() const { return lib / "Readmill.ini"; }
};

TEST_F(StartupTest, SettingsAreClampedAndWrittenBack) {
    // Replaces the Readmill.ini that SetUp wrote, with most values out of range or in conflict
    // with each other.
    WriteFile(
        lib / "Readmill.ini",
        "[Engine]\nCountry=Alpha\n"
        "[Log]\nLogFilePerFolder=-1\nLogLinePerFile=5000\n"
        "[Debug]\nAPILog=7\nSaveImageNoPerFolder=-5\n"
        "[Recognition]\nReliableRate=300\nMinReliableRate=90\nReliableCharNo=30\nMinUnreliableCharNo=0\n"
        "[VideoInput]\nInputInterval=401\nMotionDetectInterval=65\nMotionDetecIIntervalExpAll=100\n"
        "[Result]\nLTExpSameNo=5\nLTExpRoughNo=5\nNTExpSameNo=9\nNTExpRoughNo=2\n"
        "[Country10]\nbDLV=0\nDLV_Country=3\n"
        "[Country5]\nbDLV=1\nRuleNo=9\nRule0=" +
            std::string(50, 'A') + "\n");
    CReadmillApp& app = Start();
    const LibrarySettings& s = app.settings;
    // Some limits depend on other settings. InputInterval 401 raises both motion intervals, 65 and
    // 100, to 401. LTExpRoughNo must exceed LTExpSameNo, so 5 against 5 becomes 6; NTExpRoughNo
    // may equal NTExpSameNo, so 2 against 9 becomes 9. Country18 is absent from the file and gets
    // its rule entries added, Country10 has its values replaced, and Country5 keeps its own rule,
    // cut from 50 to 40 characters.
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        std::wstring expected;
    } cases[] = {
        {L"Log", L"LogFilePerFolder", L"999"},  // negative read as unsigned: the upper limit
        {L"Log", L"LogLinePerFile", L"999"},
        {L"Debug", L"APILog", L"1"},
        {L"Debug", L"Expand", L"0"},
        {L"Debug", L"SaveImageNoPerFolder", L"1"},  // signed row: the lower limit
        {L"Debug", L"SaveImageFreeSpace", L"2048"},
        {L"Recognition", L"ReliableRate", L"44"},     // low 8 bits of 300
        {L"Recognition", L"MinReliableRate", L"44"},  // bounded by the reliable rate
        {L"Recognition", L"ReliableCharNo", L"10"},   // bounded by the country's MaxCharNo
        {L"Recognition", L"MinUnreliableCharNo", L"0"},
        {L"VideoInput", L"MotionDetectInterval", L"401"},
        {L"VideoInput", L"MotionDetecIIntervalExpAll", L"401"},
        {L"Result", L"LTExpRoughNo", L"6"},
        {L"Result", L"NTExpRoughNo", L"9"},
        {L"Engine", L"dvlDebug", L"0"},
        {L"Country18", L"bDLV", L"1"},
        {L"Country18", L"DLV_Country", L"2"},
        {L"Country18", L"RuleNo", L"1"},
        {L"Country18", L"Rule0", L"AAADDD"},
        {L"Country10", L"bDLV", L"1"},
        {L"Country10", L"DLV_Country", L"15"},
        {L"Country5", L"RuleNo", L"6"},  // never more than the six rules held
        {L"Country5", L"Rule0", std::wstring(40, L'A')},
        {L"Country7", L"DLV_Country", L"0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ini(IniFile(), c.section, c.key), c.expected) << c.section << "/" << c.key;
    // The values in memory are checked besides the file, as the program works with these and the
    // two could drift apart.
    EXPECT_EQ(s.reliableRate, 44);
    EXPECT_EQ(s.motionDetectInterval, 401u);
    EXPECT_EQ(s.logLinePerFile, 999u);
    EXPECT_EQ(app.ProcessLog()->GetMaxLineNoPerFile(), 999u);
    EXPECT_EQ(s.dlvRules[5].RuleNo, 6);
    EXPECT_EQ(s.dlvRules[5].rules[0].size(), 40u);
    EXPECT_FLOAT_EQ(s.textDetectThreshold, 0.1f);
    // Index 0 is Alpha's place in Readmill.dat; its version 5000 goes into the settings and, as
    // text, into the catalogue's default.
    EXPECT_EQ(s.currentCountry, 0);
    EXPECT_EQ(s.engineVer, 5000u);
    EXPECT_EQ(app.catalogue.DefaultText(pos::kEngineVer), L"5000");
    EXPECT_EQ(s.alarmTime, 5);  // no WNZSetting.ini: the defaults
    EXPECT_EQ(s.videoLost, 10);
    EXPECT_TRUE(s.laneAlarm[15]);
}

TEST_F(StartupTest, UnknownCountryStopsAfterTheCountry) {
    WriteFile(lib / "Readmill.ini", "[Engine]\nCountry=Nowhere\n[Recognition]\nReliableRate=300\n");
    CReadmillApp& app = Start();
    EXPECT_EQ(app.settings.currentCountry, -1);
    EXPECT_FLOAT_EQ(app.settings.textDetectThreshold, 0.45f);  // construction default, not the file default
    // Shows the order of start-up: the Log section is completed before the country is looked up,
    // while Recognition and the country rules come after it. With no known country the 300
    // therefore stays unclamped and no Country18 section appears.
    EXPECT_EQ(Ini(IniFile(), L"Recognition", L"ReliableRate"), L"300");
    EXPECT_EQ(Ini(IniFile(), L"Log", L"LogFilePerFolder"), L"999");
    EXPECT_EQ(Ini(IniFile(), L"Country18", L"bDLV"), L"<none>");
}

TEST_F(StartupTest, AlarmPasswordIsNeverLogged) {
    WriteFile(lib / "Readmill.ini", "[Engine]\nCountry=Alpha\ndvlDebug=1\n");
    WriteFile(
        lib / "WNZSetting.ini",
        "[MAIN]\nEnable=1\nAlarmTime=7\nPostHttp_ID=gate\nPostHttp_PWD=s3cret-pass\n[Device3]\nEnable=0\n");
    platform::DebugCapture capture;
    CReadmillApp& app = Start();
    EXPECT_EQ(app.settings.alarmPwd, L"s3cret-pass");
    // Lane indexes start at 0, so section Device3 is entry 2.
    EXPECT_FALSE(app.settings.laneAlarm[2]);
    EXPECT_TRUE(capture.Contains("Morvel LoadSettings()"));
    // The two positive checks give this one its meaning: the load message was captured and the
    // neighbouring PostHttp_ID reached the log, so the password was left out while the rest was
    // written.
    EXPECT_FALSE(capture.Contains("s3cret-pass"));
    const auto logFile = app.ProcessLog()->CurrentFile();
    const std::string log = ReadFile(logFile);
    EXPECT_NE(log.find("gate"), std::string::npos);
    EXPECT_EQ(log.find("s3cret-pass"), std::string::npos);
}

TEST_F(StartupTest, CountriesAndTheirParameterFiles) {
    WriteFile(lib / "Readmill.dat",
              "[Engine]\n0=Alpha\n1=Beta\n2=Delta\n4=Far\n[EngineVer]\nAlpha=5000\nBeta=2000\n");
    // Delta has a defaults file, if an empty one, so its missing version is what keeps it out of
    // the list.
    WriteFile(lib / "Library/Delta/VyrKPEConfig.dft", "");
    WriteFile(lib / "Library/Beta/VyrKPEConfig.ini",
              "[Lane1]\nMaxCharNo=8\n[EngineParam]\n03=(MaxCharNo:7)\n");
    CReadmillApp& app = Start();
    EXPECT_EQ(app.countries.Count(), 2);  // Delta has no version; "4" lies after the gap
    EXPECT_EQ(app.countries.GetDisplayName(1), L"Beta");

    // Alpha's parameter file is made from its defaults and every lane text is filled in.
    const fs::path alpha = lib / "Library/Alpha/VyrKPEConfig.ini";
    ASSERT_TRUE(fs::exists(alpha));
    for (int lane = 0; lane < 16; ++lane) {
        // The keys are two digits, 00 to 15. Alpha's defaults have a Lane1 section only, and its
        // values 12, 10 and 4 turn up in all sixteen texts.
        const std::wstring text = Ini(alpha, L"EngineParam", platform::FormatW(L"%02d", lane).c_str());
        EXPECT_EQ(text.find(L"(RecognitionLoop:12)(MaxCharNo:10)(MinCharNo:4)"), 0u) << text;
        EXPECT_NE(text.find(L"(RuleExtReplaceAll-Q0:0)(Rule:AAADDD)"), std::wstring::npos) << text;
    }
    // Beta's existing file is kept; its lane 3 is completed around the item it had.
    const fs::path beta = lib / "Library/Beta/VyrKPEConfig.ini";
    EXPECT_EQ(Ini(beta, L"Lane1", L"MaxCharNo"), L"8");
    const std::wstring lane3 = Ini(beta, L"EngineParam", L"03");
    // Shows which source wins. MaxCharNo 7 comes from the lane's existing text, ahead of the 8 in
    // Lane1 of the same file; RecognitionLoop 10 is in neither of Beta's files, so it is the
    // built-in default.
    EXPECT_EQ(lane3.find(L"(RecognitionLoop:10)(MaxCharNo:7)(MinCharNo:4)"), 0u) << lane3;
    EXPECT_EQ(lane3.find(L"Rule:"), std::wstring::npos) << lane3;
    // Lane 4 had no text of its own, so it takes 8 from Lane1 of the existing parameter file and
    // not the 7 of the defaults file.
    EXPECT_EQ(Ini(beta, L"EngineParam", L"04").find(L"(RecognitionLoop:10)(MaxCharNo:8)"), 0u);
}

// An entry that cannot be read is set aside with a line that names its file and entry; the other
// countries are read.
TEST_F(StartupTest, OverlongEntriesAreSetAsideAlone) {
    // Longer than the 259 characters a country name may have; it has a version too, so length is
    // the only reason to refuse it.
    const std::string longName(300, 'N');
    WriteFile(lib / "Readmill.dat", "[Engine]\n0=Alpha\n1=" + longName +
                                        "\n2=Beta\n[EngineVer]\nAlpha=5000\nBeta=2000\n" + longName +
                                        "=5000\n");
    const std::string longText = "(MaxCharNo:7)(Rule:" + std::string(1100, 'A') + ")";
    WriteFile(lib / "Library/Beta/VyrKPEConfig.ini", "[EngineParam]\n03=" + longText + "\n");
    platform::DebugCapture capture;
    CReadmillApp& app = Start();
    EXPECT_EQ(app.countries.GetName(0), L"Alpha");
    // The refused entry keeps its index as an invalid one, so Beta stays at 2 and does not move
    // up.
    EXPECT_FALSE(app.countries.IsValid(1));
    EXPECT_EQ(app.countries.GetName(2), L"Beta");
    EXPECT_TRUE(capture.Contains("country 1 of " + (lib / "Readmill.dat").string() + " is longer than 259"));
    const fs::path beta = lib / "Library/Beta/VyrKPEConfig.ini";
    EXPECT_TRUE(capture.Contains("lane text \"03\" of section EngineParam of " + beta.string()));
    // The overlong text is kept as it was; Beta's other lanes are filled in.
    EXPECT_EQ(Ini(beta, L"EngineParam", L"03"), platform::FromUtf8(longText));
    EXPECT_EQ(Ini(beta, L"EngineParam", L"04").find(L"(RecognitionLoop:10)"), 0u);
}

TEST_F(StartupTest, DisplayNamesFromTheLanguageFile) {
    WriteFile(
        lib / "Readmill.xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Texts><COUNTRY_Alpha><EN>Alphaland</EN></COUNTRY_Alpha>"
        "</Texts>\n");
    CReadmillApp& app = Start();
    EXPECT_EQ(app.countries.GetDisplayName(0), L"Alphaland");
    // Without a language file Beta is listed under its plain name; once a file is loaded, a
    // country lacking a text there is dropped.
    EXPECT_FALSE(app.countries.IsValid(1));  // no text for Beta: left out
}

TEST_F(StartupTest, MissingOrBrokenFilesGiveDefaults) {
    struct Case {
        const char* name;
        // Called on the library folder between SetUp and Start, so each case breaks one thing in
        // an otherwise complete installation.
        std::function<void(const fs::path&)> damage;
        const char* logged;
    } cases[] = {
        {"no country list", [](const fs::path& lib) { fs::remove(lib / "Readmill.dat"); }, "country list"},
        {"garbage country list",
         [](const fs::path& lib) { WriteFile(lib / "Readmill.dat", std::string("\0\xff\xfe[[=\n\x01", 8)); },
         "no known country"},
        {"country name not UTF-8",
         [](const fs::path& lib) {
             // The byte 0xFF does not occur in UTF-8, so the name of entry 1 cannot be converted,
             // while Alpha remains readable.
             WriteFile(lib / "Readmill.dat", "[Engine]\n0=Alpha\n1=B\xe9\xff\n[EngineVer]\nAlpha=5000\n");
         },
         "skipped"},
        {"missing country folder", [](const fs::path& lib) { fs::remove_all(lib / "Library/Alpha"); },
         "country list"},
        {"garbage defaults",
         [](const fs::path& lib) {
             WriteFile(lib / "Library/Alpha/VyrKPEConfig.dft", "\xff\xfe\x00garbage=[[");
         },
         "holds no lane values"},
        {"garbage settings",
         [](const fs::path& lib) { WriteFile(lib / "Readmill.ini", "\x01\x02[Engine\nCountry"); },
         "no known country"},
        {"garbage language file",
         [](const fs::path& lib) { WriteFile(lib / "Readmill.xml", "<Texts><unclosed>"); },
         "Failed to load("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls these two only once per test. Repeating them here stops the previous
        // case's application and lays out an undamaged folder; the stop has to come before the
        // files are replaced.
        TearDown();
        SetUp();
        c.damage(lib);
        platform::DebugCapture capture;
        CReadmillApp& app = Start();
        EXPECT_TRUE(capture.Contains(c.logged));
        const int maxCharNo = app.settings.lanePlateRules.Get(0).MaxCharNo;
        // Alpha's defaults file gives 10; 9 is accepted for the cases in which that file is not
        // used.
        EXPECT_TRUE(maxCharNo == 9 || maxCharNo == 10) << maxCharNo;
        EXPECT_GE(app.settings.laneValues.Get().MaxCharNo, 3);
        // With no known country start-up ends before the recognition settings are read, which
        // leaves 0; otherwise the value comes out as 1.
        EXPECT_EQ(app.settings.reliableCharNo, app.settings.currentCountry == -1 ? 0 : 1);
    }
}

class RunTimeTest : public LibraryFixture {};

// Stands in for the recognition process and counts what is passed to it. Restart counts the call
// before it returns restartResult, so a failed restart is counted as well.
struct CountingHooks : RecogProcHooks {
    bool restartResult = true;
    int restarts = 0, engineTypes = 0, thresholds = 0;
    bool Restart() override { return ++restarts, restartResult; }
    void PushEngineType() override { ++engineTypes; }
    void PushLpdThresholds() override { ++thresholds; }
};

TEST_F(RunTimeTest, SetGlobalParam) {
    WriteFile(lib / "Readmill.ini", "[Engine]\nCountry=Alpha\n[Country0]\nbDLV=1\nDLV_Country=4\n");
    CReadmillApp& app = Start();
    CountingHooks hooks;
    app.recogProc = &hooks;
    const fs::path ini = lib / "Readmill.ini";

    app.SetGlobalParam(pos::kDvlLPDLevel, L"7");
    EXPECT_EQ(Ini(ini, L"Engine", L"dvlLPDThreshold"), L"0.45");
    EXPECT_EQ(Ini(ini, L"Engine", L"dvlTextDetectThreshold"), L"0.45");
    EXPECT_EQ(Ini(ini, L"Engine", L"dvlLPDLevel"), L"7");
    // One level change sets two thresholds but is passed on once.
    EXPECT_EQ(hooks.thresholds, 1);
    app.SetGlobalParam(pos::kDvlLPDLevel, L"1");
    EXPECT_EQ(Ini(ini, L"Engine", L"dvlLPDThreshold"), L"0.001");
    EXPECT_FLOAT_EQ(app.settings.textDetectThreshold, 0.1f);

    // Turning this setting off also changes the engine type: both keys are written to the file and
    // the new type is passed on once.
    app.SetGlobalParam(pos::kDvlAddHW, L"0");
    EXPECT_EQ(app.settings.engineType, 1);
    EXPECT_EQ(Ini(ini, L"Engine", L"dvlEngineType"), L"1");
    EXPECT_EQ(Ini(ini, L"Engine", L"dvlAddHW"), L"0");
    EXPECT_EQ(hooks.engineTypes, 1);

    app.SetGlobalParam(4, L"true");  // APILog: only "1" is on
    EXPECT_FALSE(app.settings.apiLog);
    EXPECT_EQ(Ini(ini, L"Debug", L"APILog"), L"0");
    app.SetGlobalParam(52, L"300");
    // The same narrowing as at start-up: 300 - 256 = 44.
    EXPECT_EQ(app.settings.reliableRate, 44);
    app.SetGlobalParam(pos::kLogLinePerFile, L"250");
    // The running log takes the new limit at once, without a restart.
    EXPECT_EQ(app.ProcessLog()->GetMaxLineNoPerFile(), 250u);
    app.SetGlobalParam(pos::kCountry, L"Beta");  // not handled here
    EXPECT_EQ(Ini(ini, L"Engine", L"Country"), L"Alpha");
    // The hooks live on this test's stack, while the application is stopped only in TearDown, so
    // the pointer has to be cleared before they go.
    app.recogProc = nullptr;
}

TEST_F(RunTimeTest, SelectCountry) {
    CReadmillApp& app = Start();
    // The fixture lists two countries, indexes 0 and 1, so 5 is refused.
    EXPECT_FALSE(app.SelectCountry(5));
    EXPECT_TRUE(app.SelectCountry(1));
    EXPECT_EQ(app.settings.currentCountry, 1);
    EXPECT_EQ(app.settings.engineVer, 2000u);
    EXPECT_EQ(Ini(lib / "Readmill.ini", L"Engine", L"Country"), L"Beta");
    // The 7 is from Beta's defaults file; Alpha's value would be 10, so this shows that the lane
    // values were loaded anew.
    EXPECT_EQ(app.settings.laneValues.Get().MaxCharNo, 7);

    // A restart that fails keeps the previous country, with its parameters loaded again.
    CountingHooks hooks;
    hooks.restartResult = false;
    app.recogProc = &hooks;
    EXPECT_FALSE(app.SelectCountry(0));
    EXPECT_EQ(app.settings.currentCountry, 1);
    // Still Beta's 7 and not Alpha's 10: after the failed restart the index, the lane values and
    // the file must all name the same country.
    EXPECT_EQ(app.settings.laneValues.Get().MaxCharNo, 7);
    EXPECT_EQ(Ini(lib / "Readmill.ini", L"Engine", L"Country"), L"Beta");
    app.recogProc = nullptr;
}

}  // namespace
}  // namespace readmill::testing
