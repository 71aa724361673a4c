// UI texts of the library in the user's language, read from the XML language file Readmill.xml: one
// element per text key below the root, one child per language code. The language comes from the
// configured language setting, the brand file, the file's own language table or the system language.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <pugixml.hpp>
#include <string>

namespace readmill {

struct LanguageEntry {
    std::wstring name;  // up to 15 characters
    int primaryId = 0;
    int subId = 0;          // 0 matches any sub-language
    std::wstring code;      // up to 5 characters
    std::wstring fontFace;  // up to 15 characters
    int rightToLeft = 0;
};

// The UI font the texts are drawn with (kept as a description for the drawing backend).
struct UiFont {
    static constexpr int kLight = 300, kMedium = 500;
    static constexpr int kDefaultCharset = 1, kShiftJisCharset = 128, kGb2312Charset = 134;
    int height = -12;
    int weight = kMedium;
    int charset = kDefaultCharset;
    std::wstring face;
};

class CLanguage {
  public:
    static constexpr int kTableSize = 40;

    CLanguage();
    virtual ~CLanguage();
    CLanguage(const CLanguage&) = delete;
    CLanguage& operator=(const CLanguage&) = delete;

    // Loads the file once; true when it is loaded now or was before.
    bool LoadLanguageFile(const std::wstring& path);
    // The key's text in the current language, else its "EN" text, else "".
    std::wstring GetText(const std::wstring& key);

    const std::wstring& Code() const { return code_; }
    int LanguageIndex() const { return index_; }
    bool RightToLeft() const { return rightToLeft_; }
    bool HasFont() const { return hasFont_; }
    const UiFont& Font() const { return font_; }

    // Where the configured language setting comes from ("EN", "DE", "SC", ...; empty when none is set).
    // Without a source of its own the setting is read from the registry.
    static void SetLanguageSettingSource(std::function<std::wstring()> source);
    // Folder that holds the brand file VYRBRAND.INI.
    static std::wstring BrandFolder();

    static std::wstring LanguageCode(int index);
    // The system's default language as primary id | sub-language << 10, from the locale environment.
    static int SystemLanguageId();

  private:
    int DetectLanguage();
    void FontForLanguage(int index);
    void FontForLanguage(const std::wstring& code);
    int LoadLanguageTable();
    bool SelectOsLanguageEntry();
    std::wstring ReadBrandLanguage();
    bool ReadBrandRightToLeft(bool& value);
    std::wstring LookupText(const std::wstring& key);

    int index_ = 0;
    std::array<LanguageEntry, kTableSize> table_{};
    pugi::xml_document doc_;
    bool loaded_ = false;
    bool hasFont_ = false;
    UiFont font_;
    std::wstring defaultCode_ = L"EN";
    bool rightToLeft_ = false;
    std::mutex lock_;
    std::wstring code_ = L"EN";
    bool unknownLanguage_ = false;
};

}  // namespace readmill
