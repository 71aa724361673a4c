// IO-triggered best-record buffer: the lane count. Records are kept once repeat recognition feeds it.
#include "lanekeeper/core/IORecogCBBufManager.h"

namespace lanekeeper {

using Hold = platform::ScopedLock<platform::CriticalSection>;

IORecogCBBufManager::IORecogCBBufManager() = default;
IORecogCBBufManager::~IORecogCBBufManager() = default;

void IORecogCBBufManager::SetLaneCount(int n) {
    if (n <= 0) return;
    Hold hold(m_cs);
    m_nLaneCount = n;
}

int IORecogCBBufManager::GetLaneCount() {
    Hold hold(m_cs);
    return m_nLaneCount;
}

}  // namespace lanekeeper
