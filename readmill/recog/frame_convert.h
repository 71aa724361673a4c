// Whole-frame conversions of the lane clients through the suite's colour converter: a 1920 x 1080
// frame is split into chunks of rows that a small process-wide pool of threads converts at once, so a
// hand-over keeps the slot (and the host's lane) only briefly. The converter keeps no state between
// calls, so the chunks share the lane's converter object.
#pragma once

#include <cstdint>

class IZN_Color;

namespace readmill {

// Frame of the 16-bit format (width x 2 bytes a row) into tightly packed BGR (width x 3 bytes a row).
bool ConvertFrameToBgr(IZN_Color* converter, const uint8_t* frame, uint8_t* bgr, int width, int height);
// Tightly packed BGR into a frame of the 16-bit format.
bool ConvertBgrToFrame(IZN_Color* converter, const uint8_t* bgr, uint8_t* frame, int width, int height);

}  // namespace readmill
