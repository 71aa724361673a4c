// The builds of the BGR to YUV 4:2:2 vector body and the choice among them for this processor.
#pragma once

#include <cstdint>

namespace platform::imaging::detail {

// Pairs of one row converted; returns how many (the rest is left to the scalar loop).
int Bgr24ToYuv422PairsBaseline(const uint8_t* src, uint8_t* dst, int pairs);
// Only on a processor with AVX2.
int Bgr24ToYuv422PairsAvx2(const uint8_t* src, uint8_t* dst, int pairs);

}  // namespace platform::imaging::detail
