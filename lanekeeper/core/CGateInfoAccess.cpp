// Gate settings: the lane count. The per-lane gate rows are read once the gate configuration is wired.
#include "lanekeeper/core/CGateInfoAccess.h"

namespace lanekeeper {

using Hold = platform::ScopedLock<platform::CriticalSection>;

CGateInfoAccess::CGateInfoAccess() = default;
CGateInfoAccess::~CGateInfoAccess() = default;

void CGateInfoAccess::LoadAllSetting(int n) {
    if (n <= 0) return;
    Hold hold(m_cs);
    m_nLaneCount = n;
}

int CGateInfoAccess::GetLaneCount() {
    Hold hold(m_cs);
    return m_nLaneCount;
}

}  // namespace lanekeeper
