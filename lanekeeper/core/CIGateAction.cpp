// The gate action: its bindings. Until the access decision is wired no record is classified here and
// no gate is pulsed (every action answers 0).
#include "lanekeeper/core/CIGateAction.h"

namespace lanekeeper {

CIGateAction::CIGateAction() = default;
CIGateAction::~CIGateAction() = default;

int CIGateAction::Start() { return 0; }
int CIGateAction::Stop() { return 0; }

int CIGateAction::ActionForRegPlateAfterRecog(Recognition_Log& /*log*/, tagRegistered_Info_inner /*regInfo*/,
                                              int /*fuzzyMatch*/) {
    return 0;
}

int CIGateAction::ActionForUnRegPlateAfterRecog(Recognition_Log& /*log*/) { return 0; }
int CIGateAction::ActionForOtherAfterRecog(Recognition_Log& /*log*/) { return 0; }
void CIGateAction::SetCallback(LPRActionCallback callback) { m_pCallback = callback; }
void CIGateAction::RegisterGlobalSchedule(CScheduleInfoAccess* schedules) { m_pSchedules = schedules; }
void CIGateAction::SetCallback_OPGateEvent(OPGateEventFunc func) { m_pOPGateEvent = func; }

int CIGateAction::PulseLaneGate(int lane) {
    tagLaneGateInfo info;
    return m_GateInfo.GetLaneGateInfo(lane, info) ? 0 : -1;
}

int CIGateAction::PulseLaneMsgTrigger(int /*lane*/, int /*msgId*/) { return 0; }

}  // namespace lanekeeper
