// User-defined export file names (see CUserDefFileName.h).
#include "lanekeeper/export/CUserDefFileName.h"

#include "lanekeeper/export/ExportItems.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace lanekeeper {
namespace {

// Builds an export file name from a recognition record and keeps the settings for it in one
// section of the ini file. BuildFileName walks m_ItemTable in order, takes each item's text from
// FormatItemValue and joins the texts with separator, prefix and suffix. The constructor sets
// general defaults but no item flags, and an item without a flag counts as off, so LoadAll has to
// run before names hold any items. Methods holding m_cs call others that take it again, so it must
// be a recursive lock.
constexpr wchar_t kSection[] = L"ExportFile_FileName";
using export_items::kTimeItems;
using export_items::kTimeParts;
using TableRow = export_items::FileNameTableRow;
constexpr const auto& kTable = export_items::kFileNameTable;

// Used only as the default when an item has no key in the ini file; a stored 0 or 1 wins.
bool DefaultOn(const std::wstring& item) {
    return item == L"RecogPlateID" || item == L"MatchPlateID" || item == L"LaneID" ||
           item == L"RecogEventLocalTime";
}

// Characters that would change the folder of the file or that a file name may not hold.
void ReplaceForbidden(std::wstring& text) {
    // Replaces one character by one, so the length stays the same: "A/B:1" becomes "A_B_1".
    for (wchar_t& c : text)
        if (c < 0x20 || c == 0x7f || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos)
            c = L'_';
}

std::string Narrow(std::wstring_view text) { return platform::ToUtf8(text); }

}  // namespace

const std::vector<std::wstring>& CUserDefFileName::AllItemNames() {
    // Takes just the first kFileItemCount names of the shared list, so the items meant for files
    // must stay at its front. The copy is made once, on the first call.
    static const std::vector<std::wstring> kNames(
        std::begin(export_items::kItemNames),
        std::begin(export_items::kItemNames) + export_items::kFileItemCount);
    return kNames;
}

// The order matters: the folder gives both paths, and the language file must be loaded before
// InitItemTable fetches captions from it.
CUserDefFileName::CUserDefFileName() {
    m_ExeDir = GetExeDirectory();
    m_SettingsFile = m_ExeDir + L"LPR/Lanekeeper.ini";
    m_Language.Load(m_ExeDir + L"ExportLogV.xml");
    InitDefaultSettings();
    InitItemTable();
    InitTimePartMaps();
}

CUserDefFileName::~CUserDefFileName() { ReleaseExpFile_ExportTimeMem(); }

void CUserDefFileName::InitDefaultSettings() {
    std::lock_guard hold(m_cs);
    EnPrefix = 1;
    EnSuffix = 0;
    EnSeparation = 1;
    PrefixContent = L"EVENT_";
    SuffixContent.clear();
    SeparationContent = L"_";
    PlateZoneMode = 0;
}

void CUserDefFileName::InitItemTable() {
    std::lock_guard hold(m_cs);
    // Clearing first keeps a repeated call from doubling the rows, which would put every item into
    // the name twice.
    m_ItemTable.clear();
    // The order of kTable becomes the order of the items in the file name.
    for (const TableRow& row : kTable)
        m_ItemTable.push_back({row.name, CLanguage::GetText(&m_Language, row.captionKey, row.caption)});
}

void CUserDefFileName::InitTimePartMaps() {
    std::lock_guard hold(m_cs);
    // Creates the entry for each time item up front, because ReadExportTimeEnFromFile fills
    // existing entries and adds none.
    for (const wchar_t* item : kTimeItems)
        m_TimePartMap[item] = std::make_unique<tagTimeItemOutput_PartialSel>();
}

void CUserDefFileName::ReleaseExpFile_ExportTimeMem() {
    std::lock_guard hold(m_cs);
    for (const auto& entry : m_TimePartMap)
        platform::DebugOutput(platform::Format(
            "\n ===== [UserDefFileName] [ReleaseExpFile_ExportTimeMem] [Free time parts of %s] ===== \n",
            Narrow(entry.first).c_str()));
    // Destroys the part flags through their unique_ptrs. Formatting afterwards would use default
    // flags.
    m_TimePartMap.clear();
}

