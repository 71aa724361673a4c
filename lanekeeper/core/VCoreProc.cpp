// The core object: construction, the sizing of the per-lane tables, teardown, the global pointer with
// which outside threads reach it, and the action notification function.
#include "lanekeeper/core/VCoreProc.h"

#include <mutex>

#include "lanekeeper/core/ExportActionProvider.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"

namespace lanekeeper {

std::atomic<CVCoreProc*> g_pVCoreProc{nullptr};

namespace {

// Held shared by every callback that uses the core, exclusively while the pointer is set or cleared.
std::shared_mutex& CoreUseLock() {
    static std::shared_mutex lock;
    return lock;
}

ExportActionProvider*& ProviderSlot() {
    static ExportActionProvider* provider = nullptr;
    return provider;
}

constexpr size_t kRecordTimeKeyBuckets = 10007;

}  // namespace

VCoreProcRef::VCoreProcRef() : hold_(CoreUseLock()) {
    core_ = g_pVCoreProc.load();
    if (!core_) hold_.unlock();
}

platform::ObjectAccess GetNullDaclSecurityAttributes() { return platform::ObjectAccess::AllUsers; }

int ActionNotifyCallback(int event, int status, int value, int, int, int, int) {
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return 0;
    if (event == 11 && status == 1) core->PostToMainDlg(kMsgActionNotify, 3, value);
    return 0;
}

void SetExportActionProvider(ExportActionProvider* provider) { ProviderSlot() = provider; }
ExportActionProvider* GetExportActionProvider() { return ProviderSlot(); }

CVCoreProc::CVCoreProc() : m_pRemote(std::make_unique<CoreRemoteSide>()) {
    // 1. Bases and members are built above; the service switches read LPRService.ini.
    // 2. Paths.
    m_strExeDir = GetExeDirectory();
    m_strLanekeeperIniPath = m_strExeDir + L"LPR/Lanekeeper.ini";
    m_strCoreIniPath = GetCoreIniPath(m_strExeDir);
    m_strPVDMappingPath = m_strExeDir + L"ZnPVDMappingLPRCam.ini";
    m_strEventFolder = m_strExeDir + L"LPR/Event";
    CreateFullPath(m_strEventFolder);
    m_strImageRoot = GetImageDataPath(L"LPR/Lanekeeper.ini", L"General", L"ImageDataPath");
    m_strBKRecogImgFolder = m_strImageRoot + L"LPR/BKRecogImg";
    m_strHLinkRIDImgFolder = m_strImageRoot + L"LPR/HLinkRIDImg";
    CreateFullPath(m_strBKRecogImgFolder);
    CreateFullPath(m_strHLinkRIDImgFolder);

    // 3. Tell the suite that the program runs.
    m_strCtrlIniPath = m_strExeDir + L"LPR/LanekeeperCtrl.ini";
    platform::IniWriteString(platform::NativePath(m_strCtrlIniPath), L"General", L"LanekeeperRunning", L"1");

    // 4. The overlay plug-in (optional).
    const std::string exeDir = platform::NativePath(m_strExeDir).string();
    if (!LoadZnVideoAnalytics(exeDir + "libZnVideoAnalytics.so", m_ZnVA)) {
        LogPrint(L"Failed to load ZnVideoAnalytics.dll");
        m_ZnVA.handle = 0;
    } else {
        m_ZnVACallback.m_pOwner = this;
        m_ZnVA.handle = reinterpret_cast<uintptr_t>(m_ZnVA.ZIZOZ_Init(&m_ZnVACallback));
    }

    // 5. The IO-module library (optional, no message when missing).
    m_hPinboard = platform::SharedLibrary::Load(exeDir + "libPinboard.so");

    // 6. Owned objects.
    m_pLPRIPC = std::make_unique<CJV_LPRIPC>();
    m_pRecogCtrl = std::make_unique<CRecogCtrl>();
    m_pCodecCtrl = std::make_unique<CZNCodecCtrl>();
    m_pRecogCBDataList = std::make_unique<CRecogCBDataList>();
    m_pBKRecogLog = std::make_unique<CBKRecogLogBAcc>();
    m_pRecogCBDataBackup = std::make_unique<CRecogCBDataBackup>();

    // 7. Keep time of the backup log.
    m_pBKRecogLog->SetKeepDays(ReadIniInt(L"General", L"KeepDays", 0, m_strCoreIniPath));

    // 8. Picture backup folders.
    m_pRecogCBDataBackup->SetBackupImageFolder(m_strBKRecogImgFolder);
    m_pRecogCBDataBackup->SetHardLinkImageFolder(m_strHLinkRIDImgFolder);

    // 9. The access-control manager is not connected.
    m_pRemote->SetLMConnectStatus(0, -1);

    // 10, 11. Actions, then the action array.
    CreateActions();
    InitActionArray();

    // 12. Name maps.
    BuildRemoteCommandMaps();
    BuildRegisteredMessageMap();

    // 13. Stop events of the worker threads, then the core events.
    m_hStopLiveLogSender = platform::NamedEvent::CreateUnnamed(platform::EventReset::Auto);
    m_hStopDiskWatch = platform::NamedEvent::CreateUnnamed(platform::EventReset::Auto);
    m_hStopInputIO = platform::NamedEvent::CreateUnnamed(platform::EventReset::Auto);
    m_hStopLMBKLogReq = platform::NamedEvent::CreateUnnamed(platform::EventReset::Auto);
    m_hStopGeneralClientLogReq = platform::NamedEvent::CreateUnnamed(platform::EventReset::Auto);
    m_hStopRecogResult = platform::NamedEvent::CreateUnnamed(platform::EventReset::Auto);
    CreateCoreEvents();

    // 14. Publish the core; the result thread's working state starts zeroed.
    for (auto& work : m_ResultLaneWork) work.Zero();
    {
        std::unique_lock<std::shared_mutex> hold(CoreUseLock());
        g_pVCoreProc.store(this);
    }

    // 15. The AI product beside the program (its program file "ZN-Morrow").
    m_bAIProduct = platform::FileExists(platform::NativePath(m_strExeDir + L"ZN-Morrow")) ? 1 : 0;

    // 16. Record-time key map.
    m_RecordTimeKeyMap.reserve(kRecordTimeKeyBuckets);
}

CVCoreProc::~CVCoreProc() {
    // Unpublish first, waiting for callbacks that still use the core: from here on an outside
    // callback finds no core and does nothing, so it never meets a half-destroyed one.
    {
        std::unique_lock<std::shared_mutex> hold(CoreUseLock());
        if (g_pVCoreProc.load() == this) g_pVCoreProc.store(nullptr);
    }
    StopReceiveEventThread();
    StopCentrexAnnouncement();

    // 1. The program no longer runs.
    MarkNotRunning();
    // A worker thread that a stop left running uses the core's objects: none of them goes before it.
    WaitForWorkerThreadsLeftRunning();

    // 2, 3. Plug-ins.
    if (m_ZnVA.module && m_ZnVA.handle != 0) m_ZnVA.ZIZOZ_Uninit(reinterpret_cast<void*>(m_ZnVA.handle));
    m_ZnVA = ZnVideoAnalyticsBinding{};
    m_hPinboard.Unload();

    // 4. Owned objects, in order (the general-server dialog belongs to the remote side).
    m_pLPRIPC.reset();
    m_pRecogCtrl.reset();
    m_pCodecCtrl.reset();
    m_pRecogCBDataList.reset();
    m_pBKRecogLog.reset();
    m_pRecogCBDataBackup.reset();

    // 5. Pending lane buffers.
    m_LaneCamInfoAccess.Clear();
    m_LaneInIOTriggerAccess.Clear();

    // 6. Actions.
    m_pGateAction.reset();
    m_pExp232Action.reset();
    m_pExpFileAction.reset();
    m_ActionArray.clear();

    // 7. Lane tables and the result thread's buffers.
    {
        platform::ScopedLock<platform::CriticalSection> lane(m_csLaneCfg);
        m_LaneCamInfo.clear();
        m_LaneOViewCams.clear();
        m_CamMapp2Lane.clear();
        m_LaneVideoInfo.clear();
        m_LaneCodecInfo.clear();
        m_DVRCamIDMap.clear();
        m_LocalCamVideoStatus.clear();
        m_PVDRegions.clear();
        m_PVDRegionKeys.clear();
        m_RecogCamMapp2EngineLane.clear();
        m_EngineLaneMapp2FKLane.clear();
        m_FKLaneCamMapp2EngineLane.clear();
        m_LaneCardReader.clear();
    }
    {
        platform::ScopedLock<platform::CriticalSection> basic(m_csBasicInfo);
        m_LaneBasicInfo.clear();
    }

    // 8. Stop events, then the core events.
    m_hStopLiveLogSender.Close();
    m_hStopDiskWatch.Close();
    m_hStopInputIO.Close();
    m_hStopLMBKLogReq.Close();
    m_hStopGeneralClientLogReq.Close();
    m_hStopRecogResult.Close();
    CloseCoreEvents();

    // 9. Name maps and the per-lane buffers of the result thread.
    m_RegisteredMsgMap.clear();
    m_SDKIPCEventMap.clear();
    m_DoorwardIPCEventMap.clear();
    for (auto& work : m_ResultLaneWork) work.Zero();
    // 10. The members follow in reverse order of construction.
}

void CVCoreProc::MarkNotRunning() {
    platform::IniWriteString(platform::NativePath(m_strCtrlIniPath), L"General", L"LanekeeperRunning", L"0");
}

void CVCoreProc::CloseStoresBeforeEnd() {
    MarkNotRunning();
    if (m_pBKRecogLog) m_pBKRecogLog->CloseBKLogFile();
}

int CVCoreProc::InitLaneArrays() {
    const int n = kCoreLaneCount;
    {
        platform::ScopedLock<platform::CriticalSection> lane(m_csLaneCfg);
        // 1, 2. Lane camera rows and overview rows, emptied and sized.
        m_LaneCamInfo.clear();
        m_LaneCamInfo.resize(n);
        m_LaneOViewCams.clear();
        m_LaneOViewCams.resize(n);
        for (auto& row : m_LaneOViewCams) row.CamIDs.assign(kOViewCamCount, -1);
        // 3. Card-reader, video, codec rows.
        m_LaneCardReader.assign(n, tagLaneCardReaderInfo{});
        m_LaneVideoInfo.assign(n, tagLaneVideoInfo{});
        m_LaneCodecInfo.assign(n, tagLaneCoedcInfo{});
    }
    {
        platform::ScopedLock<platform::CriticalSection> basic(m_csBasicInfo);
        m_LaneBasicInfo.assign(n, tagLane_BasicWorkInfo{});
    }
    // 4. Input-IO thread ticks.
    m_InputIOLaneTicks.assign(n, 0);
    // 5. Recognition control and decompressors.
    m_pRecogCtrl->SetLaneCount(n);
    m_pCodecCtrl->SetLaneCount(n);
    // 6, 7. Pending lane buffers.
    m_LaneCamInfoAccess.Clear();
    m_LaneCamInfoAccess.SetLaneCount(n);
    m_LaneInIOTriggerAccess.Clear();
    m_LaneInIOTriggerAccess.SetLaneCount(n);
    // 8. IO-triggered buffers and settings.
    m_IORecogCBBuf.SetLaneCount(n);
    m_IORecogCtrlManager.LoadAllSetting(n);
    // 9. Lane notification status.
    {
        platform::ScopedLock<platform::CriticalSection> hold(m_LaneNotifyStatus.lock);
        m_LaneNotifyStatus.nLaneCount = n;
        for (int i = 0; i < kCoreLaneCount; ++i) {
            m_LaneNotifyStatus.VideoSrcStatus[i] = 0;
            m_LaneNotifyStatus.LaneIOStatus[i] = 0;
        }
    }
    // 10. Delayed-trigger timers.
    m_IORecogTimerTable.SetLaneCount(n);
    // 11. Gate settings.
    if (m_pGateAction) m_pGateAction->m_GateInfo.LoadAllSetting(n);
    return 1;
}

bool CVCoreProc::PostToMainDlg(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    CoreMainWindow* dlg = m_pMainDlg.load();
    if (!dlg) return false;
    return dlg->PostMessage(msg, wParam, lParam);
}

void CVCoreProc::SetRemoteSide(std::unique_ptr<CoreRemoteSide> remote) {
    m_pRemote = remote ? std::move(remote) : std::make_unique<CoreRemoteSide>();
}

}  // namespace lanekeeper
