// The gate action: the schedule decisions for registered and unregistered plates, the trace of a
// decision that cannot run, and the pulses of the lane's gate and message-trigger outputs.
#include "lanekeeper/core/CIGateAction.h"

#include <filesystem>
#include <system_error>

#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/ScheduleInfoAccess.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace lanekeeper {

namespace {

// Date and time to the second, as the traces show them.
std::string DateTimeText(const platform::SystemTime& t) {
    return platform::Format("%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                            t.wSecond);
}

// Seconds since 1970 of a local date-time, for comparing two of them; false when it is not a date.
bool LocalSeconds(const platform::SystemTime& t, int64_t& seconds) {
    // The validity test comes first, so a caller gets false for a date that cannot be converted
    // and must not read seconds. Both sides of a comparison go through this same conversion, so
    // their order is what counts.
    if (!platform::IsValidSystemTime(t)) return false;
    return platform::SystemTimeToUnix(t, seconds);
}

}  // namespace

// The trace switch is read once here, so a changed value in LPRDbg.ini takes effect with the next
// object.
CIGateAction::CIGateAction() {
    m_strExeDir = GetExeDirectory();
    m_strDebugIniPath = m_strExeDir + L"LPR/LPRDbg.ini";
    m_strErrTracePath = m_strExeDir + L"LPR/Event/GateActionErr.ini";
    // The trace of the previous run goes.
    std::error_code ignored;
    // The error_code overload is used so that a missing or locked file does not throw out of the
    // constructor.
    std::filesystem::remove(platform::NativePath(m_strErrTracePath), ignored);
    const std::wstring trace = platform::IniReadString(platform::NativePath(m_strDebugIniPath), L"GateAction",
                                                       L"GateSchedule", L"0", 259);
    m_nGateScheduleTrace = static_cast<int>(platform::ParseLeadingInt(trace, 0));
}

CIGateAction::~CIGateAction() = default;

int CIGateAction::Start() { return 0; }
int CIGateAction::Stop() { return 0; }
int CIGateAction::ActionForOtherAfterRecog(Recognition_Log& /*log*/) { return 0; }
void CIGateAction::SetCallback(LPRActionCallback /*callback*/) {}

// A null pointer is refused and an earlier registration stays in force. The object is borrowed,
// not owned, so it has to live as long as decisions are made here.
void CIGateAction::RegisterGlobalSchedule(CScheduleInfoAccess* schedules) {
    if (!schedules) {
        platform::DebugOutput("\n ========= [CIGateAction:RegisterGlobalSchedule == NULL] =========  \n ");
        return;
    }
    m_pGlobalScheduleCtrl = schedules;
}

void CIGateAction::SetCallback_OPGateEvent(OPGateEventFunc func) {
    if (!func) {
        platform::DebugOutput("\n ========= [CIGateAction:SetCallback_OPGateEvent == NULL] =========  \n ");
        return;
    }
    m_lpFnOPGateTriggerOutput = func;
}

// The key is the local time to the second, so errors traced within one second share a key.
void CIGateAction::TraceError(const char* operation, const char* what) {
    const platform::SystemTime now = platform::ClockNowLocal();
    const std::wstring key = platform::FormatW(L"%04d/%02d/%02d %02d:%02d:%02d", now.wYear, now.wMonth,
                                               now.wDay, now.wHour, now.wMinute, now.wSecond);
    const std::string value = platform::Format("[CIGateAction] [%s] [%s ]", operation, what);
    platform::IniWriteString(platform::NativePath(m_strErrTracePath), L"CIGateAction", key,
                             platform::FromUtf8(value).c_str());
    platform::DebugPrintf("\n ***** ===== [CIGateAction] [%s] [%s ]  ===== \n", operation, what);
}

// The schedules are tested first, so when both registrations are absent the record gets -100, not
// -200. Both decision methods call this before they touch the schedule pointer.
bool CIGateAction::CheckReady(Recognition_Log& log, const char* operation) {
    if (!m_pGlobalScheduleCtrl) {
        TraceError(operation, "m_pGlobalScheduleCtrl == NULL");
        log.MessageID = -100;
        return false;
    }
    // The decisions themselves do not call this function, the two pulse methods do; a decision is
    // still refused until it is registered.
    if (!m_lpFnOPGateTriggerOutput) {
        TraceError(operation, "m_lpFnOPGateTriggerOutput == NULL");
        log.MessageID = -200;
        return false;
    }
    return true;
}

void CIGateAction::TraceSchedule(int allowed, int scheduleId, const Recognition_Log& log, bool registered) {
    if (m_nGateScheduleTrace == 0) return;
    platform::DebugPrintf(
        "\n CIGateAction : [Check Schedule = %d] [OP_GateID Schedule = %d] [Plate = %s]  %s \n "
        "[EventUTCTime] = "
        "[ Time :%s ]  [EventLocalTime] = [ Time :%s ] \n",
        allowed, scheduleId, platform::ToUtf8(RecordText(log.RecogPlateID)).c_str(),
        registered ? "[is reg plate!!]" : "[is not reg plate]", DateTimeText(log.RecogEventUTCTime).c_str(),
        DateTimeText(log.RecogEventLocalTime).c_str());
}

// Status and dates are judged before the lane. A vehicle that fails them gets MessageID 2 with
// result 0 even when its LaneID is out of range; a bad lane shows as -200 only once those checks
// have passed.
int CIGateAction::ActionForRegPlateAfterRecog(Recognition_Log& log, tagRegistered_Info_inner regInfo,
                                              int /*fuzzyMatch*/) {
    if (!CheckReady(log, "ActionForRegPlateAfterRecog")) return -1;
    if (regInfo.StatusEnRegPlate == 1) {
        log.MessageID = 2;
        return 0;
    }
    // The activation window is checked against the clock now, the schedule against the event.
    int64_t now = 0, activation = 0;
    // A date that does not convert denies the vehicle. The limit is inclusive: with activation at
    // 08:00:00 the vehicle passes from that very second.
    if (!LocalSeconds(platform::ClockNowLocal(), now) || !LocalSeconds(regInfo.ActivationTime, activation) ||
        now < activation) {
        log.MessageID = 2;
        return 0;
    }
    if (regInfo.EnDeactivationTime != 0) {
        int64_t deactivation = 0;
        // This end is inclusive too: a vehicle whose deactivation time equals the current second
        // still passes. With EnDeactivationTime 0 the date is not looked at, so it may hold
        // anything.
        if (!LocalSeconds(regInfo.DeactivationTime, deactivation) || deactivation < now) {
            log.MessageID = 2;
            return 0;
        }
    }
    // This guards the index into ScheduleID_OPGate just below.
    if (log.LaneID < 0 || log.LaneID >= kMaxLanes) {
        log.MessageID = -200;
        return -1;
    }
    // Only the low byte is the schedule number: a stored 0x0102 selects schedule 2, and -1 selects
    // 255.
    const uint8_t scheduleId = static_cast<uint8_t>(regInfo.ScheduleID_OPGate[log.LaneID] & 0xff);
    int allowed = 0;
    {
        // The lock covers just the lookup and is released before the trace formats its text.
        platform::ScopedLock<CScheduleInfoAccess> hold(*m_pGlobalScheduleCtrl);
        allowed = m_pGlobalScheduleCtrl->IsValidSchedule(scheduleId, log.RecogEventLocalTime);
    }
    TraceSchedule(allowed, scheduleId, log, true);
    log.MessageID = allowed ? 1 : 2;
    return 0;
}

int CIGateAction::ActionForUnRegPlateAfterRecog(Recognition_Log& log) {
    if (!CheckReady(log, "ActionForUnRegPlateAfterRecog")) return -1;
    uint8_t scheduleId = 0;
    // The lane is not range-checked here; a false result from the gate table stands for a lane
    // without a default schedule and becomes -200.
    if (!m_GateInfo.GetLaneDefaultGateSchedule(log.LaneID, scheduleId)) {
        log.MessageID = -200;
        return -1;
    }
    int allowed = 0;
    {
        platform::ScopedLock<CScheduleInfoAccess> hold(*m_pGlobalScheduleCtrl);
        allowed = m_pGlobalScheduleCtrl->IsValidSchedule(scheduleId, log.RecogEventLocalTime);
    }
    TraceSchedule(allowed, scheduleId, log, false);
    // The codes differ from 1 and 2 so that a reader of the record can tell an unregistered
    // plate's decision from a registered one's.
    log.MessageID = allowed ? 21 : 22;
    return 0;
}

int CIGateAction::PulseLaneGate(int lane) {
    LogPrint(L"[CIGateAction] PulseLaneGate, laneId = %d", lane);
    tagLaneGateInfo gate;
    // Only a failed lookup gives -1. A lane whose gate is disabled or has no mapped output returns
    // 0 without a pulse.
    if (!m_GateInfo.GetLaneGateInfo(lane, gate)) return -1;
    if (gate.EnGate != 0 && gate.Sel_Output_Module != kGateOutputNotMapped &&
        gate.Sel_Output_Pin != kGateOutputNotMapped && m_lpFnOPGateTriggerOutput)
        m_lpFnOPGateTriggerOutput(gate.Sel_Output_Module, gate.Sel_Output_Pin);
    return 0;
}

int CIGateAction::PulseLaneMsgTrigger(int lane, int msgId) {
    // Both start at -1, so a lookup that leaves them untouched ends in no pulse.
    int module = -1, outputId = -1;
    m_GateInfo.GetLaneMsgTriggerOutput(lane, msgId, module, outputId);
    if (module >= 0 && outputId >= 0 && m_lpFnOPGateTriggerOutput)
        m_lpFnOPGateTriggerOutput(module, outputId);
    LogPrint(L"[CIGateAction] PulseLaneMsgTrigger, laneId = %d, msgId = %d", lane, msgId);
    return 0;
}

}  // namespace lanekeeper
