// UI texts: language choice from the setting, the system language, the file's table and the brand file.
#include "readmill/params/language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/base/debug.h"
#include "platform/base/sandbox.h"
#include "platform/registry/registry.h"

namespace readmill {
namespace {

namespace fs = std::filesystem;

// Tests which language CLanguage picks and which text it returns for a key. A new object already
// has an index and a code, taken from the setting and the environment; LoadLanguageFile can then
// change the code through the file's own table or the brand file. Each test therefore sets LANG
// and the setting source first and constructs the object afterwards. The setting source is shared
// by all objects and the brand file lies outside the test's folder, so both are reset before and
// after each test.
class LanguageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // LC_ALL and LC_MESSAGES take precedence over LANG, so a value inherited from the
        // developer's shell would hide the one a test sets.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", "en_US.UTF-8", 1);
        CLanguage::SetLanguageSettingSource(nullptr);
        folder = fs::path(platform::RuntimeRoot()) / "language";
        fs::create_directories(folder);
        brand = fs::path(CLanguage::BrandFolder()) / "VYRBRAND.INI";
        fs::remove(brand);
    }
    void TearDown() override {
        fs::remove(brand);
        CLanguage::SetLanguageSettingSource(nullptr);
    }
    std::wstring Write(const std::string& name, const std::string& text) {
        std::ofstream(folder / name) << text;
        return (folder / name).wstring();
    }
    fs::path folder, brand;
};

constexpr const char* kTexts =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Texts>\n"
    "<LANG_Country><EN>Country</EN><GEM>Land</GEM><FRA></FRA></LANG_Country>\n"
    "<COUNTRY_Alpha><EN>Alphaland</EN></COUNTRY_Alpha>\n"
    "<IDS_NEW_LANGUAGE><LAN_NAME_1>Greek</LAN_NAME_1><LAN_OS_PRIID_1>8</LAN_OS_PRIID_1>"
    "<LAN_OS_SUBID_1>0</LAN_OS_SUBID_1><LAN_XMLID_1>GRK</LAN_XMLID_1><LAN_FONT_1>Helvetica</LAN_FONT_1>"
    "<LAN_RIGHTLEFT_1>0</LAN_RIGHTLEFT_1></IDS_NEW_LANGUAGE>\n</Texts>\n";

TEST_F(LanguageTest, ChoiceOfLanguage) {
    // A setting of EN acts like an empty one: with LANG de_DE.UTF-8 both give index 4 and GEM.
    // Index and code are checked apart because they can differ, as KO gives index 10 while the
    // code stays EN.
    struct Case {
        const wchar_t* setting;
        const char* lang;
        int index;
        const wchar_t* code;
    } cases[] = {
        {L"KO", "en_US.UTF-8", 10, L"EN"},  {L"EN", "de_DE.UTF-8", 4, L"GEM"},
        {L"", "de_DE.UTF-8", 4, L"GEM"},    {L"SC", "en_US.UTF-8", 1, L"SC"},
        {L"TC", "en_US.UTF-8", 2, L"TC"},   {L"", "zh_TW.UTF-8", 2, L"TC"},
        {L"AR", "en_US.UTF-8", 11, L"ARB"}, {L"", "C", 0, L"EN"},
    };
    for (const auto& c : cases) {
        const std::wstring setting = c.setting;
        CLanguage::SetLanguageSettingSource([setting] { return setting; });
        setenv("LANG", c.lang, 1);
        // Constructed inside the loop, after the source and LANG are in place, since the choice is
        // already made when the object exists.
        CLanguage language;
        EXPECT_EQ(language.LanguageIndex(), c.index) << c.setting << " " << c.lang;
        EXPECT_EQ(language.Code(), c.code) << c.setting << " " << c.lang;
    }
    CLanguage::SetLanguageSettingSource([] { return std::wstring(L"SC"); });
    EXPECT_EQ(CLanguage().Font().charset, UiFont::kGb2312Charset);

    // Without a source of its own, the setting comes from the machine-wide registry value.
    CLanguage::SetLanguageSettingSource(nullptr);
    setenv("LANG", "en_US.UTF-8", 1);
    const wchar_t* key = L"Software\\Sentrivon\\Doorward\\General";
    ASSERT_TRUE(
        platform::registry::WriteString(platform::registry::Hive::LocalMachine, key, L"Language", L"TC"));
    EXPECT_EQ(CLanguage().Code(), L"TC");
    // Removing the value brings the choice back to LANG, and keeps TC from reaching later tests
    // through the registry.
    ASSERT_TRUE(platform::registry::DeleteValue(platform::registry::Hive::LocalMachine, key, L"Language"));
    EXPECT_EQ(CLanguage().Code(), L"EN");
}

