// The raw frame record that a host passes to the by-engine memory intake in place of a picture
// object's pointer: the 40-byte bitmap information header, whose last two fields carry a marker and
// the 32-bit address of width x |height| x 2 bytes of pixels. Hosts place the pixels below 4 GB
// (platform::com::LowBuffer), so the field is a real address, widened back to a pointer here.
#pragma once

#include <cstdint>

#include "platform/com/lowmem.h"
#include "platform/imaging/bitmap_info.h"

namespace carglyph {

using RawFrameHeader = platform::imaging::BitmapInfoHeader;

inline constexpr uint32_t kRawFrameMarker = 220220;  // 0x35C3C
inline constexpr uint16_t kRawFrameBitsPerPixel = 16;

inline uint32_t RawFrameMarker(const RawFrameHeader& h) { return h.clrUsed; }
inline const uint8_t* RawFramePixels(const RawFrameHeader& h) {
    return static_cast<const uint8_t*>(platform::com::PointerFrom32(h.clrImportant));
}
// A record for `pixels` (a buffer below 4 GB) of width x height.
inline RawFrameHeader MakeRawFrameHeader(int32_t width, int32_t height,
                                         const platform::com::LowBuffer& pixels) {
    RawFrameHeader h;
    h.width = width;
    h.height = height;
    h.bitCount = kRawFrameBitsPerPixel;
    h.clrUsed = kRawFrameMarker;
    h.clrImportant = pixels.Address32();
    return h;
}

}  // namespace carglyph
