// The file export action, its queue and its writer thread (see CIExpFileAction.h).
#include "lanekeeper/export/CIExpFileAction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "lanekeeper/export/ExportItems.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace lanekeeper {

ExportCmdQueue g_ExportCmdQueue;

namespace {

constexpr wchar_t kSection[] = L"ExportFile_Item";
constexpr int kMessageIds[] = {1, 2, 21, 22, 100};
constexpr int kAttempts = 4;
constexpr size_t kMaxLines = 201;
constexpr uint32_t kStopWaitMs = 1500;
constexpr uint32_t kPollMs = 20;
constexpr int kJobsPerPass = 10;
using export_items::kTimeItems;
using export_items::kTimeParts;
using TableRow = export_items::FileNameTableRow;
constexpr const auto& kTable = export_items::kFileNameTable;

// The text of one line in the file's encoding (UTF-8); a character that cannot be encoded becomes "?".
void AppendEncoded(std::string& out, std::wstring_view text) {
    for (wchar_t c : text) {
        const uint32_t u = uint32_t(c);
        if (u < 0x80)
            out.push_back(char(u));
        else if ((u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF)
            out.push_back('?');
        else
            platform::AppendUtf8(out, char32_t(u));
    }
}

std::string Narrow(std::wstring_view text) { return platform::ToUtf8(text); }

// The time item whose layout settings the lines use (a key built once, not per job).
const std::wstring& LinesTimeItem() {
    static const std::wstring item = L"RecogEventLocalTime";
    return item;
}

// Room for a usual job's lines, so that formatting them seldom grows the buffer.
constexpr size_t kUsualJobBytes = 1024;

}  // namespace

// ---- the writer's parts ----

struct CIExpFileAction::WriterParts {
    // A job's file in the two forms the writer needs: as recorded (wide) and as opened (native).
    struct ExportFilePath {
        std::wstring folder;
        std::wstring fileName;
        std::wstring path;
        std::filesystem::path native;
    };

    CExportFileRecorder recorder;
    std::atomic<bool> stopRequested{false};
    std::mutex csFilePath;
    // The last job's file, kept so that jobs to one file (a fixed name) convert its path once.
    std::shared_ptr<const ExportFilePath> filePath;

