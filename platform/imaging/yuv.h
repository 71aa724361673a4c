// Conversion between the recorder's frames and 24-bit pictures. A frame is packed YUV 4:2:2 in the
// order Y0 U Y1 V (two bytes a pixel, one U and one V shared by each pair of pixels), with video-range
// BT.601 levels (Y 16..235, U and V 16..240 around 128). A picture is 24-bit BGR, 3 bytes a pixel.
// Rows are given by their length in bytes (stride), so a frame or picture may have padded rows.
// An odd width leaves the last pixel of a row without its V byte: it is read with a neutral V (128)
// and written without one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::imaging {

// Both return false (writing nothing) for a null pointer, a side below 1, or a stride shorter than
// one row (width x 2 for frames, width x 3 for pictures).
bool Yuv422ToBgr24(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width,
                   int height);
bool Bgr24ToYuv422(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width,
                   int height);

// Swaps the first and third byte of each of `pixels` 3-byte pixels (BGR <-> RGB) from src into dst (which
// must not overlap src), with vector code on the calling thread alone: meant for threads that already
// share the cores among themselves.
void SwapRedBlue24(const uint8_t* src, uint8_t* dst, size_t pixels);

}  // namespace platform::imaging
