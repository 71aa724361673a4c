// Delayed IO triggers: a decision that carries a trigger delay is parked here per lane until a timer
// of the maintenance window fires.
#pragma once

#include "platform/base/locks.h"

namespace lanekeeper {

class CIORecogTimerTable {
  public:
    CIORecogTimerTable();
    ~CIORecogTimerTable();
    CIORecogTimerTable(const CIORecogTimerTable&) = delete;
    CIORecogTimerTable& operator=(const CIORecogTimerTable&) = delete;

    // Sizes the table; n <= 0 changes nothing.
    void SetLaneCount(int n);
    int GetLaneCount();

  private:
    platform::CriticalSection m_cs;
    int m_nLaneCount = 0;
};

}  // namespace lanekeeper
