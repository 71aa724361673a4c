// Latest frames and records per lane. Until frame routing feeds it nothing is kept, so there is never
// an entry to take.
#include "lanekeeper/core/FKLPRLogCtrl.h"

namespace lanekeeper {

FKLPRLogCtrl::FKLPRLogCtrl() = default;
FKLPRLogCtrl::~FKLPRLogCtrl() = default;

void FKLPRLogCtrl::SetLaneRecord(const E_RecogCallback_Data& /*record*/) {}
void FKLPRLogCtrl::SetLaneFrame(int /*engineLane*/, int /*width*/, int /*height*/, const uint8_t* /*frame*/,
                                const platform::SystemTime& /*utc*/) {}
bool FKLPRLogCtrl::PopLaneRecord(FKLPRLog& /*out*/) { return false; }

}  // namespace lanekeeper
