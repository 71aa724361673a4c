// Whole-frame conversions of the lane clients through the suite's colour converter (which spreads a
// large frame over the cores itself, so a hand-over keeps the slot only briefly).
#pragma once

#include <cstdint>

class IZN_Color;

namespace readmill {

// Frame of the 16-bit format (width x 2 bytes a row) into tightly packed BGR (width x 3 bytes a row).
bool ConvertFrameToBgr(IZN_Color* converter, const uint8_t* frame, uint8_t* bgr, int width, int height);
// Tightly packed BGR into a frame of the 16-bit format.
bool ConvertBgrToFrame(IZN_Color* converter, const uint8_t* bgr, uint8_t* frame, int width, int height);

}  // namespace readmill
