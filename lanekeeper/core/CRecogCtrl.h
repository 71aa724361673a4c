// Recognition control: opens the engine lanes in the recognition library, hands frames over, starts
// and stops recognition and keeps the per-engine-lane flags and IO pin states.
#pragma once

#include "platform/base/locks.h"

namespace lanekeeper {

class CRecogCtrl {
  public:
    CRecogCtrl();
    ~CRecogCtrl();

    // Sizes the per-engine-lane tables; n <= 0 changes nothing.
    void SetLaneCount(int n);
    int GetLaneCount();
    // Switches recognition of one engine lane on or off; 0 when the lane is not open.
    int SetLaneRecogFlag(int engineLane, int flag);

  private:
    platform::CriticalSection m_cs;
    int m_nLaneCount = 0;
};

}  // namespace lanekeeper
