// Raster primitives of the classical reader: frame intake and geometry, edge maps, thresholds,
// integral images and box helpers. Their exact integer and fixed-point arithmetic (10-bit fractions,
// truncation, the value 128 for samples outside a picture) is part of the reader's behaviour, because
// the thresholds of every later stage were tuned on these results. Nothing here allocates memory.
#pragma once

#include <cstdint>

#include "carglyph/engine/types.h"

namespace carglyph {

// --- frame intake and geometry -------------------------------------------------------------------

// Copies a W x H frame top-down. Mode 1: 3 bytes per pixel, rows last to first; mode 2: 3 bytes per
// pixel in order; other modes: 1 byte per pixel, last to first. With `field` the buffer holds H/2 rows
// that fill the even rows; odd rows between two filled rows are their average, other rows copy the row
// above.
void CopyFrameTopDown(const uint8_t* frame, int32_t width, int32_t height, int32_t mode, bool field,
                      uint8_t* out);
// Mode 0: plain copy; modes 1 and 2: (b0 + b1 + b2) / 3; other modes leave `gray` untouched.
void ToGray(const uint8_t* frame, int32_t width, int32_t height, int32_t mode, uint8_t* gray);
// (W/2) x (H/2): pixel (i, j) := pixel (2i, 2j).
void HalveImage(const uint8_t* gray, int32_t width, int32_t height, uint8_t* out);
// Cuts `box` out of the picture (negative x, y become 0 without enlarging the size; the size is cut at
// the right and bottom), packed at the resulting width. The resulting size goes to outWidth/outHeight
// when given (0 x 0 when nothing is left).
void CropRect(const uint8_t* image, int32_t width, int32_t height, const CharBox& box, uint8_t* out,
              int32_t* outWidth = nullptr, int32_t* outHeight = nullptr);
// Zeroes `span` bytes at start, start + stride, ... for `rows` rows. A negative span means 60 bytes, or
// the rest of the row when 60 would run past it.
void ClearRowSpan(uint8_t* image, int32_t start, int32_t stride, int32_t span, int32_t rows);
// Bilinear resampling in 10-bit fixed point; the steps come from single-precision scale factors.
void ResizeBilinear(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst, int32_t dstWidth,
                    int32_t dstHeight);
// The step of ResizeBilinear for one axis: trunc(1024.5 / (float)(dst / src)).
int32_t ResizeStep(int32_t srcSize, int32_t dstSize);
// Rotated cut of ow x oh pixels from origin (x0, y0) by `angle` radians, 10-bit fixed point; samples
// outside the picture read 128.
void RotateCropBilinear(const uint8_t* gray, int32_t width, int32_t height, int32_t x0, int32_t y0,
                        uint8_t* out, int32_t outWidth, int32_t outHeight, float angle);
// Horizontal shear by `slant` (x shift per row) of an ow x oh cut from (x0, y0) of a picture of stride
// srcWidth. False (nothing written) for invalid sizes or y0 < 0.
bool ShearBilinear(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t x0, int32_t y0,
                   uint8_t* out, int32_t outWidth, int32_t outHeight, float slant);
// 32 rows of outWidth pixels sampled over a bw x bh box at (x0, y0), rotated by `angle` and slanted by
// `slant`, in single precision.
void RotatedPatch32(const uint8_t* gray, int32_t width, int32_t height, int32_t x0, int32_t y0,
                    int32_t boxWidth, int32_t boxHeight, uint8_t* out, int32_t outWidth, float angle,
                    float slant);
// Destination (column i, row h-1-j) := source (column j, row i), both of stride w.
void RotateSquareQuarter(const uint8_t* src, int32_t width, int32_t height, uint8_t* dst);

// --- edge maps (border rows and columns are 0) ---------------------------------------------------

void VerticalEdgeMap(const uint8_t* src, int32_t width, int32_t height, uint8_t* out, int32_t floor,
                     int32_t ceiling);
void HorizontalEdgeMap(const uint8_t* src, int32_t width, int32_t height, uint8_t* out);
// HorizontalEdgeMap over the window (x, y, ww, wh) of a picture of the given stride; out is ww x wh.
void HorizontalEdgeMapWindow(const uint8_t* src, int32_t stride, int32_t x, int32_t y, int32_t windowWidth,
                             int32_t windowHeight, uint8_t* out);
void EdgeMagnitudeMap(const uint8_t* src, int32_t width, int32_t height, uint8_t* out, int32_t floor,
                      int32_t ceiling);
void RisingEdgeMapX(const uint8_t* src, int32_t width, int32_t height, uint8_t* out);
void RisingEdgeMapY(const uint8_t* src, int32_t width, int32_t height, uint8_t* out);
// Rows 1 .. h/2 only (and only where the five rows below exist).
void StrokeEdgeMap(const uint8_t* src, int32_t width, int32_t height, uint8_t* out);

// --- thresholds ----------------------------------------------------------------------------------

// In place: 255 where v <= sum x pct / (N x 100), else 0.
void BinarizeMeanPercent(uint8_t* image, int32_t width, int32_t height, int32_t percent);
// As BinarizeMeanPercent with 1 for ink; returns the threshold.
int32_t BinarizeMeanPercentBits(uint8_t* image, int32_t width, int32_t height, int32_t percent);
// In place on `image`: 1 where v < (mean of `reference`) x pct / 100, else 0.
void BinarizeByOtherMean(const uint8_t* reference, int32_t refWidth, int32_t refHeight, uint8_t* image,
                         int32_t width, int32_t height, int32_t percent);
// 32 x 32 only: 0 where v < sum x pct / 102400, else 255.
void BinarizeFixedSquare(uint8_t* image32x32, int32_t percent);
// 255 where v <= the level at which the cumulative histogram first exceeds N x 90 / 200.
void BinarizeByPercentile(uint8_t* image, int32_t width, int32_t height);
// The threshold between the two class means inside `box`, applied to the whole picture into `out`
// (1 = ink). scratchA and scratchB hold the box's pixels (box area each).
void BinarizeByMeanSplit(const uint8_t* image, int32_t width, int32_t height, const CharBox& box,
                         uint8_t* out, uint8_t* scratchA, uint8_t* scratchB);
// The mean of `pixels` where the 0/255 `mask` is 255 (ink) and of the others; 0 for an empty class.
void ClassMeans(const uint8_t* pixels, const uint8_t* mask, int64_t n, int32_t& inkMean, int32_t& bgMean);
// In place: 0 where v > the midpoint of the two class means, else `value`. scratch: N bytes.
void BinarizeTwoMeans(uint8_t* image, int32_t width, int32_t height, uint8_t value, uint8_t* scratch);
// Local mean threshold over a ww x wh window; `integral` holds (w+1) x (h+1) values.
void BinarizeLocalIntegral(uint8_t* image, int32_t width, int32_t height, int32_t* integral,
                           int32_t windowWidth, int32_t windowHeight, int32_t percent);
// 16 x 16 local threshold inside `box`, written as 0/1 into `out` at the box's pixels. `integral` holds
// (w+1) x (h+1) values.
void BinarizeLocalMeanBox(const uint8_t* image, int32_t width, int32_t height, const CharBox& box,
                          uint8_t* out, int32_t* integral, int32_t percent);
// Stretches a narrow level range (below 200) over 0..255 with a single-precision factor.
void StretchContrast(uint8_t* image, int32_t width, int32_t height);

// --- integral images -----------------------------------------------------------------------------

// Plain: S(x, y) = sum over rows 0..y and columns 0..x.
void IntegralImage(const uint8_t* image, int32_t width, int32_t height, int32_t* out);
// Padded: (w+1) x (h+1), P(x, y) = sum over rows 0..y-1 and columns 0..x-1.
void IntegralImagePadded(const uint8_t* image, int32_t width, int32_t height, int32_t* out);
int32_t PaddedBoxSum(const int32_t* padded, int32_t width, int32_t height, int32_t x, int32_t y,
                     int32_t windowWidth, int32_t windowHeight);
int32_t ClampedBoxSum(const int32_t* padded, int32_t width, int32_t height, int32_t x, int32_t y,
                      int32_t windowWidth, int32_t windowHeight);

// --- box helpers ---------------------------------------------------------------------------------

// Shortens the box to end before the last column and row; a box starting at or past them becomes
// empty with label "*". True when a positive width and height remain.
bool ClampBox(CharBox& box, int32_t height, int32_t width);
CharBox UnionOfBoxes(const CharBox* records, int32_t count, int32_t width, int32_t height);
CharBox CharBoxesBounds(const CharBox* records, int32_t count);
// Copies a label of at most 31 characters; nullptr (and an empty destination) when it does not fit.
char* CopyLabel(char* dst, const char* src);

}  // namespace carglyph
