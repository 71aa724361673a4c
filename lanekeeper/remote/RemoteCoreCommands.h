// The commands by which remote clients configure and drive the running core: lane configuration,
// time schedules, the registered-vehicle list, gates, outputs, recognition triggers, the backup-log
// keep time, the manager's answers to gate-open requests and its serial lines. Each handler reads the
// fields of the call being dispatched, checks them and hands the values to their owner, which stores
// and saves them. The handlers run on the main dialog's thread inside the remote-server control's
// method-call event; the dispatch acknowledges the call afterwards when it asks for that.
#pragma once

#include <cstdint>
#include <string>

namespace lanekeeper {
class CVCoreProc;
}

namespace lanekeeper::remote {

class RemoteClientSide;

// Delay of the deferred camera update, and the dialog timer entry that runs it.
inline constexpr uintptr_t kCamCfgUpdateTimerEntry = 2;
inline constexpr intptr_t kCamCfgUpdateDelayMs = 1000;
// The main dialog passes this on to the core as "WM_RegPlateCnt" (wParam: the count).
inline constexpr uint32_t kMsgRegPlateCount = 27649;
// Table lengths in hexadecimal characters.
inline constexpr size_t kAllTimeZonesTextLength = 18432;
inline constexpr size_t kAllTimeSchedulesTextLength = 8192;
// The user parameter of a recognition triggered from a remote client.
inline constexpr int kRemoteTriggerUserParam = 700;

class RemoteCoreCommands {
  public:
    // Joins every handler to the command maps of `side`.
    explicit RemoteCoreCommands(RemoteClientSide& side);

    // --- Lane configuration (manager only) ------------------------------------------------------
    void MCallZnserver_ConfigLaneBasicInfo(const std::wstring& eventName, int clientId);
    void MCallZnserver_ConfigOneLaneSrcCameraInfo(const std::wstring& eventName, int clientId);
    void MCallZnserver_ConfigLaneOverviewInfo(const std::wstring& eventName, int clientId);
    void MCallZnserver_ConfigLaneInputIOInfo(const std::wstring& eventName, int clientId);
    void MCallZnserver_ConfigOneLaneCardReaderInfo(const std::wstring& eventName, int clientId);
    void MCallZnserver_ConfigStopRepeatRecogByGuestPlate(const std::wstring& eventName, int clientId);
    void MCallZnserver_ConfigEngineParameter(const std::wstring& eventName, int clientId);
    void MCallZnserver_ConfigRecogFlowParameter(const std::wstring& eventName, int clientId);
    void MCallZnserver_ConfigLaneOutputInfo(const std::wstring& eventName, int clientId);

    // --- Schedules (manager only) ---------------------------------------------------------------
    void MCallZnserver_CfgAllTimeZone(const std::wstring& eventName, int clientId);
    void MCallZnserver_CfgAllTimeSchedule(const std::wstring& eventName, int clientId);
    void MCallZnserver_CfgSingleTimeZone(const std::wstring& eventName, int clientId);
    void MCallZnserver_CfgSingleTimeSchedule(const std::wstring& eventName, int clientId);
    void MCallZnserver_CfgScheduleHoliady(const std::wstring& eventName, int clientId);
    void MCallZnserver_CfgScheduleSpecialDay(const std::wstring& eventName, int clientId);
    void MCallZnserver_ConfigAuthSchedule(const std::wstring& eventName, int clientId);
    void MCallZnserver_ConfigDefaultSchedule(const std::wstring& eventName, int clientId);

    // --- Plates, gates and serial lines -----------------------------------------------------------
    void MCallZnserver_AddPlate(const std::wstring& eventName, int clientId);
    void MCallZnserver_RemovePlate(const std::wstring& eventName, int clientId);
    void MCallZnserver_ClearAllPlate(const std::wstring& eventName, int clientId);
    void MCallZnserver_GetPlateCount(const std::wstring& eventName, int clientId);
    void MCallZnserver_LaneOperation(const std::wstring& eventName, int clientId);
    void MCallZnserver_ToggleOuputIO(const std::wstring& eventName, int clientId);
    void MCallZnserver_TriggerRecog(const std::wstring& eventName, int clientId);
    void MCallZnserver_KeepDay(const std::wstring& eventName, int clientId);
    void MCallZnserver_Response_RequestOpenGate(const std::wstring& eventName, int clientId);
    void MCallZnserver_ExportRS232(const std::wstring& eventName, int clientId);

  private:
    int FieldInt(const std::wstring& name);
    std::wstring FieldText(const std::wstring& name);
    double FieldDate(const std::wstring& name);
    int32_t LinkVersion();
    // Asks the main dialog to re-apply the lanes' camera rows one second after the last such request.
    void PostCamCfgUpdate(CVCoreProc& core);
    // Asks the main dialog to recompute the lanes' lost IO modules.
    void PostIOUpdate(CVCoreProc& core);
    // Shared steps of the two full-table schedule commands.
    bool CheckFullTableLength(const std::wstring& text, size_t expected, const wchar_t* traceFile,
                              const wchar_t* section, const wchar_t* keyPrefix, const wchar_t* commandName,
                              const wchar_t* tableName);

    RemoteClientSide& m_Side;
    uint32_t m_dwSingleZoneTotalTick = 0;
    uint32_t m_dwSingleScheduleTotalTick = 0;
};

}  // namespace lanekeeper::remote
