// Raster primitives of the classical reader (see raster.h). Rounding and truncation follow the
// arithmetic the reader's thresholds were tuned on; samples outside a picture read as 128.
#include "carglyph/engine/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace carglyph {
namespace {

// Pixel-level building blocks for 8-bit pictures: copying and grey conversion, resampling, edge
// maps, binarization, integral images and box arithmetic. Pictures are plain byte arrays stored
// row by row, and callers own the buffers and provide enough room. Resampling works mostly in
// fixed point with 1024 as one pixel. The edge maps share one loop that takes the gradient rule as
// a function, and the local binarizers build a padded integral image first and then query it per
// pixel. Functions given an empty size mostly return without touching their output.
inline uint8_t Clip255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Multiplies in 64 bits, because a width times a height, or a row offset, can exceed the 32-bit
// range.
inline int64_t Size(int32_t w, int32_t h) { return static_cast<int64_t>(w) * h; }

// Sobel-type gradients at (x, y) of a picture with the given stride.
inline int32_t GradX(const uint8_t* p, int32_t stride) {
    // Weights the middle row double, so a vertical step from 50 to 90 gives 4 * 40 = 160. The
    // result is positive where the picture gets brighter to the right. It reads one pixel on every
    // side of p.
    return 2 * (p[1] - p[-1]) + p[1 - stride] - p[-1 - stride] + p[1 + stride] - p[-1 + stride];
}
inline int32_t GradY(const uint8_t* p, int32_t stride) {
    // The same weights turned by a quarter: positive where the picture gets brighter downwards.
    return 2 * (p[stride] - p[-stride]) + p[-1 + stride] - p[-1 - stride] + p[1 + stride] - p[1 - stride];
}

// Runs a gradient rule over the inner pixels. The source and output have separate strides, so a
// window of a larger picture can go to a tight buffer. The two must not overlap: the output is
// cleared first, and neighbours are read while it is being written.
template <typename F>
void EdgeMap(const uint8_t* src, int32_t stride, int32_t w, int32_t h, uint8_t* out, int32_t outStride,
             F value) {
    for (int32_t y = 0; y < h; ++y) std::memset(out + static_cast<int64_t>(y) * outStride, 0, w);
    // The outermost rows and columns lack neighbours and stay 0; a picture narrower or lower than
    // 3 pixels gives an all-zero map.
    for (int32_t y = 1; y <= h - 2; ++y)
        for (int32_t x = 1; x <= w - 2; ++x)
            out[static_cast<int64_t>(y) * outStride + x] =
                value(src + static_cast<int64_t>(y) * stride + x, stride);
}

// Unlike a clamp, values below the floor drop to 0. With floor 50 and ceiling 250, 49 gives 0, 50
// stays 50 and 300 gives 250. The ceiling must fit a byte, or the cast would wrap it.
inline uint8_t Limit(int32_t v, int32_t floor, int32_t ceiling) {
    if (v > ceiling) return static_cast<uint8_t>(ceiling);
    if (v < floor) return 0;
    return static_cast<uint8_t>(v);
}

int64_t SumOf(const uint8_t* image, int64_t n) {
    int64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += image[i];
    return sum;
}

}  // namespace

// Only a mask value of exactly 255 counts as ink, so masks of 0 and 1 do not work here. A class
// without pixels gets mean 0.
void ClassMeans(const uint8_t* pixels, const uint8_t* mask, int64_t n, int32_t& inkMean, int32_t& bgMean) {
    int64_t inkSum = 0, inkCount = 0, bgSum = 0, bgCount = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (mask[i] == 255) {
            inkSum += pixels[i];
            ++inkCount;
        } else {
            bgSum += pixels[i];
            ++bgCount;
        }
    }
    inkMean = inkCount ? static_cast<int32_t>(inkSum / inkCount) : 0;
    bgMean = bgCount ? static_cast<int32_t>(bgSum / bgCount) : 0;
}

