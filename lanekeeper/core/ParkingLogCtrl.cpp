// Parking gate-open requests. Until the parking path is wired no request is made or pending, and
// frames and answers are not kept.
#include "lanekeeper/core/ParkingLogCtrl.h"

namespace lanekeeper {

ParkingLogCtrl::ParkingLogCtrl() = default;
ParkingLogCtrl::~ParkingLogCtrl() = default;

bool ParkingLogCtrl::SendRequestToDoorward(const Recognition_Log& /*log*/,
                                           const tagRecogImageBuf& /*picture*/, void* /*target*/) {
    return false;
}

int ParkingLogCtrl::FindLog(int /*lane*/, int /*serial*/, Recognition_Log& /*out*/) { return 0; }

void ParkingLogCtrl::SetResponse(int /*lane*/, int /*serial*/, int /*msgId*/,
                                 const std::wstring& /*regPlate*/, int /*openGate*/,
                                 const platform::SystemTime& /*utc*/, const platform::SystemTime& /*local*/) {
}

bool ParkingLogCtrl::ProcPendingRequests(ParkingLog& /*out*/) { return false; }
void ParkingLogCtrl::ReleasePendingRequests() {}
void ParkingLogCtrl::AddLog(const Recognition_Log& /*log*/) {}
void ParkingLogCtrl::SetLaneFrame(int /*engineLane*/, int /*width*/, int /*height*/, const uint8_t* /*frame*/,
                                  const platform::SystemTime& /*utc*/) {}
void ParkingLogCtrl::CheckTimeout() {}

}  // namespace lanekeeper
