// Pixel scans shared by the character shape tests: edges, runs, transitions and counts on a W-wide
// 8-bit image. A pixel is set when it equals the set value (255 unless given); every other value is
// clear. Every scan stays inside the bounds it is given, and the callers keep those inside the image.
#pragma once

#include <cstdint>

#include "carglyph/engine/types.h"

namespace carglyph::shape {

inline bool On(const uint8_t* img, int32_t w, int32_t x, int32_t y, uint8_t set = 255) {
    return img[static_cast<int64_t>(y) * w + x] == set;
}

// The first set column of row y in [from, to] (inclusive), or `none`.
inline int32_t FirstSet(const uint8_t* img, int32_t w, int32_t y, int32_t from, int32_t to, int32_t none,
                        uint8_t set = 255) {
    for (int32_t x = from < 0 ? 0 : from; x <= to && x < w; ++x)
        if (On(img, w, x, y, set)) return x;
    return none;
}

// The last set column of row y scanning from `from` down to `downTo` (inclusive), or `none`.
inline int32_t LastSet(const uint8_t* img, int32_t w, int32_t y, int32_t from, int32_t downTo, int32_t none,
                       uint8_t set = 255) {
    for (int32_t x = from >= w ? w - 1 : from; x >= downTo && x >= 0; --x)
        if (On(img, w, x, y, set)) return x;
    return none;
}

// The number of x in [a, b) whose pixel differs from the one at x + 1 (b kept below w).
inline int32_t Transitions(const uint8_t* img, int32_t w, int32_t y, int32_t a, int32_t b,
                           uint8_t set = 255) {
    if (a < 0) a = 0;
    if (b > w - 1) b = w - 1;
    int32_t n = 0;
    for (int32_t x = a; x < b; ++x) n += On(img, w, x, y, set) != On(img, w, x + 1, y, set);
    return n;
}

// Transitions down column x over rows [a, b) (b kept below h).
inline int32_t ColumnTransitions(const uint8_t* img, int32_t w, int32_t h, int32_t x, int32_t a, int32_t b,
                                 uint8_t set = 255) {
    if (a < 0) a = 0;
    if (b > h - 1) b = h - 1;
    int32_t n = 0;
    for (int32_t y = a; y < b; ++y) n += On(img, w, x, y, set) != On(img, w, x, y + 1, set);
    return n;
}

// The length of the first run of a row: from its first set pixel to the first clear pixel after it.
inline int32_t FirstRun(const uint8_t* img, int32_t w, int32_t y, uint8_t set = 255) {
    int32_t x = 0;
    while (x < w && !On(img, w, x, y, set)) ++x;
    const int32_t start = x;
    while (x < w && On(img, w, x, y, set)) ++x;
    return x - start;
}

// The rows above the first set pixel of column x within rows [0, rows); `rows` when none.
inline int32_t TopRun(const uint8_t* img, int32_t w, int32_t rows, int32_t x, uint8_t set = 255) {
    for (int32_t y = 0; y < rows; ++y)
        if (On(img, w, x, y, set)) return y;
    return rows;
}

// The first set row of column x at or below row `from`; h when none.
inline int32_t FirstSetBelow(const uint8_t* img, int32_t w, int32_t h, int32_t x, int32_t from,
                             uint8_t set = 255) {
    for (int32_t y = from < 0 ? 0 : from; y < h; ++y)
        if (On(img, w, x, y, set)) return y;
    return h;
}

// The lowest set row of column x searching from row `from` upward; 0 when none.
inline int32_t LowestSet(const uint8_t* img, int32_t w, int32_t from, int32_t x, uint8_t set = 255) {
    for (int32_t y = from; y >= 0; --y)
        if (On(img, w, x, y, set)) return y;
    return 0;
}

inline int32_t RowCount(const uint8_t* img, int32_t w, int32_t y, int32_t a, int32_t b, uint8_t set = 255) {
    int32_t n = 0;
    for (int32_t x = a < 0 ? 0 : a; x < b && x < w; ++x) n += On(img, w, x, y, set);
    return n;
}

inline int32_t ColCount(const uint8_t* img, int32_t w, int32_t x, int32_t a, int32_t b, uint8_t set = 255) {
    int32_t n = 0;
    for (int32_t y = a < 0 ? 0 : a; y < b; ++y) n += On(img, w, x, y, set);
    return n;
}

// Falling edge at x: x set and x + 1 clear. The first one in [from, to] (kept below w - 1), or `none`.
inline int32_t FirstFalling(const uint8_t* img, int32_t w, int32_t y, int32_t from, int32_t to, int32_t none,
                            uint8_t set = 255) {
    for (int32_t x = from < 0 ? 0 : from; x <= to && x < w - 1; ++x)
        if (On(img, w, x, y, set) && !On(img, w, x + 1, y, set)) return x;
    return none;
}

// The last falling edge scanning left from `from` down to `downTo`, or `none`.
inline int32_t LastFalling(const uint8_t* img, int32_t w, int32_t y, int32_t from, int32_t downTo,
                           int32_t none, uint8_t set = 255) {
    for (int32_t x = from > w - 2 ? w - 2 : from; x >= downTo && x >= 0; --x)
        if (On(img, w, x, y, set) && !On(img, w, x + 1, y, set)) return x;
    return none;
}

// Rising edge at x: x clear and x + 1 set. The first one in [from, to], or `none`.
inline int32_t FirstRising(const uint8_t* img, int32_t w, int32_t y, int32_t from, int32_t to, int32_t none,
                           uint8_t set = 255) {
    for (int32_t x = from < 0 ? 0 : from; x <= to && x < w - 1; ++x)
        if (!On(img, w, x, y, set) && On(img, w, x + 1, y, set)) return x;
    return none;
}

// The last rising edge scanning left from `from` down to `downTo`, or `none`.
inline int32_t LastRising(const uint8_t* img, int32_t w, int32_t y, int32_t from, int32_t downTo,
                          int32_t none, uint8_t set = 255) {
    for (int32_t x = from > w - 2 ? w - 2 : from; x >= downTo && x >= 0; --x)
        if (!On(img, w, x, y, set) && On(img, w, x + 1, y, set)) return x;
    return none;
}

// Columns of the largest drop of ink toward the middle: left in 0 .. W/2-1 (colCount(x) - colCount(x+1),
// the first largest), right from W-1 down to W/2+1 (colCount(x) - colCount(x-1), the first from the
// right). `rightDrop` gets the right drop.
void DropColumns(const uint8_t* img, int32_t w, int32_t h, uint8_t set, int32_t& leftCol, int32_t& rightCol,
                 int32_t& rightDrop);

// A verdict record: the label (at most 31 characters) and its score, the rest 0.
CharBox Verdict(const char* label, int32_t score = 0);

// True when both sides are 1 .. 200 (and equal when `square`).
inline bool SizeOk(int32_t w, int32_t h, bool square) {
    return w >= 1 && h >= 1 && w <= 200 && h <= 200 && (!square || w == h);
}

}  // namespace carglyph::shape
