// A picture object holding one bitmap, as a host hands a picture to a control through a dispatch
// argument: the control asks it for IPicture, checks that it is a bitmap and reads the bitmap's
// description and bits. Rows are word-aligned (a multiple of 2 bytes), as the bitmap format keeps them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/unknown.h"

namespace platform::com {

// Bytes per row of a bitmap: `width` pixels of `bitsPixel` bits, rounded up to a 16-bit word.
int32_t BitmapWidthBytes(int32_t width, uint16_t bitsPixel);

// A new picture with one reference (the caller releases it). `bits` holds the rows as they will be
// kept (BitmapWidthBytes x height bytes; shorter data is zero-filled). Null for a size that is not
// positive or bits per pixel other than 1, 4, 8, 16, 24 or 32.
IDispatch* CreateBitmapPicture(int32_t width, int32_t height, uint16_t bitsPixel,
                               const std::vector<uint8_t>& bits);

}  // namespace platform::com