void CopyFrameTopDown(const uint8_t* frame, int32_t width, int32_t height, int32_t mode, bool field,
                      uint8_t* out) {
    if (width <= 0 || height <= 0) return;
    // Modes 1 and 2 have three bytes per pixel, the others one.
    const int64_t rowBytes = static_cast<int64_t>(width) * ((mode == 1 || mode == 2) ? 3 : 1);
    const int32_t srcRows = field ? height / 2 : height;
    auto srcRow = [&](int32_t k) {
        // Mode 2 arrives top row first; in the other modes row k is taken from the bottom up.
        const int32_t r = (mode == 2) ? k : srcRows - 1 - k;
        return frame + r * rowBytes;
    };
    if (!field) {
        for (int32_t k = 0; k < height; ++k) std::memcpy(out + k * rowBytes, srcRow(k), rowBytes);
        return;
    }
    // A field holds half the rows. They go to the even output rows, and the loop below fills the
    // gaps.
    for (int32_t k = 0; k < srcRows; ++k) std::memcpy(out + 2 * k * rowBytes, srcRow(k), rowBytes);
    // Goes downwards, so the row above is ready when it is needed. With height 7 there are 3
    // source rows at 0, 2 and 4; rows 1 and 3 become the mean of their neighbours, row 5 copies
    // row 4 and row 6 copies row 5.
    for (int32_t r = 1; r < height; ++r) {
        const bool filled = (r % 2 == 0) && r / 2 < srcRows;
        if (filled) continue;
        uint8_t* dst = out + r * rowBytes;
        const uint8_t* above = dst - rowBytes;
        const bool belowFilled = (r + 1) < height && ((r + 1) % 2 == 0) && (r + 1) / 2 < srcRows;
        if (belowFilled) {
            const uint8_t* below = dst + rowBytes;
            for (int64_t i = 0; i < rowBytes; ++i) dst[i] = static_cast<uint8_t>((above[i] + below[i]) >> 1);
        } else {
            std::memcpy(dst, above, rowBytes);
        }
    }
}

void ToGray(const uint8_t* frame, int32_t width, int32_t height, int32_t mode, uint8_t* gray) {
    const int64_t n = Size(width, height);
    if (n <= 0) return;
    if (mode == 0) {
        std::memcpy(gray, frame, n);
    } else if (mode == 1 || mode == 2) {
        // The plain mean of three bytes, rounded down, so the channel order does not matter: 10,
        // 20 and 31 give 20.
        for (int64_t i = 0; i < n; ++i)
            gray[i] = static_cast<uint8_t>((frame[3 * i] + frame[3 * i + 1] + frame[3 * i + 2]) / 3);
    }
}

// Keeps the top left pixel of each 2 by 2 block without averaging. An odd last row or column is
// dropped, which matches the W / 2 and H / 2 used by the callers.
void HalveImage(const uint8_t* gray, int32_t width, int32_t height, uint8_t* out) {
    const int32_t hw = width / 2, hh = height / 2;
    for (int32_t j = 0; j < hh; ++j)
        for (int32_t i = 0; i < hw; ++i)
            out[static_cast<int64_t>(j) * hw + i] = gray[Size(2 * j, width) + 2 * i];
}

void CropRect(const uint8_t* image, int32_t width, int32_t height, const CharBox& box, uint8_t* out,
              int32_t* outWidth, int32_t* outHeight) {
    // A negative start moves to 0 while the size stays, so the window shifts and is not shortened
    // on that side.
    int32_t x = std::max(box.x, 0), y = std::max(box.y, 0);
    int32_t w = box.width, h = box.height;
    if (static_cast<int64_t>(x) + w > width) w = width - x;
    if (static_cast<int64_t>(y) + h > height) h = height - y;
    // If one side is empty, both are reported as 0, so a caller may test either. The rows are
    // written tightly, with the clipped width as the output stride.
    if (w <= 0 || h <= 0) w = h = 0;
    for (int32_t r = 0; r < h; ++r) std::memcpy(out + Size(r, w), image + Size(y + r, width) + x, w);
    if (outWidth) *outWidth = w;
    if (outHeight) *outHeight = h;
}

// The start is a flat index into the picture. No height is passed in, so the caller must keep the
// rows within the picture; BlankPlateArea does so by limiting its last row.
void ClearRowSpan(uint8_t* image, int32_t start, int32_t stride, int32_t span, int32_t rows) {
    if (stride <= 0) return;
    if (start < 0) start = 0;
    // A negative span stands for 60 pixels, cut at the end of the row: start 190 in a row of 200
    // clears 10.
    if (span < 0) {
        span = 60;
        if (start % stride + 60 > stride) span = stride - start % stride;
    }
    for (int32_t r = 0; r < rows; ++r) std::memset(image + start + Size(r, stride), 0, span);
}

// The source distance per output pixel, in 1/1024 pixel. Shrinking 64 to 32 gives 2049, slightly
// more than 2048, so positions drift a little towards the far edge.
int32_t ResizeStep(int32_t srcSize, int32_t dstSize) {
    const float ratio = static_cast<float>(dstSize) / static_cast<float>(srcSize);
    return static_cast<int32_t>(1024.5 / static_cast<double>(ratio));
}

