// The lane core process: the one core object of the program. It owns every long-lived object of the
// lane core (recorder link, recognition control, decompressors, buffers, lane tables, actions, stores),
// the settings paths, the optional plug-ins, the named events with their thread and the worker
// threads' stop events.
//
// Outside threads reach the core through g_pVCoreProc; AcquireVCoreProc gives them a reference that
// keeps the core from being torn down while they use it. Teardown clears the pointer first, so a
// callback that arrives during teardown finds no core and does nothing.
//
// Locks: the lane configuration lock (re-entrant) before the basic-information lock; the rebuild of
// the relations takes the basic-information lock alone first, then the lane configuration lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lanekeeper/core/CIGateAction.h"
#include "lanekeeper/core/CIORecogCtrlManager.h"
#include "lanekeeper/core/CIORecogTimerTable.h"
#include "lanekeeper/core/CJV_LPRIPC.h"
#include "lanekeeper/core/CLaneCamInfoAccess.h"
#include "lanekeeper/core/CRecogCBDataList.h"
#include "lanekeeper/core/CRecogCtrl.h"
#include "lanekeeper/core/CRecogLogBufManager.h"
#include "lanekeeper/core/CZNCodecCtrl.h"
#include "lanekeeper/core/FKLPRLogCtrl.h"
#include "lanekeeper/core/ILPRAction.h"
#include "lanekeeper/core/IORecogCBBufManager.h"
#include "lanekeeper/core/LaneTypes.h"
#include "lanekeeper/core/MainWindow.h"
#include "lanekeeper/core/ParkingLogCtrl.h"
#include "lanekeeper/core/RemoteSide.h"
#include "lanekeeper/core/ResultLaneWork.h"
#include "lanekeeper/core/VideoBuffers.h"
#include "lanekeeper/core/ZnVideoAnalytics_Callback.h"
#include "lanekeeper/shell/ServiceIniSettings.h"
#include "lanekeeper/stores/BKRecogLog.h"
#include "lanekeeper/stores/RecogCBDataBackup.h"
#include "lanekeeper/stores/RegInfoAccess.h"
#include "lanekeeper/stores/ScheduleInfoAccess.h"
#include "platform/base/locks.h"
#include "platform/base/stop_deadline.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "readmill/include/Readmill.h"

namespace lanekeeper {

class CVCoreProc;

// The one core object, null before it is built and from the start of its teardown.
extern std::atomic<CVCoreProc*> g_pVCoreProc;

// A callback's hold on the core: while it lives the core is not torn down. Empty when there is none.
class VCoreProcRef {
  public:
    VCoreProcRef();
    CVCoreProc* get() const { return core_; }
    CVCoreProc* operator->() const { return core_; }
    explicit operator bool() const { return core_ != nullptr; }

