// Shape tests of the round characters 0, Q, D, C and G, and of 4 against 0: the tail of a Q, the
// straight stem of a D, the inner bar of a G, the open left side of a 4.
#include <algorithm>
#include <cstring>

#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "carglyph/engine/shape_util.h"

namespace carglyph {

using namespace shape;

// Compares the corners with the straight middle part. The stem of a D leaves little indent at its
// left corners, while a round Q is indented there; the lower right corner and the last three rows
// set how much indent is needed.
CharBox CarglyphEngine::TellQFromD(const uint8_t* img, int32_t w, int32_t h) {
    if (w < 1 || h < 1) return Verdict("D");
    int32_t e = 0, f = 1000;
    for (int32_t y = h / 3; y < 2 * h / 3; ++y) {
        e = std::max(e, FirstSet(img, w, y, 0, w - 1, w));
        f = std::min(f, LastSet(img, w, y, w - 1, 1, 0));
    }
    auto indent = [&](int32_t from, int32_t to) {
        int32_t s = 0;
        for (int32_t y = from; y < to; ++y) {
            const int32_t l = FirstSet(img, w, y, e, w - 1, w);
            // With e = 3, left edges at 8, 6, 4, 3 add 5 + 3 + 1 + 0 = 9. Rows without ink in the
            // left half add nothing.
            if (l < w / 2) s += l - e;
        }
        return s;
    };
    const int32_t o = indent(0, h / 3), sum = indent(2 * h / 3, h);
    int32_t total = 0;
    for (int32_t y = 2 * h / 3; y < h; ++y) {
        int32_t m = 2;
        for (int32_t x = std::min(f, w - 1); x >= 3; --x)
            if (On(img, w, x, y) && On(img, w, x - 1, y)) {
                m = x;
                break;
            }
        if (m > w / 3) total += f - m;
    }
    int32_t i = 0, j = 0, below = -1;
    for (int32_t y = h - 1; y >= std::max(h - 3, 0); --y) {
        const int32_t m = LastSet(img, w, y, w - 1, 0, 0);
        int32_t a = m;
        while (a >= 0 && On(img, w, a, y)) --a;
        // Going up, a row that ends further left than the one below shows the bottom sticking out
        // to the right, like a tail.
        if (below >= 0) i += m < below;
        j += a > 4 * w / 10;
        below = m;
    }
    bool q;
    // A squarish lower right corner or a tail lowers the demand: o = 12 with sum = 5 gives Q here,
    // but D under the stricter rule.
    if (total < 13 || (i > 0 && j > 0))
        q = o > 9 || sum > 9;
    else
        q = (o > 17 && (sum > 10 || total < 25)) || (o <= 17 && (sum > 17 || o + sum > 24));
    return Verdict(q ? "Q" : "D");
}

// Returns the given label unless a tail is found, either as a stroke inside the ring or as ink
// hanging below it. For a 0 it goes on to compare stroke widths. Row scratch slots 2 and 3 are
// overwritten.
CharBox CarglyphEngine::TellQFromZero(const uint8_t* img, int32_t w, int32_t h, const char* label) {
    constexpr uint8_t kSet = 1;
    CharBox verdict = Verdict(label, 50);
    int32_t* leftEnd = RowScratch(2);
    int32_t* rightEdge = RowScratch(3);
    constexpr int32_t kRows = CharModel::kRowScratchBytes / static_cast<int32_t>(sizeof(int32_t));
    // The scratch buffers are indexed by row, so an image taller than their capacity must leave
    // here.
    if (leftEnd == nullptr || w < 8 || h < 8 || h > kRows) return verdict;

    // Columns holding a stroke inside the ring that begins below 4H/10.
    int32_t total = 0;
    for (int32_t x = 0; x < w; ++x) {
        int32_t top = -1, bottom = -1;
        for (int32_t r = 2; r <= h - 2 && top < 0; ++r)
            if (On(img, w, x, r, kSet) && !On(img, w, x, r + 1, kSet)) top = r;
        for (int32_t r = h - 4; r >= 3 && bottom < 0; --r)
            if (!On(img, w, x, r, kSet) && On(img, w, x, r + 1, kSet)) bottom = r;
        if (top < 0 || bottom <= top) continue;
        // top + 1 .. bottom is the clear inside of the ring, so two transitions mean one separate
        // stroke within it.
        if (ColumnTransitions(img, w, h, x, top + 1, bottom, kSet) == 2 &&
            FirstSetBelow(img, w, bottom, x, top + 1, kSet) > 4 * h / 10)
            ++total;
    }
    // Per row: where the left stroke ends and where the right stroke's edge lies (0 when none).
    int32_t sum2 = 0;
    std::memset(leftEnd, 0, CharModel::kRowScratchBytes);
    std::memset(rightEdge, 0, CharModel::kRowScratchBytes);
    for (int32_t y = 4 * h / 10; y < h; ++y) {
        // Rows above 4H/10 keep the 0 from the clearing, so later loops must not start higher.
        leftEnd[y] = FirstFalling(img, w, y, 3, w - 2, 0, kSet);
        rightEdge[y] = LastRising(img, w, y, w - 4, 0, 0, kSet);
        if (y > h / 3 && Transitions(img, w, y, leftEnd[y] + 1, rightEdge[y] - 1, kSet) == 2) ++sum2;
    }
    // The tail: below the deepest bottom stroke of the middle columns, rows whose ink lies right of centre.
    int32_t tail = 0, deepest = -1, column = 0;
    for (int32_t x = w / 3; x < 2 * w / 3; ++x)
        for (int32_t r = h - 2; r >= h / 2; --r)
            if (!On(img, w, x, r, kSet) && On(img, w, x, r + 1, kSet)) {
                if (r > deepest) {
                    deepest = r;
                    column = x;
                }
                break;
            }
    if (deepest >= 0) {
        int32_t y = deepest + 1;
        while (y + 1 < h && On(img, w, column, y + 1, kSet)) ++y;
        bool first = true;
        for (; y < h; ++y) {
            const int32_t rise = FirstRising(img, w, y, 0, w - 2, -1, kSet);
            const int32_t last = LastSet(img, w, y, w - 1, 0, -1, kSet);
            if (rise < 0 || last < 0) continue;
            const int32_t width = last - rise;
            // Only narrow ink centred in the right half counts, and the first such row is skipped:
            // five matching rows give tail = 4.
            if (width > 1 && width < w / 2 && (rise + 1 + last) / 2 > w / 2) {
                if (!first) ++tail;
                first = false;
            }
        }
    }
    if (tail > 3 || (tail > 0 && sum2 >= 2 && sum2 <= 6 && total > 1)) verdict.label[0] = 'Q';
    if ((sum2 >= 3 && sum2 <= 6 && total > 0) || (total > 1 && sum2 > 1)) verdict.label[0] = 'Q';
    if (label[0] != '0') return verdict;

    auto strokes = [&](int32_t y, int32_t& left, int32_t& right) {
        int32_t p = leftEnd[y];
        while (p >= 0 && On(img, w, p, y, kSet)) --p;
        left = leftEnd[y] - p;
        int32_t q = rightEdge[y] + 1;
        while (q < w && On(img, w, q, y, kSet)) ++q;
        right = q - (rightEdge[y] + 1) + 1;
    };
    // The fallback w lies beyond any edge, so the comparison with g below cannot fail when this
    // row has no edge.
    const int32_t g = LastRising(img, w, h / 2, w - 2, 0, w, kSet);
    int32_t runs = 0, counted = 0;
    for (int32_t y = 4 * h / 10; y < 7 * h / 10; ++y)
        if (rightEdge[y] > 0) {
            int32_t l = 0, r = 0;
            strokes(y, l, r);
            runs += r;
            ++counted;
        }
    const int32_t a = counted > 0 ? runs / counted : 0;
    int32_t sum = 0;
    for (int32_t y = 6 * h / 10; y <= h - 5; ++y) {
        int32_t l = 0, r = 0;
        strokes(y, l, r);
        const int32_t s = rightEdge[y];
        // The right stroke must be half as wide again as the left and start further out than at
        // mid-height. With l = 6 the limit is 9, so r = 10 passes. A separate stroke in the same
        // row counts twice.
        if (l * 15 / 10 < r && l * 15 / 10 > 2 && r > 8 && s < g && y >= 70 * h / 100) {
            ++tail;
            if (Transitions(img, w, y, leftEnd[y] + 1, s - 1, kSet) == 2) ++tail;
        }
        sum += y >= 75 * h / 100 && l * 14 / 10 < r && a * 14 / 10 < r && l > 3;
    }
    if ((tail >= 4 && tail <= 9) || sum > 3) verdict.label[0] = 'Q';
    return verdict;
}

// Climbs the right half from the bottom to the first gap above the lower arm. A C reaches it
// early, while the upright part of a G pushes it up to row 18 or higher.
CharBox CarglyphEngine::TellCFromG(const uint8_t* img, int32_t w, int32_t h) {
    if (w != h || h > 200 || h < 32) return Verdict("*");
    CharBox verdict = Verdict("C", 80);
    int32_t i = h - 2, total = 0;
    for (; i >= 4; --i) {
        const int32_t ink = RowCount(img, w, i, w / 2, w);
        total += ink;
        // The gap counts only after more than 5 pixels of ink, so blank bottom rows do not end the
        // climb. Without a gap, i ends at 3 and the result is G.
        if (total > 5 && ink < 4) break;
    }
    if (i <= 18) {
        bool bar = false;
        for (int32_t x = w - 3; x > w / 2 && !bar; --x)
            for (int32_t r = i; r <= i + 5 && !bar; ++r) {
                // Seeks a lower edge followed by two clear rows. With i at most 18, r + 2 reaches
                // 25, which the minimum height of 32 keeps inside the image.
                if (!(On(img, w, x, r) && !On(img, w, x, r + 1) && !On(img, w, x, r + 2))) continue;
                for (int32_t y = r + 3; y + 1 <= h - 3 && !bar; ++y)
                    bar = On(img, w, x, y) && On(img, w, x, y + 1);
                break;
            }
        if (bar) CopyLabel(verdict.label, "G");
    }
    if (i < 18) CopyLabel(verdict.label, "G");
    if (std::strcmp(Params.Country, "Italy") == 0 && verdict.label[0] == 'C') {
        int32_t j = h / 2 + 1;
        for (int32_t y = h - 3; y > h / 2; --y)
            if (RowCount(img, w, y, w / 2, w) < 2) {
                j = y + 1;
                break;
            }
        // For Italy, a C whose right side is inked up to above row 22 becomes G if three of five
        // rows from there are wide.
        if (j < 22) {
            int32_t bars = 0;
            for (int32_t y = j; y <= j + 4 && y < h; ++y)
                bars += RowCount(img, w, y, w / 3, w / 3 + 2 * w / 3) > 12;
            if (bars >= 3) verdict.label[0] = 'G';
        }
    }
    return verdict;
}

CharBox CarglyphEngine::TellFourFromZero(const uint8_t* img, int32_t w, int32_t h, const char* label) {
    constexpr uint8_t kSet = 1;
    CharBox verdict = Verdict(label);
    if (w < 1 || h < 1) return verdict;
    int32_t count = 0;
    if (w > 5)
        for (int32_t y = 2; y <= h - 7; ++y) {
            const int32_t first = FirstSet(img, w, y, 2, w / 2, -1, kSet);
            count += first < 0 || first > 6;  // open: no ink in the left half, or far from the edge
        }
    int32_t j = 0;
    for (int32_t y = 2 * h / 3; y < h; ++y) j += RowCount(img, w, y, 0, w / 2, kSet) < 3;
    // With h = 40, 11 open rows suffice alone; from 5 on, four lower rows almost without ink on
    // the left are needed too.
    if (count > h / 4 || (count >= h / 8 && j > 3)) verdict.label[0] = '4';
    return verdict;
}

// Detects a tail that stretches the box of a Q: the lower left and upper right corners are then
// nearly empty (k, m), while the lower right is filled (d).
CharBox CarglyphEngine::TestZeroShape(const uint8_t* img, int32_t w, int32_t h) {
    constexpr uint8_t kSet = 1;
    if (w < 1 || h < 1) return Verdict("*");
    CharBox verdict = Verdict("0");
    int32_t k = 0, m = 0, d = 0;
    for (int32_t y = h - 1; y >= std::max(h - 5, 0); --y) k += RowCount(img, w, y, 0, 16, kSet) < 2;
    for (int32_t x = w - 1; x >= std::max(w - 5, 0); --x)
        m += ColCount(img, w, x, 0, std::min(16, h), kSet) < 2;
    int32_t len = w - 1;
    if (h > 16) {
        const int32_t first = FirstSet(img, w, 16, w / 2, w - 1, -1, kSet);
        // With w = 40 and ink from column 31, len is 30 and span 9, so a bottom row needs 6 set
        // pixels in 30..38. A span of 3 or less passes every row and leaves the decision to k and
        // m.
        len = first < 0 ? w - 1 : (first == w / 2 ? w : first - 1);
    }
    const int32_t span = w - 1 - len;
    for (int32_t y = h - 1; y >= std::max(h - 5, 0); --y)
        d += RowCount(img, w, y, len, len + span, kSet) >= span - 3;
    if ((k > 1 && m > 1 && d > 2) || (m > 2 && d > 3) || (k > 1 && m > 0 && d > 3) ||
        (k > 0 && m > 1 && d > 3))
        verdict.label[0] = 'Q';
    return verdict;
}

}  // namespace carglyph
