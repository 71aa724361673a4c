// The input-IO rows of a lane: which recorder inputs are its local pins 0..3, and how a trigger on
// them starts recognition. Header only, shared with the input-IO trigger dialog.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lanekeeper {

inline constexpr int32_t kInputPinNotMapped = 65535;

// 13 int32: the row-set flag, then module, pin and enable of local pins 0..3.
struct LaneIOMapp2DVRIO {
    int32_t bSet = 0;
    int32_t Module[4] = {kInputPinNotMapped, kInputPinNotMapped, kInputPinNotMapped, kInputPinNotMapped};
    int32_t Pin[4] = {kInputPinNotMapped, kInputPinNotMapped, kInputPinNotMapped, kInputPinNotMapped};
    int32_t Enable[4] = {0, 0, 0, 0};
};
static_assert(sizeof(LaneIOMapp2DVRIO) == 13 * 4);
static_assert(offsetof(LaneIOMapp2DVRIO, Module) == 4);
static_assert(offsetof(LaneIOMapp2DVRIO, Pin) == 20);
static_assert(offsetof(LaneIOMapp2DVRIO, Enable) == 36);

// 6 int32: a leading value left at 0, then the trigger settings.
struct tagLaneInIOTriggerInfo {
    int32_t Reserved = 0;
    int32_t EnableRepeatRecog = 0;
    int32_t TimeOut_ms = 0;
    int32_t Check_IO_Order = 0;
    int32_t IOGroupCheckTime_ms = 0;
    int32_t DelayTriggerRecog_ms = 0;
};
static_assert(sizeof(tagLaneInIOTriggerInfo) == 6 * 4);
static_assert(offsetof(tagLaneInIOTriggerInfo, DelayTriggerRecog_ms) == 20);

}  // namespace lanekeeper
