// The pending lane-camera buffer: rows received from a remote manager's lane-camera command wait here
// until the change handler applies them on the UI thread. The buffer is its own lock.
//
// GetRow follows a caller-locks, callee-unlocks protocol: the caller enters the lock, calls GetRow,
// and GetRow leaves the lock on every path.
#pragma once

#include <vector>

#include "lanekeeper/core/LaneIOTypes.h"
#include "lanekeeper/core/LaneTypes.h"
#include "platform/base/locks.h"

namespace lanekeeper {

class CLaneCamInfoAccess : public platform::CriticalSection {
  public:
    CLaneCamInfoAccess();
    ~CLaneCamInfoAccess();
    CLaneCamInfoAccess(const CLaneCamInfoAccess&) = delete;
    CLaneCamInfoAccess& operator=(const CLaneCamInfoAccess&) = delete;

    // Empties every row's camera list and the array.
    void Clear();
    // Under the lock: the count and n rows at their reset values.
    void SetLaneCount(int n);
    // Marks the row received (BCfg 1) and copies the settings of `row` (not its parking stamp).
    void SetRow(int lane, const tagLaneMapp2CamInfo& row);
    // Called with the lock held; copies the row out (not the parking stamp) and leaves the lock.
    // 1, or 0 for a lane outside the array.
    int GetRow(int lane, tagLaneMapp2CamInfo& out);

    int m_nLaneCount = 0;
    std::vector<tagLaneMapp2CamInfo> m_Rows;
};

class CLaneInIOTriggerAccess : public platform::CriticalSection {
  public:
    CLaneInIOTriggerAccess();
    ~CLaneInIOTriggerAccess();
    CLaneInIOTriggerAccess(const CLaneInIOTriggerAccess&) = delete;
    CLaneInIOTriggerAccess& operator=(const CLaneInIOTriggerAccess&) = delete;

    void Clear();
    void SetLaneCount(int n);
    // Called with the lock held; copies the lane's pin mapping and leaves the lock. 1, or 0 outside.
    int GetRow(int lane, LaneIOMapp2DVRIO& out);

    int m_nLaneCount = 0;
    std::vector<LaneIOMapp2DVRIO> m_IOMapping;
    std::vector<tagLaneInIOTriggerInfo> m_TriggerInfo;
};

}  // namespace lanekeeper
