// IO-triggered recognition manager: the per-lane tables at their defaults. Until the input-IO settings
// and decisions are wired no input triggers a recognition, nothing is stored and the dialog is not shown
// (its result is "cancelled").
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

void CIORecogCtrlManager::SetLaneInIOMapping(int /*lane*/, const LaneIOMapp2DVRIO& /*mapping*/) {}
void CIORecogCtrlManager::SetLaneInIOTrigger(int /*lane*/, const tagLaneInIOTriggerInfo& /*trigger*/) {}
void CIORecogCtrlManager::RebuildLaneIOCheckOrder(int /*lane*/) {}
void CIORecogCtrlManager::RebuildDVRIOLookup() {}
void CIORecogCtrlManager::RefineLaneModuleIOLost() {}
void CIORecogCtrlManager::InputIOStatusChange(int /*moduleId*/, int /*pinId*/, int /*pinStatus*/) {}

void CIORecogCtrlManager::SetModuleIOLost(uint32_t lostMask, const platform::SystemTime& time) {
    platform::ScopedLock<platform::CriticalSection> hold(m_cs);
    m_dwModuleLostMask = lostMask;
    m_tModuleLost = time;
    RefineLaneModuleIOLost();
}
void CIORecogCtrlManager::SetGuestPlateStopRepeatRecog(int /*lane*/, int /*flag*/) {}

int CIORecogCtrlManager::CheckRepeatRecogTimeOut(int /*lane*/, int& timedOut) {
    timedOut = 0;
    return 1;  // idle
}

void CIORecogCtrlManager::StopLaneRecog(int /*lane*/, int /*reason*/) {}
void CIORecogCtrlManager::InvalidAllPineTurnOnTime(int /*lane*/) {}
int CIORecogCtrlManager::ShowInIOTriggerCfgDlg(void* /*parent*/) { return 2; }

}  // namespace lanekeeper
