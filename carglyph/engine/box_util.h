// Small pieces shared by the reader's list, check and localisation stages: reading tests on a box's
// label, its aspect, rectangle sums over an integral image clipped on every side, and crops of a
// region of the candidate picture binarised against their own mean.
#pragma once

#include <cstdint>
#include <cstring>

#include "carglyph/engine/raster.h"
#include "carglyph/engine/types.h"

namespace carglyph::boxes {

// A box is read when its label does not begin with "*".
inline bool IsRead(const CharBox& b) { return b.label[0] != '*'; }

// True when the box is read as one of `chars` (its reading is the label's first character).
inline bool ReadsAs(const CharBox& b, const char* chars) {
    return b.label[0] != '\0' && b.label[0] != '*' && std::strchr(chars, b.label[0]) != nullptr;
}

// width x 100 / height; 0 for a box without height.
inline int32_t Aspect(const CharBox& b) { return b.height > 0 ? b.width * 100 / b.height : 0; }

// Rejects a reading: the label begins with "*" from now on.
inline void Unread(CharBox& b) { b.label[0] = '*'; }

// Marks a box as holding no reading: label "*", score 0.
inline void ClearReading(CharBox& b) {
    CopyLabel(b.label, "*");
    b.score = 0;
}

// A box the next degenerate-box removal drops.
inline void Empty(CharBox& b) {
    b.width = 0;
    b.height = 0;
}

inline CharBox Region(int32_t x, int32_t y, int32_t width, int32_t height) {
    CharBox b;
    b.x = x;
    b.y = y;
    b.width = width;
    b.height = height;
    return b;
}

// Sum of the window x..x+w-1, y..y+h-1 over a padded integral image of a W x H picture, the window
// cut at every side of the picture; 0 when nothing of it is left.
inline int32_t ClippedSum(const int32_t* padded, int32_t W, int32_t H, int32_t x, int32_t y, int32_t w,
                          int32_t h) {
    int64_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int64_t x1 = static_cast<int64_t>(x) + w, y1 = static_cast<int64_t>(y) + h;
    if (x1 > W) x1 = W;
    if (y1 > H) y1 = H;
    if (x1 <= x0 || y1 <= y0) return 0;
    const int64_t pw = static_cast<int64_t>(W) + 1;
    return padded[y1 * pw + x1] - padded[y1 * pw + x0] - padded[y0 * pw + x1] + padded[y0 * pw + x0];
}

// A region of the picture cut out (CropRect: cut at the picture's edges) and binarised at `percent`
// of its own mean, ink `ink` (255 or 1). Empty (0 x 0) when nothing of the region lies inside.
struct Crop {
    const uint8_t* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t ink = 255;
    bool Empty() const { return width <= 0 || height <= 0; }
    bool At(int32_t x, int32_t y) const { return data[static_cast<int64_t>(y) * width + x] == ink; }
    // Ink pixels of row y over columns [a, b), both cut to the crop; 0 for a row outside it.
    int32_t RowInk(int32_t y, int32_t a, int32_t b) const {
        if (y < 0 || y >= height) return 0;
        int32_t n = 0;
        for (int32_t x = a < 0 ? 0 : a; x < b && x < width; ++x) n += At(x, y);
        return n;
    }
    // Ink pixels of column x over rows [a, b), both cut to the crop; 0 for a column outside it.
    int32_t ColumnInk(int32_t x, int32_t a, int32_t b) const {
        if (x < 0 || x >= width) return 0;
        int32_t n = 0;
        for (int32_t y = a < 0 ? 0 : a; y < b && y < height; ++y) n += At(x, y);
        return n;
    }
};

inline Crop CropAt(const uint8_t* picture, int32_t W, int32_t H, const CharBox& region, int32_t percent,
                   uint8_t ink, uint8_t* buffer) {
    Crop c;
    c.data = buffer;
    c.ink = ink;
    CropRect(picture, W, H, region, buffer, &c.width, &c.height);
    if (c.Empty()) return c;
    if (ink == 255)
        BinarizeMeanPercent(buffer, c.width, c.height, percent);
    else
        BinarizeMeanPercentBits(buffer, c.width, c.height, percent);
    return c;
}

}  // namespace carglyph::boxes
