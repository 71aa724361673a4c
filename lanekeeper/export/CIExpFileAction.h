// The file export action: for each decided record whose message kind is selected it builds a job
// (`CFileExpCmd`) with the items to write, the folder, the file name (fixed or user-defined), the append
// flag and the time formats, and appends it to the process-wide export queue. The store owner's
// instance runs the writer thread that writes each job as lines of text ("\r\n" ended, UTF-8) into its
// file, opened without sharing, and records the file in the recycling store (a new file before it is
// made). Settings live in [ExportFile_Item] of "LPR/Lanekeeper.ini" below the executable's folder.
//
// A failed attempt (the file held by another process, a bad name, a write error) is tried again up to
// four times; old export files are recycled in between only with "EnRecycle" on and only when the disk
// is full, and then the job is tried again for as long as recycling deletes a file. A job given up is
// logged with its path. Only the store owner's destructor empties the queue and closes the store.
//
// A stop (and the destructor) waits for the writer within a limit. A writer held past it (in an open or
// a write that does not return: a file system that stopped answering) is left running: what it uses
// (the recycling store, its last file's path, its stop flag) is shared with its thread, so the action
// may go meanwhile; the writer finishes its job (the file it writes still recorded) and ends, and the
// store is closed when it lets go of it. Start makes no second writer while one left running still runs.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lanekeeper/core/ILPRAction.h"
#include "lanekeeper/export/CExportFileRecorder.h"
#include "lanekeeper/export/CUserDefFileName.h"
#include "lanekeeper/shell/CLanguage.h"
#include "lanekeeper/stores/RecogLogItemFormat.h"
#include "platform/base/locks.h"

namespace lanekeeper {

struct tagDateTimeModeSel {
    int32_t DateMode = 1;
    int32_t TimeMode = 3;
};

// One queued export of one record.
class CFileExpCmd {
  public:
    static constexpr size_t kMaxItems = 256;
    // Removes the first item name into `name`; the number of names held before, 0 when none.
    size_t PopItemName(std::wstring& name);

    std::deque<std::wstring> m_ItemNames;
    std::wstring m_Folder;
    std::wstring m_FileName;
    int32_t m_Append = 1;
    int32_t PlateZoneMode = 0;
    int32_t m_EnRecycle = 0;
    std::map<std::wstring, tagDateTimeModeSel> m_DateTimeModes;
    std::map<std::wstring, tagTimeItemOutput_PartialSel> m_TimeParts;
    Recognition_Log m_Log;

    std::wstring Path() const { return m_Folder + L"/" + m_FileName; }
};

// The one export queue of the process, oldest job first, at most 2001 jobs.
class ExportCmdQueue {
  public:
    static constexpr size_t kMaxJobs = 2000;
    ~ExportCmdQueue();
    void Append(std::unique_ptr<CFileExpCmd> job);
    std::unique_ptr<CFileExpCmd> TakeOldest();
    void Clear();
    size_t Size();

  private:
    std::mutex m_Lock;
    std::deque<std::unique_ptr<CFileExpCmd>> m_Jobs;
};
extern ExportCmdQueue g_ExportCmdQueue;

class CIExpFileAction : public ILPRAction {
  public:
    CIExpFileAction();
    ~CIExpFileAction() override;
    CIExpFileAction(const CIExpFileAction&) = delete;
    CIExpFileAction& operator=(const CIExpFileAction&) = delete;

    int Start() override;
    int Stop() override;
    int StopWithin(uint32_t limitMs) override;
    int ActionForRegPlateAfterRecog(Recognition_Log& log, tagRegistered_Info_inner regInfo,
                                    int fuzzyMatch) override;
    int ActionForUnRegPlateAfterRecog(Recognition_Log& log) override;
    int ActionForOtherAfterRecog(Recognition_Log& log) override;
    void SetCallback(LPRActionCallback callback) override;

