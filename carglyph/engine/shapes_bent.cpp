// Shape tests of the characters with curved or angled bars: 5 and S, 2 and Z, 2 and 7, 6 and G, B and
// R, and F. Copies, maps and profiles live in the model's work buffers.
#include <algorithm>
#include <climits>
#include <cstring>

#include "carglyph/engine/char_list.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "carglyph/engine/shape_util.h"

namespace carglyph {

using namespace shape;

namespace {

// Tells look-alike characters apart by counting the rows, columns and edge steps that curves and
// straight bars produce differently, and answers with a verdict label, where "*" means no shape
// was confirmed. The tests stand alone except that TestTwoShapeB prepares maps for TellZFromTwo,
// runs it up to twice and uses its score to tell a firm answer from a doubtful one. Profiles and
// maps sit in shared scratch buffers, so they do not outlast the next test that uses the same
// buffer. kRowEntries is how many int32 values a row buffer holds and bounds the indices into it.
constexpr int32_t kRowEntries = CharModel::kRowScratchBytes / static_cast<int32_t>(sizeof(int32_t));

// The row of [a, b) with the most set pixels; the later row on ties when `later`. A row without ink is
// never chosen: `none` when no row of the range holds ink.
int32_t FullestRow(const uint8_t* img, int32_t w, int32_t a, int32_t b, bool later, int32_t none) {
    int32_t row = none, most = 0;
    for (int32_t y = a; y < b; ++y) {
        const int32_t n = RowCount(img, w, y, 0, w);
        // Counts 4, 9, 9 choose the second row, or the third when `later`. n > 0 is needed in the
        // tie case because `most` starts at 0 and a blank row would tie with it.
        if (n > most || (later && n > 0 && n == most)) {
            most = n;
            row = y;
        }
    }
    return row;
}

// Counts how many columns share each value of `values` (entries below 0 are skipped) and returns the
// sum of `weight` (or of the sharing count when weight is 0) over values below `below` shared by more
// than `more` columns.
int32_t SharedValues(const int32_t* values, int32_t n, int32_t* histogram, int32_t below, int32_t more,
                     int32_t weight) {
    // Clears a full row buffer, so `histogram` must be one and must not be the buffer holding
    // `values`.
    std::memset(histogram, 0, CharModel::kRowScratchBytes);
    for (int32_t x = 0; x < n; ++x)
        if (values[x] >= 0 && values[x] < kRowEntries) ++histogram[values[x]];
    int32_t total = 0;
    // Values 5, 5, 5, 7 with `more` = 2 add 3 when weight is 0 and 10 when weight is 10.
    for (int32_t v = 0; v < below && v < kRowEntries; ++v)
        if (histogram[v] > more) total += weight > 0 ? weight : histogram[v];
    return total;
}

// `toRow` is inclusive and is not clipped to the image height, so callers keep it below h.
bool InkIn(const uint8_t* img, int32_t w, int32_t x, int32_t fromRow, int32_t toRow) {
    return ColCount(img, w, x, fromRow, toRow + 1) > 0;
}

}  // namespace

// Collects evidence in a score starting at 50, where flat bars raise it and a curved outline
// lowers it, then lets rules on the raw counts overrule it. The score serves the choice only; the
// returned record carries score 0. Row buffers 1 to 3 are overwritten.
CharBox CarglyphEngine::TellFiveFromS(const uint8_t* img, int32_t w, int32_t h) {
    int32_t* values = RowScratch(1);
    int32_t* histogram = RowScratch(2);
    int32_t* edges = RowScratch(3);
    // `values` is indexed by column and `edges` by row, so both sides must fit a row buffer.
    if (values == nullptr || w < 2 || h < 3 || w >= kRowEntries || h >= kRowEntries) return Verdict("*");
    const int32_t b = FullestRow(img, w, 3, h / 3, true, 3);
    int32_t d = 0;
    for (int32_t y = 3; y < h / 3; ++y) d += RowCount(img, w, y, 0, w) > 8 * w / 10;

    // The right band below the top bar: rows whose rightmost stroke is a narrow one right of centre.
    int32_t k = -1;
    // Skips nearly blank columns at the right, so that the stroke search below can start at the
    // character's own edge.
    for (int32_t x = w - 1; x >= w / 2; --x)
        if (ColCount(img, w, x, 0, std::min(16, h)) <= 2) {
            k = x;
            break;
        }
    // Starting at -2 means three matching rows are needed before `a` is positive. For w = 40 a row
    // matches when its rightmost stroke is 6 to 16 wide and the clear pixel left of it lies in
    // columns 18 to 36.
    int32_t a = -2;
    for (int32_t y = b; y < b + h / 5 && y < h; ++y) {
        const int32_t m = LastSet(img, w, y, k > w / 2 + 3 ? k : w - 1, 0, -1);
        if (m < 0) continue;
        int32_t j = m;
        while (j >= 0 && On(img, w, j, y)) --j;
        a += j < w - 3 && m - j >= w / 6 && m - j <= 4 * w / 10 && j >= 45 * w / 100;
    }
    // With h of at least 3 the range starts at row 1 or later, so 0 can only mean that the middle
    // third is blank.
    const int32_t mid = FullestRow(img, w, h / 3, 2 * h / 3, true, 0);
    if (mid == 0) return Verdict("*");
    for (int32_t x = 0; x < w; ++x) {
        values[x] = -1;
        // Records the underside of the middle bar: the first set pixel from `mid` down that has a
        // clear one under it.
        for (int32_t y = mid; y < 2 * h / 3 && y + 1 < h; ++y)
            if (On(img, w, x, y) && !On(img, w, x, y + 1)) {
                values[x] = y;
                break;
            }
    }
    int32_t f = 0;
    // Counts the places where that underside climbs toward the right.
    for (int32_t x = 0; x + 1 < w; ++x)
        f += values[x] >= 0 && values[x + 1] >= 0 && values[x + 1] < values[x];
    // Only one row can be shared by more than half the columns. With w = 32 and 20 columns ending
    // on the same row the score becomes 70.
    int32_t score = 50 + SharedValues(values, w, histogram, kRowEntries, w / 2, 0);

    const int32_t rows = std::min(2 * h / 3 + 1, h);
    // Holds the clear column just before the first stroke that begins inside the left half; rows
    // without one give 0.
    for (int32_t y = 0; y < rows; ++y) edges[y] = FirstRising(img, w, y, 0, w / 2 - 1, 0);
    int32_t i = 0, wobble = 0, sum = 0, least = 50;
    for (int32_t y = 0; y + 1 < rows; ++y) {
        // Each count needs a new leftmost position, so edges 12, 9, 10, 7 give i = 2.
        if (y < mid && edges[y + 1] < edges[y] && edges[y + 1] < least) {
            ++i;
            least = edges[y + 1];
        }
        wobble += y >= 6 && y < mid && edges[y + 1] > edges[y];
        sum += y < 2 * h / 3 && edges[y + 1] > edges[y];
    }
    // Two inward steps are tolerated; with none, wobble is -2 and the score gains 4.
    wobble -= 2;
    for (int32_t x = 0; x < w; ++x) {
        values[x] = -1;
        for (int32_t y = 0; y < h / 3 && y + 1 < h; ++y)
            if (!On(img, w, x, y) && On(img, w, x, y + 1)) {
                values[x] = y + 1;
                break;
            }
    }
    // A top bar whose upper edge is level over more than half the columns adds a flat 10.
    score += SharedValues(values, w, histogram, h / 2, w / 2, 10);
    // From 80 with f = 1, d = 3, wobble = -2 and a = 1 this adds 10, 6 and 4 and takes 10, giving
    // 90.
    score += f * 10 + d * 2 - wobble * 2 - a * 10;

    const char* verdict = score < 50 ? "S" : "5";
    // Order matters, as each later rule overrules the earlier ones: a score of 90 still ends as S
    // when sum = 5, i = 4 and a = 0.
    if (sum <= 3 && i <= 3) verdict = "5";
    if (a > 2 && score < 100 && f <= 1) verdict = "S";
    if ((sum > 6 && i > 3 && a >= 0) || (sum > 4 && i > 3 && a >= 0) || (sum > 3 && i > 2 && a > 0) ||
        (sum > 4 && i > 1 && a > 0) || (sum > 1 && i > 5 && a > 0) || (sum > 6 && i > 2 && a >= 0) ||
        (sum > 7 && (i > 5 || a >= 0)))
        verdict = "S";
    return Verdict(verdict);
}

// Starts from 6, may turn to G on the upper right stroke, and lets the gap beside the middle bar
// have the last word. Sides outside 32 to 200 return 6 with score 0; the lower limit also keeps
// rows m - 3 to m + 3 inside the image.
CharBox CarglyphEngine::TestSixShape(const uint8_t* img, int32_t w, int32_t h) {
    if (w < 32 || h < 32 || w > 200 || h > 200) return Verdict("6");
    CharBox verdict = Verdict("6", 80);
    int32_t j = h - 2, total = 0;
    // Climbs through the lower right bowl and stops at the first nearly blank row above it; j ends
    // at 3 when there is none.
    for (; j >= 4; --j) {
        const int32_t ink = RowCount(img, w, j, w / 2, w);
        total += ink;
        if (total > 10 && ink <= 1) break;
    }
    const int32_t open = CountRowRuns(w - 2, w, img, 1, 2, h / 2, 30 * w / 100, 1);
    int32_t l = 0;
    // Sums the ink right of the first stroke in the upper third, which shows whether the top arm
    // ends in a second stroke.
    for (int32_t y = 3; y < h / 3; ++y) {
        const int32_t fall = FirstFalling(img, w, y, w / 10, w - 3, -1);
        if (fall >= 0) l += RowCount(img, w, y, fall + 1, w - 2);
    }
    if (l > 2 && open <= 4) {
        const int32_t stop = std::min(j + 8, h - 1);
        // Counts how often the right edge moves outward in the 8 rows from j. A round bowl widens
        // in several rows, a straight side in few, so 3 or fewer give G.
        int32_t widening = 0;
        for (int32_t y = j; y < stop; ++y) {
            const int32_t here = LastSet(img, w, y, w - 1, 0, 0);
            const int32_t next = y + 1 < stop ? LastSet(img, w, y + 1, w - 1, 0, 0) : 0;
            widening += here < next;
        }
        if (widening <= 3 || j >= stop) CopyLabel(verdict.label, "G");
    }
    const int32_t b = FullestRow(img, w, h / 3, 2 * h / 3, false, h / 3);
    int32_t m = b - 4;
    // Takes the first row from b upward with a blank right half, at most 3 rows up, and falls back
    // to b - 4.
    for (int32_t y = b; y >= b - 3; --y)
        if (RowCount(img, w, y, w / 2, w) == 0) {
            m = y;
            break;
        }
    int32_t d = w / 2;
    // Finds the nearest column left of the centre with three set pixels directly above row m; d is
    // -1 when none has them.
    for (; d >= 0; --d)
        if (On(img, w, d, m - 3) && On(img, w, d, m - 2) && On(img, w, d, m - 1)) break;
    int32_t i = w / 2;
    for (; i <= w - 2; ++i)
        if (!InkIn(img, w, i, m, m + 2)) break;
    int32_t e = 0;
    for (int32_t x = std::max(d, 0); x < i; ++x) e += !InkIn(img, w, x, m, m + 3);
    // e = 0 means the bar joins the left stroke without a gap, hence 6; more than 2 clear columns
    // mean G. With 1 or 2 the earlier result stands.
    if (d >= i || e == 0) CopyLabel(verdict.label, "6");
    if (e > 2) CopyLabel(verdict.label, "G");
    return verdict;
}

// B is the default, and either of two independent tests can turn it into R. The image must be
// square with sides up to 200. `half` is made from the already binarised `quarter`, so binarising
// has to come between the two rotations.
CharBox CarglyphEngine::TellBFromR(const uint8_t* img, int32_t w, int32_t h) {
    uint8_t* quarter = LargeScratch(1);
    uint8_t* half = LargeScratch(0);
    if (!SizeOk(w, h, true) || quarter == nullptr) return Verdict("*");
    CharBox verdict = Verdict("B", 80);
    RotateSquareQuarter(img, w, h, quarter);
    BinarizeMeanPercent(quarter, w, h, 95);
    RotateSquareQuarter(quarter, w, h, half);
    if (MeasureTopProfile(w, h, half, h / 2).leftRises > 3) CopyLabel(verdict.label, "R");
    if (CountRowRuns(0, w, quarter, w - 1, h / 10, 9 * h / 10, 7 * w / 10, 0) > 4)
        CopyLabel(verdict.label, "R");
    return verdict;
}

// Measures how the right edge recedes above its outermost point and how many rows below the top
// bar hold more than one stroke. Little of both gives Z.
CharBox CarglyphEngine::TestTwoShapeA(const uint8_t* img, int32_t w, int32_t h) {
    if (w <= 1 || h <= 1) return Verdict("2");
    int32_t row = 0, edge = -1;
    for (int32_t y = 0; y < h / 2; ++y) {
        const int32_t r = LastSet(img, w, y, w - 1, w / 2 + 1, -1);
        if (r > edge) {
            edge = r;
            row = y;
        }
    }
    int32_t j = 0, least = INT_MAX;
    // The starting row itself counts as the first new minimum, so edges 30, 28, 25, 12 going up
    // give j = 3; 12 is not beyond edge / 2. A blank row sets `least` to -1 and ends the counting.
    for (int32_t y = row; y >= 0 && edge >= 0; --y) {
        const int32_t r = LastSet(img, w, y, edge, 0, -1);
        if (r < least && r > edge / 2) ++j;
        least = std::min(least, r);
    }
    int32_t e = 0, longest = -1;
    for (int32_t y = 0; y < h / 2; ++y) {
        const int32_t first = FirstSet(img, w, y, 0, w - 1, w);
        const int32_t run = FirstRun(img, w, y);
        // A run that reaches the right border is left out, as its true length is unknown.
        if (first + run < w && run > longest) {
            longest = run;
            e = y;
        }
    }
    int32_t f = 0;
    for (int32_t y = e; y < e + h / 3 && y < h; ++y) f += Transitions(img, w, y, 1, w - 1) >= 3;
    return Verdict((j <= 2 && f <= 1) || (j < 2 && f == 0) ? "Z" : "2");
}

// Traces the top bar by the strongest 2 x 2 block per column and compares its sides with its
// middle: a bar that sags toward the left is a 2, a level one a Z. It sums raw pixel values, so
// ink must be brighter than ground. Uses row buffer 0.
CharBox CarglyphEngine::TellZFromTwo(const uint8_t* img, int32_t w, int32_t h, int32_t rowLimit) {
    int32_t* top = RowScratch(0);
    if (top == nullptr || w < 3 || h < 3 || w >= kRowEntries) return Verdict("*");
    std::memset(top, 0, CharModel::kRowScratchBytes);
    const int32_t limit = std::min(h - 2, rowLimit);
    auto px = [&](int32_t x, int32_t y) {
        return static_cast<int32_t>(img[static_cast<int64_t>(y) * w + x]);
    };
    for (int32_t x = 0; x <= w - 3; ++x) {
        int32_t best = -1;
        for (int32_t y = 0; y < limit; ++y) {
            const int32_t s = px(x, y) + px(x + 1, y) + px(x, y + 1) + px(x + 1, y + 1);
            if (s > best) {
                best = s;
                top[x] = y;
            }
        }
    }
    int32_t a = h, v = 4 * w / 10;
    for (int32_t x = 4 * w / 10; x < w / 2; ++x)
        if (top[x] <= a) {
            a = top[x];
            v = x;
        }
    int32_t c = 0, d = 0, m = 0;
    for (int32_t x = 0; x < v; ++x) c = std::max(c, top[x] - a);
    for (int32_t x = v + 1; x <= w - 3; ++x) d = std::max(d, top[x] - a);
    // A blank column also gives 0, which is why both entries must be positive before a downward
    // step counts.
    for (int32_t x = 70 * w / 100; x + 1 <= w - 3; ++x)
        m += top[x] > 0 && top[x + 1] > 0 && top[x] < top[x + 1];
    const bool two = c > 2 || (c > 1 && d > 0 && m > 0);
    // Borderline shapes get 50, which TestTwoShapeB treats as undecided: c = 2 with d = 1 and m =
    // 1 is a 2, but only a doubtful one.
    const int32_t score = (c == 2 && d == 1) || (m == 0 && c == 3) ? 50 : 80;
    return Verdict(two ? "2" : "Z", score);
}

// Tries TellZFromTwo on a dark-ink mask first and on an edge map second; if both stay below 70 it
// settles for 2 with score 80. `map` is reused for each stage, so the row c must be found before
// it is overwritten.
CharBox CarglyphEngine::TestTwoShapeB(const uint8_t* img, int32_t w, int32_t h) {
    uint8_t* map = LargeScratch(1);
    if (w <= 0 || h <= 0 || map == nullptr || static_cast<int64_t>(w) * h > CharModel::kLargeScratchBytes)
        return Verdict("*");
    const size_t n = static_cast<size_t>(w) * h;
    StrokeEdgeMap(img, w, h, map);
    int32_t c = 0, best = -1;
    for (int32_t y = 0; y < h / 2 && y + 1 < h; ++y) {
        int32_t sum = 0;
        for (int32_t x = 0; x < w; ++x)
            sum += map[static_cast<int64_t>(y) * w + x] + map[static_cast<int64_t>(y + 1) * w + x];
        if (sum > best) {
            best = sum;
            c = y;
        }
    }
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i) total += img[i];
    // 95 % of the mean gray: a mean of 200 gives 190, and pixels up to that value become ink.
    const int64_t threshold = total * 95 / (static_cast<int64_t>(n) * 100);
    std::memset(map, 0, n);
    // Rows above c stay 0, so clutter over the top bar cannot attract the block search, which is
    // limited to c + 8.
    for (size_t i = static_cast<size_t>(c) * w; i < n; ++i) map[i] = img[i] <= threshold ? 255 : 0;
    CharBox first = TellZFromTwo(map, w, h, c + 8);
    if (first.score >= 70) return first;
    RisingEdgeMapY(img, w, h, map);
    std::memset(map, 0, static_cast<size_t>(c) * w);
    CharBox second = TellZFromTwo(map, w, h, c + 8);
    return second.score < 70 ? Verdict("2", 80) : second;
}

