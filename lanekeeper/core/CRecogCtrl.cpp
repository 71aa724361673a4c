// Recognition control: the lane count. Until the recognition library is driven from here no engine
// lane is open: starts find nothing to run, triggers are refused and frames are not taken.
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

int CRecogCtrl::InitReadmill(void* /*window*/, int* /*status*/, int* /*reserved*/) { return 0; }
void CRecogCtrl::ReleaseReadmill() {}
void CRecogCtrl::OpenAllLane(const std::vector<tagLaneVideoInfo>& /*lanes*/) {}
void CRecogCtrl::CloseAllLane() {}
int CRecogCtrl::EngineRecogStart() { return 1; }
void CRecogCtrl::EngineRecogStop() {}
void CRecogCtrl::ResetAllRecogFlags() {}
void CRecogCtrl::SetLaneRecogFlag(int /*engineLane*/, int /*enable*/) {}
void CRecogCtrl::SrcVideoInput(const tagLaneVideoInfo& /*source*/, const LaneBitmapInfoHeader& /*header*/,
                               const uint8_t* /*pixels*/, const platform::SystemTime& /*frameTime*/) {}
int CRecogCtrl::FKTriggerRecog(int /*fkLane*/, int /*userParam*/) { return 0; }
void CRecogCtrl::WorkAroundLand(int /*engineLane*/) {}
void CRecogCtrl::ResetRcgFlowParam2ZNProc_NonRecogEndPart(int /*engineLane*/) {}
void CRecogCtrl::ResetRcgFlowParam2ZNProc_ResetRcgRegion(int /*engineLane*/) {}
int CRecogCtrl::ParseRecogRegion(int /*frameWidth*/, int /*frameHeight*/, std::wstring& /*region*/,
                                 RecogRect& /*rect*/) {
    return 0;
}
std::wstring CRecogCtrl::GetLaneRecogRegion(int /*engineLane*/) { return std::wstring(); }
void CRecogCtrl::SetLaneRecogRegion(int /*engineLane*/, const std::wstring& /*region*/) {}
void CRecogCtrl::SetLaneRecogFlowParam(int /*engineLane*/,
                                       const tagLane_RecogFlow_GeneralParemeter& /*param*/) {}
void CRecogCtrl::LoadEngineParam() {}
void CRecogCtrl::SaveEngineParam(int /*laneKey*/, const std::wstring& /*text*/) {}
int CRecogCtrl::UpdateEngineParam(int /*laneKey*/, const std::wstring& /*text*/) { return 1; }
void CRecogCtrl::WriteEngineParam() {}

}  // namespace lanekeeper
