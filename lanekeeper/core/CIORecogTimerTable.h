// Delayed IO triggers: a decision that carries a trigger delay is parked here, ten slots per lane, until
// a timer of the maintenance window fires.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/locks.h"

namespace lanekeeper {

// One parked decision: the lane recognition action and the delay in ms.
struct tagIORecogTimerInfo {
    int32_t nRecogStatus = 1;
    int32_t nDelay_ms = 0;
};

class CIORecogTimerTable {
  public:
    static constexpr int kSlotsPerLane = 10;

    CIORecogTimerTable();
    ~CIORecogTimerTable();
    CIORecogTimerTable(const CIORecogTimerTable&) = delete;
    CIORecogTimerTable& operator=(const CIORecogTimerTable&) = delete;

    // Sizes the table to n lanes of ten entries, each holding 1 and 0; 0 (or less) empties it.
    void SetLaneCount(int n);
    int GetLaneCount();
    // Parks a decision (low 32 bits the action, high 32 bits the delay); 1 stored, 0 index outside.
    int SetTimerInfo(int index, uint64_t value);
    // The entry at `index`; false (nothing written) outside the table.
    bool GetTimerInfo(int index, tagIORecogTimerInfo& out);

  private:
    platform::CriticalSection m_cs;
    int m_nLaneCount = 0;
    std::vector<tagIORecogTimerInfo> m_Entries;
};

}  // namespace lanekeeper
