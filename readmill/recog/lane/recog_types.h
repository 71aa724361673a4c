// Types that the recognition side of the library shares with its C interface and with the
// recognition process: rectangles in frame pixels and the host's result callback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/time.h"

namespace readmill {

// A rectangle in frame pixels: left, top, right, bottom (32-bit signed each), right and bottom
// exclusive.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};
static_assert(sizeof(Rect) == 16);
static_assert(offsetof(Rect, top) == 4 && offsetof(Rect, right) == 8 && offsetof(Rect, bottom) == 12);

inline constexpr int kMaxLanes = 16;
inline constexpr int kCharValueCount = 40;

// The host's result callback, called with 16 arguments: lane, plate text (UTF-16, NUL-terminated, at
// most 40 characters), picture, picture width and height, reserved null, reserved 0, plate height,
// 1, frame time (UTC), plate box, 40 per-character values, text length, 0, the trigger's user
// parameter, result value. Every pointer is valid only during the call.
using LPRResultCallback = void (*)(int32_t lane, const char16_t* text, const uint8_t* picture, int32_t width,
                                   int32_t height, void* reserved, int32_t reserved2, int32_t plateHeight,
                                   uint8_t one, const platform::SystemTime* time, const Rect* box,
                                   const int32_t* charValues, int32_t textLength, uint8_t zero,
                                   int32_t userParam, int32_t resultValue);

}  // namespace readmill
