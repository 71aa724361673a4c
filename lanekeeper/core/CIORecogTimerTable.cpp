// Delayed-trigger table: one parked decision per lane. The timers that fire them come with the delayed
// triggers.
#include "lanekeeper/core/CIORecogTimerTable.h"

namespace lanekeeper {

using Hold = platform::ScopedLock<platform::CriticalSection>;

CIORecogTimerTable::CIORecogTimerTable() = default;
CIORecogTimerTable::~CIORecogTimerTable() = default;

void CIORecogTimerTable::SetLaneCount(int n) {
    if (n <= 0) return;
    Hold hold(m_cs);
    m_Entries.assign(n, 0);
}

int CIORecogTimerTable::GetLaneCount() {
    Hold hold(m_cs);
    return static_cast<int>(m_Entries.size());
}

int CIORecogTimerTable::SetTimerInfo(int index, uint64_t value) {
    Hold hold(m_cs);
    if (index < 0 || index >= static_cast<int>(m_Entries.size())) return 0;
    m_Entries[index] = value;
    return 1;
}

}  // namespace lanekeeper
