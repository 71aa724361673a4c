// The rules of user-defined export file names: which record items make up the name of the text file
// that receives an exported record, which time parts a time item shows, how the plate zone is written,
// and an optional prefix, separator and suffix. Kept in [ExportFile_FileName] of "LPR/Lanekeeper.ini".
// The name has no folder and no extension; characters a file name may not hold become "_".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lanekeeper/core/ILPRAction.h"
#include "lanekeeper/shell/CLanguage.h"
#include "lanekeeper/stores/RecogLogItemFormat.h"

namespace lanekeeper {

struct UserDefFileNameItem {
    std::wstring name;
    std::wstring caption;
};

class CUserDefFileName {
  public:
    CUserDefFileName();
    ~CUserDefFileName();
    CUserDefFileName(const CUserDefFileName&) = delete;
    CUserDefFileName& operator=(const CUserDefFileName&) = delete;

    // The four load steps, in the order their users call them.
    void LoadGeneralExpFileSettingFromFile();
    void LoadAll_ExpFileSettingFromFile();
    void ReadExportTimeEnFromFile(const std::wstring& timeItem);
    void DebugRecogItemInMap(const std::wstring& item);
    // All four steps for every item.
    void LoadAll();

    void WriteGeneralExpFileSettingToFile();
    void WriteAllItemEnablesToFile();
    void WriteItemEnableToFile(const std::wstring& item);
    void WriteExportTimeEnToFile(const std::wstring& timeItem);

    int GetItemEnable(const std::wstring& item);
    std::wstring BuildFileName(Recognition_Log log, tagRegistered_Info_inner regInfo);
    std::wstring FormatItemValue(const std::wstring& item, const Recognition_Log& log);

    // The 24 item names, in load and save order.
    static const std::vector<std::wstring>& AllItemNames();

    // Members the file-name dialog reads and sets directly, under m_cs.
    std::recursive_mutex m_cs;
    std::wstring m_ExeDir;
    std::wstring m_SettingsFile;
    CRecogLogItemFormat m_ItemFormat;
    CLanguage m_Language;
    int32_t PlateZoneMode = 0;
    int32_t EnPrefix = 1;
    int32_t EnSuffix = 0;
    int32_t EnSeparation = 1;
    std::wstring PrefixContent = L"EVENT_";
    std::wstring SuffixContent;
    std::wstring SeparationContent = L"_";
    std::vector<UserDefFileNameItem> m_ItemTable;
    std::map<std::wstring, int32_t> m_ItemEnable;
    std::map<std::wstring, std::unique_ptr<tagTimeItemOutput_PartialSel>> m_TimePartMap;

  private:
    void InitDefaultSettings();
    void InitItemTable();
    void InitTimePartMaps();
    void ReleaseExpFile_ExportTimeMem();
    int ReadInt(const std::wstring& key, int defaultValue);
    void WriteInt(const std::wstring& key, int value);
};

}  // namespace lanekeeper
