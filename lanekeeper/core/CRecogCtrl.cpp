// Recognition control. Until the recognition library is driven from here no engine lane is open, so a
// recognition flag has nothing to act on.
#include "lanekeeper/core/CRecogCtrl.h"

namespace lanekeeper {

using Hold = platform::ScopedLock<platform::CriticalSection>;

CRecogCtrl::CRecogCtrl() = default;
CRecogCtrl::~CRecogCtrl() = default;

void CRecogCtrl::SetLaneCount(int n) {
    if (n <= 0) return;
    Hold hold(m_cs);
    m_nLaneCount = n;
}

int CRecogCtrl::GetLaneCount() {
    Hold hold(m_cs);
    return m_nLaneCount;
}

int CRecogCtrl::SetLaneRecogFlag(int /*engineLane*/, int /*flag*/) { return 0; }

}  // namespace lanekeeper