    // Makes this instance the store owner and opens the recycling store (the core, once).
    void OpenRecycleStoreAsOwner();
    bool WriterRunning() const { return m_Writer.Running(); }

    int IsMsgKindExported(int messageId);
    int QueueExport(const Recognition_Log& log, const tagRegistered_Info_inner& regInfo);
    std::unique_ptr<CFileExpCmd> BuildExportCmd(const Recognition_Log& log,
                                                const tagRegistered_Info_inner& regInfo);
    void CopyItemTimeSettings(const std::wstring& timeItem, CFileExpCmd& job);

    void LoadAll_ExpFileSettingFromFile();
    void LoadGeneralExpFileSettingFromFile();
    void LoadSomeMode_4ExpFileContent_SettingFromFile();
    void LoadAllItemEnablesFromFile();
    void LoadMsgExportFromFile(int messageId);
    void LoadExportTimeSettings();
    void DebugPrintAllSettings();
    void WriteGeneralExpFileSettingToFile();
    void WriteSomeMode_4ExpFileContent_SettingToFile();
    void WriteAllItemEnablesToFile();
    void WriteItemEnableToFile(const std::wstring& item);
    void WriteMsgExportToFile(int messageId);
    void WriteExportTimeSettings();
    int GetItemEnable(const std::wstring& item);

    // The writer's steps.
    void ProcessQueuedExports();
    void ExecuteExportCmd(CFileExpCmd& job);
    // `native` is the job's path in the system's form, made once for all attempts; `existed` tells
    // whether the file was there before the job (a file the job makes and cannot fill goes again).
    // `written` receives what fstat tells of the file written (the file the recycling store counts).
    static int WriteExportFile(CFileExpCmd& job, const std::filesystem::path& native, bool existed,
                               int& error, struct stat& written);
    static bool WriteExportContent(int fd, CFileExpCmd& job);

  private:
    // What the writer uses, shared with its thread (declared before the members that refer into it).
    struct WriterParts;
    std::shared_ptr<WriterParts> m_Parts;

  public:
    std::wstring m_ExeDir;
    std::wstring m_SettingsFile;
    // The recycling store, one of the writer's parts.
    CExportFileRecorder& m_Recorder;
    CLanguage m_Language;
    int32_t m_bStoreOwner = 0;
    LPRActionCallback m_Callback = nullptr;
    std::recursive_mutex m_csSettings;
    int32_t EnExportFile = 0;
    std::wstring m_DefaultExportPath;
    std::wstring ExportPath;
    std::wstring ExtensionFilename = L"txt";
    int32_t EnAppendData2File = 1;
    int32_t Exoprt_FileName_Mode = 2;
    std::wstring FixedFileName = L"LPR_EventLog";
    int32_t EnRecycle = 1;
    uint32_t RecycleLowPart = 1073741824u;
    uint32_t RecycleHighPart = 0;
    std::vector<UserDefFileNameItem> m_ItemTable;
    std::map<std::wstring, int32_t> m_ItemEnable;
    std::map<std::wstring, std::wstring> m_MsgKindKey;
    std::map<std::wstring, int32_t> m_MsgKindExport;
    std::map<std::wstring, std::unique_ptr<tagTimeItemOutput_PartialSel>> m_TimePartMap;
    std::map<std::wstring, tagDateTimeModeSel> m_DateTimeModes;
    int32_t PlateZoneMode = 0;
    CUserDefFileName m_UserDefFileName;

  private:
    // Asks the writer to end and waits up to limitMs (also for one an earlier stop left running). True
    // when no writer runs any more.
    bool StopWriter(uint32_t limitMs);
    int ReadInt(const std::wstring& key, int defaultValue);
    std::wstring ReadText(const std::wstring& key, const std::wstring& defaultValue);
    void WriteInt(const std::wstring& key, int value);
    void WriteText(const std::wstring& key, const std::wstring& value);

    platform::Thread m_Writer;
};

}  // namespace lanekeeper