void ResizeBilinear(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw, int32_t dh) {
    if (sw <= 1 || sh <= 1 || dw <= 1 || dh <= 1) return;
    const int32_t stepX = ResizeStep(sw, dw), stepY = ResizeStep(sh, dh);
    for (int32_t j = 0; j < dh; ++j) {
        const int64_t fy = static_cast<int64_t>(j) * stepY;
        // The upper limit leaves room for the row below, since r1 is read as well.
        const int64_t y0 = std::clamp<int64_t>(fy >> 10, 0, sh - 2);
        // Measured from the clamped row, so the weight can exceed 1024 and extend the last two
        // rows outwards. Enlarging 32 rows to 64 gives step 512; output row 63 lies at 31.5, y0 is
        // held at 30 and ay becomes 1536. That is why the result goes through Clip255.
        const int64_t ay = fy - 1024 * y0;
        const uint8_t* r0 = src + y0 * sw;
        const uint8_t* r1 = r0 + sw;
        for (int32_t i = 0; i < dw; ++i) {
            const int64_t fx = static_cast<int64_t>(i) * stepX;
            const int64_t x0 = std::clamp<int64_t>(fx >> 10, 0, sw - 2);
            const int64_t ax = fx - 1024 * x0;
            const int64_t top = r0[x0] * (1024 - ax) + r0[x0 + 1] * ax;
            const int64_t bottom = r1[x0] * (1024 - ax) + r1[x0 + 1] * ax;
            // Both weights carry a factor of 1024, so the sum is scaled back by 20 bits.
            dst[Size(j, dw) + i] = Clip255((top * (1024 - ay) + bottom * ay) >> 20);
        }
    }
}

// Cuts an ow by oh picture whose top left corner is (x0, y0), turned around that corner by an
// angle in radians. Sizes of 1 or less leave the output untouched.
void RotateCropBilinear(const uint8_t* gray, int32_t width, int32_t height, int32_t x0, int32_t y0,
                        uint8_t* out, int32_t ow, int32_t oh, float angle) {
    if (width <= 1 || height <= 1 || ow <= 1 || oh <= 1) return;
    if (angle == 0.0f && x0 > 0 && y0 > 0) {
        // Plain copy; bytes that would lie outside the picture read 128 like every other outside sample.
        for (int32_t i = 0; i < oh; ++i)
            for (int32_t j = 0; j < ow; ++j) {
                // x0 and y0 are above 0 on this path, so only the right and bottom limits need a
                // test.
                const int64_t r = static_cast<int64_t>(y0) + i, c = static_cast<int64_t>(x0) + j;
                out[Size(i, ow) + j] = (r < height && c < width) ? gray[r * width + c] : 128;
            }
        return;
    }
    const int32_t s = static_cast<int32_t>(std::sin(static_cast<double>(angle)) * 1024.5);
    const int32_t c = static_cast<int32_t>(std::cos(static_cast<double>(angle)) * 1024.5);
    for (int32_t i = 0; i < oh; ++i)
        for (int32_t j = 0; j < ow; ++j) {
            const int64_t u = static_cast<int64_t>(j) * c - static_cast<int64_t>(i) * s;
            const int64_t v = static_cast<int64_t>(i) * c + static_cast<int64_t>(j) * s;
            // The shift rounds down for negative offsets too, and it fits the mask below: an
            // offset of -1 gives column -1 with fraction 1023, so both together still name the
            // same point.
            const int64_t col = x0 + (u >> 10), row = y0 + (v >> 10);
            uint8_t value = 128;
            // The limits stop one short of the last row and column because the right and lower
            // neighbours are read too.
            if (col >= 0 && col <= width - 2 && row >= 0 && row <= height - 2) {
                const int64_t fx = u & 1023, fy = v & 1023;
                const uint8_t* p = gray + row * width + col;
                const int64_t top = p[0] * (1024 - fx) + p[1] * fx;
                const int64_t bottom = p[width] * (1024 - fx) + p[width + 1] * fx;
                value = Clip255((top * (1024 - fy) + bottom * fy) >> 20);
            }
            out[Size(i, ow) + j] = value;
        }
}

