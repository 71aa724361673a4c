// Small helpers that the reader's stages share: rectangle sums and copies on 8-bit pictures, an
// in-place vertical flip and the two run counters that measure how far ink (255) lies from an edge.
// The list edits themselves are CharBoxList::InsertAt and CharBoxList::RemoveAt (types.h).
#pragma once

#include <cstdint>

#include "carglyph/engine/types.h"

namespace carglyph {

// Sum of a rectangle; x and y below 0 count as 0 and the width is cut at the row length. The rows are
// not cut at the bottom: the caller keeps y + height inside the picture.
int32_t RectSum(const uint8_t* image, int32_t rowLength, int32_t x, int32_t y, int32_t width, int32_t height);
// Copies a rectangle (clipped as RectSum) packed at its cut width.
void CopyRect(uint8_t* dst, const uint8_t* image, int32_t rowLength, int32_t x, int32_t y, int32_t width,
              int32_t height);
// Reverses the row order of `image` through `scratch` (rowLength x rows bytes each).
void FlipRows(int32_t rowLength, uint8_t* image, uint8_t* scratch, int32_t rows);
// Rows from startRow toward stopRow (|start - stop| of them): the column reached walking from
// startColumn toward stopColumn to the first 255 (stopColumn when none); a row counts when that column
// is >= limit (mode 1) or <= limit (mode 0).
int32_t CountRowRuns(int32_t stopColumn, int32_t rowLength, const uint8_t* image, int32_t startColumn,
                     int32_t startRow, int32_t stopRow, int32_t limit, int32_t mode);
// The same with rows and columns exchanged.
int32_t CountColumnRuns(int32_t stopColumn, int32_t startColumn, const uint8_t* image, int32_t rowLength,
                        int32_t startRow, int32_t stopRow, int32_t limit, int32_t mode);

}  // namespace carglyph
