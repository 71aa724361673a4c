// The records that the result thread makes for remote lane operations and for the CGI camera program.
// Until that road is wired no record is made and plate events are ignored.
#include "lanekeeper/core/VCoreProc.h"

namespace lanekeeper {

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