// Shifts each row sideways in proportion to its number. A negative y0 or an empty size returns
// false before the output is touched; a negative x0 is allowed.
bool ShearBilinear(const uint8_t* src, int32_t sw, int32_t sh, int32_t x0, int32_t y0, uint8_t* out,
                   int32_t ow, int32_t oh, float slant) {
    if (y0 < 0 || ow <= 0 || oh <= 0 || sw < 1 || sh < 1) return false;
    std::memset(out, 0, Size(ow, oh));
    if (slant == 0.0f) {
        // Plain copy of the part that lies inside the source; the rest stays cleared.
        for (int32_t i = 0; i < oh && static_cast<int64_t>(y0) + i < sh; ++i)
            for (int32_t j = 0; j < ow; ++j) {
                const int64_t c = static_cast<int64_t>(x0) + j;
                if (c >= 0 && c < sw) out[Size(i, ow) + j] = src[Size(y0 + i, sw) + c];
            }
        return true;
    }
    // The shift per row in 1/1024 pixel. Slant 0.25 gives 256, so row 8 is read 2 pixels further
    // right. Only horizontal neighbours are blended, since the rows themselves do not move.
    const int64_t k = static_cast<int64_t>(slant * 1024.0f);
    int64_t f = 0;
    for (int32_t i = 0; i < oh; ++i, f += k) {
        const int64_t row = static_cast<int64_t>(y0) + i;
        for (int32_t j = 0; j < ow; ++j) {
            const int64_t pos = f + 1024 * static_cast<int64_t>(j);
            const int64_t col = x0 + (pos >> 10);
            // With a slant, samples outside the source read 128, whereas the unslanted copy above
            // leaves them 0.
            uint8_t value = 128;
            if (row >= 0 && row <= sh - 2 && col >= 0 && col <= sw - 2) {
                const int64_t a = pos & 1023;
                const uint8_t* p = src + row * sw + col;
                value = static_cast<uint8_t>(std::min<int64_t>((p[1] * a + p[0] * (1024 - a)) >> 10, 255));
            }
            out[Size(i, ow) + j] = value;
        }
    }
    return true;
}

// Samples a tilted and slanted box into a patch of 32 rows. Columns are also spaced bw / 32 apart,
// so ow sets how far the patch reaches: 32 columns cover the box width and 48 cover one and a half
// times it.
void RotatedPatch32(const uint8_t* gray, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t bw,
                    int32_t bh, uint8_t* out, int32_t ow, float angle, float slant) {
    if (width <= 1 || height <= 1 || bw <= 1 || bh <= 1 || ow <= 1) return;
    const float sn = std::sin(angle), cs = std::cos(angle);
    for (int32_t i = 0; i < 32; ++i)
        for (int32_t j = 0; j < ow; ++j) {
            const float U = static_cast<float>(j) * static_cast<float>(bw) / 32.0f;
            const float V = static_cast<float>(i) * static_cast<float>(bh) / 32.0f;
            const float Y = U * sn + V * cs;
            // The slant counts source pixels per patch row, not per source row: with 0.5 the last
            // row, 31, is shifted by 15.5 pixels.
            const float X = U * cs - V * sn + static_cast<float>(i) * slant;
            // Truncation goes towards zero, so negative offsets give negative fractions. The blend
            // can then leave the byte range, and the clamp before the cast handles that.
            const float ty = std::trunc(Y), tx = std::trunc(X);
            const int64_t row = y0 + static_cast<int64_t>(ty), col = x0 + static_cast<int64_t>(tx);
            const float fy = Y - ty, fx = X - tx;
            uint8_t value = 128;
            const int64_t index = row * width + col;
            if (row >= 0 && row <= height - 2 && col >= 0 && col <= width - 2 && index >= 0) {
                const float p00 = gray[index], p01 = gray[index + 1];
                const float p10 = gray[index + width], p11 = gray[index + width + 1];
                const float v =
                    fy * (p10 * (1.0f - fx) + p11 * fx) + (1.0f - fy) * (p00 * (1.0f - fx) + p01 * fx);
                value = static_cast<uint8_t>(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v));
            }
            out[Size(i, ow) + j] = value;
        }
}

// A quarter turn counter-clockwise: the pixel at row i, column j moves to row height - 1 - j,
// column i, so the top right corner ends up top left. The source and target must be different
// buffers.
void RotateSquareQuarter(const uint8_t* src, int32_t width, int32_t height, uint8_t* dst) {
    for (int32_t i = 0; i < height; ++i)
        for (int32_t j = 0; j < width; ++j) {
            const int32_t row = height - 1 - j;
            if (row < 0 || i >= width) continue;  // only square pictures map completely
            dst[Size(row, width) + i] = src[Size(i, width) + j];
        }
}

