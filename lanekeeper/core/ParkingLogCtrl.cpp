// Parking gate-open requests. Requests are made here once the parking decision is wired.
#include "lanekeeper/core/ParkingLogCtrl.h"

namespace lanekeeper {

using Hold = platform::ScopedLock<platform::CriticalSection>;

ParkingLogCtrl::ParkingLogCtrl() = default;
ParkingLogCtrl::~ParkingLogCtrl() = default;

}  // namespace lanekeeper
