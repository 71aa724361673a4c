// Packed YUV 4:2:2 <-> BGR24 with BT.601 video-range coefficients in fixed point, on the calling thread
// alone (the lanes already share the cores among themselves). Both ways run on OpenCV's universal
// vector intrinsics, a row at a time, with the same integer arithmetic as the scalar loops that serve
// the tail of each row, so both give the same bytes; processors with AVX2 take a build of the same
// bodies that goes twice as far a step. To BGR the arithmetic is the 20-bit one of OpenCV's own
// converter, byte for byte, for every width (an odd last pixel is read with a neutral V).
#include "platform/imaging/yuv.h"

#include <algorithm>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/imaging/yuv_dispatch.h"

namespace platform::imaging {
namespace {

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The chroma terms a pair's two pixels share, rounding included.
struct PairChroma {
    int b, g, r;
};

inline PairChroma ChromaOf(int u, int v) {
    constexpr int kRound = 1 << (detail::kYuvShift - 1);
    const int uu = u - 128, vv = v - 128;
    return {kRound + detail::kYuvCub * uu, kRound + detail::kYuvCvg * vv + detail::kYuvCug * uu,
            kRound + detail::kYuvCvr * vv};
}

inline void PutBgr(uint8_t* out, int y, const PairChroma& c) {
    const int l = std::max(0, y - 16) * detail::kYuvCy;
    out[0] = Clamp((l + c.b) >> detail::kYuvShift);
    out[1] = Clamp((l + c.g) >> detail::kYuvShift);
    out[2] = Clamp((l + c.r) >> detail::kYuvShift);
}

inline int LumaOf(int b, int g, int r) { return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16; }

bool ArgsOk(const uint8_t* src, size_t srcStride, size_t srcRow, const uint8_t* dst, size_t dstStride,
            size_t dstRow, int width, int height) {
    return src && dst && width > 0 && height > 0 && srcStride >= srcRow && dstStride >= dstRow;
}

// The build of a vector body for this processor.
template <typename Body>
Body ForThisProcessor(Body baseline, [[maybe_unused]] Body avx2) {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c") &&
        __builtin_cpu_supports("popcnt"))
        return avx2;
#endif
    return baseline;
}

using PairsBody = int (*)(const uint8_t*, uint8_t*, int);

}  // namespace

bool Yuv422ToBgr24(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width,
                   int height) {
    const size_t w = static_cast<size_t>(width);
    if (!ArgsOk(src, srcStride, w * 2, dst, dstStride, w * 3, width, height)) return false;
    static const PairsBody decodePairs =
        ForThisProcessor<PairsBody>(&detail::Yuv422ToBgr24PairsBaseline, &detail::Yuv422ToBgr24PairsAvx2);
    const int pairs = width / 2;
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = src + static_cast<size_t>(row) * srcStride;
        uint8_t* o = dst + static_cast<size_t>(row) * dstStride;
        const int fast = decodePairs(s, o, pairs);
        s += static_cast<size_t>(fast) * 4;
        o += static_cast<size_t>(fast) * 6;
        for (int p = fast; p < pairs; ++p, s += 4, o += 6) {
            const PairChroma c = ChromaOf(s[1], s[3]);
            PutBgr(o, s[0], c);
            PutBgr(o + 3, s[2], c);
        }
        if (width & 1) PutBgr(o, s[0], ChromaOf(s[1], 128));
    }
    return true;
}

bool Bgr24ToYuv422(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width,
                   int height) {
    const size_t w = static_cast<size_t>(width);
    if (!ArgsOk(src, srcStride, w * 3, dst, dstStride, w * 2, width, height)) return false;
    static const PairsBody encodePairs =
        ForThisProcessor<PairsBody>(&detail::Bgr24ToYuv422PairsBaseline, &detail::Bgr24ToYuv422PairsAvx2);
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

#define YUV_DECODE_PAIRS Yuv422ToBgr24PairsBaseline
#include "platform/imaging/yuv_decode_pairs.inc"
#undef YUV_DECODE_PAIRS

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