// Uses the absolute gradient, so steps from dark to light and from light to dark count alike.
void VerticalEdgeMap(const uint8_t* src, int32_t w, int32_t h, uint8_t* out, int32_t floor, int32_t ceiling) {
    if (w <= 0 || h <= 0) return;
    EdgeMap(src, w, w, h, out, w,
            [&](const uint8_t* p, int32_t s) { return Limit(std::abs(GradX(p, s)), floor, ceiling); });
}

void HorizontalEdgeMap(const uint8_t* src, int32_t w, int32_t h, uint8_t* out) {
    if (w <= 0 || h <= 0) return;
    EdgeMap(src, w, w, h, out, w,
            [](const uint8_t* p, int32_t s) { return Limit(std::abs(GradY(p, s)), 50, 250); });
}

// Reads a window in place from a larger picture and writes a tight map ww wide. The window's own
// border stays 0 even where the picture has neighbours there. The caller must keep the right and
// bottom edges inside the picture.
void HorizontalEdgeMapWindow(const uint8_t* src, int32_t stride, int32_t x, int32_t y, int32_t ww, int32_t wh,
                             uint8_t* out) {
    if (ww <= 0 || wh <= 0 || x < 0 || y < 0) return;
    EdgeMap(src + Size(y, stride) + x, stride, ww, wh, out, ww,
            [](const uint8_t* p, int32_t s) { return Limit(std::abs(GradY(p, s)), 50, 250); });
}

void EdgeMagnitudeMap(const uint8_t* src, int32_t w, int32_t h, uint8_t* out, int32_t floor,
                      int32_t ceiling) {
    if (w <= 0 || h <= 0) return;
    EdgeMap(src, w, w, h, out, w, [&](const uint8_t* p, int32_t s) {
        // Takes the larger of the two gradients instead of their sum, so the limits mean the same
        // as in the one-direction maps.
        return Limit(std::max(std::abs(GradX(p, s)), std::abs(GradY(p, s))), floor, ceiling);
    });
}

// Keeps only steps that get brighter to the right; the opposite steps are negative and clip to 0.
void RisingEdgeMapX(const uint8_t* src, int32_t w, int32_t h, uint8_t* out) {
    if (w <= 0 || h <= 0) return;
    EdgeMap(src, w, w, h, out, w, [](const uint8_t* p, int32_t s) { return Clip255(GradX(p, s)); });
}

// Keeps only steps that get brighter downwards. The factor 10 makes weak steps strong: a gradient
// of 26 or more already gives 255.
void RisingEdgeMapY(const uint8_t* src, int32_t w, int32_t h, uint8_t* out) {
    if (w <= 0 || h <= 0) return;
    EdgeMap(src, w, w, h, out, w, [](const uint8_t* p, int32_t s) { return Clip255(10 * GradY(p, s)); });
}

void StrokeEdgeMap(const uint8_t* src, int32_t w, int32_t h, uint8_t* out) {
    if (w <= 0 || h <= 0) return;
    std::memset(out, 0, Size(w, h));
    // Only the upper half is filled, and the kernel reaches 5 rows down, so y + 5 must still be a
    // row of the picture. The remaining rows stay 0 from the memset.
    for (int32_t y = 1; y <= h / 2 && y + 5 <= h - 1; ++y)
        for (int32_t x = 1; x <= w - 2; ++x) {
            const uint8_t* p = src + Size(y, w) + x;
            const int64_t s = w;
            // The weights add up to 0, so an evenly grey area gives 0 whatever its brightness.
            const int32_t v =
                2 * p[5 * s] + p[5 * s + 1] - 5 * p[4 * s] + p[4 * s - 1] - p[s - 1] + p[-s + 1] + p[-s - 1];
            out[Size(y, w) + x] = Clip255(v);
        }
}

// Marks dark pixels 255 and the others 0, in place. The threshold is a percentage of the mean:
// mean 120 with pct 90 gives 108, and a pixel of exactly 108 is still ink. This is the mask form
// that ClassMeans expects.
void BinarizeMeanPercent(uint8_t* image, int32_t w, int32_t h, int32_t pct) {
    const int64_t n = Size(w, h);
    if (w <= 0 || h <= 0) return;
    const int64_t t = SumOf(image, n) * pct / (n * 100);
    for (int64_t i = 0; i < n; ++i) image[i] = image[i] <= t ? 255 : 0;
}