  private:
    std::shared_lock<std::shared_mutex> hold_;
    CVCoreProc* core_ = nullptr;
};
inline VCoreProcRef AcquireVCoreProc() { return VCoreProcRef(); }

// Who may open the global events and mutexes that the program creates: the installation's accounts
// (through its group), so that the suite's programs of other users and sessions can signal them.
platform::ObjectAccess GetNullDaclSecurityAttributes();

// Notification function handed to every action: (11, 1, port) tells the main window that a serial
// port of the serial export failed. Every other call is ignored. Always 0.
int ActionNotifyCallback(int event, int status, int value, int a4, int a5, int a6, int a7);
// The gate action's output function: pulses recorder IO output (module, pin) through the core's link;
// the link's answer, 0 without a core.
int OPGateTriggerOutput_Callback(int module, int pin);
// The recognition library's result callback (LPRResultCallback): one call per reported plate.
void OnLPRRecogEvevt_Callback(int32_t lane, const char16_t* text, const uint8_t* picture, int32_t width,
                              int32_t height, void* reserved, int32_t reserved2, int32_t plateHeight,
                              uint8_t flag1, const LPRSystemTime* frameTime, const LPRRect* plateBox,
                              const int32_t* charValues, int32_t textLength, uint8_t flag2, int32_t userParam,
                              int32_t resultValue);

// The recognition library's process events (text, two further values, lane): the resolution notices
// are traced, every other text is ignored.
void OnLPRRecogProcEvent_Callback(const char* text, int32_t arg1, int32_t arg2, int32_t lane);

// Lane notification status reported to the access-control manager: 0 not set, 1 valid, 2 invalid.
struct LaneNotifyStatus {
    platform::CriticalSection lock;
    int nLaneCount = 0;
    int VideoSrcStatus[kCoreLaneCount] = {};
    int LaneIOStatus[kCoreLaneCount] = {};
};

// The access-control manager's stored-log request.
struct LMLogRequest {
    platform::CriticalSection lock;
    platform::SystemTime StartTime{};
    platform::SystemTime EndTime{};
    int bActive = 0;
    int bPending = 0;     // a new request waits for the stored-log thread
    double dEndDate = 0;  // not above 0: the span has no end
    int nProgress = 0;
    int bCancel = 0;
};

// Tick and times of the access-control manager's last message.
struct LMKeepAlive {
    uint64_t dwLastTick = 0;
    platform::SystemTime LastUTCTime{};
    platform::SystemTime LastLocalTime{};
};

class CVCoreProc : public CIJVIPCClientCallBackExt, public CIORecogCtrlManagerSlot, public ZN_CMD_CALLBACK {
  public:
    // Indexes of the event thread's wait table.
    enum CoreEventIndex {
        kEvtStopThread = 0,
        kEvtDvrStop,
        kEvtShowMainDlg,
        kEvtHideMainDlg,
        kEvtDrawPic,
        kEvtDontDrawPic,
        kEvtDisconnectZnClient,
        kEvtUserShowMainDlg,
        kEvtUserHideMainDlg,
        kEvtAcceptFKReqRecogImg,
        kEvtDebugFKReqRecogImg,
        kEvtDebugBatchWriteRecogDB,
        kEvtCfgTotalUIUpdate,
        kEvtCfgExportUIUpdate,
        kEvtRestart,
        kEvtPVDSettingsChanged,
        kCoreWaitEventCount
    };
    // Names of the wait table's events (index 0, the thread's stop event, has none).
    static const char* const kCoreEventNames[kCoreWaitEventCount];
    static constexpr const char* kCoreStartEventName = "Global\\_VYR_LANEKEEPER_CORE_START";
    static constexpr const char* kCoreStopEventName = "Global\\_VYR_LANEKEEPER_CORE_STOP";

    CVCoreProc();
    ~CVCoreProc() override;
    CVCoreProc(const CVCoreProc&) = delete;
    CVCoreProc& operator=(const CVCoreProc&) = delete;

    // Sizes every per-lane table for 16 lanes and loads the gate and IO settings; 1.
    int InitLaneArrays();

