// The core's UI-text class: language choice from the system language, the file's language table and
// the brand file, the font for a code, lookups with the "EN" fallback, and files that cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lanekeeper/shell/CLanguage.h"
#include "platform/base/ini.h"
#include "platform/base/language.h"
#include "platform/base/sandbox.h"

namespace lanekeeper::testing {
namespace {

namespace fs = std::filesystem;

// A language id packs the primary language into the low ten bits and the sub-language above them:
// 0x11 | (1 << 10) is 0x411. The table in kTexts gives the two parts as separate decimal numbers.
constexpr int kJapanese = 0x11 | (1 << 10);
constexpr int kArabic = 0x01 | (1 << 10);
// Sub-language 5 is the part that matters here: 0x04 | (5 << 10) is 0x1404.
constexpr int kChineseSub5 = 0x04 | (5 << 10);
constexpr int kGreek = 0x08 | (1 << 10);  // no built-in code: the table decides

// One text file serves the whole fixture, and its oddities are deliberate. MSG_HELLO has an empty
// GRK child, MSG_NO_EN lacks the fallback language, row 2 has texts longer than their fields and a
// sub-language the Greek test id does not have, and row 4 has no LAN_FONT_4. Changing a row
// changes what the table tests below expect.
const char kTexts[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Texts>\n"
    " <MSG_HELLO><EN>Hello</EN><JPN>こんにちは</JPN><FRA>Bonjour</FRA><GRK></GRK></MSG_HELLO>\n"
    " <MSG_ONLY_EN><EN>Only English</EN></MSG_ONLY_EN>\n"
    " <MSG_NO_EN><JPN>日本語だけ</JPN></MSG_NO_EN>\n"
    " <IDS_NEW_LANGUAGE>\n"
    "  <LAN_NAME_1>Deutsch</LAN_NAME_1><LAN_OS_PRIID_1>7</LAN_OS_PRIID_1><LAN_OS_SUBID_1>0</LAN_OS_SUBID_1>"
    "<LAN_XMLID_1>GEM</LAN_XMLID_1><LAN_FONT_1>Arial</LAN_FONT_1><LAN_RIGHTLEFT_1>0</LAN_RIGHTLEFT_1>\n"
    "  <LAN_NAME_2>Ellinika with a long name</LAN_NAME_2><LAN_OS_PRIID_2>8</LAN_OS_PRIID_2>"
    "<LAN_OS_SUBID_2>2</LAN_OS_SUBID_2><LAN_XMLID_2>GRKXYZ</LAN_XMLID_2>"
    "<LAN_FONT_2>A very long font face</LAN_FONT_2><LAN_RIGHTLEFT_2>0</LAN_RIGHTLEFT_2>\n"
    "  <LAN_NAME_3>Greek</LAN_NAME_3><LAN_OS_PRIID_3>8</LAN_OS_PRIID_3><LAN_OS_SUBID_3>0</LAN_OS_SUBID_3>"
    "<LAN_XMLID_3>GRK</LAN_XMLID_3><LAN_FONT_3>Greek Font</LAN_FONT_3><LAN_RIGHTLEFT_3>1</LAN_RIGHTLEFT_3>\n"
    "  <LAN_NAME_4>Four</LAN_NAME_4><LAN_OS_PRIID_4>9</LAN_OS_PRIID_4><LAN_OS_SUBID_4>0</LAN_OS_SUBID_4>"
    "<LAN_XMLID_4>FOUR</LAN_XMLID_4><LAN_RIGHTLEFT_4>0</LAN_RIGHTLEFT_4>\n"
    " </IDS_NEW_LANGUAGE>\n"
    "</Texts>\n";

// Gives each test a folder named after it with a fresh copy of kTexts, and a start without a brand
// file.
class CLanguageTest : public ::testing::Test {
  protected:
    // The brand file has one fixed path for all tests, unlike the text folder, so one left behind
    // by an aborted run would change the language chosen here. It is therefore removed before the
    // test as well as after it.
    void SetUp() override {
        folder_ = fs::path(platform::RuntimeRoot()) / "language" /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        file_ = folder_ / "ExportLogV.xml";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // on disk before a test loads it.
        std::ofstream(file_) << kTexts;
        brand_ = fs::path(platform::BrandFileFolder()) / "VYRBRAND.INI";
        fs::create_directories(brand_.parent_path());
        fs::remove(brand_);
    }
    void TearDown() override {
        fs::remove(brand_);
        // The override outlives the CLanguage objects; left in place it would choose the language
        // for the next test too.
        platform::SetSystemLanguageIdOverride(std::nullopt);
    }
    std::wstring File() const { return file_.wstring(); }

    fs::path folder_, file_, brand_;
};

// The brand file is kept with the persistent state, not below the runtime root that each boot makes
// afresh.
TEST(BrandFile, LivesBelowTheStateRootNotTheRuntimeRoot) {
    const fs::path folder(platform::BrandFileFolder());
    EXPECT_EQ(folder, fs::path(platform::StateRoot()) / "windows");
    // rfind with position 0 yields 0 exactly when the folder starts with the prefix. The added
    // slash keeps a sibling whose name merely begins like the runtime root from counting as inside
    // it.
    EXPECT_NE(folder.string().rfind(platform::RuntimeRoot() + "/", 0), 0u) << folder;
}

TEST_F(CLanguageTest, JapaneseSystemWithoutBrandFile) {
    // The override comes before the object because the constructor already chooses a code from the
    // system language, as the Arabic test shows without calling Load.
    platform::SetSystemLanguageIdOverride(kJapanese);
    CLanguage language;
    ASSERT_TRUE(language.Load(File()));
    EXPECT_EQ(language.m_LookupCode, L"JPN");
    EXPECT_EQ(language.Font().face, L"MS UI Gothic");
    EXPECT_EQ(language.Font().weight, LanguageFont::kLight);
    EXPECT_EQ(language.Font().charset, LanguageFont::kShiftJisCharset);
    EXPECT_EQ(language.GetTextLocked(L"MSG_HELLO"), L"こんにちは");
    EXPECT_EQ(language.GetTextLocked(L"MSG_ONLY_EN"), L"Only English");  // no JPN child
    EXPECT_EQ(language.GetTextLocked(L"MSG_MISSING"), L"");
    // The caller's default replaces a text that is not found, but not a missing object: a null
    // pointer gives the empty string even though MSG_HELLO exists.
    EXPECT_EQ(CLanguage::GetText(&language, L"MSG_MISSING", L"Default"), L"Default");
    EXPECT_EQ(CLanguage::GetText(nullptr, L"MSG_HELLO", L"Default"), L"");
    EXPECT_EQ(language.TableRow(0).primaryId, 0);  // a known language never reads the table
}

TEST_F(CLanguageTest, BrandLanguageWinsOnAnArabicSystem) {
    platform::SetSystemLanguageIdOverride(kArabic);
    {
        // No Load here: the constructor alone yields the code and the reading direction.
        CLanguage arabic;
        EXPECT_EQ(arabic.m_LookupCode, L"ARB");
        EXPECT_NE(arabic.m_bRightToLeft, 0);
    }
    ASSERT_TRUE(platform::IniWriteString(brand_, L"General", L"Lang", L"FRA")) << brand_;
    CLanguage language;
    ASSERT_TRUE(language.Load(File()));
    EXPECT_EQ(language.m_LookupCode, L"FRA");
    // The brand replaces the direction together with the code, so the right-to-left setting of the
    // Arabic system does not survive.
    EXPECT_EQ(language.m_bRightToLeft, 0);  // LangRightToLeft missing: 0
    EXPECT_EQ(language.Font().face, L"Arial");
    EXPECT_EQ(language.GetTextLocked(L"MSG_HELLO"), L"Bonjour");

    // A second Load reads nothing, not even a changed brand file.
    platform::IniWriteString(brand_, L"General", L"Lang", L"JPN");
    EXPECT_TRUE(language.Load(File()));
    EXPECT_EQ(language.m_LookupCode, L"FRA");
}

TEST_F(CLanguageTest, BrandNoneOrEmptyChangesNothing) {
    platform::SetSystemLanguageIdOverride(kJapanese);
    for (const wchar_t* value : {L"NONE", L""}) {
        platform::IniWriteString(brand_, L"General", L"Lang", value);
        // The flag is set to 1 to show that it counts only along with a brand language: with
        // "NONE" or an empty name the direction stays 0.
        platform::IniWriteString(brand_, L"General", L"LangRightToLeft", L"1");
        CLanguage language;
        ASSERT_TRUE(language.Load(File()));
        EXPECT_EQ(language.m_LookupCode, L"JPN");
        EXPECT_EQ(language.m_bRightToLeft, 0);
    }
}

TEST_F(CLanguageTest, ChineseSubLanguageFiveUsesEnglishWithoutTheTable) {
    platform::SetSystemLanguageIdOverride(kChineseSub5);
    CLanguage language;
    ASSERT_TRUE(language.Load(File()));
    EXPECT_EQ(language.m_LookupCode, L"EN");
    // Row 1 of the file has primary id 7, so a 0 here shows that the table was not read.
    EXPECT_EQ(language.TableRow(0).primaryId, 0);
    EXPECT_EQ(language.GetTextLocked(L"MSG_HELLO"), L"Hello");
}

TEST_F(CLanguageTest, TableRowsAreReadUpToTheFirstMissingElement) {
    // Greek has no built-in code, so Load turns to the table. The id's sub-language is 1, which a
    // row with sub-language 0 accepts and row 2 with its 2 does not.
    platform::SetSystemLanguageIdOverride(kGreek);
    CLanguage language;
    ASSERT_TRUE(language.Load(File()));
    // Row 2 matches only sub-language 2; row 3 (sub 0) wins for a Greek system.
    EXPECT_EQ(language.m_LookupCode, L"GRK");
    EXPECT_EQ(language.Font().face, L"Greek Font");
    EXPECT_EQ(language.m_bRightToLeft, 1);
    // Its empty text falls back to "EN".
    EXPECT_EQ(language.GetTextLocked(L"MSG_HELLO"), L"Hello");
    // Long texts are cut to their fields.
    EXPECT_EQ(std::wstring(language.TableRow(1).name), L"Ellinika with a");
    EXPECT_EQ(std::wstring(language.TableRow(1).code), L"GRKXY");
    EXPECT_EQ(std::wstring(language.TableRow(1).fontFace), L"A very long fon");
    // Row 4 kept what came before its missing font element.
    EXPECT_EQ(std::wstring(language.TableRow(3).code), L"FOUR");
    EXPECT_EQ(language.TableRow(3).primaryId, 9);
    EXPECT_EQ(std::wstring(language.TableRow(3).fontFace), L"");
    EXPECT_EQ(language.TableRow(3).rightToLeft, 0);
}

TEST_F(CLanguageTest, IncompleteRowStillTakesPartInTheChoice) {
    platform::SetSystemLanguageIdOverride(0x09 | (1 << 10));  // English: no built-in code of its own
    CLanguage language;
    ASSERT_TRUE(language.Load(File()));
    // Row 4 has primary id 9 and sub-language 0, which is enough to be chosen although its font is
    // missing.
    EXPECT_EQ(language.m_LookupCode, L"FOUR");
    EXPECT_EQ(language.GetTextLocked(L"MSG_HELLO"), L"Hello");
    // There is neither a FOUR nor an EN child, so the fallback has nothing to give and the result
    // is empty.
    EXPECT_EQ(language.GetTextLocked(L"MSG_NO_EN"), L"");
}

TEST_F(CLanguageTest, MissingOrMalformedFileGivesTheDefaults) {
    platform::SetSystemLanguageIdOverride(kJapanese);
    // MSG_HELLO is still open when Texts closes, so the XML is not well formed, although the text
    // looked for stands before the error.
    std::ofstream(folder_ / "broken.xml") << "<Texts><MSG_HELLO><EN>Hello</EN></Texts>";
    for (const fs::path& path : {folder_ / "missing.xml", folder_ / "broken.xml"}) {
        CLanguage language;
        EXPECT_FALSE(language.Load(path.wstring()));
        // Nothing of the broken file is kept: its "Hello" does not show up.
        EXPECT_EQ(language.GetTextLocked(L"MSG_HELLO"), L"");
        EXPECT_EQ(CLanguage::GetText(&language, L"MSG_HELLO", L"Default"), L"Default");
        EXPECT_TRUE(language.Load(File()));  // a failed load can be retried
        EXPECT_EQ(language.GetTextLocked(L"MSG_HELLO"), L"こんにちは");
    }
}

}  // namespace
}  // namespace lanekeeper::testing