// The same threshold, but with 1 and 0 as the marks, so the result does not suit ClassMeans.
// Returns the threshold, or 0 for an empty size.
int32_t BinarizeMeanPercentBits(uint8_t* image, int32_t w, int32_t h, int32_t pct) {
    const int64_t n = Size(w, h);
    if (w <= 0 || h <= 0) return 0;
    const int64_t t = SumOf(image, n) * pct / (n * 100);
    for (int64_t i = 0; i < n; ++i) image[i] = image[i] <= t ? 1 : 0;
    return static_cast<int32_t>(t);
}

void BinarizeByOtherMean(const uint8_t* reference, int32_t rw, int32_t rh, uint8_t* image, int32_t w,
                         int32_t h, int32_t pct) {
    if (rw <= 0 || rh <= 0 || w <= 0 || h <= 0) return;
    const int64_t rn = Size(rw, rh), n = Size(w, h);
    // The mean is rounded down before the percentage is applied, unlike in BinarizeMeanPercent,
    // and a pixel equal to the threshold is background here.
    const int64_t t = SumOf(reference, rn) / rn * pct / 100;
    for (int64_t i = 0; i < n; ++i) image[i] = image[i] < t ? 1 : 0;
}

// Works on exactly 1024 pixels, a 32 by 32 picture, and 102400 is that count times 100 percent.
// The marks are the other way round than in BinarizeMeanPercent: dark pixels become 0 and bright
// ones 255.
void BinarizeFixedSquare(uint8_t* image, int32_t pct) {
    const int64_t t = SumOf(image, 1024) * pct / 102400;
    for (int i = 0; i < 1024; ++i) image[i] = image[i] < t ? 0 : 255;
}

void BinarizeByPercentile(uint8_t* image, int32_t w, int32_t h) {
    const int64_t n = Size(w, h);
    if (w <= 0 || h <= 0) return;
    int64_t hist[256] = {};
    for (int64_t i = 0; i < n; ++i) ++hist[image[i]];
    // This is 45 percent of the pixels. The level is the first grey value at which the running
    // count exceeds it, so with 1000 pixels the darkest 451 or more become ink.
    const int64_t limit = n * 90 / 200;
    int32_t level = 255;
    int64_t cumulative = 0;
    for (int32_t v = 0; v < 256; ++v) {
        cumulative += hist[v];
        if (cumulative > limit) {
            level = v;
            break;
        }
    }
    for (int64_t i = 0; i < n; ++i) image[i] = image[i] <= level ? 255 : 0;
}

// Derives a threshold from the box but applies it to the whole picture. A box that ends up empty
// leaves the output unwritten. Both scratch buffers must hold the clipped box.
void BinarizeByMeanSplit(const uint8_t* image, int32_t w, int32_t h, const CharBox& box, uint8_t* out,
                         uint8_t* scratchA, uint8_t* scratchB) {
    CharBox b = box;
    if (!ClampBox(b, h, w)) return;
    int32_t cw = 0, ch = 0;
    CropRect(image, w, h, b, scratchA, &cw, &ch);
    // Two copies are needed: the first turns into the ink mask, the second keeps the grey values
    // for the class means.
    CropRect(image, w, h, b, scratchB, &cw, &ch);
    if (cw <= 0 || ch <= 0) return;
    BinarizeMeanPercent(scratchA, cw, ch, 100);
    int32_t ink = 0, bg = 0;
    ClassMeans(scratchB, scratchA, Size(cw, ch), ink, bg);
    // Halfway between the class means: ink 60 and background 180 give 120, and pixels below that
    // are set to 1.
    const int32_t t = (ink + bg) / 2;
    const int64_t n = Size(w, h);
    for (int64_t i = 0; i < n; ++i) out[i] = image[i] < t ? 1 : 0;
}

// The same split for a whole picture, written in place with a mark chosen by the caller. The mask
// is built in scratch, because ClassMeans still needs the grey values of the picture.
void BinarizeTwoMeans(uint8_t* image, int32_t w, int32_t h, uint8_t value, uint8_t* scratch) {
    const int64_t n = Size(w, h);
    if (w <= 0 || h <= 0) return;
    std::memcpy(scratch, image, n);
    BinarizeMeanPercent(scratch, w, h, 100);
    int32_t ink = 0, bg = 0;
    ClassMeans(image, scratch, n, ink, bg);
    const int32_t t = (bg + ink) / 2;
    for (int64_t i = 0; i < n; ++i) image[i] = image[i] > t ? 0 : value;
}

