// The road of a result through the core: IO decisions turned into triggers (at once or delayed), the
// result callback's hand-over into the callback list, and the records that the result thread makes
// for remote lane operations and for the CGI camera program. Until that road is wired no trigger is
// made, results are not queued and plate events are ignored.
#include "lanekeeper/core/VCoreProc.h"

namespace lanekeeper {

void CVCoreProc::TriggerLaneIfAllowed(int /*fkLane*/, int /*recogStatus*/) {}
void CVCoreProc::LPRCtrlDelayTriggerRecog(int /*fkLane*/, uint64_t /*statusAndDelay*/) {}
void CVCoreProc::OnLPRCtrlDelayTriggerRecog(int /*timerIndex*/) {}

void CVCoreProc::ProcRecogEvevtCallback(const E_RecogCallback_Data& /*record*/, const uint8_t* /*picture*/,
                                        int /*pictureSize*/) {}

int CVCoreProc::PushCBDataToBuf(const E_RecogCallback_Data& /*record*/, const uint8_t* /*picture*/,
                                int /*pictureSize*/) {
    return 2;
}

void CVCoreProc::PushLaneOperationLog(int /*fkLane*/, const std::wstring& /*plate*/, int /*msgId*/,
                                      const std::wstring& /*oper*/) {}
void CVCoreProc::SetLaneOperationRecord(int /*fkLane*/, const std::wstring& /*plate*/,
                                        const std::wstring& /*oldPlate*/, const std::wstring& /*oper*/) {}

int CVCoreProc::ProcCgiPlateEvent(int /*fkLane*/, const std::wstring& /*plate*/,
                                  const platform::SystemTime& /*local*/, const platform::SystemTime& /*utc*/,
                                  int& /*msgId*/) {
    return 0;
}

}  // namespace lanekeeper
