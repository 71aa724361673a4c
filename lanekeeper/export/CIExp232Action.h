// The serial-port export action: for each decided recognition record one line of text, made of the
// selected record fields (each shaped by fixed rules), joined by a separator and framed by a prefix and
// a suffix, ended by one NUL byte and written to a serial port that is opened for that line only.
// Settings live in [ExportRS232_Item] of "LPR/Lanekeeper.ini" below the executable's folder.
//
// The core calls the action from its result thread and the maintenance dialog's thread (the manager's
// serial command, settings reloads): one lock per action is held around every load, compose and send,
// so a reload never meets a line that is being composed or written.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lanekeeper/core/ILPRAction.h"
#include "lanekeeper/export/CComWrite.h"
#include "lanekeeper/export/SerialPortSettings.h"
#include "lanekeeper/shell/CLanguage.h"
#include "lanekeeper/stores/RecogLogItemFormat.h"

namespace lanekeeper {

struct Export232GeneralSettings {
    int EnExportRS232 = 0;
    int EnPrefix = 1;
    int EnSuffix = 1;
    int EnSeparation = 1;
    std::wstring PrefixContent = L"{";
    std::wstring SuffixContent = L"}";
    std::wstring SeparationContent = L"_";
};

class CIExp232Action : public ILPRAction {
  public:
    // Longest line before its NUL byte.
    static constexpr size_t kMaxLineBytes = 511;
    // Whether the core has an access-control manager linked (false when there is no core).
    using ManagerLinkedQuery = std::function<bool()>;

    CIExp232Action();
    ~CIExp232Action() override;
    CIExp232Action(const CIExp232Action&) = delete;
    CIExp232Action& operator=(const CIExp232Action&) = delete;

    int Start() override { return 0; }
    int Stop() override { return 0; }
    int ActionForRegPlateAfterRecog(Recognition_Log& log, tagRegistered_Info_inner regInfo,
                                    int fuzzyMatch) override;
    int ActionForUnRegPlateAfterRecog(Recognition_Log& log) override;
    int ActionForOtherAfterRecog(Recognition_Log& log) override;
    void SetCallback(LPRActionCallback callback) override;

    void SetManagerLinkedQuery(ManagerLinkedQuery query);

    // 1 when the line was sent or was not due; 0 when the port settings are invalid, the port cannot be
    // opened or it did not take the whole line in time. Never calls the notification function.
    int SendLine(const Recognition_Log& log);
    // SendLine on a copy; a failed line is reported through the notification function with
    // (11, 1, port, 0, 0, 0, 0).
    int SendAndNotify(const Recognition_Log& log);

    void LoadAll232SettingFromFile();
    void SaveAll232SettingToFile();
    void LoadComPortCfgFormFile();
    void WriteComPortCfgToFile();
    void LoadGeneral232SettingFromFile();
    void WriteGeneral232SettingToFile();
    void LoadAllItemSettingsFromFile();
    void WriteAllItemSettingsToFile();
    void LoadItemSettingFromFile(const std::wstring& item);
    void WriteItemSettingToFile(const std::wstring& item);
    void LoadMsgExportFromFile(int messageId);
    void WriteMsgExportToFile(int messageId);
    void Load232ExportTimeEnFromFile(const std::wstring& timeItem);
    void Write232ExportTimeEnToFile(const std::wstring& timeItem);
    void DebugPrintAllSettings();

    void CopyItemLists(std::vector<std::wstring>& names, std::vector<std::wstring>& captions);
    int IsMsgKindExported(int messageId);

    void ClosePort();
    std::string ComposeLine(const Recognition_Log& log);
    std::string FormatItem(const std::wstring& item, const Recognition_Log& log, char pad,
                           const std::wstring& kind);
    std::string GetItemValue(const std::wstring& item, const Recognition_Log& log);
    std::wstring FormatTimeDigits(const std::wstring& timeItem, const SYSTEMTIME& t);

    // Deadlines of the port writer (tests shorten them).
    void SetPortTimeouts(std::chrono::milliseconds writeTotal, std::chrono::milliseconds closeDrain);

    // The 27 item names in the order they are saved, loaded and printed.
    static const std::vector<std::wstring>& AllItemNames();

    // Members the export configuration dialog reads and changes directly (under m_csAction when the
    // instance is shared).
    std::recursive_mutex m_csAction;
    std::wstring UserNameFmt = L"{$user_or_plateno}";
    std::wstring m_ExeDir;
    std::wstring m_SettingsFile;
    CRecogLogItemFormat m_ItemFormat;
    CLanguage m_Language;
    LPRActionCallback m_Callback = nullptr;
    int m_bPortOpen = 0;
    CComWrite m_ComWrite;
    SerialPortSettings m_PortSettings;
    Export232GeneralSettings m_GeneralSettings;
    std::vector<std::wstring> m_ItemNames;
    std::vector<char> m_ItemPads;
    std::vector<std::wstring> m_ItemKinds;
    std::vector<std::wstring> m_ItemCaptions;
    std::map<std::wstring, int> m_ItemExport;
    std::map<std::wstring, int> m_ItemLength;
    std::map<std::wstring, std::wstring> m_MsgKindKey;
    std::map<std::wstring, int> m_MsgKindExport;
    std::map<std::wstring, std::unique_ptr<tagTimeItemOutput_PartialSel>> m_TimePartMap;

  private:
    void InitDefaultSettings();
    void InitItemTable();
    void InitTimePartMaps();
    int ReadInt(const std::wstring& key, int defaultValue);
    std::wstring ReadText(const std::wstring& key, const std::wstring& defaultValue);
    void WriteInt(const std::wstring& key, int value);
    void WriteText(const std::wstring& key, const std::wstring& value);

    ManagerLinkedQuery m_ManagerLinked;
};

}  // namespace lanekeeper
