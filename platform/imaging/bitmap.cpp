// The 24-bit picture buffer shared by the frame conversion and the JPEG coder.
#include "platform/imaging/bitmap.h"

namespace platform::imaging {

bool Bitmap24::Create(int width, int height) {
    Destroy();
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
    width_ = width;
    height_ = height;
    stride_ = StrideFor(width);
    pixels_.assign(stride_ * static_cast<size_t>(height), 0);
    return true;
}

void Bitmap24::Destroy() {
    width_ = height_ = 0;
    stride_ = 0;
    pixels_.clear();
    pixels_.shrink_to_fit();
}

}  // namespace platform::imaging
