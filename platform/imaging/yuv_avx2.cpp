// Both ways between YUV 4:2:2 and 24-bit BGR built for processors with AVX2 (32 pixels or pairs a step):
// OpenCV's universal intrinsics are told the instruction sets this file is compiled for and keep their
// functions in a namespace of their own, apart from the baseline build's.
#include <immintrin.h>

#include <cstdint>

#define CV_SSE3 1
#define CV_SSSE3 1
#define CV_SSE4_1 1
#define CV_SSE4_2 1
#define CV_POPCNT 1
#define CV_AVX 1
#define CV_FP16 1
#define CV_FMA3 1
#define CV_AVX2 1
#define CV_CPU_DISPATCH_MODE AVX2
#include <opencv2/core/hal/intrin.hpp>

#include "platform/imaging/yuv_dispatch.h"

namespace platform::imaging::detail {

#define YUV_ENCODE_PAIRS Bgr24ToYuv422PairsAvx2
#include "platform/imaging/yuv_encode_pairs.inc"
#undef YUV_ENCODE_PAIRS

#define YUV_DECODE_PAIRS Yuv422ToBgr24PairsAvx2
#include "platform/imaging/yuv_decode_pairs.inc"
#undef YUV_DECODE_PAIRS

}  // namespace platform::imaging::detail