void BinarizeLocalIntegral(uint8_t* image, int32_t w, int32_t h, int32_t* integral, int32_t ww, int32_t wh,
                           int32_t pct) {
    if (w <= 0 || h <= 0 || ww <= 0 || wh <= 0) return;
    // The sums must be complete before the loop, which overwrites the picture as it goes. The
    // buffer needs (w + 1) * (h + 1) entries.
    IntegralImagePadded(image, w, h, integral);
    ww = std::min(ww, w);
    wh = std::min(wh, h);
    const int64_t area100 = static_cast<int64_t>(ww) * wh * 100;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t sx = std::max(x - ww / 2, 0), sy = std::max(y - wh / 2, 0);
            const int64_t sum = PaddedBoxSum(integral, w, h, sx, sy, ww, wh);
            // The area times 100 turns the window sum into a percentage of the mean: a 10 by 10
            // window with sum 12000 and pct 90 gives 108.
            const int64_t t = sum * pct / area100;
            uint8_t& p = image[Size(y, w) + x];
            p = p <= t ? 1 : 0;
        }
}

void BinarizeLocalMeanBox(const uint8_t* image, int32_t w, int32_t h, const CharBox& box, uint8_t* out,
                          int32_t* integral, int32_t pct) {
    CharBox b = box;
    if (!ClampBox(b, h, w)) return;
    IntegralImagePadded(image, w, h, integral);
    const int32_t ww = std::min(16, w), wh = std::min(16, h);
    for (int32_t y = b.y; y < b.y + b.height; ++y)
        for (int32_t x = b.x; x < b.x + b.width; ++x) {
            // The window starts 8 pixels up and left of the pixel, but not above the top of the
            // box, so rows over the box do not affect the threshold. PaddedBoxSum moves a negative
            // x to 0.
            const int64_t sum = PaddedBoxSum(integral, w, h, x - 8, std::max(y - 8, b.y), ww, wh);
            // 25600 is the 16 by 16 window times 100 percent. Only pixels inside the box are
            // written, so the caller prepares the rest of the output.
            const int64_t t = sum * pct / 25600;
            out[Size(y, w) + x] = image[Size(y, w) + x] <= t ? 1 : 0;
        }
}

void StretchContrast(uint8_t* image, int32_t w, int32_t h) {
    const int64_t n = Size(w, h);
    if (w <= 0 || h <= 0) return;
    int32_t lo = 256, hi = -1;
    for (int64_t i = 0; i < n; ++i) {
        lo = std::min<int32_t>(lo, image[i]);
        hi = std::max<int32_t>(hi, image[i]);
    }
    // Pictures that already span 200 or more grey levels stay as they are.
    if (hi < 0 || hi - lo >= 200) return;
    // An evenly grey picture would divide by zero. With the stand-by value 2 its single level maps
    // to 0.
    const int32_t d = hi == lo ? 2 : hi - lo;
    const float f = 255.0f / static_cast<float>(d);
    uint8_t map[256];
    for (int32_t v = 0; v < 256; ++v) {
        const int32_t k = v - lo;
        // Maps the lowest level to 0 and the highest to about 255. With levels from 50 to 150 the
        // factor is 2.55, so 100 becomes 127.
        map[v] = k < 0 ? 0 : Clip255(static_cast<int64_t>(static_cast<double>(k) * static_cast<double>(f)));
    }
    for (int64_t i = 0; i < n; ++i) image[i] = map[image[i]];
}

// Entry (x, y) includes its own pixel and there is no zero border, so this layout must not be
// passed to PaddedBoxSum.
void IntegralImage(const uint8_t* image, int32_t w, int32_t h, int32_t* out) {
    if (w <= 0 || h <= 0) return;
    for (int32_t y = 0; y < h; ++y) {
        int32_t rowSum = 0;
        for (int32_t x = 0; x < w; ++x) {
            rowSum += image[Size(y, w) + x];
            out[Size(y, w) + x] = rowSum + (y > 0 ? out[Size(y - 1, w) + x] : 0);
        }
    }
}

// Adds a zero row on top and a zero column at the left, so entry (x, y) sums the pixels strictly
// above and left of it. Box sums then need no special case at the edges.
void IntegralImagePadded(const uint8_t* image, int32_t w, int32_t h, int32_t* out) {
    if (w <= 0 || h <= 0) return;
    const int64_t pw = static_cast<int64_t>(w) + 1;
    for (int64_t x = 0; x < pw; ++x) out[x] = 0;
    for (int32_t y = 0; y < h; ++y) {
        int32_t rowSum = 0;
        int32_t* row = out + (y + 1) * pw;
        const int32_t* above = row - pw;
        row[0] = 0;
        for (int32_t x = 0; x < w; ++x) {
            rowSum += image[Size(y, w) + x];
            row[x + 1] = above[x + 1] + rowSum;
        }
    }
}

