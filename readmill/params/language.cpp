// UI texts of the library (see language.h): language choice, font choice and the XML lookups.
#include "readmill/params/language.h"

#include <string_view>

#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/language.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"

namespace readmill {
namespace {

// Holds the replaceable source in a function-local static, built on first use, so it can be set
// even during static initialisation. It stays empty until SetLanguageSettingSource fills it.
std::function<std::wstring()>& SettingSource() {
    static std::function<std::wstring()> source;
    return source;
}

// A language id keeps the primary language in its low 10 bits and the sub-language in the 6 bits
// above. For example 0x0804 splits into primary 4 and sub 2.
int Primary(int langId) { return langId & 0x3ff; }
int Sub(int langId) { return (langId >> 10) & 0x3f; }

// An empty name gives a null node. pugixml lets callers query a null node and get empty results,
// so lookups can be chained without a check at each step.
pugi::xml_node Child(const pugi::xml_node& node, const std::wstring& name) {
    const std::string utf8 = platform::ToUtf8(name);
    return utf8.empty() ? pugi::xml_node() : node.child(utf8.c_str());
}

std::wstring NodeText(const pugi::xml_node& node) { return platform::FromUtf8(node.text().get()); }

// The configured language: the machine-wide "Language" value of the access-control manager's general
// key (at most 259 characters); empty when the key or the value is missing.
std::wstring RegistryLanguage() {
    std::optional<std::wstring> value = platform::registry::ReadString(
        platform::registry::Hive::LocalMachine, L"Software\\Sentrivon\\Doorward\\General", L"Language");
    if (!value) return {};
    if (value->size() > 259) value->resize(259);
    return *value;
}

}  // namespace

// Must be called before a CLanguage is constructed to affect it, because the setting is read once,
// in the constructor.
void CLanguage::SetLanguageSettingSource(std::function<std::wstring()> source) {
    SettingSource() = std::move(source);
}

std::wstring CLanguage::BrandFolder() { return platform::BrandFileFolder(); }

std::wstring CLanguage::LanguageCode(int index) {
    // The position in this table is the index DetectLanguage returns, and the code is the name of
    // the child element LookupText reads. Both must stay in step. Index 10, returned for primary
    // 18, also maps to "EN", so the index can differ while the texts are English.
    static const wchar_t* const kCodes[] = {L"EN",  L"SC",  L"TC",  L"FRA", L"GEM", L"JPN", L"POL",
                                            L"PTU", L"RUS", L"SPN", L"EN",  L"ARB", L"HEB", L"HUN",
                                            L"ITA", L"CZH", L"DAN", L"TAI", L"NLD", L"SRL", L"PRS"};
    return index >= 0 && index < static_cast<int>(std::size(kCodes)) ? kCodes[index] : L"EN";
}

int CLanguage::SystemLanguageId() { return platform::SystemLanguageId(); }

// Detection comes first because the code and the font both derive from its index. It also sets
// rightToLeft_ and unknownLanguage_ on the way. LoadLanguageFile may later replace the code, font
// and direction, but index_ keeps the value set here.
CLanguage::CLanguage() {
    index_ = DetectLanguage();
    code_ = LanguageCode(index_);
    FontForLanguage(index_);
}

CLanguage::~CLanguage() = default;

int CLanguage::DetectLanguage() {
    std::wstring setting = SettingSource() ? SettingSource()() : RegistryLanguage();
    if (setting.empty()) setting = L"EN";
    struct Setting {
        const wchar_t* name;
        int primary;
        int sub;
    };
    // Settings are matched exactly, including case. Only the Chinese rows need a sub-language, as
    // the switch below looks at sub for primary 4 alone.
    static const Setting kSettings[] = {
        {L"SC", 4, 2},  {L"TC", 4, 1},  {L"FR", 12, 0}, {L"DE", 7, 0},  {L"JA", 17, 0}, {L"PL", 21, 0},
        {L"PT", 22, 0}, {L"RU", 25, 0}, {L"ES", 10, 0}, {L"KO", 18, 0}, {L"IT", 16, 0}, {L"AR", 1, 0},
        {L"HE", 13, 0}, {L"HU", 14, 0}, {L"DA", 6, 0},  {L"NL", 19, 0}, {L"TH", 30, 0}, {L"SR", 26, 0},
        {L"CS", 5, 0},  {L"FA", 41, 0}, {L"SK", 27, 0}};
    int primary = -1, sub = 0;
    for (const auto& s : kSettings)
        if (setting == s.name) primary = s.primary, sub = s.sub;
    // No row matched, which includes "EN" as it has no row, so the system language decides.
    if (primary < 0) {
        const int id = SystemLanguageId();
        primary = Primary(id);
        sub = Sub(id);
    }
    switch (primary) {
        case 1:
            rightToLeft_ = true;
            return 11;
        case 4:
            // Setting "SC" arrives as 4, 2 and gives index 1; "TC" arrives as 4, 1 and gives index
            // 2. Other sub-languages give 0, which is "EN".
            return (sub == 1 || sub == 3) ? 2 : (sub == 2 || sub == 4) ? 1 : 0;
        case 5:
        // Primary 27 shares index 15 with primary 5, so both read the "CZH" texts.
        case 27:
            return 15;
        case 6:
            return 16;
        case 7:
            return 4;
        case 10:
            return 9;
        case 12:
            return 3;
        case 13:
            rightToLeft_ = true;
            return 12;
        case 14:
            return 13;
        case 16:
            return 14;
        case 17:
            return 5;
        case 18:
            return 10;
        case 19:
            return 18;
        case 21:
            return 6;
        case 22:
            return 7;
        case 25:
            return 8;
        case 26:
            return 19;
        case 30:
            return 17;
        case 41:
            rightToLeft_ = true;
            return 20;
        default:
            // Texts fall back to English, but the flag lets LoadLanguageFile look for the system
            // language in the file's own table. A system id of 0x0409 (primary 9) also ends here.
            unknownLanguage_ = true;
            return 0;
    }
}

void CLanguage::FontForLanguage(int index) {
    // A font already chosen is kept; the overload taking a code has no such check and replaces it.
    if (hasFont_) return;
    font_ = UiFont{};
    switch (index) {
        case 1:
            font_.charset = UiFont::kGb2312Charset, font_.face = L"冼极";
            break;
        case 2:
            font_.face = L"新細明體";
            break;
        case 5:
            font_.weight = UiFont::kLight, font_.charset = UiFont::kShiftJisCharset,
            font_.face = L"MS UI Gothic";
            break;
        case 17:
            font_.face = L"Tahoma";
            break;
        default:
            font_.face = L"Arial";
            break;
    }
    hasFont_ = true;
}

// Replaces the font unconditionally, because a brand language has to override the font the
// constructor picked. The codes are those of LanguageCode.
void CLanguage::FontForLanguage(const std::wstring& code) {
    font_ = UiFont{};
    if (code == L"SC")
        font_.charset = UiFont::kGb2312Charset, font_.face = L"冼极";
    else if (code == L"TC")
        font_.face = L"新細明體";
    else if (code == L"JPN")
        font_.weight = UiFont::kLight, font_.charset = UiFont::kShiftJisCharset, font_.face = L"MS UI Gothic";
    else if (code == L"TAI")
        font_.face = L"Tahoma";
    else
        font_.face = L"Arial";
    hasFont_ = true;
}

bool CLanguage::LoadLanguageFile(const std::wstring& path) {
    // Once a file is loaded, later calls return at once, even for another path. After a failure
    // loaded_ is still false, so the load can be tried again.
    if (loaded_) return true;
    bool result = false;
    const std::string file = platform::ToUtf8(path);
    const pugi::xml_parse_result parsed = doc_.load_file(file.c_str());
    if (!parsed) {
        platform::DebugOutput(
            platform::Format("Failed to load(%s) : %s\n", file.c_str(), parsed.description()));
        // pugixml can leave a partly built tree after a parse error; it is dropped here.
        doc_.reset();
    } else {
        // The file's table is consulted only when detection found no built-in language, so it adds
        // languages without overriding the known ones.
        if (unknownLanguage_ && LoadLanguageTable() > 0) SelectOsLanguageEntry();
        loaded_ = true;
        result = true;
    }
    // The brand settings come last so that they win over both detection and the table. They apply
    // even when the file failed to load, and do not change the result.
    const std::wstring brand = ReadBrandLanguage();
    if (brand != L"NONE") {
        code_ = brand;
        FontForLanguage(brand);
        bool rtl = false;
        // With a brand language set, the brand file also decides the direction: a missing
        // LangRightToLeft reads as 0 and clears a right-to-left flag set earlier.
        if (ReadBrandRightToLeft(rtl)) rightToLeft_ = rtl;
    }
    return result;
}

// Reads numbered elements such as LAN_NAME_1 into table_ and returns how many entries were filled,
// 0 when the list is absent.
int CLanguage::LoadLanguageTable() {
    const pugi::xml_node list = doc_.document_element().child("IDS_NEW_LANGUAGE");
    int count = 0;
    for (int n = 1; n <= kTableSize && list; ++n) {
        auto child = [&](const char* name) { return list.child(platform::Format("%s_%d", name, n).c_str()); };
        const pugi::xml_node nodes[] = {child("LAN_NAME"),  child("LAN_OS_PRIID"), child("LAN_OS_SUBID"),
                                        child("LAN_XMLID"), child("LAN_FONT"),     child("LAN_RIGHTLEFT")};
        // An entry needs all six elements, and the first incomplete one ends the table. Entries
        // numbered 1, 2 and 4 therefore yield 2.
        for (const auto& node : nodes)
            if (!node) return count;
        LanguageEntry& e = table_[n - 1];
        e.name = NodeText(nodes[0]).substr(0, 15);
        e.primaryId = static_cast<int>(platform::ParseLeadingInt(NodeText(nodes[1]), 0));
        e.subId = static_cast<int>(platform::ParseLeadingInt(NodeText(nodes[2]), 0));
        e.code = NodeText(nodes[3]).substr(0, 5);
        e.fontFace = NodeText(nodes[4]).substr(0, 15);
        e.rightToLeft = static_cast<int>(platform::ParseLeadingInt(NodeText(nodes[5]), 0));
        count = n;
    }
    return count;
}

bool CLanguage::SelectOsLanguageEntry() {
    const int id = SystemLanguageId();
    for (const LanguageEntry& e : table_) {
        // The first match wins, so an entry for a particular sub-language must stand before one
        // with subId 0. For system id 0x041D (primary 29, sub 1), an entry 29, 0 matches and 29, 2
        // does not.
        if (e.primaryId == Primary(id) && (e.subId == 0 || e.subId == Sub(id))) {
            rightToLeft_ = e.rightToLeft != 0;
            defaultCode_ = code_ = e.code;
            font_ = UiFont{};
            font_.face = e.fontFace;
            hasFont_ = true;
            return true;
        }
    }
    // Without a match the texts are English, and the font and direction from the constructor stay.
    defaultCode_ = code_ = L"EN";
    return false;
}

std::wstring CLanguage::ReadBrandLanguage() {
    const std::wstring folder = BrandFolder();
    // "NONE" is the marker LoadLanguageFile tests for; a missing folder, a missing key and an
    // empty value all lead to it.
    if (folder.empty()) return L"NONE";
    std::wstring lang = platform::IniReadString(folder + L"/VYRBRAND.INI", L"General", L"Lang", L"NONE", 127);
    return lang.empty() ? L"NONE" : lang;
}

// Returns false only when there is no brand folder, and then leaves value untouched.
bool CLanguage::ReadBrandRightToLeft(bool& value) {
    const std::wstring folder = BrandFolder();
    if (folder.empty()) return false;
    value = platform::IniReadInt(folder + L"/VYRBRAND.INI", L"General", L"LangRightToLeft", 0) != 0;
    return true;
}

std::wstring CLanguage::GetText(const std::wstring& key) {
    std::lock_guard guard(lock_);
    return LookupText(key);
}

// Expects the caller to hold lock_, as GetText does.
std::wstring CLanguage::LookupText(const std::wstring& key) {
    if (!loaded_) return {};
    const pugi::xml_node node = Child(doc_.document_element(), key);
    if (!node) return {};
    const std::wstring text = NodeText(Child(node, code_));
    // A translation that is present but empty counts as missing, so the English text is used
    // instead.
    if (!text.empty()) return text;
    return NodeText(node.child("EN"));
}

}  // namespace readmill
