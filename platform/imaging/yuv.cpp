// Packed YUV 4:2:2 <-> BGR24 with BT.601 video-range coefficients in fixed point. Frames of even width
// go through OpenCV's vectorised converter on the calling thread; the loop below serves odd widths and
// agrees with it to within one level (both treat luma below 16 as 16). The way back to YUV 4:2:2 runs
// on OpenCV's universal vector intrinsics, sixteen pixels at a time, with the same integer arithmetic
// as the scalar loop that serves the tail of each row, so both give the same bytes; processors with
// AVX2 take a build of the same body that goes 32 pixels a step.
#include "platform/imaging/yuv.h"

#include <algorithm>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/hal/hal.hpp>

#include "platform/imaging/yuv_dispatch.h"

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

// The vector body for this processor, chosen once.
using EncodePairs = int (*)(const uint8_t*, uint8_t*, int);
EncodePairs ChooseEncodePairs() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c") &&
        __builtin_cpu_supports("popcnt"))
        return &detail::Bgr24ToYuv422PairsAvx2;
#endif
    return &detail::Bgr24ToYuv422PairsBaseline;
}

}  // namespace

bool Yuv422ToBgr24(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width,
                   int height) {
    const size_t w = static_cast<size_t>(width);
    if (!ArgsOk(src, srcStride, w * 2, dst, dstStride, w * 3, width, height)) return false;
    if ((width & 1) == 0) {
        // Row by row: OpenCV hands a call of more than one row to its thread pool, whose workers then
        // spin; a frame converted on the calling thread costs the least processor time.
        for (int row = 0; row < height; ++row)
            cv::hal::cvtOnePlaneYUVtoBGR(src + static_cast<size_t>(row) * srcStride, srcStride,
                                         dst + static_cast<size_t>(row) * dstStride, dstStride, width, 1, 3,
                                         false, 0, 0);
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
    static const EncodePairs encodePairs = ChooseEncodePairs();
    const int pairs = width / 2;
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = src + static_cast<size_t>(row) * srcStride;
        uint8_t* o = dst + static_cast<size_t>(row) * dstStride;
        const int fast = encodePairs(s, o, pairs);
        s += static_cast<size_t>(fast) * 6;
        o += static_cast<size_t>(fast) * 4;
        for (int p = fast; p < pairs; ++p, s += 6, o += 4) {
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

namespace detail {

#define YUV_ENCODE_PAIRS Bgr24ToYuv422PairsBaseline
#include "platform/imaging/yuv_encode_pairs.inc"
#undef YUV_ENCODE_PAIRS

}  // namespace detail

void SwapRedBlue24(const uint8_t* src, uint8_t* dst, size_t pixels) {
    // OpenCV's converter with the widest vectors the processor has, as one row (a single row stays in
    // the calling thread), in pieces that an int counts.
    constexpr size_t kPiece = size_t(1) << 28;
    while (pixels > 0) {
        const size_t n = std::min(pixels, kPiece);
        const cv::Mat in(1, static_cast<int>(n), CV_8UC3, const_cast<uint8_t*>(src));
        cv::Mat out(1, static_cast<int>(n), CV_8UC3, dst);
        cv::cvtColor(in, out, cv::COLOR_BGR2RGB);
        pixels -= n;
        src += n * 3;
        dst += n * 3;
    }
}

}  // namespace platform::imaging