int CUserDefFileName::ReadInt(const std::wstring& key, int defaultValue) {
    return ReadIniInt(kSection, key, defaultValue, m_SettingsFile);
}

void CUserDefFileName::WriteInt(const std::wstring& key, int value) {
    platform::IniWriteString(platform::NativePath(m_SettingsFile), kSection, key,
                             platform::FormatW(L"%d", value).c_str());
}

void CUserDefFileName::LoadGeneralExpFileSettingFromFile() {
    std::lock_guard hold(m_cs);
    const auto file = platform::NativePath(m_SettingsFile);
    PlateZoneMode = ReadInt(L"PlateZoneMode", 0);
    EnPrefix = ReadInt(L"EnPrefix", 1);
    EnSuffix = ReadInt(L"EnSuffix", 0);
    EnSeparation = ReadInt(L"EnSeparation", 1);
    PrefixContent = platform::IniReadString(file, kSection, L"PrefixContent", L"EVENT_", 259);
    SuffixContent = platform::IniReadString(file, kSection, L"SuffixContent", L"", 259);
    SeparationContent = platform::IniReadString(file, kSection, L"SeparationContent", L"_", 259);
    platform::DebugOutput(platform::Format(
        "\n ===== [UserDefFileName] [LoadGeneralExpFileSettingFromFile] [PlateZoneMode = %d] [Pre = %d, "
        "Suff = %d, Separate = %d] ===== \n",
        PlateZoneMode, EnPrefix, EnSuffix, EnSeparation));
}

void CUserDefFileName::LoadAll_ExpFileSettingFromFile() {
    std::lock_guard hold(m_cs);
    // The item's name is also its ini key. Without a stored key, LaneID is read as 1 and an item
    // not named in DefaultOn as 0.
    for (const std::wstring& item : AllItemNames())
        m_ItemEnable[item] = ReadInt(item, DefaultOn(item) ? 1 : 0);
}

void CUserDefFileName::ReadExportTimeEnFromFile(const std::wstring& timeItem) {
    std::lock_guard hold(m_cs);
    const auto it = m_TimePartMap.find(timeItem);
    // An unknown time item is ignored without touching the file or the map.
    if (it == m_TimePartMap.end() || !it->second) return;
    tagTimeItemOutput_PartialSel& p = *it->second;
    // Must list the parts in the order of kTimeParts, since index i picks both the flag and the
    // key suffix. A missing key reads as 1, which switches the part on.
    int32_t* parts[] = {&p.Year, &p.Mon, &p.Day, &p.Hour, &p.Min, &p.Sec, &p.ms};
    for (size_t i = 0; i < std::size(parts); ++i) *parts[i] = ReadInt(timeItem + L"_" + kTimeParts[i], 1);
    platform::DebugOutput(platform::Format(
        "\n ===== [UserDefFileName] [ReadExportTimeEnFromFile] [%s] [%d %d %d %d %d %d %d] ===== \n",
        Narrow(timeItem).c_str(), p.Year, p.Mon, p.Day, p.Hour, p.Min, p.Sec, p.ms));
}

void CUserDefFileName::DebugRecogItemInMap(const std::wstring& item) {
    std::lock_guard hold(m_cs);
    // Uses find, not operator[], so that logging an item never adds it to the map.
    const auto it = m_ItemEnable.find(item);
    const std::string value = it == m_ItemEnable.end() ? "[Lookup Failed]" : std::to_string(it->second);
    platform::DebugOutput(
        platform::Format("\n ===== [UserDefFileName] [DebugRecogItemInMap] [%s = %s] ===== \n",
                         Narrow(item).c_str(), value.c_str()));
}

void CUserDefFileName::LoadAll() {
    // Held across all the steps, so a name built on another thread uses either the old settings or
    // the new ones, not a mixture.
    std::lock_guard hold(m_cs);
    LoadGeneralExpFileSettingFromFile();
    LoadAll_ExpFileSettingFromFile();
    for (const wchar_t* item : kTimeItems) ReadExportTimeEnFromFile(item);
    for (const std::wstring& item : AllItemNames()) DebugRecogItemInMap(item);
}

