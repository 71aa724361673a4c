// Packed YUV 4:2:2 <-> BGR24 with BT.601 video-range coefficients in 8-bit fixed point. Frames of
// even width go through OpenCV's vectorised converter; the loop below serves odd widths and agrees
// with it to within one level (both treat luma below 16 as 16).
#include "platform/imaging/yuv.h"

#include <opencv2/imgproc.hpp>

namespace platform::imaging {
namespace {

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline void PutBgr(uint8_t* out, int y, int d, int e) {
    const int c = (y < 16 ? 0 : y - 16) * 298 + 128;
    out[0] = Clamp((c + 516 * d) >> 8);
    out[1] = Clamp((c - 100 * d - 208 * e) >> 8);
    out[2] = Clamp((c + 409 * e) >> 8);
}

inline int LumaOf(int b, int g, int r) { return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16; }

bool ArgsOk(const uint8_t* src, size_t srcStride, size_t srcRow, const uint8_t* dst, size_t dstStride,
            size_t dstRow, int width, int height) {
    return src && dst && width > 0 && height > 0 && srcStride >= srcRow && dstStride >= dstRow;
}

}  // namespace

bool Yuv422ToBgr24(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width,
                   int height) {
    const size_t w = static_cast<size_t>(width);
    if (!ArgsOk(src, srcStride, w * 2, dst, dstStride, w * 3, width, height)) return false;
    if ((width & 1) == 0) {
        const cv::Mat in(height, width, CV_8UC2, const_cast<uint8_t*>(src), srcStride);
        cv::Mat out(height, width, CV_8UC3, dst, dstStride);
        cv::cvtColor(in, out, cv::COLOR_YUV2BGR_YUY2);
        return true;
    }
    const int pairs = width / 2;
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = src + static_cast<size_t>(row) * srcStride;
        uint8_t* o = dst + static_cast<size_t>(row) * dstStride;
        for (int p = 0; p < pairs; ++p, s += 4, o += 6) {
            const int d = s[1] - 128, e = s[3] - 128;
            PutBgr(o, s[0], d, e);
            PutBgr(o + 3, s[2], d, e);
        }
        if (width & 1) PutBgr(o, s[0], s[1] - 128, 0);
    }
    return true;
}

bool Bgr24ToYuv422(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width,
                   int height) {
    const size_t w = static_cast<size_t>(width);
    if (!ArgsOk(src, srcStride, w * 3, dst, dstStride, w * 2, width, height)) return false;
    const int pairs = width / 2;
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = src + static_cast<size_t>(row) * srcStride;
        uint8_t* o = dst + static_cast<size_t>(row) * dstStride;
        for (int p = 0; p < pairs; ++p, s += 6, o += 4) {
            // Chroma of a pair is taken from the mean of its two pixels.
            const int b = s[0] + s[3], g = s[1] + s[4], r = s[2] + s[5];
            o[0] = Clamp(LumaOf(s[0], s[1], s[2]));
            o[1] = Clamp(((-38 * r - 74 * g + 112 * b + 256) >> 9) + 128);
            o[2] = Clamp(LumaOf(s[3], s[4], s[5]));
            o[3] = Clamp(((112 * r - 94 * g - 18 * b + 256) >> 9) + 128);
        }
        if (width & 1) {
            o[0] = Clamp(LumaOf(s[0], s[1], s[2]));
            o[1] = Clamp(((-38 * s[2] - 74 * s[1] + 112 * s[0] + 128) >> 8) + 128);
        }
    }
    return true;
}

}  // namespace platform::imaging
