// Delayed-trigger table: entry index = lane x 10 + slot, every access under the table's lock.
#include "lanekeeper/core/CIORecogTimerTable.h"

namespace lanekeeper {

using Hold = platform::ScopedLock<platform::CriticalSection>;

CIORecogTimerTable::CIORecogTimerTable() = default;
CIORecogTimerTable::~CIORecogTimerTable() = default;

void CIORecogTimerTable::SetLaneCount(int n) {
    Hold hold(m_cs);
    m_nLaneCount = n > 0 ? n : 0;
    m_Entries.clear();
    // Rebuilding drops every parked decision; 3 lanes give 30 entries, and lane 2, slot 4 is index
    // 24.
    if (m_nLaneCount > 0)
        m_Entries.assign(static_cast<size_t>(m_nLaneCount) * kSlotsPerLane, tagIORecogTimerInfo{});
}

int CIORecogTimerTable::GetLaneCount() {
    Hold hold(m_cs);
    return m_nLaneCount;
}

// The packed value 0x000001F400000003 is stored as status 3 with a delay of 500 ms.
int CIORecogTimerTable::SetTimerInfo(int index, uint64_t value) {
    Hold hold(m_cs);
    // The bound is tested under the lock because SetLaneCount can shrink the table from another
    // thread; after a count of 0 every index is refused.
    if (index < 0 || index >= static_cast<int>(m_Entries.size())) return 0;
    m_Entries[index].nRecogStatus = static_cast<int32_t>(value & 0xffffffffu);
    m_Entries[index].nDelay_ms = static_cast<int32_t>(value >> 32);
    return 1;
}

bool CIORecogTimerTable::GetTimerInfo(int index, tagIORecogTimerInfo& out) {
    Hold hold(m_cs);
    if (index < 0 || index >= static_cast<int>(m_Entries.size())) return false;
    out = m_Entries[index];
    return true;
}

}  // namespace lanekeeper