    // --- The main window and the remote side -------------------------------------------------------
    void SetMainDlg(CoreMainWindow* dlg) { m_pMainDlg.store(dlg); }
    CoreMainWindow* GetMainDlg() const { return m_pMainDlg.load(); }
    // Posts to the main window; false (the message dropped) while there is none.
    bool PostToMainDlg(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    // Replaces the remote side (the default one never connects). Call before the core starts.
    void SetRemoteSide(std::unique_ptr<CoreRemoteSide> remote);
    CoreRemoteSide& Remote() { return *m_pRemote; }

    // --- Named events and the event thread -----------------------------------------------------------
    void CreateCoreEvents();
    void CloseCoreEvents();
    void ThFunc2_ReceiveEventProc();
    // The start and stop sequences start the event thread before the link opens and end it last.
    bool StartReceiveEventThread();
    // Ends the event thread, waiting up to `limitMs` (no limit by default); a thread that does not end
    // within it is left running. False when it was left running.
    bool StopReceiveEventThread(uint32_t limitMs = UINT32_MAX);
    int GetRestartFlag() const { return m_bRestart.load(); }

    // --- Start and stop ------------------------------------------------------------------------------
    int InitRecogProcess(CoreMainWindow* dlg);
    bool StartCoreProccess();
    void StopCoreProccess();
    // The time the stop and the program's shutdown around it may wait in all, from their first step:
    // every wait of the stop takes no more than its own limit and no more than what is left of it, so
    // that steps that lag one after another never keep the program past it.
    static constexpr uint32_t kStopBudgetMs = 7000;
    // What a step that comes after the deadline still waits (a thread that ends at once is not left
    // running for nothing); the steps of a stop add at most a few of these to the budget.
    static constexpr uint32_t kStopGraceMs = 100;
    // The most an action's stop waits for what it runs (the file export's writer).
    static constexpr uint32_t kActionStopLimitMs = 1500;
    // The shutdown's deadline, started by its first caller (the dialog's close, else the stop).
    const platform::Deadline& StopDeadline();
    // The wait a step of the stop with its own limit `stepLimitMs` may take now: what is left of the
    // deadline, at least the grace.
    uint32_t StopStepLimit(uint32_t stepLimitMs);
    // For a process that ends with a thread of the core still running (left by the stop at its
    // deadline), which keeps the core: what the destructor would write and close of the stores is
    // written and closed, so that nothing kept is lost when the process ends without its teardown.
    void CloseStoresBeforeEnd();
    // Closes the hidden general-server dialog and waits for its thread.
    void StopGeneralSvrProc();
    // Asks the start-up agent to start the central server with "/DVR" and announces the start (on a
    // thread of its own that waits for the server to hold the announcements).
    void StartCentrexProcess();
    // Ends an announcement still waiting for its server, waiting up to `limitMs` for it.
    void StopCentrexAnnouncement(uint32_t limitMs = 10'000);
    // The worker threads of a running core, in their order of start.
    enum CoreWorkerIndex {
        kWorkerRecogResult = 0,
        kWorkerLMBKLogReq,
        kWorkerGeneralClientLogReq,
        kWorkerInputIO,
        kWorkerDiskWatch,
        kWorkerLiveLogSender,
        kWorkerGeneralSvr,
        kCoreWorkerCount
    };
    // True while a worker thread is started and not stopped, or runs on after its stop limit.
    bool IsWorkerThreadRunning(CoreWorkerIndex index) const {
        return m_WorkerThreads[index].Joinable() || m_WorkerThreads[index].Running();
    }
    // How many worker threads a stop left running past its limit still run: they use the core, so the
    // core's teardown waits for them before anything of it goes.
    int WorkerThreadsLeftRunning() const;

    // --- Recorder link owner slots and the IO-module command callback --------------------------------
    void OnForwardRpyVideo(int localCam, int videoStatus, void* record, void* data, int recordKind) override;
    void InputIOStatusChange(int moduleId, int pinId, int pinStatus) override;
    void OnDVRIOModuleLostUpdate(uint32_t lostMask, platform::SystemTime* first, platform::SystemTime* second,
                                 int fromList) override;
    void RpyCameraInfoChange() override;
    void OnVideoStatusChange(int dvrCamId, int videoStatus) override;
    void OnDVRRestart() override;
    void OnGetFailReqNonSyncVideoProcess() override;
    void OnGetFailReqTriggerProcess() override;
    int OnZnCmdCallback(ZN_CMD* command) override;
    void LaneIORecogStatusChange(int lane, int recogStatus, int delayMs) override;

    // --- Frame routing -------------------------------------------------------------------------------
    // A recorder reply (record kind 1): decompressed or copied per engine lane into the core's buffers.
    void SyncRpyVideo(int localCam, int videoStatus, const IPC_RPY_CAM_EXT* reply, const uint8_t* data);
    // A frame of the multi-camera library (record kind 0), routed in the caller's own buffer.
    void SyncRpyVideo_410(int localCam, int videoStatus, const IPC_RPY_CAM_EXT* record, uint8_t* data);
    void SetLocalCamVideoStatus(int localCam, int videoStatus);
    void ProcVideoStatusChange_ByDVRCamID(int dvrCamId, int videoStatus);
    // Grows both frame buffers of the reply path for the frame; 1 when both hold it.
    int PrepareSyncVideoBuffs(const LaneBitmapInfoHeader& header);
    // The recorder camera behind a local camera, whether its frames are de-interlaced, and the engine
    // lanes it feeds (read under the lane configuration lock).
    void RouteOfLocalCam(int localCam, int w, int h, int& dvrCamId, bool& deinterlace,
                         tagRecogCamMapp2EngineLane& lanes);

    // --- Lane reconfiguration ------------------------------------------------------------------------
    // 0 full start, 1 lane camera settings changed, 2 the recorder's camera list changed; the result
    // of the recognition start, or 0 when the sequence stopped early.
    int DVRCam_Or_LaneCfg_Change_CoreReProc(int changeType);
    void TellTriggerMode2RecogCtrl();
    void UpdateLaneVideoValidStatus();
    void ResetAllRecogFlag_BySetting();

    // --- Recognition control, result callback and result thread ---------------------------------------
    // Triggers the lane when its settings allow (lane recognition status from the IO manager).
    void TriggerLaneIfAllowed(int fkLane, int recogStatus);
    // Parks a delayed trigger: the delay in ms in the high 32 bits, the status in the low 32 bits.
    void LPRCtrlDelayTriggerRecog(int fkLane, uint64_t statusAndDelay);
    void OnLPRCtrlDelayTriggerRecog(int timerIndex);
    // The repeat rules of IO-triggered recognition, then queue, buffer or drop.
    void ProcRecogEvevtCallback(const E_RecogCallback_Data& record, const uint8_t* picture, int pictureSize);
    // Fills a card-reader record of the lane: the registered vehicle whose card (type and text) matches,
    // else the unread plate.
    void FindRegPlateByCard(int lane, int cardType, const std::wstring& cardText, int width, int height,
                            E_RecogCallback_Data& record);
    // 1 when the engine lane may deliver a result now, 0 when it is dropped.
    int CheckCallbackLane(int engineLane);
    // The best buffered result of a finished repeat recognition, into the caller's growing buffer:
    // 0 taken, 1 buffer problem, 2 nothing buffered, 3 no buffer size known, 4 other failure.
    int GetFinalCBData_ForRepeatRecog(int lane, E_RecogCallback_Data& record, VideoBuffer& buffer);
    // The input-IO thread: ends timed-out repeat recognitions and re-triggers running ones, until
    // `stop` is signalled.
    void ThFunc2_InputIOProc(const platform::NamedEvent& stop);
    // Up to five pushes into the callback list, 10 ms apart; the list's last answer.
    int PushCBDataToBuf(const E_RecogCallback_Data& record, const uint8_t* picture, int pictureSize);
    void PushLaneOperationLog(int fkLane, const std::wstring& plate, int msgId, const std::wstring& oper);
    void SetLaneOperationRecord(int fkLane, const std::wstring& plate, const std::wstring& oldPlate,
                                const std::wstring& oper);
    // A plate event of the CGI camera program; 1 handled, 0 ignored.
    int ProcCgiPlateEvent(int fkLane, const std::wstring& plate, const platform::SystemTime& local,
                          const platform::SystemTime& utc, int& msgId);
    // 1 when the access lane's EnLane is set.
    int IsLaneEnabled(int fkLane);

    // The result thread's entry: runs passes until m_hStopRecogResult is signalled (the stop sequence
    // signals it and waits for the thread); 1.
    int ThFunc2_ProcRecogCBDataFromBuf();
    // What the result thread carries from pass to pass.
    struct RecogResultPassState {
        int nRecogID = 0;       // the last recognition id given
        int nAllocFailCnt = 0;  // consecutive passes without a picture buffer
        int nFilterSecsForOrMode = 5;
        int nLastTimerSecLogged = -1;  // elapsed seconds of the last running-timer line
    };
    // The state at the thread's start: the backup log's newest id and the plate-or-card filter time.
    RecogResultPassState BeginRecogResultProcessing();
    // One pass of the result thread; the thread's own loop calls it, and so may a test.
    void ProcRecogResultPass(RecogResultPassState& state);
    void CBDataToRecognitionLog(const E_RecogCallback_Data& data, Recognition_Log& log);
    // Unique event time, viewer, recognition id, overlay, picture backup, backup log, log buffer; the
    // picture is the record's own (the picture buffer's when none is given).
    void PostProcLog(Recognition_Log& log, int& recogId, const uint8_t* picture = nullptr);
    void AdjustLogEventTime(Recognition_Log& log);

    // --- Registered messages and configuration dialogs ------------------------------------------------
    // Calls the handler registered under the name; an unknown name does nothing. UI thread only.
    void DispatchRegisteredMessage(const std::wstring& name, uintptr_t wParam, intptr_t lParam);
    int ShowRecogImgCfgDlg(void* parent);
    // The export settings dialog, through the installed export provider (cancelled without one).
    static int ShowExportCfgDlg();
    void OnExport232CfgChange();
    void OnExportFileCfgChange();
    void OnRegPlateCnt(uintptr_t count);
    void OnDVRCameraInfoChangeMsg();
    void CMD_LaneRecogCamCfgUpdate();
    void OnLPRLaneInIOCfgChange(uintptr_t wParam);
    void OnDVRCamVideoStatusChange(uintptr_t status, intptr_t dvrCamId);
    void OnDVRIOMuduleLostUpdate();
    // The disk thread's entry: checks every 100 ms until m_hStopDiskWatch is signalled.
    void ThFunc2_DiskFuncProc();
    // One check step: at most one free-space query every 30 s while the user picture backup is on; a
    // disk with 1 GB or less free sets the warning text and posts 37889 (0, 0) to the main window.
    void CheckDiskSpace();
    std::wstring GetDiskWarningText();

    // --- Actions -------------------------------------------------------------------------------------
    void InitActionArray();
    // Start and Stop of every action in the array.
    void InitAction();
    void UninitAction();

    // --- Access decision -----------------------------------------------------------------------------
    // The lane's authentication mode now (0..15); 0 for a lane outside 0..15.
    int GetLaneAuthMode(int lane);
    // 1 when the record comes from a parking lane (its lane camera has a ParkingId above 0).
    int HasLaneParkingId(const Recognition_Log& log);
    // 0 unrecognised, 1 unregistered, 2 registered (exact), 3 registered (within the lane's tolerance).
    int ClassifyRecogLog(Recognition_Log& log);
    // Classifies the record and runs every action on it; the class.
    int DoActionsForLog(Recognition_Log& log);
    void ActionsForRegPlate(Recognition_Log& log, const tagRegistered_Info_inner& regInfo, int fuzzyMatch);
    void ActionsForUnRegPlate(Recognition_Log& log);
    void ActionsForOther(Recognition_Log& log);
    // Hands a decided record of a parking lane to the access-control manager (picture: the record's
    // frame, ImageWidth x ImageHeight x 2 bytes); 1 when handed over, else 0 with MessageID 60.
    int RequestOpenGateToDoorward(Recognition_Log& log, const uint8_t* picture);

    // --- Plate overlay -------------------------------------------------------------------------------
    // Writes the record's time and plate onto the live video of the lane's overlay cameras.
    void SendTextOverlay(const Recognition_Log& log);
    void PushPendingOverlayCmd(std::shared_ptr<ZIZOZ_SetLPRDoorwardInfo_GC> command);
    // Removes the entry holding this very command, if any.
    void RemovePendingOverlayCmd(const ZN_CMD* command);
    size_t PendingOverlayCmdCount();

    // --- Lane settings files -------------------------------------------------------------------------
    void LoadAllLaneSetting();
    void LoadLaneBasicWorkInfo();
    void SaveLaneBasicWorkInfo(int lane);
    void LoadLaneSrcInfo();
    void SaveLaneSrcInfo(int lane, const tagLaneMapp2CamInfo& row);
    void SaveLaneSrcInfoFromTable(int lane);
    void LoadRelatedLPRCamInfo();
    void LoadLaneOViewCam();
    void SaveLaneOViewCam(int lane);
    void LoadLaneCardReaderInfo();
    void SaveLaneCardReaderInfo(int lane);
    void LoadLaneRecogFlowParam();
    void SaveLaneRecogRegion(int lane, int localCam, const std::wstring& region);
    void SaveLaneMotionParam(int lane, int localCam, int sensitivity, int lineType,
                             const std::wstring& lineOffset, int module, int pin);
    void LoadLaneAuthSchedule();
    void SaveLaneAuthSchedule(int lane);
    void LoadBKLogInfo();
    void SaveBKLogInfo();
    void SetKeepDays(int days);

    // --- Lane state and relations --------------------------------------------------------------------
    int GetEngineLaneByFKLaneCam(int fkLane, int localCam);
    int GetFKLaneCamInfoByEngineLane(int engineLane, tagFKLaneCamMapp2EngineLaneInfo& out);
    int GetLaneFaultTolerantNum(int lane);
    void SetLaneFaultTolerantNum(int lane, int value);
    void SetLaneBasicWorkInfo(int lane, const tagLane_BasicWorkInfo& info);
    int GetLaneCamInfo(int lane, tagLaneMapp2CamInfo& out);
    void SetLaneCamInfo(int lane, const tagLaneMapp2CamInfo& row);
    int GetLaneOViewCams(int lane, std::vector<int>& cams);
    void SetLaneOViewCams(int lane, const std::vector<int>& cams);
    int IsLaneManualTriggerable(int lane);
    void AddRegisteredPlate(tagRegistered_Info_inner& info);
    int UpdateRelationEngineLane_FKLane();
    int UpdateRelationEngineLane_OneCamPerLane();
    int UpdateLaneRecogVideoSrcInfo();
    int UpdateLaneCodecVideoSrcInfo();
    void UpdateDVRCamIDMapping2LocalCamID();
    int LookupLocalCamByDVRCamID(int dvrCamId, int& localCam);
    void ResetLocalCamVideoStatus(int count);
    void ClearLocalCamVideoStatus();
    // The engine lanes that read a recorder camera; 0 when no engine lane reads it.
    int GetRecogCamEngineLanes(int dvrCamId, tagRecogCamMapp2EngineLane& out);
    int GetEngineLaneRow(int engineLane, tagEngineLaneMapp2FKLane& out);
    int GetLaneVideoInfo(int engineLane, tagLaneVideoInfo& out);
    int GetLaneCodecInfo(int engineLane, tagLaneCoedcInfo& out);

    // --- Members -------------------------------------------------------------------------------------
    ServiceIniSettings m_ServiceIni;

    ZnVideoAnalytics_Callback m_ZnVACallback;
    ZnVideoAnalyticsBinding m_ZnVA;

    platform::SharedLibrary m_hPinboard;
    void* m_hPinboardInit = nullptr;

    void* m_pZnServerParentWnd = nullptr;

    std::wstring m_strExeDir;
    std::wstring m_strCoreIniPath;
    std::wstring m_strPVDMappingPath;
    std::wstring m_strLanekeeperIniPath;
    std::wstring m_strEventFolder;
    std::wstring m_strImageRoot;
    std::wstring m_strBKRecogImgFolder;
    std::wstring m_strHLinkRIDImgFolder;
    std::wstring m_strCtrlIniPath;

    std::atomic<int> m_bRestart{0};
    int m_bAIProduct = 0;
    std::atomic<int> m_bCoreStarted{0};
    std::atomic<int> m_bLinkUp{0};

    // Event-time keys of the newest finished records: oldest first, and a hash set of the same keys
    // (at most 10,000; the keys wrap at 2^32).
    std::deque<uint32_t> m_RecordTimeKeyList;
    std::unordered_set<uint32_t> m_RecordTimeKeyMap;

    // Overlay commands waiting for the plug-in's reply, oldest first (at most 201).
    platform::CriticalSection m_csOverlayCmd;
    std::vector<std::shared_ptr<ZIZOZ_SetLPRDoorwardInfo_GC>> m_OverlayCmdQueue;

    // Registered-message map and the two remote-command maps: name -> handler.
    using RegisteredMessageHandler = std::function<void(const std::wstring& name, uintptr_t, intptr_t)>;
    using RemoteCommandHandler = std::function<void(const std::wstring& eventName, int clientId)>;
    std::map<std::wstring, RegisteredMessageHandler> m_RegisteredMsgMap;
    std::map<std::wstring, RemoteCommandHandler> m_SDKIPCEventMap;
    std::map<std::wstring, RemoteCommandHandler> m_DoorwardIPCEventMap;

    // Lane tables under the lane configuration lock.
    platform::CriticalSection m_csLaneCfg;
    std::vector<tagLaneMapp2CamInfo> m_LaneCamInfo;
    std::vector<tagLaneOViewMapp2CamInfo_2D> m_LaneOViewCams;
    std::vector<tagCamMapp2LaneInfo> m_CamMapp2Lane;
    std::vector<tagLaneVideoInfo> m_LaneVideoInfo;
    std::vector<tagLaneCoedcInfo> m_LaneCodecInfo;
    std::vector<tagLaneCardReaderInfo> m_LaneCardReader;
    std::unordered_map<int, int> m_DVRCamIDMap;  // recorder camera id -> local camera index
    std::vector<int> m_LocalCamVideoStatus;
    std::unordered_map<int, tagPVDRegionInfo> m_PVDRegions;
    std::vector<int> m_PVDRegionKeys;  // in file order
    std::unordered_map<int, tagRecogCamMapp2EngineLane> m_RecogCamMapp2EngineLane;
    EngineLaneTable m_EngineLaneMapp2FKLane;
    std::unordered_map<int, tagFKLaneCamMapp2EngineLaneInfo> m_FKLaneCamMapp2EngineLane;
    uint8_t m_AuthSchedule[kCoreLaneCount][kAuthScheduleDayTypes][kAuthScheduleEntryBytes] = {};
    int m_nMaxImageSize = 0;
    int m_nVideoBufSize = 0;

    platform::CriticalSection m_csBasicInfo;
    std::vector<tagLane_BasicWorkInfo> m_LaneBasicInfo;

    // Actions, in the order gate, serial export, file export.
    std::vector<ILPRAction*> m_ActionArray;
    std::unique_ptr<CIGateAction> m_pGateAction;
    std::unique_ptr<ILPRAction> m_pExp232Action;
    std::unique_ptr<ILPRAction> m_pExpFileAction;

    platform::CriticalSection m_csBKLog;
    int m_Enable_UserBKImage = 0;
    std::wstring m_BKImageFolder;

    std::unique_ptr<CJV_LPRIPC> m_pLPRIPC;
    std::vector<tagIPCCamInfo> m_DVRCamTable;  // the core's own copy of the recorder camera table
    // The reply path's decompression and last-image buffers (one sync-video thread uses them).
    VideoBuffer m_SyncDecompressBuf;
    VideoBuffer m_SyncLastImageBuf;
    std::unique_ptr<CRecogCtrl> m_pRecogCtrl;
    std::unique_ptr<CZNCodecCtrl> m_pCodecCtrl;
    std::unique_ptr<CRecogCBDataList> m_pRecogCBDataList;
    std::unique_ptr<CBKRecogLogBAcc> m_pBKRecogLog;
    std::unique_ptr<CRecogCBDataBackup> m_pRecogCBDataBackup;

    CLaneCamInfoAccess m_LaneCamInfoAccess;
    CLaneInIOTriggerAccess m_LaneInIOTriggerAccess;
    CRecogLogBufManager m_LiveLogBuf;
    // Set by the maintenance console's "Set Repeat Log Cnt" (at most 256), under the live-log lock.
    platform::CriticalSection m_csLiveLog;
    int m_nRepeatLiveLogCnt = 0;
    CRecogLogBufManager m_StoredLogBuf;
    LMLogRequest m_LMLogRequest;
    IORecogCBBufManager m_IORecogCBBuf;
    CIORecogCtrlManager m_IORecogCtrlManager;
    CRegInfoAccess m_RegInfoAccess;
    CScheduleInfoAccess m_ScheduleInfoAccess;
    LaneNotifyStatus m_LaneNotifyStatus;
    CIORecogTimerTable m_IORecogTimerTable;
    std::vector<uint64_t> m_InputIOLaneTicks;
    // Per-lane slot counter of the delayed triggers (wraps after 10).
    std::array<int, 64> m_DelayTriggerCounter{};
    ParkingLogCtrl m_ParkingLogCtrl;
    FKLPRLogCtrl m_FKLPRLogCtrl;
    LMKeepAlive m_LMKeepAlive;
    platform::CriticalSection m_csDiskWarning;
    std::wstring m_strDiskWarning;
    std::array<ResultLaneWork, kCoreLaneCount> m_ResultLaneWork;

    // The result thread's own state: per lane the mode of the previous pass, the record that last
    // opened the gate (plate-or-card mode), the waiting plate and cards (plate-and-card mode) and
    // their timer; and the picture of the record being processed. Only the result thread uses them.
    struct CardCacheEntry {
        std::unique_ptr<Recognition_Log> pLog;
        int32_t nNew = 0;
        std::vector<uint8_t> picture;  // the record's own, kept while it waits
    };
    using CardCacheMap = std::map<std::wstring, CardCacheEntry>;
    std::array<int32_t, kCoreLaneCount> m_naLaneAuthModeLast{};
    std::array<std::unique_ptr<Recognition_Log>, kCoreLaneCount> m_paLastOpenGateLog;
    std::array<std::unique_ptr<Recognition_Log>, kCoreLaneCount> m_paLPRCacheLog;
    std::array<std::vector<uint8_t>, kCoreLaneCount> m_LPRCacheImage;  // the waiting plate's picture
    std::array<int32_t, kCoreLaneCount> m_naLPRCacheNew{};
    std::array<CardCacheMap, kCoreLaneCount> m_mapCardCache;
    std::array<int32_t, kCoreLaneCount> m_naAuthTimerOn{};
    std::array<OleDateTime, kCoreLaneCount> m_dtAuthTimerStart{};
    VideoBuffer m_RecogImgBuf;

    // Set by nothing: a lane input change sent with wParam 1 is dropped while it is 0.
    int m_bIOCfgPending = 0;

    // The disk watch's tick of its last check and whether the drive table was built.
    uint32_t m_dwLastDiskCheckTick = 0;
    bool m_bDiskTableBuilt = false;

    // Stop events of the worker threads (unnamed, auto-reset).
    platform::NamedEvent m_hStopLiveLogSender;
    platform::NamedEvent m_hStopDiskWatch;
    platform::NamedEvent m_hStopInputIO;
    platform::NamedEvent m_hStopLMBKLogReq;
    platform::NamedEvent m_hStopGeneralClientLogReq;
    platform::NamedEvent m_hStopRecogResult;
    // The event thread's wait table and the start and stop notices.
    std::array<platform::NamedEvent, kCoreWaitEventCount> m_hCoreEvents;
    platform::NamedEvent m_hCoreStartEvent;
    platform::NamedEvent m_hCoreStopEvent;
    platform::Thread m_thReceiveEvent;
    platform::Thread m_thCentrexAnnounce;
    std::shared_ptr<std::atomic<bool>> m_CentrexAnnounceStopped;  // shared with the announcement thread
    std::optional<platform::Deadline> m_StopDeadline;

    // Start and stop: the worker threads (a thread left running after its stop limit stays here).
    std::array<platform::Thread, kCoreWorkerCount> m_WorkerThreads;

  private:
    // The control file's flag of a running program, cleared.
    void MarkNotRunning();
    void BuildRemoteCommandMaps();
    // Starts one worker thread suspended and resumes it; false when it could not be created.
    bool StartWorkerThread(CoreWorkerIndex index);
    // Signals the stop event and waits up to the limit, within the stop's deadline; a thread that does
    // not end is left running.
    void StopWorkerThread(CoreWorkerIndex index, const platform::NamedEvent* stop);
    // Waits until every worker thread left running has ended (the teardown's first step).
    void WaitForWorkerThreadsLeftRunning();
    void BuildRegisteredMessageMap();
    void CreateActions();
    void ReloadExportSettings();
    // The relation fields of access-lane camera row (lane, slot); returns the camera C.
    int FillRelationFields(int lane, int slot, tagFKLaneCamMapp2EngineLaneInfo& row);
    void FrameSizeOf(const tagIPCCamInfo& cam, int& w, int& h) const;
    // Steps of the lane reconfiguration under the lane configuration lock; false on an early exit.
    bool RebuildLanesLocked(int changeType, bool listRead, const std::vector<tagIPCCamInfo>& cams,
                            int& started);

    std::atomic<CoreMainWindow*> m_pMainDlg{nullptr};
    std::unique_ptr<CoreRemoteSide> m_pRemote;
};

// Conversions between a finished record and a backup-log entry (the fields of both that the other
// has; the entry's other fields are the caller's).
void RecognitionLogToBKRecogLog(BKRecogLogEntry& entry, const Recognition_Log& log);
void BKRecogLogToRecognitionLog(const BKRecogLogEntry& entry, Recognition_Log& log);
// Frees every record the lane's card cache holds.
void ClearCardCacheMap(std::array<CVCoreProc::CardCacheMap, kCoreLaneCount>& caches, int lane);
// A frame's time from the clock's time `now` and the second and millisecond of the recorder's stamp:
// the stamp in the minute that lies nearest to `now`.
platform::SystemTime FrameTimeNearClock(const platform::SystemTime& now, int second, int millisecond);

}  // namespace lanekeeper
