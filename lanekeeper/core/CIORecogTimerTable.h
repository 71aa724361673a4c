// Delayed IO triggers: a decision that carries a trigger delay is parked here per lane until a timer
// of the maintenance window fires.
#pragma once

#include <cstdint>
#include <vector>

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
    // Parks a decision (low 32 bits the action, high 32 bits the delay); 1 stored, 0 index outside.
    int SetTimerInfo(int index, uint64_t value);

  private:
    platform::CriticalSection m_cs;
    std::vector<uint64_t> m_Entries;
};

}  // namespace lanekeeper
