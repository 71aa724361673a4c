// The suite's JPEG decoder on the imaging layer: the frame header gives the size, which must fit the
// caller's buffer; the picture is decoded to 24-bit BGR and converted into packed YUV 4:2:2.
#include "suite/Jfifkit/Jfifkit.h"

#include <new>

#include "platform/imaging/bitmap.h"
#include "platform/imaging/jpeg.h"
#include "platform/imaging/yuv.h"

namespace {

bool IsFrameHeader(uint8_t marker) {
    // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

uint32_t Be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

}  // namespace

JFIFKIT_API bool JfifPictureSize(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height) {
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    uint32_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF) return false;
        uint8_t marker = data[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        at += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (marker == 0xD9 || marker == 0xDA) return false;  // no frame header before the data
        const uint32_t length = Be16(data + at);
        if (length < 2 || at + length > size) return false;
        if (IsFrameHeader(marker)) {
            if (length < 7) return false;
            const int32_t h = static_cast<int32_t>(Be16(data + at + 3));
            const int32_t w = static_cast<int32_t>(Be16(data + at + 5));
            if (w <= 0 || h <= 0) return false;
            if (width) *width = w;
            if (height) *height = h;
            return true;
        }
        at += length;
    }
    return false;
}

JFIFKIT_API int32_t JfifDecode(const uint8_t* data, uint32_t size, uint8_t* picture, uint32_t capacity,
                               int32_t* width, int32_t* height, int32_t format, int32_t flags) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (!data || size == 0 || !picture || !width || !height || format != kJfifFormatYuv422 || flags != 0)
        return kJfifBadArgument;
    int32_t w = 0, h = 0;
    if (!JfifPictureSize(data, size, &w, &h)) return kJfifNotAJpeg;
    if (uint64_t(w) * uint64_t(h) * 2 > capacity) return kJfifTooLarge;
    try {
        platform::imaging::Bitmap24 bgr;
        if (!platform::imaging::DecodeJpeg(data, size, bgr)) return kJfifNotAJpeg;
        if (bgr.Width() != w || bgr.Height() != h) return kJfifNotAJpeg;
        if (!platform::imaging::Bgr24ToYuv422(bgr.Bits(), bgr.Stride(), picture, size_t(w) * 2, w, h))
            return kJfifNotAJpeg;
    } catch (const std::bad_alloc&) {
        return kJfifNoMemory;
    }
    *width = w;
    *height = h;
    return kJfifOk;
}
