// IO-triggered recognition: the lanes' input-pin mappings and trigger settings, the run-time trigger
// state, and the decision that a lane's inputs start a recognition. A decision goes to the owner
// through its one slot, LaneIORecogStatusChange.
#pragma once

#include <vector>

#include "lanekeeper/core/LaneIOTypes.h"
#include "platform/base/locks.h"

namespace lanekeeper {

// The slot the IO manager calls with a decision (lane, recognition status, trigger delay in ms).
class CIORecogCtrlManagerSlot {
  public:
    virtual ~CIORecogCtrlManagerSlot() = default;
    virtual void LaneIORecogStatusChange(int lane, int recogStatus, int delayMs) = 0;
};

class CIORecogCtrlManager {
  public:
    CIORecogCtrlManager();
    ~CIORecogCtrlManager();
    CIORecogCtrlManager(const CIORecogCtrlManager&) = delete;
    CIORecogCtrlManager& operator=(const CIORecogCtrlManager&) = delete;

    void SetCallbackTarget(CIORecogCtrlManagerSlot* target);
    // Sizes the per-lane tables for n lanes and reads the input-IO settings; n <= 0 changes nothing.
    void LoadAllSetting(int n);
    int GetLaneCount();

  private:
    platform::CriticalSection m_cs;
    CIORecogCtrlManagerSlot* m_pTarget = nullptr;
    std::vector<LaneIOMapp2DVRIO> m_IOMapping;
    std::vector<tagLaneInIOTriggerInfo> m_TriggerInfo;
};

}  // namespace lanekeeper
