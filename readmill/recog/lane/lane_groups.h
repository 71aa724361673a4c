// Lane groups: up to 16 groups of lanes that watch the same vehicles. A text that one lane of a group
// reported is not reported again by another lane of the group within the keep time, and in trigger
// mode only one lane of a group reports per trigger. A lane belongs to the first group (0..15) whose
// mask holds its bit.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "platform/base/locks.h"

namespace readmill {

inline constexpr int kLaneGroupCount = 16;

class LaneGroupMask {
  public:
    // Bit (lane mod 32) of the mask.
    bool Test(int lane) const;
    // Lanes 0..15 in the group.
    int Count() const;
    void AddLane(int lane);
    void RemoveLane(int lane);
    uint32_t Mask() const;
    void SetMask(uint32_t mask);
    int32_t PlateNo() const;
    void SetPlateNo(int32_t plateNo);

  private:
    mutable platform::CriticalSection lock_;
    uint32_t mask_ = 0;
    int32_t plateNo_ = 1;
};

// Texts reported by any lane of a group, with the tick of their last report.
struct GroupReportedTexts {
    platform::CriticalSection lock;
    std::map<std::wstring, uint32_t> texts;
};

struct LaneGroupTable {
    LaneGroupMask masks[kLaneGroupCount];
    GroupReportedTexts reported[kLaneGroupCount];
    // GroupLane_Triggerfind: a lane of the group has reported in the current trigger.
    std::atomic<bool> triggerFind[kLaneGroupCount] = {};
};

// The process-wide groups.
LaneGroupTable& LaneGroups();
// The lane's group, or -1 when no mask holds it.
int FindLaneGroup(int lane);
// The lane's group when that group has several lanes, else -1.
int FindSharedLaneGroup(int lane);

}  // namespace readmill
