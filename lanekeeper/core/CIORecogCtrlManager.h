// IO-triggered recognition: the lanes' input-pin mappings and trigger settings, the run-time trigger
// state, and the decision that a lane's inputs start a recognition. A decision goes to the owner
// through its one slot, LaneIORecogStatusChange.
#pragma once

#include <vector>

#include "lanekeeper/core/LaneIOTypes.h"
#include "platform/base/locks.h"
#include "platform/base/time.h"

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

    void SetLaneInIOMapping(int lane, const LaneIOMapp2DVRIO& mapping);
    void SetLaneInIOTrigger(int lane, const tagLaneInIOTriggerInfo& trigger);
    void RebuildLaneIOCheckOrder(int lane);
    void RebuildDVRIOLookup();
    void RefineLaneModuleIOLost();
    // A recorder input pin changed (module, pin, status).
    void InputIOStatusChange(int moduleId, int pinId, int pinStatus);
    // Stores the lost IO modules (bit mask) and the time of that state, then recomputes the lanes.
    void SetModuleIOLost(uint32_t lostMask, const platform::SystemTime& time);
    void SetGuestPlateStopRepeatRecog(int lane, int flag);
    // The lane's recognition status; timedOut tells whether a repeat recognition just ran out.
    int CheckRepeatRecogTimeOut(int lane, int& timedOut);
    // Ends the lane's repeat recognition (reason 1 to 5).
    void StopLaneRecog(int lane, int reason);
    void InvalidAllPineTurnOnTime(int lane);
    // Runs the input-IO trigger dialog; its result (1 confirmed).
    int ShowInIOTriggerCfgDlg(void* parent);

  private:
    platform::CriticalSection m_cs;
    CIORecogCtrlManagerSlot* m_pTarget = nullptr;
    uint32_t m_dwModuleLostMask = 0;
    platform::SystemTime m_tModuleLost{};
    std::vector<LaneIOMapp2DVRIO> m_IOMapping;
    std::vector<tagLaneInIOTriggerInfo> m_TriggerInfo;
};

}  // namespace lanekeeper