void CUserDefFileName::WriteGeneralExpFileSettingToFile() {
    std::lock_guard hold(m_cs);
    const auto file = platform::NativePath(m_SettingsFile);
    WriteInt(L"PlateZoneMode", PlateZoneMode);
    WriteInt(L"EnPrefix", EnPrefix);
    WriteInt(L"EnSuffix", EnSuffix);
    WriteInt(L"EnSeparation", EnSeparation);
    platform::IniWriteString(file, kSection, L"PrefixContent", PrefixContent.c_str());
    platform::IniWriteString(file, kSection, L"SuffixContent", SuffixContent.c_str());
    platform::IniWriteString(file, kSection, L"SeparationContent", SeparationContent.c_str());
}

void CUserDefFileName::WriteAllItemEnablesToFile() {
    std::lock_guard hold(m_cs);
    for (const std::wstring& item : AllItemNames()) WriteItemEnableToFile(item);
}

void CUserDefFileName::WriteItemEnableToFile(const std::wstring& item) {
    std::lock_guard hold(m_cs);
    // An item that was never loaded is written as 0. Saving before loading would therefore store
    // every item as off, including those DefaultOn switches on.
    WriteInt(item, GetItemEnable(item));
}

void CUserDefFileName::WriteExportTimeEnToFile(const std::wstring& timeItem) {
    std::lock_guard hold(m_cs);
    const auto it = m_TimePartMap.find(timeItem);
    const tagTimeItemOutput_PartialSel* p = it == m_TimePartMap.end() ? nullptr : it->second.get();
    // Same order as kTimeParts. A time item without flags is written as all 1, matching the
    // default used when reading.
    const int32_t values[] = {p ? p->Year : 1, p ? p->Mon : 1, p ? p->Day : 1, p ? p->Hour : 1,
                              p ? p->Min : 1,  p ? p->Sec : 1, p ? p->ms : 1};
    for (size_t i = 0; i < std::size(values); ++i) WriteInt(timeItem + L"_" + kTimeParts[i], values[i]);
}

int CUserDefFileName::GetItemEnable(const std::wstring& item) {
    std::lock_guard hold(m_cs);
    const auto it = m_ItemEnable.find(item);
    return it == m_ItemEnable.end() ? 0 : it->second;
}

std::wstring CUserDefFileName::FormatItemValue(const std::wstring& item, const Recognition_Log& log) {
    std::lock_guard hold(m_cs);
    // A disabled item gives an empty text, which BuildFileName skips along with its separator.
    if (GetItemEnable(item) == 0) return {};
    // Items without an entry in the map are formatted with default flags.
    tagTimeItemOutput_PartialSel parts;
    const auto it = m_TimePartMap.find(item);
    if (it != m_TimePartMap.end() && it->second) parts = *it->second;
    // m_ItemFormat is shared by all calls, so its options are set again each time; otherwise the
    // part flags of one time item would carry over to the next.
    m_ItemFormat.nOutputStyle = 0;
    m_ItemFormat.nFileNameTimeMode = 0;
    m_ItemFormat.SetPartialSel(parts);
    m_ItemFormat.PlateZoneMode = PlateZoneMode;
    std::wstring text = m_ItemFormat.FormatItem(item, log);
    ReplaceForbidden(text);
    return text;
}

// With the default settings, item texts "ABC123", "" and "2" are joined to "ABC123_2" and returned
// as "EVENT_ABC123_2". No extension is added here.
std::wstring CUserDefFileName::BuildFileName(Recognition_Log log, tagRegistered_Info_inner /*regInfo*/) {
    std::lock_guard hold(m_cs);
    const std::wstring separator = EnSeparation != 0 ? SeparationContent : std::wstring();
    std::wstring result;
    for (const UserDefFileNameItem& row : m_ItemTable) {
        const std::wstring text = FormatItemValue(row.name, log);
        // Testing the result instead of the row number keeps a separator from leading the name
        // when the first items are empty.
        if (result.empty())
            result = text;
        else if (!text.empty())
            result += separator + text;
    }
    // Prefix and suffix are joined without the separator, so the default prefix carries its own
    // underscore. If no item gives text, the name consists of these two alone, and is empty when
    // both are off.
    if (EnPrefix != 0) result = PrefixContent + result;
    if (EnSuffix != 0) result += SuffixContent;
    return result;
}

}  // namespace lanekeeper
