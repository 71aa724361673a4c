// The recorder suite's JPEG decoder: decodes a JPEG picture straight into the recorder's 16-bit frame
// format (packed YUV 4:2:2, Y0 U Y1 V, BT.601 video levels, rows of width x 2 bytes) inside a buffer
// of a given size. A picture that would not fit the buffer is refused before anything is decoded.
#pragma once

#include <cstdint>

#if defined(JFIFKIT_BUILD)
#define JFIFKIT_API extern "C" __attribute__((visibility("default")))
#else
#define JFIFKIT_API extern "C"
#endif

// Output formats.
constexpr int32_t kJfifFormatYuv422 = 1;

// Results.
constexpr int32_t kJfifOk = 0;
constexpr int32_t kJfifBadArgument = 1;  // null pointer, empty input or an unknown format or flag
constexpr int32_t kJfifNotAJpeg = 2;     // no picture size found, or the decoder failed
constexpr int32_t kJfifTooLarge = 3;     // width x height x 2 exceeds the buffer
constexpr int32_t kJfifNoMemory = 4;

// Decodes `size` bytes of JPEG into `picture` (capacity bytes) in `format`; flags must be 0. On
// success *width and *height hold the picture size; on failure they are 0 and the buffer is untouched.
JFIFKIT_API int32_t JfifDecode(const uint8_t* data, uint32_t size, uint8_t* picture, uint32_t capacity,
                               int32_t* width, int32_t* height, int32_t format, int32_t flags);

// Reads the picture size from the frame header without decoding; false when none is found.
JFIFKIT_API bool JfifPictureSize(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height);