CharBox CarglyphEngine::TellSevenFromTwo(const uint8_t* img, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return Verdict("*");
    if (h <= 26) return Verdict("2");  // the rows that tell them apart lie outside the image
    const int32_t last = std::min(30, h - 1);
    int32_t open = 0;
    // In rows 26 to 30 a 2 has its foot while a 7 is open on the right. For w = 40, columns 13 to
    // 39 are checked and more than 10 open ones give 7.
    for (int32_t x = w / 3; x < w; ++x) open += !InkIn(img, w, x, 26, last);
    return Verdict(open > w / 4 ? "7" : "2");
}

// Confirms a Z from a wide top bar and a diagonal whose right edge moves right going up.
CharBox CarglyphEngine::TestZShape(const uint8_t* img, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return Verdict("*");
    int32_t i = 0;
    for (int32_t y = 0; y < h / 3; ++y) i += FirstRun(img, w, y) > 7 * w / 10;
    int32_t k = 0, below = 0;
    for (int32_t y = 3 * h / 4; y >= 1; --y) {
        int32_t j = 2;
        for (int32_t x = w - 1; x >= 3; --x)
            if (!On(img, w, x, y) && On(img, w, x - 1, y)) {
                j = x;
                break;
            }
        // `below` starts at 0 and j is at least 2, so the first row counts too; k > 12 therefore
        // needs 12 real steps.
        k += j > below;
        below = j;
    }
    return Verdict(i > 1 && k > 12 ? "Z" : "*");
}