TEST_F(LanguageTest, TextsAndFallbacks) {
    const std::wstring file = Write("Readmill.xml", kTexts);
    setenv("LANG", "fr_FR.UTF-8", 1);
    CLanguage french;
    EXPECT_EQ(french.GetText(L"LANG_Country"), L"");  // nothing loaded yet
    ASSERT_TRUE(french.LoadLanguageFile(file));
    EXPECT_EQ(french.Code(), L"FRA");
    EXPECT_EQ(french.GetText(L"LANG_Country"), L"Country");  // empty French text: the English one
    EXPECT_EQ(french.GetText(L"COUNTRY_Beta"), L"");
    EXPECT_EQ(french.GetText(L"bad key<>"), L"");
    // The file no longer parses, so success on the next line can only come from the texts already
    // held.
    std::ofstream(fs::path(file)) << "broken";
    EXPECT_TRUE(french.LoadLanguageFile(file));  // loaded once, not again

    setenv("LANG", "de_DE.UTF-8", 1);
    CLanguage german;
    ASSERT_TRUE(german.LoadLanguageFile(Write("Second.xml", kTexts)));
    // The GEM text is not empty here, so it is used as it stands, unlike the empty FRA one above.
    EXPECT_EQ(german.GetText(L"LANG_Country"), L"Land");
}

TEST_F(LanguageTest, SystemLanguageFromTheFileTable) {
    const std::wstring file = Write("Readmill.xml", kTexts);
    setenv("LANG", "el_GR.UTF-8", 1);  // no index of its own
    CLanguage greek;
    // Greek gives EN until the file is read; its IDS_NEW_LANGUAGE entry then supplies both the
    // code GRK and the font.
    EXPECT_EQ(greek.Code(), L"EN");
    ASSERT_TRUE(greek.LoadLanguageFile(file));
    EXPECT_EQ(greek.Code(), L"GRK");
    EXPECT_EQ(greek.Font().face, L"Helvetica");

    setenv("LANG", "tr_TR.UTF-8", 1);  // neither an index nor a table entry
    CLanguage turkish;
    ASSERT_TRUE(turkish.LoadLanguageFile(file));
    EXPECT_EQ(turkish.Code(), L"EN");
}

TEST_F(LanguageTest, BrandFileOverridesEvenWhenLoadingFails) {
    fs::create_directories(brand.parent_path());
    std::ofstream(brand) << "[General]\nLang=JPN\nLangRightToLeft=1\n";
    platform::DebugCapture capture;
    CLanguage language;
    EXPECT_FALSE(language.LoadLanguageFile(Write("Broken.xml", "<Texts><open>")));
    EXPECT_TRUE(capture.Contains("Failed to load("));
    // LANG is en_US here, so JPN, the direction and the font can only come from the brand file,
    // although the load returned false.
    EXPECT_EQ(language.Code(), L"JPN");
    EXPECT_TRUE(language.RightToLeft());
    EXPECT_EQ(language.Font().face, L"MS UI Gothic");
    EXPECT_EQ(language.GetText(L"LANG_Country"), L"");
    EXPECT_TRUE(language.LoadLanguageFile(Write("Readmill.xml", kTexts)));  // a failed load can be retried
}

}  // namespace
}  // namespace readmill
