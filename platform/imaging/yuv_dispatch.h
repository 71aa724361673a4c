// The builds of the YUV 4:2:2 <-> BGR vector bodies and the fixed-point levels they share with the
// scalar loops that serve the ends of rows.
#pragma once

#include <cstdint>

namespace platform::imaging::detail {

// YUV 4:2:2 to BGR, BT.601 video range, in 20-bit fixed point: luma below 16 counts as 16, each channel
// is (max(0, Y - 16) * kYuvCy + chroma terms + half) >> kYuvShift, saturated to 0..255.
inline constexpr int kYuvShift = 20;
inline constexpr int kYuvCy = 1220542;
inline constexpr int kYuvCub = 2116026;
inline constexpr int kYuvCug = -409993;
inline constexpr int kYuvCvg = -852492;
inline constexpr int kYuvCvr = 1673527;

// Pairs of one row converted; each returns how many (the rest is left to the scalar loop).
int Bgr24ToYuv422PairsBaseline(const uint8_t* src, uint8_t* dst, int pairs);
int Yuv422ToBgr24PairsBaseline(const uint8_t* src, uint8_t* dst, int pairs);
// Only on a processor with AVX2.
int Bgr24ToYuv422PairsAvx2(const uint8_t* src, uint8_t* dst, int pairs);
int Yuv422ToBgr24PairsAvx2(const uint8_t* src, uint8_t* dst, int pairs);

}  // namespace platform::imaging::detail
