// The 40-byte bitmap information header that describes a frame or picture in memory: recorder frame
// replies carry it in front of their pixels, and the core, the maintenance dialog and the viewer hand
// it along with every picture. Little-endian, no padding, exactly as pictures carry it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::imaging {

// Compression codes of the header: raw pixels, or a JPEG picture ("MJPG" as a four-character code).
inline constexpr uint32_t kBitmapCompressionNone = 0;
inline constexpr uint32_t kBitmapCompressionMjpg = 0x47504A4Du;  // 'M' 'J' 'P' 'G'

struct BitmapInfoHeader {
    uint32_t size = 40;  // bytes of this header
    int32_t width = 0;
    int32_t height = 0;  // positive: as the picture's producer orders its rows
    uint16_t planes = 1;
    uint16_t bitCount = 0;  // 16 for packed YUV 4:2:2, 24 for BGR
    uint32_t compression = kBitmapCompressionNone;
    uint32_t sizeImage = 0;  // bytes of picture data that follow
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(offsetof(BitmapInfoHeader, size) == 0);
static_assert(offsetof(BitmapInfoHeader, width) == 4);
static_assert(offsetof(BitmapInfoHeader, height) == 8);
static_assert(offsetof(BitmapInfoHeader, planes) == 12);
static_assert(offsetof(BitmapInfoHeader, bitCount) == 14);
static_assert(offsetof(BitmapInfoHeader, compression) == 16);
static_assert(offsetof(BitmapInfoHeader, sizeImage) == 20);
static_assert(offsetof(BitmapInfoHeader, xPelsPerMeter) == 24);
static_assert(offsetof(BitmapInfoHeader, yPelsPerMeter) == 28);
static_assert(offsetof(BitmapInfoHeader, clrUsed) == 32);
static_assert(offsetof(BitmapInfoHeader, clrImportant) == 36);

}  // namespace platform::imaging
