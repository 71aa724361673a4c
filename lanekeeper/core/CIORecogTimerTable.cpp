// Delayed-trigger table: the lane count. Triggers are parked once the IO decisions feed it.
#include "lanekeeper/core/CIORecogTimerTable.h"

namespace lanekeeper {

using Hold = platform::ScopedLock<platform::CriticalSection>;

CIORecogTimerTable::CIORecogTimerTable() = default;
CIORecogTimerTable::~CIORecogTimerTable() = default;

void CIORecogTimerTable::SetLaneCount(int n) {
    if (n <= 0) return;
    Hold hold(m_cs);
    m_nLaneCount = n;
}

int CIORecogTimerTable::GetLaneCount() {
    Hold hold(m_cs);
    return m_nLaneCount;
}

}  // namespace lanekeeper
