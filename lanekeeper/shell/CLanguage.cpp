// UI texts of Lanekeeper (see CLanguage.h): the language choice, the font for a code and the XML lookups.
#include "lanekeeper/shell/CLanguage.h"

#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/language.h"
#include "platform/base/text.h"

namespace lanekeeper {
namespace {

// A Windows language id holds the primary language in bits 0 to 9 and the sub-language in bits 10
// to 15. So 0x0804 splits into primary 0x04 and sub 2, which LanguageCode turns into "SC".
int Primary(int langId) { return langId & 0x3ff; }
int Sub(int langId) { return (langId >> 10) & 0x3f; }

// An empty name gives a null node. pugixml lets a caller read on from a null node and get empty
// text, so LookupText needs no check between the steps.
pugi::xml_node Child(const pugi::xml_node& node, const std::wstring& name) {
    const std::string utf8 = platform::ToUtf8(name);
    return utf8.empty() ? pugi::xml_node() : node.child(utf8.c_str());
}

std::wstring NodeText(const pugi::xml_node& node) { return platform::FromUtf8(node.text().get()); }

// The scan is bounded by N, so a field filled to its last character is read correctly even without
// a closing zero.
template <size_t N>
std::wstring FieldText(const wchar_t (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n]) ++n;
    return std::wstring(field, n);
}

}  // namespace

// Code, direction and font are set from the system language before any file is read; Load may then
// replace them from the language table and the brand file.
CLanguage::CLanguage() { DetectOsLanguage(); }

CLanguage::~CLanguage() = default;

// `rightToLeft` is only ever raised here, so the caller must pass it in as false; `unknown` is
// written on each call.
std::wstring CLanguage::LanguageCode(int primary, int sub, bool& rightToLeft, bool& unknown) {
    unknown = false;
    switch (primary) {
        case 0x01:
            rightToLeft = true;
            return L"ARB";
        case 0x04:
            // Another Chinese sub-language gives "EN" but leaves `unknown` false, so Load does not
            // search the file's language table for it.
            return (sub == 1 || sub == 3) ? L"TC" : (sub == 2 || sub == 4) ? L"SC" : L"EN";
        case 0x05:
        case 0x1B:
            return L"CZH";
        case 0x06:
            return L"DAN";
        case 0x07:
            return L"GEM";
        case 0x0A:
            return L"SPN";
        case 0x0C:
            return L"FRA";
        case 0x0D:
            rightToLeft = true;
            return L"HEB";
        case 0x0E:
            return L"HUN";
        case 0x10:
            return L"ITA";
        case 0x11:
            return L"JPN";
        case 0x12:
            return L"KOR";
        case 0x13:
            return L"NLD";
        case 0x15:
            return L"POL";
        case 0x16:
            return L"PTU";
        case 0x19:
            return L"RUS";
        case 0x1A:
            return L"SRL";
        case 0x1E:
            return L"TAI";
        case 0x1F:
            return L"TUR";
        case 0x22:
            return L"UKR";
        case 0x29:
            rightToLeft = true;
            return L"PRS";
        default:
            // This flag is what makes Load look for the system language in the file's own table.
            unknown = true;
            return L"EN";
    }
}

void CLanguage::DetectOsLanguage() {
    const int id = platform::SystemLanguageId();
    bool rtl = false, unknown = false;
    m_LookupCode = LanguageCode(Primary(id), Sub(id), rtl, unknown);
    if (rtl) m_bRightToLeft = 1;
    m_bUnknownOsLanguage = unknown;
    if (!m_bHasFont) FontForLanguage(m_LookupCode);
}

void CLanguage::FontForLanguage(const std::wstring& code) {
    // Starting from a fresh description keeps the previous language's settings from leaking in:
    // going from "JPN" to "TAI" must bring the weight back from 300 to 500 and the charset from
    // 128 to 1.
    m_Font = LanguageFont{};
    if (code == L"SC") {
        m_Font.charset = LanguageFont::kGb2312Charset;
        m_Font.face = L"\u51BC\u6781";
    } else if (code == L"TC") {
        m_Font.face = L"新細明體";
    } else if (code == L"JPN") {
        m_Font.weight = LanguageFont::kLight;
        m_Font.charset = LanguageFont::kShiftJisCharset;
        m_Font.face = L"MS UI Gothic";
    } else if (code == L"TAI") {
        m_Font.face = L"Tahoma";
    } else {
        m_Font.face = L"Arial";
    }
    m_bHasFont = true;
}

// The mutex is not taken here, so Load must have returned before other threads start looking up
// texts.
bool CLanguage::Load(const std::wstring& path) {
    // Only a successful parse sets the flag, so after a failure Load can be called again, with the
    // same path or another.
    if (m_bLoaded) return true;
    bool result = false;
    const std::string file = platform::ToUtf8(path);
    const pugi::xml_parse_result parsed = m_Doc.load_file(file.c_str());
    if (!parsed) {
        platform::DebugOutput(
            platform::Format("Failed to load(%s) : %s\n", file.c_str(), parsed.description()));
        // A failed parse can leave part of a tree behind; the reset drops it.
        m_Doc.reset();
        m_bLoaded = false;
    } else {
        // The table is consulted only when the built-in list had no code. If it yields no complete
        // row, the "EN" and the font chosen by the constructor stay.
        if (m_bUnknownOsLanguage && LoadLanguageTable() > 0) SelectOsLanguageEntry();
        m_bLoaded = true;
        result = true;
    }
    // The brand file comes last so that it wins over both the system language and the table. It is
    // applied even when the language file failed to load, and it then replaces code, font and
    // direction together.
    const std::wstring brand = ReadBrandLanguage();
    if (brand != L"NONE") {
        m_LookupCode = brand;
        FontForLanguage(brand);
        m_bRightToLeft = ReadBrandRightToLeft();
    }
    return result;
}

