// A 24-bit BGR picture in memory, laid out as a top-down device-independent bitmap: the first row is
// the top row and every row is padded to a multiple of 4 bytes. Pictures are made from recorder frames
// (yuv.h) and saved or loaded as JPEG (jpeg.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::imaging {

class Bitmap24 {
  public:
    // Largest side accepted; keeps width x height x 3 far from any overflow.
    static constexpr int kMaxSide = 32768;

    Bitmap24() = default;

    // Allocates a zeroed picture; false (and empty) for a side that is not in 1..kMaxSide.
    bool Create(int width, int height);
    void Destroy();

    bool Empty() const { return pixels_.empty(); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Bytes per row: width x 3 rounded up to a multiple of 4.
    size_t Stride() const { return stride_; }
    uint8_t* Bits() { return pixels_.data(); }
    const uint8_t* Bits() const { return pixels_.data(); }
    uint8_t* Row(int y) { return pixels_.data() + static_cast<size_t>(y) * stride_; }
    const uint8_t* Row(int y) const { return pixels_.data() + static_cast<size_t>(y) * stride_; }

    static size_t StrideFor(int width) { return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3}; }

  private:
    int width_ = 0;
    int height_ = 0;
    size_t stride_ = 0;
    std::vector<uint8_t> pixels_;
};

}  // namespace platform::imaging
