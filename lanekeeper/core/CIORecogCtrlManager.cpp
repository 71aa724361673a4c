// IO-triggered recognition manager: the per-lane tables at their defaults. Reading the input-IO
// sections and the trigger decisions come with the IO trigger settings.
#include "lanekeeper/core/CIORecogCtrlManager.h"

namespace lanekeeper {

using Hold = platform::ScopedLock<platform::CriticalSection>;

CIORecogCtrlManager::CIORecogCtrlManager() = default;
CIORecogCtrlManager::~CIORecogCtrlManager() = default;

void CIORecogCtrlManager::SetCallbackTarget(CIORecogCtrlManagerSlot* target) {
    Hold hold(m_cs);
    m_pTarget = target;
}

void CIORecogCtrlManager::LoadAllSetting(int n) {
    if (n <= 0) return;
    Hold hold(m_cs);
    m_IOMapping.assign(n, LaneIOMapp2DVRIO{});
    m_TriggerInfo.assign(n, tagLaneInIOTriggerInfo{});
}

int CIORecogCtrlManager::GetLaneCount() {
    Hold hold(m_cs);
    return static_cast<int>(m_IOMapping.size());
}

}  // namespace lanekeeper