    std::shared_ptr<const ExportFilePath> FilePathOf(const CFileExpCmd& job);
    void Run();
    void ProcessQueuedExports();
    void Execute(CFileExpCmd& job);
};

// ---- job and queue ----

size_t CFileExpCmd::PopItemName(std::wstring& name) {
    const size_t before = m_ItemNames.size();
    name.clear();
    if (before == 0) return 0;
    name = std::move(m_ItemNames.front());
    m_ItemNames.pop_front();
    return before;
}

ExportCmdQueue::~ExportCmdQueue() { Clear(); }

void ExportCmdQueue::Append(std::unique_ptr<CFileExpCmd> job) {
    std::lock_guard hold(m_Lock);
    if (m_Jobs.size() > kMaxJobs) m_Jobs.pop_front();
    m_Jobs.push_back(std::move(job));
}

std::unique_ptr<CFileExpCmd> ExportCmdQueue::TakeOldest() {
    std::lock_guard hold(m_Lock);
    if (m_Jobs.empty()) return nullptr;
    std::unique_ptr<CFileExpCmd> job = std::move(m_Jobs.front());
    m_Jobs.pop_front();
    return job;
}

void ExportCmdQueue::Clear() {
    std::deque<std::unique_ptr<CFileExpCmd>> dropped;
    {
        std::lock_guard hold(m_Lock);
        dropped.swap(m_Jobs);
    }
}

size_t ExportCmdQueue::Size() {
    std::lock_guard hold(m_Lock);
    return m_Jobs.size();
}

// ---- life ----

CIExpFileAction::CIExpFileAction() : m_Parts(std::make_shared<WriterParts>()), m_Recorder(m_Parts->recorder) {
    m_ExeDir = GetExeDirectory();
    m_SettingsFile = m_ExeDir + L"LPR/Lanekeeper.ini";
    m_DefaultExportPath = m_ExeDir + L"LPR/Export";
    CreateFullPath(m_DefaultExportPath);
    m_Language.Load(m_ExeDir + L"ExportLogV.xml");
    std::lock_guard hold(m_csSettings);
    ExportPath = m_DefaultExportPath;
    m_MsgKindKey = {{L"1", L"_RecogMsg_RegisterVehicle"},
                    {L"2", L"_RecogMsg_RegVehicle_SchDeny"},
                    {L"21", L"_RecogMsg_UnregisterVehicle"},
                    {L"22", L"_RecogMsg_UnRegVehicle_SchDeny"},
                    {L"100", L"_RecogMsg_UnRecog"}};
    for (const TableRow& row : kTable)
        m_ItemTable.push_back({row.name, CLanguage::GetText(&m_Language, row.captionKey, row.caption)});
    for (const wchar_t* item : kTimeItems)
        m_TimePartMap[item] = std::make_unique<tagTimeItemOutput_PartialSel>();
}

CIExpFileAction::~CIExpFileAction() {
    // A writer still at work is waited for within its limit; one held past it keeps the store and closes
    // it when it ends.
    const bool writerEnded = StopWriter(kStopWaitMs);
    if (m_bStoreOwner) {
        g_ExportCmdQueue.Clear();
        if (writerEnded) {
            std::lock_guard store(m_Recorder.m_csRecorder);
            m_Recorder.Close();
            m_Recorder.m_Front = m_Recorder.m_Rear = m_Recorder.m_Last = 0;
        }
    }
    std::lock_guard hold(m_csSettings);
    for (const auto& entry : m_TimePartMap)
        platform::DebugOutput(platform::Format(
            "\n ===== [CIExpFileAction] [~CIExpFileAction] [Free %s] ===== \n", Narrow(entry.first).c_str()));
}

void CIExpFileAction::OpenRecycleStoreAsOwner() {
    m_bStoreOwner = 1;
    m_Recorder.OpenStore();
}

void CIExpFileAction::SetCallback(LPRActionCallback callback) {
    std::lock_guard hold(m_csSettings);
    m_Callback = callback;
}

int CIExpFileAction::Start() {
    if (m_Writer.Joinable()) return 0;  // a writer is already there
    if (m_Writer.Running()) {
        // Left running by an earlier stop, asked to end: it ends once its held call returns.
        LogPrint(L"[CIExpFileAction] a writer left running by the last stop still runs: no second writer");
        return 0;
    }
    m_Parts->stopRequested.store(false);
    m_Writer.Start([parts = m_Parts] { parts->Run(); }, true);
    m_Writer.Resume();
    return 0;
}

int CIExpFileAction::Stop() { return StopWithin(kStopWaitMs); }

int CIExpFileAction::StopWithin(uint32_t limitMs) {
    StopWriter(std::min(limitMs, kStopWaitMs));
    return 0;
}

bool CIExpFileAction::StopWriter(uint32_t limitMs) {
    m_Parts->stopRequested.store(true);
    // A writer that a stop left running is waited for once more, without being joined.
    const bool ended = m_Writer.Joinable() ? m_Writer.Stop(limitMs) : m_Writer.WaitEnded(limitMs);
    if (!ended)
        LogPrint(L"[CIExpFileAction] the export writer did not end within %u ms, left running", limitMs);
    return ended;
}

// ---- queueing ----

int CIExpFileAction::ActionForRegPlateAfterRecog(Recognition_Log& log, tagRegistered_Info_inner regInfo,
                                                 int) {
    return QueueExport(log, regInfo);
}

int CIExpFileAction::ActionForUnRegPlateAfterRecog(Recognition_Log& log) {
    return QueueExport(log, tagRegistered_Info_inner{});
}

int CIExpFileAction::ActionForOtherAfterRecog(Recognition_Log& log) {
    return QueueExport(log, tagRegistered_Info_inner{});
}

int CIExpFileAction::IsMsgKindExported(int messageId) {
    std::lock_guard hold(m_csSettings);
    if (EnExportFile == 0) return 0;
    const auto it = m_MsgKindExport.find(std::to_wstring(messageId));
    return it == m_MsgKindExport.end() ? 0 : it->second;
}

int CIExpFileAction::QueueExport(const Recognition_Log& log, const tagRegistered_Info_inner& regInfo) {
    if (IsMsgKindExported(log.MessageID) == 0) return 0;
    std::unique_ptr<CFileExpCmd> job = BuildExportCmd(log, regInfo);
    if (!job) return 1;
    g_ExportCmdQueue.Append(std::move(job));
    return 0;
}

std::unique_ptr<CFileExpCmd> CIExpFileAction::BuildExportCmd(const Recognition_Log& log,
                                                             const tagRegistered_Info_inner& regInfo) {
    std::lock_guard hold(m_csSettings);
    auto job = std::make_unique<CFileExpCmd>();
    job->m_Log = log;
    for (const UserDefFileNameItem& row : m_ItemTable)
        if (GetItemEnable(row.name) != 0 && job->m_ItemNames.size() < CFileExpCmd::kMaxItems)
            job->m_ItemNames.push_back(row.name);
    const std::wstring name =
        Exoprt_FileName_Mode == 1 ? m_UserDefFileName.BuildFileName(log, regInfo) : FixedFileName;
    job->m_FileName = name + L"." + ExtensionFilename;
    job->m_Folder = ExportPath;
    job->m_Append = EnAppendData2File;
    job->m_EnRecycle = EnRecycle;
    for (const wchar_t* item : kTimeItems) CopyItemTimeSettings(item, *job);
    job->PlateZoneMode = PlateZoneMode;
    return job;
}

void CIExpFileAction::CopyItemTimeSettings(const std::wstring& timeItem, CFileExpCmd& job) {
    std::lock_guard hold(m_csSettings);
    const auto parts = m_TimePartMap.find(timeItem);
    job.m_TimeParts[timeItem] =
        parts != m_TimePartMap.end() && parts->second ? *parts->second : tagTimeItemOutput_PartialSel{};
    const auto modes = m_DateTimeModes.find(timeItem);
    job.m_DateTimeModes[timeItem] = modes != m_DateTimeModes.end() ? modes->second : tagDateTimeModeSel{};
}

// ---- the writer ----

void CIExpFileAction::WriterParts::Run() {
    platform::DebugOutput("\n <<<<<<< CIExpFileAction [Run] ThFunc2_ProcExportFile() <<<<<<< \n");
    while (!stopRequested.load()) {
        ProcessQueuedExports();
        if (stopRequested.load()) break;
        platform::Sleep(kPollMs);
    }
    platform::DebugOutput("\n <<<<<<< CIExpFileAction [Exit] ThFunc2_ProcExportFile() <<<<<<< \n");
}

void CIExpFileAction::ProcessQueuedExports() { m_Parts->ProcessQueuedExports(); }

void CIExpFileAction::WriterParts::ProcessQueuedExports() {
    for (int i = 0; i < kJobsPerPass && !stopRequested.load(); ++i) {
        std::unique_ptr<CFileExpCmd> job = g_ExportCmdQueue.TakeOldest();
        if (!job) return;
        Execute(*job);
    }
}

std::shared_ptr<const CIExpFileAction::WriterParts::ExportFilePath> CIExpFileAction::WriterParts::FilePathOf(
    const CFileExpCmd& job) {
    std::lock_guard hold(csFilePath);
    if (!filePath || filePath->folder != job.m_Folder || filePath->fileName != job.m_FileName) {
        std::wstring path = job.Path();
        std::filesystem::path native = platform::NativePath(path);
        filePath = std::make_shared<const ExportFilePath>(
            ExportFilePath{job.m_Folder, job.m_FileName, std::move(path), std::move(native)});
    }
    return filePath;
}

void CIExpFileAction::ExecuteExportCmd(CFileExpCmd& job) { m_Parts->Execute(job); }

void CIExpFileAction::WriterParts::Execute(CFileExpCmd& job) {
    const std::shared_ptr<const ExportFilePath> file = FilePathOf(job);
    const std::wstring& path = file->path;
    // A file the recycling store could not record would stay on disk for good: it is not written.
    if (!CExportFileRecorder::CanRecord(path)) {
        LogPrint(L"Export file path too long for the recycling store, record dropped [%ls]", path.c_str());
        return;
    }
    // A new file is recorded before it is made, so that a kill at any point leaves no export file
    // outside the recycling store; a file that is there already is recorded once written to.
    const bool existed = ::access(file->native.c_str(), F_OK) == 0;
    const bool recorded = !existed && recorder.PushBKLog(path) == 1;
    int error = 0;
    bool written = false;
    struct stat writtenFile {};
    for (int attempt = 0; attempt < kAttempts;) {
        if (WriteExportFile(job, file->native, existed, error, writtenFile) == 1) {
            written = true;
            break;
        }
        // Old export files make room only when recycling is on and the disk is full. A full disk is
        // tried again for as long as recycling deletes files: a record is given up only when no
        // recyclable file is left (or for other failures, after the attempts).
        int deleted = 0;
        if (job.m_EnRecycle != 0 && (error == ENOSPC || error == EDQUOT))
            recorder.PopBKDataBatch(
                path, [this] { return stopRequested.load(); }, &deleted);
        if (deleted == 0 || stopRequested.load()) ++attempt;
    }
    if (written) {
        // The record (the one made before the file, or a new one) counts for the file written.
        if (writtenFile.st_ino != 0)
            recorder.PushBKLog(path, writtenFile);
        else
            recorder.PushBKLog(path);
        return;
    }
    // A file that the failed job made was removed again; its record goes with it.
    if (recorded) recorder.DropNewestIfGone(path);
    LogPrint(L"Export file write failed, record dropped [%ls] [error = %d]", path.c_str(), error);
}

int CIExpFileAction::WriteExportFile(CFileExpCmd& job, const std::filesystem::path& native, bool existed,
                                     int& error, struct stat& written) {
    const bool append = job.m_Append != 0;
    // Appending goes to the end of an existing file or creates it; otherwise the file is emptied, but
    // only once the exclusive lock is held, so a file someone else has open stays whole.
    const int fd = platform::OpenExclusiveNoWait(
        native, append ? O_WRONLY | O_CREAT | O_APPEND : O_WRONLY | O_CREAT, 0644);
    if (fd < 0) {
        error = errno;
        return 0;
    }
    if (!append && ::ftruncate(fd, 0) != 0) {
        error = errno;
        ::close(fd);
        return 0;
    }
    // A job's lines go in whole or not at all (see WriteExportContent), so that the next job's first
    // line cannot be glued onto a half line.
    const bool ok = WriteExportContent(fd, job);
    if (!ok) error = errno;
    if (ok && ::fstat(fd, &written) != 0) written = {};  // counted by what its path reaches instead
    // A file that this job made and could not fill goes again (its record goes with it, see above).
    if (!ok && !existed) ::unlink(native.c_str());
    if (::close(fd) != 0 && ok) {
        error = errno;
        return 0;
    }
    return ok ? 1 : 0;
}

bool CIExpFileAction::WriteExportContent(int fd, CFileExpCmd& job) {
    CRecogLogItemFormat format;
    format.nOutputStyle = 1;
    const auto modes = job.m_DateTimeModes.find(LinesTimeItem());
    const tagDateTimeModeSel mode = modes != job.m_DateTimeModes.end() ? modes->second : tagDateTimeModeSel{};
    format.DateMode = mode.DateMode;
    format.TimeMode = mode.TimeMode;
    const auto parts = job.m_TimeParts.find(LinesTimeItem());
    format.SetPartialSel(parts != job.m_TimeParts.end() ? parts->second : tagTimeItemOutput_PartialSel{});
    format.PlateZoneMode = job.PlateZoneMode;
    // The job's lines go out in one write at the end of the file, whole or not at all.
    std::string bytes;
    bytes.reserve(kUsualJobBytes);
    // The list stays with the job, so that a further attempt writes the same lines.
    const size_t lines = std::min(job.m_ItemNames.size(), kMaxLines);
    for (size_t i = 0; i < lines; ++i) {
        format.AppendItemUtf8(bytes, job.m_ItemNames[i], job.m_Log, AppendEncoded);
        bytes += "\r\n";
    }
    return bytes.empty() || platform::AppendWhole(fd, bytes.data(), bytes.size());
}

// ---- settings ----

int CIExpFileAction::ReadInt(const std::wstring& key, int defaultValue) {
    return ReadIniInt(kSection, key, defaultValue, m_SettingsFile);
}

std::wstring CIExpFileAction::ReadText(const std::wstring& key, const std::wstring& defaultValue) {
    return platform::IniReadString(platform::NativePath(m_SettingsFile), kSection, key, defaultValue, 259);
}

void CIExpFileAction::WriteInt(const std::wstring& key, int value) {
    platform::IniWriteString(platform::NativePath(m_SettingsFile), kSection, key,
                             platform::FormatW(L"%d", value).c_str());
}

void CIExpFileAction::WriteText(const std::wstring& key, const std::wstring& value) {
    platform::IniWriteString(platform::NativePath(m_SettingsFile), kSection, key, value.c_str());
}

void CIExpFileAction::LoadAll_ExpFileSettingFromFile() {
    LoadGeneralExpFileSettingFromFile();
    LoadSomeMode_4ExpFileContent_SettingFromFile();
    LoadAllItemEnablesFromFile();
    for (int id : kMessageIds) LoadMsgExportFromFile(id);
    LoadExportTimeSettings();
    DebugPrintAllSettings();
    m_UserDefFileName.LoadAll();
}

void CIExpFileAction::LoadGeneralExpFileSettingFromFile() {
    std::lock_guard hold(m_csSettings);
    EnExportFile = ReadInt(L"EnExportFile", 0);
    EnAppendData2File = ReadInt(L"EnAppendData2File", 1);
    ExportPath = ReadText(L"ExportPath", m_DefaultExportPath);
    if (ExportPath.find_first_not_of(L" \t") == std::wstring::npos) {
        // An empty folder would put the files into the root of the file system.
        LogPrint(L"[CIExpFileAction] ExportPath is empty, export files go to %ls",
                 m_DefaultExportPath.c_str());
        ExportPath = m_DefaultExportPath;
    }
    CreateFullPath(ExportPath);
    ExtensionFilename = ReadText(L"ExtensionFilename", L"txt");
    Exoprt_FileName_Mode = ReadInt(L"Exoprt_FileName_Mode", 2);
    FixedFileName = ReadText(L"FixedFileName", L"LPR_EventLog");
    EnRecycle = ReadInt(L"EnRecycle", 1);
    RecycleHighPart = uint32_t(ReadInt(L"Recycle HighPart", 0));
    RecycleLowPart = uint32_t(ReadInt(L"Recycle LowPart", 1073741824));
    platform::DebugOutput(platform::Format(
        "\n ===== [CIExpFileAction] [LoadGeneralExpFileSettingFromFile] [EnRecycle = %d] [%d GB]===== \n",
        EnRecycle, int(RecycleHighPart * 4 + RecycleLowPart / 1073741824u)));
}

void CIExpFileAction::LoadSomeMode_4ExpFileContent_SettingFromFile() {
    std::lock_guard hold(m_csSettings);
    PlateZoneMode = ReadInt(L"PlateZoneMode", 0);
}

void CIExpFileAction::LoadAllItemEnablesFromFile() {
    std::lock_guard hold(m_csSettings);
    for (const std::wstring& item : CUserDefFileName::AllItemNames()) m_ItemEnable[item] = ReadInt(item, 1);
}

void CIExpFileAction::LoadMsgExportFromFile(int messageId) {
    std::lock_guard hold(m_csSettings);
    const std::wstring id = std::to_wstring(messageId);
    const auto key = m_MsgKindKey.find(id);
    if (key == m_MsgKindKey.end()) return;
    m_MsgKindExport[id] = ReadInt(key->second + L"_Export", 1);
}

void CIExpFileAction::LoadExportTimeSettings() {
    std::lock_guard hold(m_csSettings);
    for (const wchar_t* item : kTimeItems) {
        const auto it = m_TimePartMap.find(item);
        if (it == m_TimePartMap.end() || !it->second) continue;
        tagTimeItemOutput_PartialSel& p = *it->second;
        int32_t* parts[] = {&p.Year, &p.Mon, &p.Day, &p.Hour, &p.Min, &p.Sec, &p.ms};
        for (size_t i = 0; i < std::size(parts); ++i)
            *parts[i] = ReadInt(std::wstring(item) + L"_" + kTimeParts[i], 1);
    }
    for (const wchar_t* item : kTimeItems) {
        tagDateTimeModeSel& m = m_DateTimeModes[item];
        m.DateMode = ReadInt(std::wstring(item) + L"_DateMode", 1);
        m.TimeMode = ReadInt(std::wstring(item) + L"_TimeMode", 3);
    }
}

void CIExpFileAction::DebugPrintAllSettings() {
    std::lock_guard hold(m_csSettings);
    for (const std::wstring& item : CUserDefFileName::AllItemNames()) {
        const auto it = m_ItemEnable.find(item);
        platform::DebugOutput(platform::Format(
            "\n ===== [CIExpFileAction] [DebugRecogItemInMap] [%s = %s] ===== \n", Narrow(item).c_str(),
            it == m_ItemEnable.end() ? "[Lookup Failed]" : std::to_string(it->second).c_str()));
    }
    for (int id : kMessageIds) {
        const auto it = m_MsgKindExport.find(std::to_wstring(id));
        platform::DebugOutput(platform::Format(
            "\n ===== [CIExpFileAction] [DebugMsgExportInMap] [Msg %d = %s] ===== \n", id,
            it == m_MsgKindExport.end() ? "[Lookup Failed]" : std::to_string(it->second).c_str()));
    }
}

void CIExpFileAction::WriteGeneralExpFileSettingToFile() {
    std::lock_guard hold(m_csSettings);
    WriteInt(L"EnExportFile", EnExportFile);
    WriteInt(L"EnAppendData2File", EnAppendData2File);
    WriteText(L"ExportPath", ExportPath);
    WriteText(L"ExtensionFilename", ExtensionFilename);
    WriteInt(L"Exoprt_FileName_Mode", Exoprt_FileName_Mode);
    WriteText(L"FixedFileName", FixedFileName);
    WriteInt(L"EnRecycle", EnRecycle);
    WriteInt(L"Recycle HighPart", int(RecycleHighPart));
    WriteInt(L"Recycle LowPart", int(RecycleLowPart));
}

void CIExpFileAction::WriteSomeMode_4ExpFileContent_SettingToFile() {
    std::lock_guard hold(m_csSettings);
    WriteInt(L"PlateZoneMode", PlateZoneMode);
}

void CIExpFileAction::WriteAllItemEnablesToFile() {
    std::lock_guard hold(m_csSettings);
    for (const std::wstring& item : CUserDefFileName::AllItemNames()) WriteItemEnableToFile(item);
}

void CIExpFileAction::WriteItemEnableToFile(const std::wstring& item) {
    std::lock_guard hold(m_csSettings);
    WriteInt(item, GetItemEnable(item));
}

void CIExpFileAction::WriteMsgExportToFile(int messageId) {
    std::lock_guard hold(m_csSettings);
    const std::wstring id = std::to_wstring(messageId);
    const auto key = m_MsgKindKey.find(id);
    if (key == m_MsgKindKey.end()) return;
    const auto flag = m_MsgKindExport.find(id);
    WriteInt(key->second + L"_Export", flag == m_MsgKindExport.end() ? 0 : flag->second);
}

void CIExpFileAction::WriteExportTimeSettings() {
    std::lock_guard hold(m_csSettings);
    for (const wchar_t* item : kTimeItems) {
        const auto it = m_TimePartMap.find(item);
        const tagTimeItemOutput_PartialSel* p = it == m_TimePartMap.end() ? nullptr : it->second.get();
        const int32_t values[] = {p ? p->Year : 1, p ? p->Mon : 1, p ? p->Day : 1, p ? p->Hour : 1,
                                  p ? p->Min : 1,  p ? p->Sec : 1, p ? p->ms : 1};
        for (size_t i = 0; i < std::size(values); ++i)
            WriteInt(std::wstring(item) + L"_" + kTimeParts[i], values[i]);
    }
    for (const wchar_t* item : kTimeItems) {
        const auto it = m_DateTimeModes.find(item);
        const tagDateTimeModeSel m = it == m_DateTimeModes.end() ? tagDateTimeModeSel{} : it->second;
        WriteInt(std::wstring(item) + L"_DateMode", m.DateMode);
        WriteInt(std::wstring(item) + L"_TimeMode", m.TimeMode);
    }
}

int CIExpFileAction::GetItemEnable(const std::wstring& item) {
    std::lock_guard hold(m_csSettings);
    const auto it = m_ItemEnable.find(item);
    return it == m_ItemEnable.end() ? 0 : it->second;
}

}  // namespace lanekeeper
