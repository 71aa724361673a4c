// Gate settings of the lanes: per lane whether it has a gate, the recorder output that opens it, the
// default schedules and the message triggers, loaded from and saved to the core settings file.
#pragma once

#include "lanekeeper/core/LaneGateInfo.h"
#include "platform/base/locks.h"
#include "platform/base/time.h"

namespace lanekeeper {

class CGateInfoAccess {
  public:
    CGateInfoAccess();
    ~CGateInfoAccess();
    CGateInfoAccess(const CGateInfoAccess&) = delete;
    CGateInfoAccess& operator=(const CGateInfoAccess&) = delete;

    // Sizes the gate tables for n lanes and reads the gate settings; n <= 0 changes nothing.
    void LoadAllSetting(int n);
    int GetLaneCount();

    // Runs the gate dialog; its result (1 confirmed).
    int ShowGateCfgDlg(void* parent);
    void SetLaneGateInfo(int lane, const tagLaneGateInfo& info);
    // 1 when the lane is in the gate table, else 0.
    int GetLaneGateInfo(int lane, tagLaneGateInfo& out);
    void SaveLaneGateMapping(int lane);
    void SaveLaneDefaultGateSchedule(int lane);
    // The output of a message trigger; both -1 when nothing is configured.
    void GetLaneMsgTriggerOutput(int lane, int msgId, int& module, int& outputId);
    void RefineLaneGateModuleIOLost();
    // Stores the lost IO modules (bit mask) and the time of that state, then recomputes the gates.
    void SetModuleIOLost(uint32_t lostMask, const platform::SystemTime& time);

  private:
    platform::CriticalSection m_cs;
    int m_nLaneCount = 0;
    uint32_t m_dwModuleLostMask = 0;
    platform::SystemTime m_tModuleLost{};
};

}  // namespace lanekeeper
