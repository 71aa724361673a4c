// Row and column profiles of a binarised glyph (ink 255) that the look-alike chain and the frame-stage
// country rules measure: where the first ink of a row or column lies, how long a row's runs are and how
// often a profile steps up or down from one row to the next. Every scan stays inside the glyph.
#pragma once

#include <cstdint>

#include "carglyph/engine/shape_util.h"

namespace carglyph::profile {

using shape::On;

// The first ink column of row y from the left (w when none).
inline int32_t Lft(const uint8_t* g, int32_t w, int32_t y) { return shape::FirstSet(g, w, y, 0, w - 1, w); }
// The first ink column of row y from the right, searched from w - 1 down to `downTo` (`none` when none).
inline int32_t Rgt(const uint8_t* g, int32_t w, int32_t y, int32_t downTo = 1, int32_t none = 0) {
    return shape::LastSet(g, w, y, w - 1, downTo, none);
}
// The first ink row of column x from the top among `rows` rows (rows when none).
inline int32_t Top(const uint8_t* g, int32_t w, int32_t rows, int32_t x) {
    return shape::TopRun(g, w, rows, x);
}
// Length of the run from the row's first ink to the first background after it (0 without ink).
inline int32_t LeftRun(const uint8_t* g, int32_t w, int32_t y) { return shape::FirstRun(g, w, y); }
// Changes between neighbouring pixels along row y (columns 0 .. w - 1).
inline int32_t RowChanges(const uint8_t* g, int32_t w, int32_t y) {
    return shape::Transitions(g, w, y, 0, w - 1);
}

// The rows first .. last where f(row) is greater (Rises) or smaller (Falls) than f of the row before;
// the first row is compared with `before`.
template <class F>
int32_t Rises(int32_t first, int32_t last, F f, int32_t before = 0) {
    int32_t n = 0;
    for (int32_t y = first; y <= last; ++y) {
        const int32_t v = f(y);
        n += v > before;
        before = v;
    }
    return n;
}
template <class F>
int32_t Falls(int32_t first, int32_t last, F f, int32_t before = 0) {
    int32_t n = 0;
    for (int32_t y = first; y <= last; ++y) {
        const int32_t v = f(y);
        n += v < before;
        before = v;
    }
    return n;
}

// Rows first .. last for which pred(row) holds.
template <class P>
int32_t RowsWhere(int32_t first, int32_t last, P pred) {
    int32_t n = 0;
    for (int32_t y = first; y <= last; ++y) n += pred(y) ? 1 : 0;
    return n;
}

// The left end of the rightmost ink run of row y: walking left from column w - 1 to an ink pixel whose
// left neighbour is background, not past column `downTo` (`none` when none).
inline int32_t RightRunStart(const uint8_t* g, int32_t w, int32_t y, int32_t downTo, int32_t none) {
    for (int32_t x = w - 1; x >= downTo && x >= 1; --x)
        if (On(g, w, x, y) && !On(g, w, x - 1, y)) return x;
    return none;
}
// The length of the ink run of row y that starts at column x (up to the next background pixel).
inline int32_t RunFrom(const uint8_t* g, int32_t w, int32_t y, int32_t x) {
    int32_t e = x < 0 ? 0 : x;
    while (e < w && On(g, w, e, y)) ++e;
    return e - x;
}

// The lower fork of a Y that is really a W, on a 32 x 32 glyph: rows 21-31 whose first run is 6 to 10
// wide, starts left of column 10 and whose row (with the pair across to the next row, for rows 21-30)
// changes more than three times.
inline int32_t ForkRows(const uint8_t* g) {
    constexpr int32_t w = 32;
    int32_t rows = 0;
    for (int32_t y = 21; y <= 31; ++y) {
        const int32_t s = Lft(g, w, y);
        int32_t e = s;
        while (e < w && On(g, w, e, y)) ++e;
        int32_t c = RowChanges(g, w, y);
        if (y <= 30) c += On(g, w, w - 1, y) != On(g, w, 0, y + 1);
        rows += c > 3 && e - s >= 6 && e - s <= 10 && s < 10;
    }
    return rows;
}

}  // namespace carglyph::profile
