// Gate settings: the lane count. Until the gate configuration is wired no lane has a gate row, no
// message trigger has an output and the dialog is not shown (its result is "cancelled").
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

int CGateInfoAccess::ShowGateCfgDlg(void* /*parent*/) { return 2; }
void CGateInfoAccess::SetLaneGateInfo(int /*lane*/, const tagLaneGateInfo& /*info*/) {}
int CGateInfoAccess::GetLaneGateInfo(int /*lane*/, tagLaneGateInfo& /*out*/) { return 0; }
void CGateInfoAccess::SaveLaneGateMapping(int /*lane*/) {}
void CGateInfoAccess::SaveLaneDefaultGateSchedule(int /*lane*/) {}

void CGateInfoAccess::GetLaneMsgTriggerOutput(int /*lane*/, int /*msgId*/, int& module, int& outputId) {
    module = -1;
    outputId = -1;
}

void CGateInfoAccess::RefineLaneGateModuleIOLost() {}

void CGateInfoAccess::SetModuleIOLost(uint32_t lostMask, const platform::SystemTime& time) {
    platform::ScopedLock<platform::CriticalSection> hold(m_cs);
    m_dwModuleLostMask = lostMask;
    m_tModuleLost = time;
    RefineLaneGateModuleIOLost();
}

}  // namespace lanekeeper
