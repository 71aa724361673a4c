// The process-wide lane-group masks and the texts reported per group.
#include "readmill/recog/lane/lane_groups.h"

#include <bit>
#include <mutex>

namespace readmill {

bool LaneGroupMask::Test(int lane) const {
    std::lock_guard guard(lock_);
    // The lane is reduced modulo 32 so that the shift stays within the mask's width: lane 33 tests
    // bit 1, and lane -1 tests bit 31.
    return (mask_ >> (uint32_t(lane) % 32u)) & 1u;
}

int LaneGroupMask::Count() const {
    std::lock_guard guard(lock_);
    // The low 16 bits alone are counted, so a mask of 0x10001 gives 1 although two bits are set.
    return std::popcount(mask_ & 0xFFFFu);
}

void LaneGroupMask::AddLane(int lane) {
    std::lock_guard guard(lock_);
    mask_ |= 1u << (uint32_t(lane) % 32u);
}

void LaneGroupMask::RemoveLane(int lane) {
    std::lock_guard guard(lock_);
    mask_ &= ~(1u << (uint32_t(lane) % 32u));
}

uint32_t LaneGroupMask::Mask() const {
    std::lock_guard guard(lock_);
    return mask_;
}

void LaneGroupMask::SetMask(uint32_t mask) {
    std::lock_guard guard(lock_);
    mask_ = mask;
}

int32_t LaneGroupMask::PlateNo() const {
    std::lock_guard guard(lock_);
    return plateNo_;
}

void LaneGroupMask::SetPlateNo(int32_t plateNo) {
    std::lock_guard guard(lock_);
    plateNo_ = plateNo;
}

LaneGroupTable& LaneGroups() {
    static LaneGroupTable table;
    return table;
}

int FindLaneGroup(int lane) {
    auto& groups = LaneGroups();
    // Each mask is locked for its own test alone, so the search is no snapshot of the table: a
    // mask changed meanwhile may be seen in either state.
    for (int g = 0; g < kLaneGroupCount; ++g)
        if (groups.masks[g].Test(lane)) return g;
    return -1;
}

int FindSharedLaneGroup(int lane) {
    const int g = FindLaneGroup(lane);
    return (g >= 0 && LaneGroups().masks[g].Count() > 1) ? g : -1;
}

}  // namespace readmill