int32_t PaddedBoxSum(const int32_t* P, int32_t W, int32_t H, int32_t x, int32_t y, int32_t ww, int32_t wh) {
    // A window starting before the picture moves in; one starting past it sums nothing.
    x = std::clamp(x, 0, std::max(W, 0));
    y = std::clamp(y, 0, std::max(H, 0));
    // Cuts the window at the right edge. x was limited to W before, so the upper bound cannot be
    // negative.
    ww = std::clamp(ww, 0, W - x);
    wh = std::clamp(wh, 0, H - y);
    const int64_t pw = static_cast<int64_t>(W) + 1;
    auto at = [&](int64_t px, int64_t py) { return P[py * pw + px]; };
    // The two strips left of and above the window are taken off, and their common corner, removed
    // twice, is added back.
    return at(x + ww, y + wh) - at(x, y + wh) - at(x + ww, y) + at(x, y);
}

int32_t ClampedBoxSum(const int32_t* P, int32_t W, int32_t H, int32_t x, int32_t y, int32_t ww, int32_t wh) {
    return PaddedBoxSum(P, W, H, x, y, std::min(ww, W), std::min(wh, H));
}

// Changes the box in place and takes the height before the width. The right and bottom edges end
// at most one pixel short of the picture: in a width of 640, a box at x 600 that is 60 wide
// shrinks to 39. A negative start moves to 0 without shortening the box.
bool ClampBox(CharBox& box, int32_t height, int32_t width) {
    if (height < 0 || width < 0) return false;
    if (box.x < 0) box.x = 0;
    if (box.y < 0) box.y = 0;
    if (static_cast<int64_t>(box.x) + box.width >= width - 1) {
        if (box.x < width - 1) {
            box.width = width - 1 - box.x;
        } else {
            box.x = 0;
            box.width = 0;
            // A box that starts beyond the edge is also marked '*', so later steps treat it as
            // having no reading.
            CopyLabel(box.label, "*");
        }
    }
    if (static_cast<int64_t>(box.y) + box.height >= height - 1) {
        if (box.y < height - 1) {
            box.height = height - 1 - box.y;
        } else {
            box.y = 0;
            box.height = 0;
            CopyLabel(box.label, "*");
        }
    }
    // Both sides become 0 if either one is not positive, so callers may test just one.
    if (box.width > 0 && box.height > 0) return true;
    box.width = 0;
    box.height = 0;
    return false;
}

CharBox UnionOfBoxes(const CharBox* records, int32_t count, int32_t W, int32_t H) {
    CharBox out;
    if (count <= 0) {
        out.width = W;
        out.height = H;
        return out;
    }
    int32_t x = W, y = H, right = 0, bottom = 0;
    bool any = false;
    for (int32_t i = 0; i < count; ++i) {
        const CharBox& r = records[i];
        // Only '*' is left out; boxes with an empty label still count, unlike in HasReading.
        if (r.label[0] == '*') continue;
        any = true;
        x = std::min(x, r.x);
        y = std::min(y, r.y);
        right = std::max(right, r.x + r.width);
        bottom = std::max(bottom, r.y + r.height);
    }
    out.x = x;
    out.y = y;
    if (any) {
        out.width = right - x;
        out.height = bottom - y;
    }
    if (out.width == 0) out.width = W;
    if (out.height == 0) out.height = H;
    return out;
}

// Takes in all boxes, including those marked '*'. The count must be at least 1, since an empty
// list gives the start values and a negative size.
CharBox CharBoxesBounds(const CharBox* records, int32_t count) {
    int32_t x = 10000000, y = 10000000, right = 0, bottom = 0;
    for (int32_t i = 0; i < count; ++i) {
        x = std::min(x, records[i].x);
        y = std::min(y, records[i].y);
        right = std::max(right, records[i].x + records[i].width);
        bottom = std::max(bottom, records[i].y + records[i].height);
    }
    CharBox out;
    out.x = x;
    out.y = y;
    out.width = right - x;
    out.height = bottom - y;
    return out;
}

char* CopyLabel(char* dst, const char* src) {
    if (!dst) return nullptr;
    // A null source gets length 32 and so takes the same path as a text that is too long: the
    // label becomes empty and the result is null. Up to 31 characters and the closing zero fit.
    const size_t n = src ? std::strlen(src) : 32;
    if (n > 31) {
        dst[0] = '\0';
        return nullptr;
    }
    std::memcpy(dst, src, n + 1);
    return dst;
}

}  // namespace carglyph
