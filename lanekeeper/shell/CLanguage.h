// The user-visible texts of Lanekeeper in the user's language, from an XML language file beside the
// executable ("Lanekeeper.xml", "ExportLogV.xml"): one element per text key below the root, one child
// per language code, "EN" the fallback. The code comes from the system language, the file's own
// language table (for a system language without a built-in code) and the brand file "VYRBRAND.INI".
// Each owner holds its own instance and loads one file; lookups may come from several threads.
#pragma once

#include <mutex>
#include <pugixml.hpp>
#include <string>

namespace lanekeeper {

// One language of the file's table (element group "IDS_NEW_LANGUAGE"). Texts longer than a field are
// cut to fit (name and font 15 characters, code 5).
struct LanguageTableRow {
    wchar_t name[16] = {};
    int32_t primaryId = 0;
    int32_t subId = 0;  // 0 matches every sub-language
    wchar_t code[6] = {};
    wchar_t fontFace[16] = {};
    int32_t rightToLeft = 0;
};

// The UI font the texts are drawn with, kept as a description for the drawing side.
struct LanguageFont {
    static constexpr int kLight = 300, kMedium = 500;
    static constexpr int kDefaultCharset = 1, kShiftJisCharset = 128, kGb2312Charset = 134;
    int height = -12;
    int weight = kMedium;
    int charset = kDefaultCharset;
    std::wstring face;
};

class CLanguage {
  public:
    static constexpr int kTableRows = 40;

    CLanguage();
    virtual ~CLanguage();
    CLanguage(const CLanguage&) = delete;
    CLanguage& operator=(const CLanguage&) = delete;

    // Parses the file once, then applies the brand file. True when the file is loaded now or was
    // before (a second call after a success reads nothing, not even the brand file).
    bool Load(const std::wstring& path);
    // The key's text under the lookup code, else its "EN" text, else "".
    std::wstring GetTextLocked(const std::wstring& key);
    // With no instance "", else the instance's text or `defaultText` when that is empty.
    static std::wstring GetText(CLanguage* language, const std::wstring& key,
                                const std::wstring& defaultText);

    // The code of the system language and whether it carries right-to-left text; "EN" with `unknown`
    // set for a language without a code of its own (Chinese with another sub-language: "EN", not unknown).
    static std::wstring LanguageCode(int primary, int sub, bool& rightToLeft, bool& unknown);

    int m_bRightToLeft = 0;
    std::wstring m_LookupCode = L"EN";
    const LanguageFont& Font() const { return m_Font; }
    const LanguageTableRow& TableRow(int index) const { return m_Table[index]; }

  private:
    void DetectOsLanguage();
    void FontForLanguage(const std::wstring& code);
    int LoadLanguageTable();
    bool SelectOsLanguageEntry();
    std::wstring ReadBrandLanguage();
    int ReadBrandRightToLeft();
    std::wstring LookupText(const std::wstring& key);

    LanguageTableRow m_Table[kTableRows] = {};
    pugi::xml_document m_Doc;
    bool m_bLoaded = false;
    LanguageFont m_Font;
    bool m_bHasFont = false;
    std::mutex m_cs;
    bool m_bUnknownOsLanguage = false;
};

}  // namespace lanekeeper
