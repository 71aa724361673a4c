// The 0/8/B/D re-check: round characters told apart by their left side (a straight stem in D and B, a
// curve in 0 and 8), and the bulge counters it rests on. The working images are binarised (255 ink);
// the value 128 marks a pixel the later searches treat as neither set nor clear.
#include <algorithm>
#include <cstring>

#include "carglyph/engine/char_list.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "carglyph/engine/shape_util.h"

namespace carglyph {

using shape::FirstSet;
using shape::LastSet;
using shape::On;

namespace {

// Tells 0 from D and 8 from B by how the outline steps sideways from row to row: a curved left
// side moves outward over several rows, a straight stem barely moves. RecheckRoundChars scales
// each candidate box to 40 rows, binarises it and rewrites its label, while JudgeLeftSide takes
// one image at its own height and returns a code. Both count the steps, call FlipRows on the image
// and count again, so the image stays as that call left it. Row limits are fixed numbers in the
// first path and fractions of the height in the second.
constexpr uint8_t kMark = 128;
// Row limits such as 11, 13, 16 to 19 and 26 are positions within these 40 rows, so they have to
// change together with this value.
constexpr int32_t kWorkRows = 40;

bool IsRound(char c) { return c == '0' || c == 'D'; }
bool IsEight(char c) { return c == '8' || c == 'B'; }

// The largest left edge (first set column in 0 .. half-1) over rows [a, b]; `start` when none.
int32_t LargestLeftEdge(const uint8_t* img, int32_t w, int32_t half, int32_t a, int32_t b, int32_t start) {
    int32_t v = start;
    for (int32_t y = a; y <= b; ++y) {
        // A row without ink in the left half yields `half` and is skipped, so a blank row does not
        // pass for a deep edge.
        const int32_t j = FirstSet(img, w, y, 0, half - 1, half);
        if (j < half) v = std::max(v, j);
    }
    return v;
}

// The smallest right edge (last set column from W-1 down to half+1) over rows [a, b], from `start`.
int32_t SmallestRightEdge(const uint8_t* img, int32_t w, int32_t half, int32_t a, int32_t b, int32_t start) {
    int32_t v = start;
    for (int32_t y = a; y <= b; ++y) {
        // Column `half` belongs to neither side: the left scan ends at half - 1 and this one at
        // half + 1.
        const int32_t j = LastSet(img, w, y, w - 1, half + 1, -1);
        if (j >= 0) v = std::min(v, j);
    }
    return v;
}

}  // namespace

// A row without a run of three is stored as half + 1, and prev < half keeps the step out of such a
// row from counting. Run starts 9, 7, 7, 4 in an image 24 wide give 2.
int32_t CountLeftBulgeRows(const uint8_t* img, int32_t w) {
    const int32_t half = w / 2;
    int32_t count = 0, prev = half + 1;
    for (int32_t y = 0; y <= 13; ++y) {
        int32_t j = half + 1;
        for (int32_t x = 0; x <= half && x + 2 < w; ++x)
            if (On(img, w, x, y) && On(img, w, x + 1, y) && On(img, w, x + 2, y)) {
                j = x;
                break;
            }
        if (y > 0 && j < prev && prev < half && prev - j <= 8 && j < half) ++count;
        prev = j;
    }
    return count;
}

// A blank right half is stored as `half`, so unlike in the left counter the first inked row after
// one can count: with w = 24, blank then 18 adds 1, while blank then 22 is a step of 10 and adds
// nothing. Row rows / 2 itself is read too.
int32_t CountRightBulgeRows(int32_t rows, const uint8_t* img, int32_t w) {
    const int32_t half = w / 2;
    int32_t count = 0, prev = half;
    for (int32_t y = 0; y <= rows / 2; ++y) {
        const int32_t j = LastSet(img, w, y, w - 1, half + 1, half);
        if (y > 0 && j > prev && j - prev <= 8) ++count;
        prev = j;
    }
    return count;
}

// Returns 1 for a straight left side and 0 for a curved one, judged from the outward steps e of
// the upper rows and h, the same count after FlipRows. Both buffers need w x 40 bytes, and callers
// must expect changed contents in them.
int32_t CarglyphEngine::HasStraightLeftSide(uint8_t* img, uint8_t* scratch, int32_t w, const char* label) {
    const int32_t half = w / 2;
    if (w < 1) return 1;
    std::memcpy(scratch, img, static_cast<size_t>(w) * kWorkRows);
    const int32_t a = LargestLeftEdge(img, w, half, 16, 19, 0);
    const int32_t d = SmallestRightEdge(img, w, half, 16, 19, w + 2);
    int32_t e = CountLeftBulgeRows(img, w);
    const int32_t f = CountRightBulgeRows(kWorkRows, img, w);
    const int32_t c = SmallestRightEdge(img, w, half, 0, 11, w + 2);
    const int32_t i = LargestLeftEdge(img, w, half, 0, 11, 0);
    // A left edge hardly deeper at the top than in the middle, next to a right edge that bulges in
    // more than 3 rows, speaks for a stem, so e is lowered. With h = 2, e = 3 would end as curved,
    // but lowered to 2 it ends as straight.
    if (IsRound(label[0])) {
        if (i - a <= 1 && e <= 3 && f > 3 && d - c > 4) e = 1;
        if (i - a <= 3 && e == 3 && f > 3) e = 2;
    }
    if (label[0] == '8' && e > 2) {
        // A waist: the left edge comes in to its narrowest row g and goes out again below it.
        int32_t g = -1, least = half;
        // g becomes the row whose ink reaches farthest left; <= makes it the lowest such row on
        // ties, so the walk below starts where the outline begins to turn in.
        for (int32_t y = 4; y <= 19; ++y) {
            const int32_t j = FirstSet(img, w, y, 0, half - 1, half);
            if (j < half && j <= least) {
                least = j;
                g = y;
            }
        }
        if (g >= 0) {
            // Going down from g the edge must move in, come back out and stand inside `least` in
            // at least two rows. Edges 2, 4, 5, 3 give rose 2, fell 1 and beyond 3, which is
            // enough for a curve.
            int32_t rose = 0, fell = 0, beyond = 0, prev = FirstSet(img, w, g, 0, half - 1, half);
            for (int32_t y = g; y <= 23; ++y) {
                const int32_t j = FirstSet(img, w, y, 0, half - 1, half);
                if (y > g) {
                    rose += j > prev;
                    fell += j < prev;
                }
                beyond += j > least;
                prev = j;
            }
            if (rose >= 1 && fell >= 1 && beyond >= 2) return 0;
            img[static_cast<int64_t>(g) * w + least] = kMark;
        }
    }
    FlipRows(w, img, scratch, kWorkRows);
    const int32_t h = CountLeftBulgeRows(img, w);
    // The conditional applies to the whole || chain. Only h decides alone (above 3); otherwise
    // both counts must contribute: e = 3, h = 1 is straight, e = 2, h = 3 is curved.
    return (e > 2 && h > 1) || (h > 2 && e > 1) || h > 3 || e + h > 6 ? 0 : 1;
}

// Returns false for an empty list and true otherwise, whether or not a label changed. Boxes up to
// 5 high and labels not starting with 0, D, 8 or B are passed over. Both buffers are refilled for
// each box that is examined.
bool CarglyphEngine::RecheckRoundChars(CarglyphEngine& engine, uint8_t* scratch, uint8_t* work,
                                       const uint8_t* source, int32_t rowLength, CharBox* boxes,
                                       int32_t count) {
    (void)engine;
    if (count < 1) return false;
    for (int32_t n = 0; n < count; ++n) {
        CharBox& box = boxes[n];
        const char c = box.label[0];
        if (box.height <= 5 || !(IsRound(c) || IsEight(c))) continue;
        const int32_t x0 = std::max(box.x, 0);
        const int32_t cw = std::min(box.width, rowLength - x0);
        // Keeps the aspect at 40 rows, rounding down: a 13 x 30 box becomes 17 columns wide, and a
        // 1 x 50 box becomes 0 and is skipped.
        const int32_t end = static_cast<int32_t>(static_cast<double>(box.width) / box.height * 40);
        if (cw < 1 || end < 1) continue;
        CopyRect(scratch, source, rowLength, box.x, box.y, box.width, box.height);
        ResizeBilinear(scratch, cw, box.height, work, end, kWorkRows);
        BinarizeMeanPercent(work, end, kWorkRows, 95);

        if (IsRound(c)) {
            // Gap test: a second stroke under the upper bowl in the right half is the inner stroke of a 0.
            int32_t m = 0;
            // Finds the blank row nearest the middle, where the column scans start; without one
            // they start at row 0.
            for (int32_t y = std::min(box.height / 2, 15); y >= 1; --y)
                if (FirstSet(work, end, y, 0, end - 1, -1) < 0) {
                    m = y;
                    break;
                }
            int32_t second = 0;
            // A column counts when a stroke ends and another begins before row 15: ink in rows 3
            // to 5 and again from row 10 stops the first loop at 5 and the second at 9. Three such
            // columns settle the label as 0.
            for (int32_t x = end / 2; x < end; ++x) {
                int32_t y = m;
                while (y < 15 && !(On(work, end, x, y) && !On(work, end, x, y + 1))) ++y;
                if (y >= 15) continue;
                ++y;
                while (y < 15 && !(!On(work, end, x, y) && On(work, end, x, y + 1))) ++y;
                second += y < 15;
            }
            if (second >= 3) {
                CopyLabel(box.label, "0");
                continue;
            }
        }

        // The code below reads `work` after this call, so its top and bottom rows are those of the
        // picture as FlipRows left it. A 0 or D with d == 1 enters neither branch and keeps its
        // label.
        const int32_t d = HasStraightLeftSide(work, scratch, end, box.label);
        if (IsRound(c) && d == 0) {
            // The indentation of the outline from the narrowest left and widest right edge of the middle.
            int32_t e = box.width, r = 0;
            for (int32_t y = 13; y <= 25; ++y) {
                e = std::min(e, FirstSet(work, end, y, 0, end - 1, e));
                r = std::max(r, LastSet(work, end, y, end - 1, 0, r));
            }
            const int32_t f = 2 * end / 3;
            int32_t topLeft = 0, topRight = 0, bottomLeft = 0, bottomRight = 0;
            for (int32_t y = 0; y < kWorkRows; ++y) {
                if (y > 12 && y < 26) continue;
                // Starting at e and r keeps k - e and r - l from going negative. The limits on the
                // next line leave out blank rows and rows whose ink lies wholly in the left or
                // right third.
                const int32_t k = FirstSet(work, end, y, e, end - 1, end);
                const int32_t l = LastSet(work, end, y, r, 0, -1);
                if (k < f && l > end / 3) {
                    (y <= 12 ? topLeft : bottomLeft) += k - e;
                    (y <= 12 ? topRight : bottomRight) += r - l;
                }
                if (y >= 26 && k < end) work[static_cast<int64_t>(y) * end + k] = kMark;
            }
            CopyLabel(box.label, "0");
            const int32_t leftSum = topLeft + bottomLeft, rightSum = topRight + bottomRight;
            if (leftSum <= 25 && rightSum > 80) CopyLabel(box.label, "D");
            // Indentation at both left corners ends the decision before the wider D rules: left
            // sums 11 and 11 with a right sum of 75 stay 0, although 75 would pass below. A right
            // sum of 81 has already set D above.
            if (topLeft > 5 && bottomLeft > 5 && leftSum > 20) continue;
            // The less the left corners recede, the smaller the right sum that suffices:
            // bottomLeft 4 and topLeft 10 need a right sum above 40.
            if ((bottomRight >= 30 && topRight >= 30) || rightSum > 70 ||
                (bottomLeft <= 20 && topLeft <= 5 && rightSum > 60) ||
                (bottomLeft <= 5 && topLeft <= 16 && rightSum > 40) ||
                (bottomLeft <= 10 && topLeft <= 10 && rightSum > 45) ||
                (bottomLeft <= 5 && topLeft <= 5 && rightSum > 45) ||
                (bottomLeft <= 6 && topLeft <= 6 && topRight >= 10 && bottomRight >= 10))
                CopyLabel(box.label, "D");
        } else if (IsEight(c)) {
            CopyLabel(box.label, d == 1 ? "B" : "8");
        }
    }
    return true;
}

// Counts outward steps of the upper left outline on a copy without its thin margin. The copy goes
// into LargeScratch(1), whose previous contents are lost. At least 5 rows are needed because the
// margin scan begins at row 4.
int32_t CarglyphEngine::MeasureLeftBulge(const uint8_t* img, int32_t w, CarglyphEngine& engine,
                                         int32_t rows) {
    const int32_t half = w / 2;
    uint8_t* crop = engine.LargeScratch(1);
    if (crop == nullptr || w < 1 || rows < 5 ||
        static_cast<int64_t>(w) * rows > CharModel::kLargeScratchBytes)
        return 0;
    // For 40 rows these ranges are 16 to 19 and, for g, 0 to 11, the same as in
    // HasStraightLeftSide.
    const int32_t c = LargestLeftEdge(img, w, half, 4 * rows / 10, rows / 2 - 1, 0);
    const int32_t f = CountRightBulgeRows(rows, img, w);
    const int32_t g = LargestLeftEdge(img, w, half, 0, 3 * rows / 10 - 1, 0);

    int32_t n = 0, total = 0;
    // Looks upward for a thin row above solid ink. With w = 36, three rows of 18 followed by one
    // of 2 reach a total of 56 > 36 with 2 < 3, so the crop starts at that row. Below 12 columns w
    // / 12 is 0 and nothing is cut.
    for (int32_t y = 4; y >= 0; --y) {
        const int32_t ink = shape::RowCount(img, w, y, w / 4, w / 4 + half);
        total += ink;
        if (total > 2 * half && ink < w / 12) {
            n = y;
            break;
        }
    }
    int32_t m = 0;
    total = 0;
    for (int32_t x = std::min(4, w - 1); x >= 1; --x) {
        const int32_t ink = shape::ColCount(img, w, x, rows / 4, rows / 4 + rows / 2);
        total += ink;
        if (total > 2 && ink < rows / 12) {
            // The thin column itself is cut off, whereas the thin row found above stays in the
            // crop.
            m = x + 1;
            break;
        }
    }
    const int32_t cw = w - m, ch = rows - n;
    CopyRect(crop, img, w, m, n, cw, ch);
    const int32_t span = std::min(half, cw);

    int32_t k = 0, prev = FirstSet(crop, cw, 0, 0, span - 1, half);
    for (int32_t y = 1; y <= rows / 3 && y < ch; ++y) {
        const int32_t j = FirstSet(crop, cw, y, 0, span - 1, half);
        k += j < prev && prev - j <= 8;
        prev = j;
    }
    // Few steps are discounted when the right side bulges as well: k = 3 with f = 10 and g - c = 2
    // gives 0, with f = 8 it gives 3.
    if (k > 0) return f < 9 || k > 4 || g - c > 4 ? k : 0;

    // No row stepped outward, so the columns are tried: the clear run above the ink should shrink
    // toward the middle. Runs 9, 6, 6, 2 give s = 2.
    int32_t s = 0, prevRun = 0;
    for (int32_t x = 0; x <= half && x < cw; ++x) {
        const int32_t run = shape::TopRun(crop, cw, std::min(rows / 2, ch), x);
        if (x > 0 && run < prevRun && prevRun - run < 8) ++s;
        prevRun = run;
    }
    return f < 9 || s > 4 || g - c > 4 ? s : 0;
}

// Returns 1 when the left side passes as straight, 3 for an 8 or B whose middle edge moves both
// ways and touches column 0 in two or more rows, and 0 otherwise, including for input it cannot
// measure. Binarises `img` in place.
int32_t CarglyphEngine::JudgeLeftSide(int32_t rows, int32_t w, CarglyphEngine& engine, uint8_t* img,
                                      uint8_t* scratch, const char* label) {
    if (engine.Model == nullptr || w < 2 || rows < 5) return 0;
    const int32_t half = w / 2;
    BinarizeMeanPercent(img, w, rows, 100);
    const int32_t a = MeasureLeftBulge(img, w, engine, rows);
    FlipRows(w, img, scratch, rows);
    const int32_t b = MeasureLeftBulge(img, w, engine, rows);

    int32_t zero = 0, minLeft = half, falls = 0, rises = 0, prev = -1;
    for (int32_t y = 3 * rows / 10; y < 7 * rows / 10; ++y) {
        const int32_t j = FirstSet(img, w, y, 0, half - 1, half);
        zero += j == 0;
        minLeft = std::min(minLeft, j);
        if (prev >= 0) {
            falls += j < prev;
            rises += j > prev;
        }
        prev = j;
    }
    // Offsets of 1 or 2 columns are ignored, larger ones count in full: with minLeft = 1, an edge
    // at 3 adds nothing and one at 6 adds 5.
    auto indent = [&](int32_t from, int32_t to) {
        int32_t sum = 0;
        for (int32_t y = from; y < to; ++y) {
            const int32_t j = FirstSet(img, w, y, 0, w - 1, w);
            if (j < half && j - minLeft > 2) sum += j - minLeft;
        }
        return sum;
    };
    const int32_t top = indent(0, rows / 3), bottom = indent(7 * rows / 10, rows);

    if (a < engine.Model->profileLimitLeft && b < engine.Model->profileLimitRight && a + b < 6) {
        if (!IsEight(label[0])) return 1;
        if (falls > 0 && rises > 0 && zero > 1) return 3;
        // With falls = 2 and rises = 2, a + b = 5 fails `few` and returns 0, while a + b = 4
        // passes both conditions and returns 1.
        const bool few = (falls < 3 || rises < 3) && (falls < 2 || rises < 2 || a + b < 5);
        const bool flat = ((falls < 1 || rises < 1) && rises < 2) || a + b < 5 || (bottom <= 8 && top < 9);
        return few && flat ? 1 : 0;
    }
    // Reached when the counts exceed the limits; a 0 or D still passes if the steps sit at one end
    // only, as with a = 6 and b = 0, or if both corners recede little.
    if (IsRound(label[0]) &&
        ((b < 1 && a > 3) || ((b < 2 || a <= 1) && top <= 10 && bottom < 11) || (b > 3 && a < 1)))
        return 1;
    return 0;
}

}  // namespace carglyph
