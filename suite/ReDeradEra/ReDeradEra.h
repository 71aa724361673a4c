// The recorder suite's video decompressor: installable-compressor style calls (open, output format,
// begin, decompress, end, close) with the suite's own prefix. It decodes "MJPG" frames into packed
// YUV 4:2:2 (Y0 U Y1 V, two bytes a pixel) with the rows stored bottom-up, the order in which the
// recorder's host turns them upright. Formats are the imaging layer's 40-byte header plus one colour
// entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/imaging/bitmap_info.h"

#if defined(REDERADERA_BUILD)
#define REDERADERA_API extern "C" __attribute__((visibility("default")))
#else
#define REDERADERA_API extern "C"
#endif

// A format: the bitmap header and one colour entry (44 bytes).
struct ZnBitmapInfo {
    platform::imaging::BitmapInfoHeader bmiHeader;
    uint32_t bmiColors[1] = {0};
};
static_assert(sizeof(ZnBitmapInfo) == 44);
static_assert(offsetof(ZnBitmapInfo, bmiColors) == 40);

inline constexpr uint32_t kZnIcTypeVideo = 0x63646976u;  // "vidc"
inline constexpr uint32_t kZnIcModeDecompress = 2;
inline constexpr uint32_t kZnIcDecompressHurryUp = 0x80000000u;
// The output format's important-colours value that asks for packed YUV 4:2:2.
inline constexpr uint32_t kZnIcOutputYuv422 = 5;
// The two-character marker the caller puts into the output format's horizontal resolution when it
// begins a decompression: "ZN", first character in the low byte.
inline constexpr int32_t kZnIcBeginMarker = int32_t('Z') | (int32_t('N') << 8);

// Results.
inline constexpr int32_t kZnIcOk = 0;
inline constexpr int32_t kZnIcBadFormat = -2;  // unsupported codec, output or marker
inline constexpr int32_t kZnIcBadParam = -6;   // null pointers or sizes that do not fit
inline constexpr int32_t kZnIcError = -100;    // the picture could not be decoded
inline constexpr int32_t kZnIcNotBegun = -7;

using ZnIcHandle = void*;

// A decompressor for the four-character code `handler`; a handle for every call, freed by Zn_ICClose.
REDERADERA_API ZnIcHandle Zn_ICOpen(uint32_t type, uint32_t handler, uint32_t mode);
// Fills `out` with the decoded picture's format: same size, 16 bits, packed YUV 4:2:2.
REDERADERA_API int32_t Zn_ICDecompressGetFormat(ZnIcHandle handle, const ZnBitmapInfo* in, ZnBitmapInfo* out);
// 0 when the handle decodes "MJPG" into YUV 4:2:2 and `out` carries the marker; the formats are kept.
REDERADERA_API int32_t Zn_ICDecompressBegin(ZnIcHandle handle, const ZnBitmapInfo* in,
                                            const ZnBitmapInfo* out);
// Decodes one frame of in->sizeImage bytes into `picture` (the out header's size); 0 on success.
// On failure nothing is written.
REDERADERA_API int32_t Zn_ICDecompress(ZnIcHandle handle, uint32_t flags,
                                       const platform::imaging::BitmapInfoHeader* in, const void* data,
                                       const platform::imaging::BitmapInfoHeader* out, void* picture);
REDERADERA_API int32_t Zn_ICDecompressEnd(ZnIcHandle handle);
REDERADERA_API int32_t Zn_ICClose(ZnIcHandle handle);