// Confirms a Z from its foot instead: more than 2 wide rows in the bottom quarter, with both
// outline edges moving left going down. The start values of 0 keep the first row from counting.
CharBox CarglyphEngine::TestZShapeB(const uint8_t* img, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return Verdict("*");
    int32_t i = 0;
    for (int32_t y = 3 * h / 4; y < h; ++y) i += FirstRun(img, w, y) > 7 * w / 10;
    int32_t j = 0, k = 0, prevLast = 0, prevFirst = 0;
    for (int32_t y = h / 5; y < 3 * h / 4; ++y) {
        const int32_t last = LastSet(img, w, y, w - 1, 0, 0), first = FirstSet(img, w, y, 0, w - 1, w);
        j += last < prevLast;
        k += first < prevFirst;
        prevLast = last;
        prevFirst = first;
    }
    return Verdict(k > 6 && j > 6 && i > 2 ? "Z" : "*");
}

// Confirms an F from at least 3 stem columns with a run above 70 % of the height and at least 6
// columns with a second stroke high enough to be the middle arm.
CharBox CarglyphEngine::TestFShape(const uint8_t* img, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return Verdict("*");
    int32_t k = 0, sum = 0;
    for (int32_t x = 0; x <= 4 * w / 10 && x < w; ++x) {
        int32_t y = 0;
        while (y < h && !On(img, w, x, y)) ++y;
        const int32_t start = y;
        while (y < h && On(img, w, x, y)) ++y;
        k += y - start > 7 * h / 10;
    }
    for (int32_t x = 4 * w / 10; x < w; ++x) {
        int32_t y = 0;
        while (y < h && !On(img, w, x, y)) ++y;
        while (y < h && On(img, w, x, y)) ++y;
        while (y < h && !On(img, w, x, y)) ++y;
        // y is now where the second stroke starts. For h = 40 one starting at row 18 counts, while
        // one at row 33, like a foot bar, does not.
        sum += y < h && y <= 6 * h / 10;
    }
    return Verdict(k > 2 && sum > 5 ? "F" : "*");
}

}  // namespace carglyph
