// Packed YUV 4:2:2 <-> BGR24 with BT.601 video-range coefficients in 8-bit fixed point. Frames of
// even width go through OpenCV's vectorised converter; the loop below serves odd widths and agrees
// with it to within one level (both treat luma below 16 as 16). The way back to YUV 4:2:2 runs on
// OpenCV's universal vector intrinsics, sixteen pixels at a time, with the same integer arithmetic as
// the scalar loop that serves the tail of each row, so both give the same bytes.
#include "platform/imaging/yuv.h"

#include <algorithm>
#include <opencv2/core/hal/intrin.hpp>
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

// Pairs of one row converted with vector code; returns how many pairs it did (a multiple of eight).
int Bgr24ToYuv422Vector(const uint8_t* s, uint8_t* o, int pairs) {
#if CV_SIMD128
    using namespace cv;
    const v_uint16x8 kR = v_setall_u16(66), kG = v_setall_u16(129), kB = v_setall_u16(25);
    const v_uint16x8 kYRound = v_setall_u16(128), kY16 = v_setall_u16(16), kLow = v_setall_u16(0xff);
    const v_int32x4 kUr = v_setall_s32(-38), kUg = v_setall_s32(-74), kUb = v_setall_s32(112);
    const v_int32x4 kVr = v_setall_s32(112), kVg = v_setall_s32(-94), kVb = v_setall_s32(-18);
    const v_int32x4 kCRound = v_setall_s32(256), k128 = v_setall_s32(128);
    int done = 0;
    for (; done + 8 <= pairs; done += 8, s += 48, o += 32) {
        v_uint8x16 b, g, r;
        v_load_deinterleave(s, b, g, r);
        // Luma of all sixteen pixels in 16 bits (the sum stays below 65536).
        v_uint16x8 b0, b1, g0, g1, r0, r1;
        v_expand(b, b0, b1);
        v_expand(g, g0, g1);
        v_expand(r, r0, r1);
        const v_uint16x8 y0 =
            ((v_mul_wrap(r0, kR) + v_mul_wrap(g0, kG) + v_mul_wrap(b0, kB) + kYRound) >> 8) + kY16;
        const v_uint16x8 y1 =
            ((v_mul_wrap(r1, kR) + v_mul_wrap(g1, kG) + v_mul_wrap(b1, kB) + kYRound) >> 8) + kY16;
        const v_uint8x16 y = v_pack(y0, y1);
        // Sums of each pair's two pixels: the even byte plus the odd byte of each 16-bit lane.
        const v_uint16x8 bw = v_reinterpret_as_u16(b), gw = v_reinterpret_as_u16(g),
                         rw = v_reinterpret_as_u16(r);
        const v_uint16x8 bs = (bw & kLow) + (bw >> 8), gs = (gw & kLow) + (gw >> 8),
                         rs = (rw & kLow) + (rw >> 8);
        v_uint32x4 bl, bh, gl, gh, rl, rh;
        v_expand(bs, bl, bh);
        v_expand(gs, gl, gh);
        v_expand(rs, rl, rh);
        const v_int32x4 sbl = v_reinterpret_as_s32(bl), sbh = v_reinterpret_as_s32(bh);
        const v_int32x4 sgl = v_reinterpret_as_s32(gl), sgh = v_reinterpret_as_s32(gh);
        const v_int32x4 srl = v_reinterpret_as_s32(rl), srh = v_reinterpret_as_s32(rh);
        const v_int32x4 ul = ((sbl * kUb + sgl * kUg + srl * kUr + kCRound) >> 9) + k128;
        const v_int32x4 uh = ((sbh * kUb + sgh * kUg + srh * kUr + kCRound) >> 9) + k128;
        const v_int32x4 vl = ((sbl * kVb + sgl * kVg + srl * kVr + kCRound) >> 9) + k128;
        const v_int32x4 vh = ((sbh * kVb + sgh * kVg + srh * kVr + kCRound) >> 9) + k128;
        const v_int16x8 u16 = v_pack(ul, uh), v16 = v_pack(vl, vh);
        const v_uint8x16 u = v_pack_u(u16, u16), v = v_pack_u(v16, v16);
        // U0 V0 U1 V1 ... then Y0 U0 Y1 V0 Y2 U1 Y3 V1 ...
        v_uint8x16 uv, unused, out0, out1;
        v_zip(u, v, uv, unused);
        v_zip(y, uv, out0, out1);
        v_store(o, out0);
        v_store(o + 16, out1);
    }
    return done;
#else
    (void)s;
    (void)o;
    (void)pairs;
    return 0;
#endif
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
        const int fast = Bgr24ToYuv422Vector(s, o, pairs);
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
