// The gate action: the first output action after each access decision. It decides whether the
// registered vehicle (by its own gate schedule) or the unregistered plate (by the lane's default gate
// schedule) may pass and writes that decision into the record's MessageID; it pulses the lane's gate
// output and the outputs of message triggers, and it owns the gate settings of the lanes.
#pragma once

#include <string>

#include "lanekeeper/core/CGateInfoAccess.h"
#include "lanekeeper/core/ILPRAction.h"

namespace lanekeeper {

class CScheduleInfoAccess;

// The core's gate output function: switches recorder IO output (module, pin); the link's answer.
using OPGateEventFunc = int (*)(int module, int pin);

class CIGateAction : public ILPRAction {
  public:
    CIGateAction();
    ~CIGateAction() override;

    int Start() override;
    int Stop() override;
    // MessageID 1 allowed or 2 denied; -100 / -200 (result -1) when the check cannot run.
    int ActionForRegPlateAfterRecog(Recognition_Log& log, tagRegistered_Info_inner regInfo,
                                    int fuzzyMatch) override;
    // MessageID 21 allowed or 22 denied by the lane's default gate schedule.
    int ActionForUnRegPlateAfterRecog(Recognition_Log& log) override;
    int ActionForOtherAfterRecog(Recognition_Log& log) override;
    // The gate action sends no notifications; the function is not kept.
    void SetCallback(LPRActionCallback callback) override;

    void RegisterGlobalSchedule(CScheduleInfoAccess* schedules);
    void SetCallback_OPGateEvent(OPGateEventFunc func);
    // Pulses the lane's gate output; 0 when the lane is in the gate table, -1 when not.
    int PulseLaneGate(int lane);
    // Pulses the output of the lane's message trigger for msgId; 0.
    int PulseLaneMsgTrigger(int lane, int msgId);

    const std::wstring& ErrorTracePath() const { return m_strErrTracePath; }
    int ScheduleTraceSwitch() const { return m_nGateScheduleTrace; }

    CGateInfoAccess m_GateInfo;

  private:
    // False (MessageID -100 or -200 written, the error traced) when a decision cannot run.
    bool CheckReady(Recognition_Log& log, const char* operation);
    void TraceError(const char* operation, const char* what);
    void TraceSchedule(int allowed, int scheduleId, const Recognition_Log& log, bool registered);

    std::wstring m_strExeDir;
    std::wstring m_strDebugIniPath;
    std::wstring m_strErrTracePath;
    CScheduleInfoAccess* m_pGlobalScheduleCtrl = nullptr;
    OPGateEventFunc m_lpFnOPGateTriggerOutput = nullptr;
    int m_nGateScheduleTrace = 0;
};

}  // namespace lanekeeper
