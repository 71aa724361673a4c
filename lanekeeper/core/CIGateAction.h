// The gate action: the first output action after each access decision. It classifies the record
// against the registered vehicles and the schedules and pulses the lane's gate output; it owns the
// gate settings of the lanes.
#pragma once

#include "lanekeeper/core/CGateInfoAccess.h"
#include "lanekeeper/core/ILPRAction.h"

namespace lanekeeper {

class CScheduleInfoAccess;

// The core's function that pulses a recorder output (module, pin, status); 1 when sent.
using OPGateEventFunc = int (*)(int module, int pin, int status);

class CIGateAction : public ILPRAction {
  public:
    CIGateAction();
    ~CIGateAction() override;

    int Start() override;
    int Stop() override;
    int ActionForRegPlateAfterRecog(Recognition_Log& log, tagRegistered_Info_inner regInfo,
                                    int fuzzyMatch) override;
    int ActionForUnRegPlateAfterRecog(Recognition_Log& log) override;
    int ActionForOtherAfterRecog(Recognition_Log& log) override;
    void SetCallback(LPRActionCallback callback) override;

    void RegisterGlobalSchedule(CScheduleInfoAccess* schedules);
    void SetCallback_OPGateEvent(OPGateEventFunc func);
    // Pulses the lane's gate output; 0 when the lane is in the gate table, -1 when not.
    int PulseLaneGate(int lane);
    // Pulses the output of the lane's message trigger; 0.
    int PulseLaneMsgTrigger(int lane, int msgId);

    CGateInfoAccess m_GateInfo;

  private:
    CScheduleInfoAccess* m_pSchedules = nullptr;
    OPGateEventFunc m_pOPGateEvent = nullptr;
    LPRActionCallback m_pCallback = nullptr;
};

}  // namespace lanekeeper
