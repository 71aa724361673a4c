// The common frame of the remote commands (field access, the manager's link version, the re-apply
// requests to the main dialog, joining the command maps) and the nine lane configuration commands.
#include <algorithm>
#include <string>
#include <vector>

#include "lanekeeper/core/MainWindow.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/remote/RemoteCoreCommands.h"
#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/text.h"

namespace lanekeeper::remote {

namespace {

using LaneHold = platform::ScopedLock<platform::CriticalSection>;

// A link of this version or higher brings region and motion line fields for the further cameras of
// a lane. Below it the handlers read those fields for local camera 0 alone.
constexpr int32_t kLinkVersionRegions = 4100;
// The motion input's module and pin are read from this link version on. With a lower version both
// stay at -1.
constexpr int32_t kLinkVersionMotionIO = 4400;
// Marks a module or pin number as unassigned. One such value in the pair is enough to store the
// input or output as disabled: module 2 with pin 0xFFFF gives an enable flag of 0.
constexpr int kIONotMapped = 0xFFFF;
constexpr int kMaxTriggerDelayMs = 60000;
constexpr int kIOGroupCheckTimeMs = 10000;

// Camera ids of a call count from 0; the core's from 1, with -1 for none.
int CoreCameraId(int callId) {
    // The call's 0 becomes 1 and its 4 becomes 5. A -1 turns into 0, which is no camera in the
    // core's numbering, so it comes back as -1, as does anything lower.
    const int id = callId + 1;
    return id > 0 ? id : -1;
}

// Builds the name of a numbered field, so L"_IPCField_Input%d_ModID" with 2 gives
// _IPCField_Input2_ModID. The format must hold exactly one int conversion. The size passed to
// swprintf counts wide characters, not bytes, and the finished name has to fit in 96 of them with
// its terminator.
std::wstring Indexed(const wchar_t* format, int i) {
    wchar_t name[96];
    swprintf(name, sizeof name / sizeof name[0], format, i);
    return name;
}

}  // namespace

// Joins every command in the table to the manager's map, and those marked for it to the SDK map
// too. The registered functions keep a pointer to this object, so it must live for as long as
// m_Side may still call them.
RemoteCoreCommands::RemoteCoreCommands(RemoteClientSide& side) : m_Side(side) {
    using Member = void (RemoteCoreCommands::*)(const std::wstring&, int);
    struct Entry {
        const wchar_t* name;
        Member handler;
        bool sdk;  // also in the SDK clients' map
    };
    // Each handler defined below compares the event name with its own literal again before doing
    // anything. A name changed here must therefore change in the handler as well, or the call
    // arrives and returns without effect.
    static const Entry kEntries[] = {
        {L"_IPCEventName_CoreCfg_LaneBasicInfo", &RemoteCoreCommands::MCallZnserver_ConfigLaneBasicInfo,
         false},
        {L"_IPCEventName_CoreCfg_LaneCameraInfo",
         &RemoteCoreCommands::MCallZnserver_ConfigOneLaneSrcCameraInfo, false},
        {L"_IPCEventName_CoreCfg_LaneOverviewInfo", &RemoteCoreCommands::MCallZnserver_ConfigLaneOverviewInfo,
         false},
        {L"_IPCEventName_CoreCfg_LaneInputInfo", &RemoteCoreCommands::MCallZnserver_ConfigLaneInputIOInfo,
         false},
        {L"_IPCEventName_CoreCfg_Lane_ModCardInfo",
         &RemoteCoreCommands::MCallZnserver_ConfigOneLaneCardReaderInfo, false},
        {L"_IPCEventName_CoreCfg_Lane_StopRepeatRecog_ByGuestPlate",
         &RemoteCoreCommands::MCallZnserver_ConfigStopRepeatRecogByGuestPlate, false},
        {L"_IPCEventName_CoreCfg_EngineParameter", &RemoteCoreCommands::MCallZnserver_ConfigEngineParameter,
         false},
        {L"_IPCEventName_CoreCfg_RecogFlowParameter",
         &RemoteCoreCommands::MCallZnserver_ConfigRecogFlowParameter, false},
        {L"_IPCEventName_CoreCfg_LaneOutputInfo", &RemoteCoreCommands::MCallZnserver_ConfigLaneOutputInfo,
         false},
        {L"_IPCEventName_CoreCfg_TimeZone", &RemoteCoreCommands::MCallZnserver_CfgAllTimeZone, false},
        {L"_IPCEventName_CoreCfg_TimeSchedule", &RemoteCoreCommands::MCallZnserver_CfgAllTimeSchedule, false},
        {L"_IPCEventName_CoreCfg_SingleTimeZone", &RemoteCoreCommands::MCallZnserver_CfgSingleTimeZone,
         false},
        {L"_IPCEventName_CoreCfg_SingleTimeSchedule",
         &RemoteCoreCommands::MCallZnserver_CfgSingleTimeSchedule, false},
        {L"_IPCEventName_CoreCfg_Holiday", &RemoteCoreCommands::MCallZnserver_CfgScheduleHoliady, false},
        {L"_IPCEventName_CoreCfg_SpecialDay", &RemoteCoreCommands::MCallZnserver_CfgScheduleSpecialDay,
         false},
        {L"_IPCEventName_CoreCfg_Lane_AuthScheduleInfo",
         &RemoteCoreCommands::MCallZnserver_ConfigAuthSchedule, false},
        {L"_IPCEventName_CoreCfg_DefaultSchedule", &RemoteCoreCommands::MCallZnserver_ConfigDefaultSchedule,
         false},
        {L"_IPCEventName_AddPlate", &RemoteCoreCommands::MCallZnserver_AddPlate, false},
        {L"_IPCEventName_RemovePlate", &RemoteCoreCommands::MCallZnserver_RemovePlate, false},
        {L"_IPCEventName_ClearAllPlate", &RemoteCoreCommands::MCallZnserver_ClearAllPlate, false},
        {L"_IPCEventName_GetPlateCount", &RemoteCoreCommands::MCallZnserver_GetPlateCount, false},
        {L"_IPCEventName_Lane_Operation", &RemoteCoreCommands::MCallZnserver_LaneOperation, true},
        {L"_IPCEventName_ToggleOuputIO", &RemoteCoreCommands::MCallZnserver_ToggleOuputIO, true},
        {L"_IPCEventName_TriggerRecog", &RemoteCoreCommands::MCallZnserver_TriggerRecog, true},
        {L"_IPCEventName_KeepDay", &RemoteCoreCommands::MCallZnserver_KeepDay, true},
        {L"_IPCEventName_Response_RequestOpenGate",
         &RemoteCoreCommands::MCallZnserver_Response_RequestOpenGate, false},
        {L"_IPCEventName_ExportRS232", &RemoteCoreCommands::MCallZnserver_ExportRS232, false},
    };
    for (const Entry& e : kEntries) {
        const Member handler = e.handler;
        // Wraps the member pointer in a plain callable, since the maps know nothing of this class.
        // The pointer is copied into the lambda, so each registration keeps its own handler after
        // the loop moves on.
        auto bound = [this, handler](const std::wstring& name, int id) { (this->*handler)(name, id); };
        m_Side.AddDoorwardHandler(e.name, bound);
        // Four commands go into both maps: lane operation, output toggling, recognition trigger
        // and keep day. Configuration and plate list commands stay with the manager alone.
        if (e.sdk) m_Side.AddSDKHandler(e.name, bound);
    }
}

// The three field readers go to the one ZnServer control owned by m_Side and keep no copy, so a
// handler reads what the control holds at that moment.
int RemoteCoreCommands::FieldInt(const std::wstring& name) { return m_Side.ZnServer().GetFieldInt(name); }
std::wstring RemoteCoreCommands::FieldText(const std::wstring& name) {
    return m_Side.ZnServer().GetFieldString(name);
}
double RemoteCoreCommands::FieldDate(const std::wstring& name) {
    return m_Side.ZnServer().GetFieldDate(name);
}
int32_t RemoteCoreCommands::LinkVersion() { return m_Side.m_DispatchRemoteLogCtrl.GetLinkVersion().nVersion; }

// Posts a request to arm a timer instead of updating the cameras inside the handler. The message
// carries the timer entry and the delay, so the handler returns before the update is made.
void RemoteCoreCommands::PostCamCfgUpdate(CVCoreProc& core) {
    core.PostToMainDlg(kMsgArmDialogTimer, kCamCfgUpdateTimerEntry, kCamCfgUpdateDelayMs);
}

void RemoteCoreCommands::PostIOUpdate(CVCoreProc& core) { core.PostToMainDlg(kMsgIOModuleLostUpdate, 0, 0); }

void RemoteCoreCommands::MCallZnserver_ConfigLaneBasicInfo(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_CoreCfg_LaneBasicInfo") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const int lane = FieldInt(L"_IPCField_LaneID");
    LogPrint(L"[CVCoreProc] MCallZnserver_ConfigLaneBasicInfo: Lane: %d", lane);
    if (lane < 0) return;
    tagLane_BasicWorkInfo info;
    info.EnLane = FieldInt(L"_IPCField_EnableLane");
    info.LaneDirection = FieldInt(L"_IPCField_Direction");
    // SetLaneBasicWorkInfo takes the whole structure, but this command has no field for the
    // tolerance. The current value is read back first so that enabling a lane or changing its
    // direction does not reset it; the camera command is what sets it, from
    // _IPCField_MismatchCharCnt.
    info.FaultTolerantNum = core->GetLaneFaultTolerantNum(lane);
    core->SetLaneBasicWorkInfo(lane, info);
}

void RemoteCoreCommands::MCallZnserver_ConfigOneLaneSrcCameraInfo(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_CoreCfg_LaneCameraInfo") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const int32_t version = LinkVersion();
    const int lane = FieldInt(L"_IPCField_LaneID");
    const int recogCam = FieldInt(L"_IPCField_RecogCamID");
    LogPrint(L"[CVCoreProc] MCallZnserver_ConfigOneLaneSrcCameraInfo: Lane: %d, RecogCam: %d", lane,
             recogCam);
    if (lane < 0) return;

    tagLaneMapp2CamInfo row;
    row.BCfg = 1;
    row.RecogCam = CoreCameraId(recogCam);
    // Slot 0 repeats the main recognition camera, which has a field without a number. The numbered
    // fields begin at 1 and fill the slots after it.
    row.RecogCamArray[0] = row.RecogCam;
    row.Recog_TriggerMode = FieldInt(L"_IPCField_TriggerMode");
    row.NotRecord_Unrecognized = FieldInt(L"_IPCField_NotRecUnrecog");
    row.ParkingId = FieldInt(L"_IPCField_ParkingID");
    // A count from the peer beyond the cameras a lane has (or the regions saved) names no further one.
    const int camCount = FieldInt(L"_IPCField_RecogCamCnt");
    // A count of 3 reads _IPCField_RecogCamID1 and _IPCField_RecogCamID2. A count of 1, zero or a
    // negative one reads none, and a large one stops at kLaneCamSlots, the limit that keeps the
    // index inside the array.
    for (int i = 1; i < std::min(camCount, kLaneCamSlots); ++i)
        row.RecogCamArray[i] = FieldInt(Indexed(L"_IPCField_RecogCamID%d", i)) + 1;
    row.TextOverlayMask = FieldInt(L"_IPCField_TextOverlayMask");
    row.PVDCamID = FieldInt(L"_IPCField_PVDCamID");
    row.RegionID = FieldInt(L"_IPCField_RegionID");
    row.IsPVD = FieldInt(L"_IPCField_IsPVD");
    // The same row goes to the table in memory and to the store, and the dialog is asked for an
    // update after both, so the update is requested once the new row is in place.
    core->m_LaneCamInfoAccess.SetRow(lane, row);
    core->SaveLaneSrcInfo(lane, row);
    PostCamCfgUpdate(*core.get());

    core->SetLaneFaultTolerantNum(lane, FieldInt(L"_IPCField_MismatchCharCnt"));
    core->m_IORecogCtrlManager.SetGuestPlateStopRepeatRecog(lane, FieldInt(L"_IPCField_StopOnGuest"));

    // Stores the region under the lane and its local camera, then hands it to the running engine
    // under the engine's own lane number. Where the pair has no engine lane, or there is no
    // recognition control, the region is saved and nothing more. OneLinePeerText is applied first,
    // so both places get the same text.
    auto saveRegion = [&](int localCam, const std::wstring& field) {
        const std::wstring region = OneLinePeerText(FieldText(field));
        core->SaveLaneRecogRegion(lane, localCam, region);
        const int engineLane = core->GetEngineLaneByFKLaneCam(lane, localCam);
        if (engineLane >= 0 && core->m_pRecogCtrl) core->m_pRecogCtrl->SetLaneRecogRegion(engineLane, region);
    };
    saveRegion(0, L"_IPCField_RecognitionRegion");
    // The limit here is the number of cameras whose region is saved, not the number of camera
    // slots used above. With a lower link version the numbered regions are left as they were.
    if (version >= kLinkVersionRegions)
        for (int i = 1; i < std::min(camCount, kSavedRegionCams); ++i)
            saveRegion(i, Indexed(L"_IPCField_RecognitionRegion%d", i));
}

void RemoteCoreCommands::MCallZnserver_ConfigLaneOverviewInfo(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_CoreCfg_LaneOverviewInfo") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const int lane = FieldInt(L"_IPCField_LaneID");
    if (lane < 0) return;
    std::vector<int> cams(kOViewCamCount);
    // All overview positions are filled, and one without a camera becomes -1. The vector passed on
    // therefore has kOViewCamCount entries and replaces the lane's list as a whole. Field numbers
    // count from 0, as the camera ids in the call do.
    for (int i = 0; i < kOViewCamCount; ++i)
        cams[i] = CoreCameraId(FieldInt(Indexed(L"_IPCField_Overview%d_CamID", i)));
    core->SetLaneOViewCams(lane, cams);
}

void RemoteCoreCommands::MCallZnserver_ConfigLaneInputIOInfo(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_CoreCfg_LaneInputInfo") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const int lane = FieldInt(L"_IPCField_LaneID");
    LogPrint(L"[CVCoreProc] MCallZnserver_ConfigLaneInputIOInfo: Lane: %d", lane);
    if (lane < 0) return;

    LaneIOMapp2DVRIO mapping;
    const int pinCount = FieldInt(L"_IPCField_InputPinCnt");
    // Each of the four inputs gets a value, including those the call does not name. With a pin
    // count of 2, inputs 0 and 1 are read and inputs 2 and 3 become unmapped and disabled, so an
    // earlier mapping does not survive in them. A count above 4 reads no further input.
    for (int i = 0; i < 4; ++i) {
        mapping.Module[i] = kIONotMapped;
        mapping.Pin[i] = kIONotMapped;
        mapping.Enable[i] = 0;
        if (i >= pinCount) continue;
        mapping.Module[i] = FieldInt(Indexed(L"_IPCField_Input%d_ModID", i));
        mapping.Pin[i] = FieldInt(Indexed(L"_IPCField_Input%d_PinID", i));
        mapping.Enable[i] = (mapping.Module[i] != kIONotMapped && mapping.Pin[i] != kIONotMapped) ? 1 : 0;
        DebugPrint(
            L"\n >>>>> Config Lane-IO [LaneID = %d] [LanePineID = %d] [uDVRModuleID = %d,uDVRPinID = "
            L"%d,Enable = %d] <<<<< \n",
            lane, i, mapping.Module[i], mapping.Pin[i], mapping.Enable[i]);
    }
    if (pinCount <= 0) DebugPrint(L"\n >>>>> Config LaneInputInfo [nLanePinCnt<=0] <<<<< \n");

    tagLaneInIOTriggerInfo trigger;
    // The field is in seconds and the trigger settings in milliseconds: 5 gives 5000 and turns
    // repeated recognition on, 0 gives 0 and turns it off.
    trigger.TimeOut_ms = FieldInt(L"_IPCField_RepeatRecogTimeOut") * 1000;
    trigger.EnableRepeatRecog = trigger.TimeOut_ms != 0 ? 1 : 0;
    trigger.Check_IO_Order = 1;
    trigger.IOGroupCheckTime_ms = kIOGroupCheckTimeMs;
    const int delay = FieldInt(L"_IPCField_DelayTriggerRecog");
    // A delay outside the range is replaced by 0, not cut to the nearest limit: 60000 is kept,
    // while 60001 and -1 both mean no delay.
    trigger.DelayTriggerRecog_ms = (delay >= 0 && delay <= kMaxTriggerDelayMs) ? delay : 0;

    CIORecogCtrlManager& io = core->m_IORecogCtrlManager;
    // The mapping and trigger settings go in before the rebuild calls, which receive at most the
    // lane number and so have to work from what the manager already holds. Moved ahead of these
    // two lines, they would work from the previous mapping.
    io.SetLaneInIOMapping(lane, mapping);
    io.SetLaneInIOTrigger(lane, trigger);
    io.RebuildLaneIOCheckOrder(lane);
    io.RebuildDVRIOLookup();
    io.RefineLaneModuleIOLost();
    PostIOUpdate(*core.get());
}

void RemoteCoreCommands::MCallZnserver_ConfigOneLaneCardReaderInfo(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_CoreCfg_Lane_ModCardInfo") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const int lane = FieldInt(L"_IPCField_LaneID");
    LogPrint(L"[CVCoreProc] MCallZnserver_ConfigOneLaneCardReaderInfo: Lane: %d", lane);
    const int module = FieldInt(L"_IPCField_ModID");
    const int reader = FieldInt(L"_IPCField_CardReaderID");
    {
        // The range check and both writes share one hold of the lock, so the vector cannot change
        // size under another holder between the check and the access. The block ends before the
        // save, which is given just the lane number and is called without this hold.
        LaneHold hold(core->m_csLaneCfg);
        if (lane < 0 || lane >= static_cast<int>(core->m_LaneCardReader.size())) return;
        core->m_LaneCardReader[lane].ModuleId = module;
        core->m_LaneCardReader[lane].CardReaderId = reader;
    }
    core->SaveLaneCardReaderInfo(lane);
}

void RemoteCoreCommands::MCallZnserver_ConfigStopRepeatRecogByGuestPlate(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_CoreCfg_Lane_StopRepeatRecog_ByGuestPlate") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const int lane = FieldInt(L"_IPCField_LaneID");
    const int stopOnGuest = FieldInt(L"_IPCField_StopOnGuest");
    if (lane < 0) {
        DebugPrint(L"\n >>>>> Config One LaneIO StopRepeatRecog_ByGuestPlate [nLaneID<0] <<<<< \n");
        return;
    }
    DebugPrint(L"\n >>>>>  Config One LaneIO StopRepeatRecog_ByGuestPlate [LaneID = %d] <<<<< \n", lane);
    // The camera command sets this same value from a field of the same name, so whichever of the
    // two calls comes last decides.
    core->m_IORecogCtrlManager.SetGuestPlateStopRepeatRecog(lane, stopOnGuest);
}

void RemoteCoreCommands::MCallZnserver_ConfigEngineParameter(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_CoreCfg_EngineParameter") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const std::wstring text = OneLinePeerText(FieldText(L"_IPCField_EngineParameter"));
    const int lane = FieldInt(L"_IPCField_LaneID");
    // An empty text leaves the engine as it is. The test comes after OneLinePeerText, so a text
    // which that call reduces to nothing counts as empty too.
    if (text.empty()) return;
    LogPrint(L"[CVCoreProc] MCallZnserver_ConfigEngineParameter: Lane: %d", lane);
    if (core->m_pRecogCtrl) core->m_pRecogCtrl->UpdateEngineParam(lane, text);
    // Lane -1 is accepted here, whereas the lane commands above return for a negative lane. It is
    // the one value that also asks the dialog for the camera update; a call for a single lane ends
    // with the engine.
    if (lane == -1) PostCamCfgUpdate(*core.get());
}

void RemoteCoreCommands::MCallZnserver_ConfigRecogFlowParameter(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_CoreCfg_RecogFlowParameter") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const int32_t version = LinkVersion();
    const int lane = FieldInt(L"_IPCField_LaneID");
    tagLane_RecogFlow_GeneralParemeter param;
    param.Motion_Sensitivity = FieldInt(L"_IPCField_MotionSensitivity");
    param.Motion_DetectionLine_Type = FieldInt(L"_IPCField_MotionLineType");
    param.Motion_DetectionLine_Offset = OneLinePeerText(FieldText(L"_IPCField_MotionLineOffset"));
    // Starting values for a link too old to send the motion input. Unassigned is -1 here, not the
    // 0xFFFF used by the lane inputs and outputs.
    param.Motion_Detection_Module = -1;
    param.Motion_Detection_Pin = -1;
    if (version >= kLinkVersionMotionIO) {
        param.Motion_Detection_Module = FieldInt(L"_IPCField_Motion_ModID");
        param.Motion_Detection_Pin = FieldInt(L"_IPCField_Motion_PinID");
    }
    LogPrint(L"[CVCoreProc] MCallZnserver_ConfigRecogFlowParameter: Lane: %d, sens(%d), md(%d, %d)", lane,
             param.Motion_Sensitivity, param.Motion_Detection_Module, param.Motion_Detection_Pin);
    if (lane < 0) return;

    // Applies param to one local camera, and reads it by reference, so a change made to param
    // between two calls takes effect in the next. The region is fetched from the engine first
    // because the flow parameters contain it and this command does not bring one; without that
    // step the stored region would be overwritten. The motion values are saved even when there is
    // no recognition control.
    auto apply = [&](int localCam) {
        const int engineLane = core->GetEngineLaneByFKLaneCam(lane, localCam);
        if (core->m_pRecogCtrl) {
            param.Recog_Region = engineLane >= 0 ? core->m_pRecogCtrl->GetLaneRecogRegion(engineLane) : L"";
            core->m_pRecogCtrl->SetLaneRecogFlowParam(engineLane, param);
        }
        core->SaveLaneMotionParam(lane, localCam, param.Motion_Sensitivity, param.Motion_DetectionLine_Type,
                                  param.Motion_DetectionLine_Offset, param.Motion_Detection_Module,
                                  param.Motion_Detection_Pin);
    };
    apply(0);
    if (version < kLinkVersionRegions) return;
    const int camCount = std::min(FieldInt(L"_IPCField_RecogCamCnt"), kLaneCamSlots);
    // Line type and offset are read anew for each further camera, while sensitivity, module and
    // pin keep the lane's common values. A camera count of 3 gives apply(0) above, then apply(1)
    // and apply(2).
    for (int i = 1; i < camCount; ++i) {
        param.Motion_DetectionLine_Type = FieldInt(Indexed(L"_IPCField_MotionLineType%d", i));
        param.Motion_DetectionLine_Offset =
            OneLinePeerText(FieldText(Indexed(L"_IPCField_MotionLineOffset%d", i)));
        apply(i);
    }
}

void RemoteCoreCommands::MCallZnserver_ConfigLaneOutputInfo(const std::wstring& eventName, int) {
    if (eventName != L"_IPCEventName_CoreCfg_LaneOutputInfo") return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    const int lane = FieldInt(L"_IPCField_LaneID");
    if (lane < 0) {
        DebugPrint(L"\n >>>>> Config  GateUpdateOneLaneInfo [nLaneID<0] <<<<< \n");
        return;
    }
    DebugPrint(L"\n >>>>> Config  GateUpdateOneLaneInfo [LaneID = %d] [From Remote] <<<<< \n", lane);
    const int outputCount = FieldInt(L"_IPCField_OutputPinCnt");
    tagLaneGateInfo info;
    info.EnGate = 0;
    info.Sel_Output_Module = kIONotMapped;
    info.Sel_Output_Pin = kIONotMapped;
    // Output 0 is the one used for the gate, whatever the count. With no output the module and pin
    // stay unassigned and the gate stays disabled, which clears a mapping set before.
    if (outputCount > 0) {
        info.Sel_Output_Module = FieldInt(L"_IPCField_Output0_ModID");
        info.Sel_Output_Pin = FieldInt(L"_IPCField_Output0_PinID");
        info.EnGate = (info.Sel_Output_Module != kIONotMapped && info.Sel_Output_Pin != kIONotMapped) ? 1 : 0;
    } else {
        DebugPrint(L"\n >>>>> Config GateUpdateOneLaneInfo [nLanePinCnt<=0] <<<<< \n");
    }
    platform::WideToUtf8(OneLinePeerText(FieldText(L"_IPCField_MsgTrigger")), info.Msg_Trigger);
    if (core->m_pGateAction) {
        // The save is given just the lane number, so the new values must be set first for it to
        // write them.
        core->m_pGateAction->m_GateInfo.SetLaneGateInfo(lane, info);
        core->m_pGateAction->m_GateInfo.SaveLaneGateMapping(lane);
    }
    PostIOUpdate(*core.get());
}

}  // namespace lanekeeper::remote
