// Gate-open requests of parking lanes to the access-control manager: the pending request per lane
// with its record, and the latest frames kept for it.
#pragma once

#include "platform/base/locks.h"

namespace lanekeeper {

class ParkingLogCtrl {
  public:
    ParkingLogCtrl();
    ~ParkingLogCtrl();
    ParkingLogCtrl(const ParkingLogCtrl&) = delete;
    ParkingLogCtrl& operator=(const ParkingLogCtrl&) = delete;

  private:
    platform::CriticalSection m_cs;
};

}  // namespace lanekeeper