// Element names count from 1 and rows from 0, so LAN_NAME_3 fills m_Table[2]. The first missing
// element ends the reading, and the result is the number of complete rows before it: if LAN_FONT_3
// is absent, the result is 2 even when a fourth group follows.
int CLanguage::LoadLanguageTable() {
    const pugi::xml_node list = m_Doc.document_element().child("IDS_NEW_LANGUAGE");
    if (!list) return 0;
    int count = 0;
    for (int n = 1; n <= kTableRows; ++n) {
        LanguageTableRow& row = m_Table[n - 1];
        // Only a missing element makes this false; an element that is present but empty is
        // accepted with empty text.
        auto fetch = [&](const char* name, std::wstring& text) {
            const pugi::xml_node node = list.child(platform::Format("%s_%d", name, n).c_str());
            if (!node) return false;
            text = NodeText(node);
            return true;
        };
        std::wstring text;
        if (!fetch("LAN_NAME", text)) break;
        platform::CopyBounded(row.name, std::size(row.name), text);
        if (!fetch("LAN_OS_PRIID", text)) break;
        row.primaryId = static_cast<int32_t>(platform::ParseLeadingInt(text, 0));
        if (!fetch("LAN_OS_SUBID", text)) break;
        row.subId = static_cast<int32_t>(platform::ParseLeadingInt(text, 0));
        if (!fetch("LAN_XMLID", text)) break;
        platform::CopyBounded(row.code, std::size(row.code), text);
        if (!fetch("LAN_FONT", text)) break;
        platform::CopyBounded(row.fontFace, std::size(row.fontFace), text);
        if (!fetch("LAN_RIGHTLEFT", text)) break;
        row.rightToLeft = static_cast<int32_t>(platform::ParseLeadingInt(text, 0));
        count = n;
    }
    return count;
}

// The first matching row wins, so a row with subId 0 must stand after the rows for particular
// sub-languages of the same primary id, or it hides them. System id 0x0439, for example, has
// primary 57 and sub 1 and matches a row with primaryId 57 and subId 0 or 1.
bool CLanguage::SelectOsLanguageEntry() {
    const int id = platform::SystemLanguageId();
    for (const LanguageTableRow& row : m_Table) {
        if (row.primaryId == Primary(id) && (row.subId == 0 || row.subId == Sub(id))) {
            m_LookupCode = FieldText(row.code);
            m_bRightToLeft = row.rightToLeft;
            // The table supplies just a face; height, weight and charset take their defaults.
            m_Font = LanguageFont{};
            m_Font.face = FieldText(row.fontFace);
            m_bHasFont = true;
            return true;
        }
    }
    m_LookupCode = L"EN";
    return false;
}

// "NONE" is the marker for no brand language. A missing folder, a missing key and an empty value
// all end up as it, and Load then keeps the language found so far.
std::wstring CLanguage::ReadBrandLanguage() {
    const std::wstring folder = platform::BrandFileFolder();
    if (folder.empty()) return L"NONE";
    const std::wstring lang =
        platform::IniReadString(folder + L"/VYRBRAND.INI", L"General", L"Lang", L"NONE", 127);
    return lang.empty() ? L"NONE" : lang;
}

// The folder is not checked again because Load calls this only after ReadBrandLanguage returned a
// code, which needs a folder. A missing key gives 0, left to right.
int CLanguage::ReadBrandRightToLeft() {
    return platform::IniReadInt(platform::BrandFileFolder() + L"/VYRBRAND.INI", L"General",
                                L"LangRightToLeft", 0);
}

std::wstring CLanguage::GetTextLocked(const std::wstring& key) {
    std::lock_guard guard(m_cs);
    return LookupText(key);
}

std::wstring CLanguage::GetText(CLanguage* language, const std::wstring& key,
                                const std::wstring& defaultText) {
    if (!language) return {};
    std::wstring text = language->GetTextLocked(key);
    // The default covers an unloaded file, an unknown key and an empty text alike, since the
    // lookup returns "" for each.
    return text.empty() ? defaultText : text;
}

// Takes no lock itself; GetTextLocked holds m_cs around the call.
std::wstring CLanguage::LookupText(const std::wstring& key) {
    if (!m_bLoaded) return {};
    const pugi::xml_node node = Child(m_Doc.document_element(), key);
    if (!node) return {};
    // A missing child and an empty one are treated the same: with code "FRA", a key whose FRA
    // element is blank still shows its "EN" text.
    const std::wstring text = NodeText(Child(node, m_LookupCode));
    if (!text.empty()) return text;
    return NodeText(node.child("EN"));
}

}  // namespace lanekeeper
