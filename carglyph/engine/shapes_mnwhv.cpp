// Shape tests of the many-stroke letters M, N, W, H and V (and two N read as one M). Each reads one
// binarised character and answers one question from its outline and its stroke counts.
#include <algorithm>
#include <cstring>

#include "carglyph/engine/char_list.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "carglyph/engine/shape_util.h"

namespace carglyph {

using namespace shape;

namespace shape {

// Finds the inner edges of the two outer strokes: in each half, the column whose set count falls
// most towards the centre. Counts of 20, 20, 6 from the left border give leftCol = 1. Ties keep
// the outermost column; with no fall at all, leftCol stays 0, rightCol w-1 and rightDrop 0.
void DropColumns(const uint8_t* img, int32_t w, int32_t h, uint8_t set, int32_t& leftCol, int32_t& rightCol,
                 int32_t& rightDrop) {
    leftCol = 0;
    rightCol = w - 1;
    int32_t best = 0;
    for (int32_t x = 0; x < w / 2 && x + 1 < w; ++x) {
        const int32_t d = ColCount(img, w, x, 0, h, set) - ColCount(img, w, x + 1, 0, h, set);
        if (d > best) {
            best = d;
            leftCol = x;
        }
    }
    rightDrop = 0;
    for (int32_t x = w - 1; x >= w / 2 + 1; --x) {
        const int32_t d = ColCount(img, w, x, 0, h, set) - ColCount(img, w, x - 1, 0, h, set);
        if (d > rightDrop) {
            rightDrop = d;
            rightCol = x;
        }
    }
}

}  // namespace shape

namespace {

// Rows of [a, b) with at least 2 transitions between one column after the first falling edge in
// 0 .. leftBound and `beforeRight` columns before the last rising edge from W-2 down to rightBound.
int32_t InteriorRows(const uint8_t* img, int32_t w, int32_t a, int32_t b, int32_t leftBound,
                     int32_t rightBound, int32_t afterLeft, int32_t beforeRight, uint8_t set = 255) {
    int32_t n = 0;
    for (int32_t y = std::max(a, 0); y < b; ++y) {
        // A missing edge gives -1 and drops the row, so a single wide stroke across the centre
        // adds nothing. The upper row bound b is not clamped, so callers must keep it within h.
        const int32_t l = FirstFalling(img, w, y, 0, leftBound, -1, set);
        const int32_t r = LastRising(img, w, y, w - 2, rightBound, -1, set);
        if (l >= 0 && r >= 0 && Transitions(img, w, y, l + afterLeft, r - beforeRight, set) >= 2) ++n;
    }
    return n;
}

// Rows of [a, b) whose first run is longer than `minimum` (at least when `orEqual`).
int32_t WideRows(const uint8_t* img, int32_t w, int32_t a, int32_t b, int32_t minimum, bool orEqual,
                 uint8_t set = 255) {
    int32_t n = 0;
    for (int32_t y = std::max(a, 0); y < b; ++y) {
        const int32_t run = FirstRun(img, w, y, set);
        n += orEqual ? run >= minimum : run > minimum;
    }
    return n;
}

// The smallest lowest set row above 1 over columns [a, b); `none` when no column qualifies.
int32_t SmallestBottom(const uint8_t* img, int32_t w, int32_t h, int32_t a, int32_t b, int32_t none,
                       uint8_t set = 255) {
    // Starting from `none` also caps the result. Callers pass h, so a middle without usable ink
    // reads as reaching the bottom.
    int32_t v = none;
    for (int32_t x = a; x < b; ++x) {
        const int32_t low = LowestSet(img, w, h - 1, x, set);
        if (low > 1) v = std::min(v, low);
    }
    return v;
}

// Edge moves of the upper half: i, rows whose last falling edge (from 4W/5 down to above W/10) lies
// right of the row above's, and k, rows whose first rising edge (W/5 .. 4W/5-1) lies left of it. A row
// without such an edge keeps the value of the row above.
void UpperEdgeMoves(const uint8_t* img, int32_t w, int32_t h, int32_t& i, int32_t& k) {
    i = k = 0;
    int32_t fall = -1, rise = -1;
    for (int32_t y = 0; y < h / 2; ++y) {
        // The previous value is the fallback, so falls at 30, none, 32 count as one move: the
        // empty row hands 30 on, and 32 is compared with it.
        const int32_t f = LastFalling(img, w, y, 4 * w / 5, w / 10 + 1, fall);
        const int32_t r = FirstRising(img, w, y, w / 5, 4 * w / 5 - 1, rise);
        if (y > 0) {
            // Without the >= 0 test, the first falling edge found would beat the initial -1 and
            // count as a move.
            i += fall >= 0 && f > fall;
            k += rise >= 0 && r < rise;
        }
        fall = f;
        rise = r;
    }
}

// Rows 0 .. 2H/3-1 crossed by two strokes: two rising edges in W/3 .. W-2 and two falling edges in
// 1 .. 2W/3.
int32_t CrossRows(const uint8_t* img, int32_t w, int32_t h, uint8_t set) {
    int32_t n = 0;
    for (int32_t y = 0; y < 2 * h / 3; ++y) {
        int32_t rising = 0, falling = 0;
        for (int32_t x = w / 3; x <= w - 2; ++x)
            rising += !On(img, w, x, y, set) && On(img, w, x + 1, y, set);
        for (int32_t x = 1; x <= 2 * w / 3 && x < w - 1; ++x)
            falling += On(img, w, x, y, set) && !On(img, w, x + 1, y, set);
        // With W = 30, strokes at columns 2-5, 13-16 and 25-28 count: the rises at 12 and 24 lie
        // in 10..28, the falls at 5 and 16 in 1..20. Both N tests take such rows as evidence
        // against an N.
        n += rising >= 2 && falling >= 2;
    }
    return n;
}

// Rows with at least 2W/3 set pixels and fewer than 3 transitions: bars.
int32_t SolidRows(const uint8_t* img, int32_t w, int32_t h, uint8_t set) {
    int32_t n = 0;
    for (int32_t y = 0; y < h; ++y)
        n += RowCount(img, w, y, 0, w, set) >= 2 * w / 3 && Transitions(img, w, y, 0, w - 1, set) < 3;
    return n;
}

// Columns 1 .. rightCol-1 whose top run is below H-1 and larger than the column before's.
int32_t RisingTops(const uint8_t* img, int32_t w, int32_t h, int32_t rightCol, uint8_t set) {
    int32_t n = 0, prev = TopRun(img, w, h, 0, set);
    for (int32_t x = 1; x < rightCol; ++x) {
        const int32_t t = TopRun(img, w, h, x, set);
        // The h-1 limit leaves out empty columns, yet prev still takes their value, so the column
        // after a gap shows a drop and is not counted.
        n += t < h - 1 && t > prev;
        prev = t;
    }
    return n;
}

}  // namespace

// Collects evidence for an M (a stroke between the legs, the depth of the top notch, edges
// spreading down the upper half, wide rows above against few below) and accepts any one of seven
// combinations. Most limits are plain pixel or row counts that do not scale with w and h.
CharBox CarglyphEngine::TestMShapeA(const uint8_t* img, int32_t w, int32_t h) {
    if (!SizeOk(w, h, false)) return Verdict("*");
    int32_t b = 0;
    for (int32_t y = 3 * h / 10; y < h; ++y) {
        // A missing edge is replaced by the centre column, so the row is still searched from the
        // edge that was found. With both missing, the range is empty.
        const int32_t l = FirstFalling(img, w, y, 0, w / 2 - 1, w / 2);
        const int32_t r = LastRising(img, w, y, w - 2, w / 2 + 1, w / 2);
        b += Transitions(img, w, y, l + 1, r) >= 2;
    }
    int32_t c = 0;
    for (int32_t x = w / 5; x < 4 * w / 5; ++x) {
        const int32_t t = TopRun(img, w, h, x);
        // Columns open for 2H/3 or more are left out, so c measures the notch and not the gaps
        // between the legs. It stays 0 when no column qualifies, which passes the upper limits on
        // c below.
        if (t < 2 * h / 3) c = std::max(c, t);
    }
    int32_t j = 0, l = 0, m = 0;
    int32_t fall = 0, prevH = 0;
    bool widths = true;
    for (int32_t y = 0; y < h / 2; ++y) {
        const int32_t f = LastFalling(img, w, y, 4 * w / 5, w / 10 + 1, fall);
        // fall starts at 0, so the first edge found counts as a move here, unlike in
        // UpperEdgeMoves.
        j += f > fall;
        fall = f;
        if (!widths) continue;
        const int32_t r = FirstRising(img, w, y, 2 * w / 5, w - 2, -1);
        // An edge exactly at the start of the search ends the width and slope measurements for all
        // later rows; j goes on counting.
        if (r == 2 * w / 5) {
            widths = false;
            continue;
        }
        if (r < 0) continue;
        const int32_t end = FirstFalling(img, w, y, r + 1, w - 2, -1);
        // r is the clear pixel before the stroke and end its last set pixel, so the difference is
        // the pixel count: r = 12 and end = 22 give 10, inside the accepted 9..14.
        const int32_t width = end >= 0 ? end - r : 0;
        l += width >= 9 && width <= 14;
        // prevH starts at 0, so the first measured row cannot count, and rows without an edge
        // leave it unchanged.
        m += r < prevH;
        prevH = r;
    }
    const int32_t o = WideRows(img, w, 0, h / 2, 7 * w / 10, false);
    const int32_t u = WideRows(img, w, h / 2, h, 7 * w / 10, false);
    // Many wide rows above with few below speak for an M whose strokes join at the top and part
    // into legs. The later alternatives rest on moving edges instead, and tolerate a shallower
    // slope when the notch is shallow or the middle stroke is seen.
    const bool isM = (b > 0 && o > 4 && u <= 1) || (m >= 4 && o > 5 && u <= 3) ||
                     (m >= 4 && o > 3 && u < 3) || (j > 4 && m > 4 && b > 0 && l > 1) ||
                     (j > 4 && m >= 4 && b > 1 && l > 1) || (j > 3 && m >= 4 && c <= 11) ||
                     (j > 3 && m > 5 && c <= 12);
    return Verdict(isM ? "M" : "*");
}

// Starts from M, switches to H on a flat crossbar or a matching top profile, then lets two stroke
// tests switch back to M. The order matters: the M tests come last and win over the H evidence.
CharBox CarglyphEngine::TellHFromM(const uint8_t* img, int32_t w, int32_t h) {
    uint8_t* copy = LargeScratch(1);
    if (!SizeOk(w, h, true) || copy == nullptr) return Verdict("*");
    // Binarising overwrites its input, so it runs on a copy in large scratch slot 1, whose former
    // contents are lost. The later stroke tests read img itself, which must already be binarised
    // with 255 as the set value.
    std::memcpy(copy, img, static_cast<size_t>(w) * h);
    BinarizeMeanPercent(copy, w, h, 95);
    const TopProfile p = MeasureTopProfile(w, h, copy, 2 * h / 3);
    CharBox verdict = Verdict("M", 80);
    int32_t flat = 0;
    for (int32_t x = 1; x < w; ++x) {
        const int32_t t = TopRun(copy, w, h, x);
        // Equal neighbouring top runs mark a level edge, as the crossbar of an H gives. With H =
        // 40, only runs of 11..25 count, which excludes the stems' tops and open columns.
        flat += t == TopRun(copy, w, h, x - 1) && t > h / 4 && t < 2 * h / 3;
    }
    if ((p.deepColumns > 5 && p.leftRises <= 3 && p.rightFalls <= 3) ||
        (p.deepColumns > 7 && p.leftRises + p.rightFalls <= 8 && p.leftRises <= 3 && p.rightFalls <= 3) ||
        (p.deepColumns > 15 && p.leftRises <= 3) || flat > 8)
        CopyLabel(verdict.label, "H");
    const int32_t d = InteriorRows(img, w, 6 * h / 10, h, w / 2 - 1, w / 2 + 1, 1, 2);
    if (d > 4) CopyLabel(verdict.label, "M");
    int32_t i = 0, k = 0;
    UpperEdgeMoves(img, w, h, i, k);
    if (i > 6 && k > 5 && d > 1) CopyLabel(verdict.label, "M");
    return verdict;
}

// Binarises the caller's image in place, so the pixels are changed on return. The M decision then
// weighs the edges spreading in the upper half against the rows with a stroke between the legs.
CharBox CarglyphEngine::TestMShapeB(uint8_t* img, int32_t w, int32_t h) {
    if (w < 1 || h < 1) return Verdict("*");
    BinarizeMeanPercent(img, w, h, 95);
    int32_t a = 0, most = -1;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t s = RowCount(img, w, y, 0, w);
        // The strict comparison keeps the topmost of equally full rows, and starting from -1 makes
        // row 0 valid even when blank. The search for a middle stroke begins at this row.
        if (s > most) {
            most = s;
            a = y;
        }
    }
    const int32_t c = InteriorRows(img, w, a, h, w / 2 - 1, w / 2 + 1, 1, 1);
    int32_t j = 0, k = 0;
    UpperEdgeMoves(img, w, h, j, k);
    // Strong evidence on one side makes up for weak evidence on the other: j = 8, k = 2, c = 3
    // fails the first three alternatives but passes the fourth.
    const bool isM = (j > 3 && k > 3 && c > 1) || (j > 2 && k > 3 && c > 6) || (j > 4 && k > 2 && c > 2) ||
                     (j > 7 && k > 1 && c > 2) || (j > 7 && k > 3 && c > 0);
    return Verdict(isM ? "M" : "*");
}

CharBox CarglyphEngine::TellHFromW(const uint8_t* img, int32_t w, int32_t h) {
    if (!SizeOk(w, h, true)) return Verdict("*");
    CharBox verdict = Verdict("H", 80);
    // The crossbar of an H ends well above the bottom, which pulls this minimum up; the lower
    // strokes of a W keep it at 7H/10 or below.
    const int32_t b = SmallestBottom(img, w, h, w / 4, 3 * w / 4, h);
    const int32_t j = WideRows(img, w, h / 2, h, 7 * w / 10, true);
    if (b >= 7 * h / 10 && j > 8) CopyLabel(verdict.label, "W");
    const int32_t c = CountColumnRuns(8 * w / 10, 3 * w / 10, img, w, 0, h / 2, 6 * h / 10, 0);
    int32_t e = 0;
    for (int32_t y = h / 5; y < h / 2; ++y) {
        const int32_t l = FirstFalling(img, w, y, 0, w / 2, -1);
        int32_t r = -1;  // a set pixel with a clear left neighbour
        for (int32_t x = w - 1; x >= w / 2 && x >= 1; --x)
            if (On(img, w, x, y) && !On(img, w, x - 1, y)) {
                r = x;
                break;
            }
        // l + 1 and r - 1 are the clear pixels next to the outer strokes, so two transitions
        // between them mean one more stroke, which the upper half of an H lacks.
        if (l >= 0 && r >= 0 && Transitions(img, w, y, l + 1, r - 1) >= 2) ++e;
    }
    if (e > 3 && c <= 14) CopyLabel(verdict.label, "W");
    return verdict;
}

// Works on images whose set value is 1. Column measures of the middle 6/10 first reject or settle
// 0, then split the rest: open tops or few crossed columns lead to M or W, the remainder to R or a
// rejection.
CharBox CarglyphEngine::TellMFromWRZero(const uint8_t* img, int32_t w, int32_t h) {
    if (!SizeOk(w, h, true)) return Verdict("M");
    constexpr uint8_t kSet = 1;
    int32_t openTop = 0, emptyCol = 0, lowInk = 0, shortCol = 0, t3 = 0, t4 = 0;
    const int32_t from = 2 * w / 10, to = 8 * w / 10;
    if (from >= to) return Verdict("0");
    for (int32_t x = from; x < to; ++x) {
        openTop += TopRun(img, w, h - 1, x, kSet) > 5;
        emptyCol += TopRun(img, w, h, x, kSet) > 9 * h / 10;
        lowInk += LowestSet(img, w, h - 1, x, kSet) > 2 * h / 3;
        shortCol += LowestSet(img, w, h - 2, x, kSet) < 28;
        const int32_t t = ColumnTransitions(img, w, h, x, 0, h - 1, kSet);
        t3 += t > 3;
        t4 += t > 4;
    }
    if (t4 >= 8 || emptyCol >= 10) return Verdict("*");
    // No middle column is open by more than 5 rows, so the top is closed. It is a 0 if every
    // column also has ink at row 28 or lower; otherwise the tests below decide.
    if (openTop == 0) {
        if (lowInk > 21) return Verdict("*");
        if (shortCol == 0) return Verdict("0");
    }
    if (t3 < 10 || openTop > 2) {
        int32_t topL = w, topR = 0, botL = w, botR = 0;
        for (int32_t y = 0; y < h / 3; ++y) {
            // The fallbacks w and 0 lose every min and max, so empty rows do not disturb the
            // extents.
            topL = std::min(topL, FirstSet(img, w, y, 0, w - 1, w, kSet));
            topR = std::max(topR, LastSet(img, w, y, w - 1, w / 2 + 1, 0, kSet));
        }
        for (int32_t y = 2 * h / 3; y < h; ++y) {
            botL = std::min(botL, FirstSet(img, w, y, 0, w / 2 - 1, w, kSet));
            botR = std::max(botR, LastSet(img, w, y, w - 1, w / 2 + 1, 0, kSet));
        }
        const int32_t wideLow = WideRows(img, w, 55 * h / 100, h, 65 * w / 100, false, kSet);
        const int32_t wideTop = WideRows(img, w, 0, h / 2, 65 * w / 100, false, kSet);
        const int32_t minBottom = SmallestBottom(img, w, h, w / 4, 3 * w / 4, h, kSet);
        const int32_t wideHalf = WideRows(img, w, h / 2, h, 7 * w / 10, true, kSet);
        if (minBottom >= 7 * h / 10 && wideHalf > 6 && wideLow < 2) return Verdict("W");
        // The sum is the top width minus the bottom width. A top of 2..37 and a bottom of 6..33
        // give 6 - 33 - 2 + 37 = 8, so the shape narrows downwards as a W does.
        if (minBottom >= 7 * h / 10 && wideHalf > 7 && wideLow > 5 && wideTop < 3 &&
            botL - botR - topL + topR > 1)
            return Verdict("W");
        return Verdict("M");
    }
    int32_t open = 0;
    for (int32_t y = h / 3; y < h / 2; ++y) {
        const int32_t f = FirstFalling(img, w, y, 0, 8 * w / 10 - 1, -1, kSet);
        const int32_t r = LastRising(img, w, y, w - 1, w / 5 + 1, -1, kSet);
        // For an R the first falling and last rising edge enclose the hole of the bowl. With w =
        // 40, f = 8 and r = 24, the gap of 16 exceeds 13 and the row counts.
        if (f >= 0 && r >= 0 && r - f > w / 3) ++open;
    }
    return Verdict(open > 2 && t4 < 4 ? "R" : "*");
}

// Locates the inner edges of the outer strokes, then follows the underside of the ink between
// them. Slopes rising both ways from a central low point mean M, level edges mean H, and W remains
// when nothing else fits. The set value is 1.
CharBox CarglyphEngine::TellHMW(const uint8_t* img, int32_t w, int32_t h) {
    if (!SizeOk(w, h, true)) return Verdict("W");
    constexpr uint8_t kSet = 1;
    int32_t leftCol = 0, rightCol = 0, rightDrop = 0;
    DropColumns(img, w, h, kSet, leftCol, rightCol, rightDrop);
    // Moves two columns outwards where there is room, so that both outer strokes lie inside the
    // span and add their own transitions.
    const int32_t t = leftCol > 1 ? leftCol - 2 : leftCol;
    const int32_t v = rightCol < w - 4 ? rightCol + 2 : rightCol;
    int32_t gapRow = 0;
    for (int32_t y = 0; y <= h - 2; ++y)
        if (Transitions(img, w, y, t, v, kSet) > 3) gapRow = y;
    // Leaves room for the two rows added next. Looking up from just under the last row with
    // several strokes ignores ink further down.
    gapRow = std::min(gapRow, h - 3);
    const int32_t below = std::min(gapRow + 2, h - 1);
    auto low = [&](int32_t x) { return LowestSet(img, w, below, x, kSet); };
    int32_t j = w / 2, deepest = -1;
    // The strict comparison keeps the leftmost of equally deep columns; an empty range leaves j at
    // the centre.
    for (int32_t x = leftCol + 3; x <= rightCol - 4; ++x)
        if (low(x) > deepest) {
            deepest = low(x);
            j = x;
        }
    CharBox verdict = Verdict("W");
    // A low point outside the middle three fifths ends the test as W before H, M or N is tried.
    if (j > 4 * w / 5 || j < w / 5) return verdict;
    int32_t jRight = 0, kLeft = 0;
    // Counts the columns where the underside climbs when moving away from j; the next loop does
    // the same to the left.
    for (int32_t x = j + 1; x < rightCol; ++x) jRight += low(x) < low(x - 1);
    for (int32_t x = std::min(j, w - 2); x >= leftCol + 1; --x) kLeft += low(x) < low(x + 1);
    const int32_t inner = InteriorRows(img, w, h / 10, 9 * h / 10, w / 2 - 1, w / 2 + 1, 2, 1, kSet);
    int32_t equalTop = 0, risingTop = 0, equalBottom = 0, fallingBottom = 0, risingBottom = 0;
    int32_t prevTop = 0, prevBottom = 0;
    for (int32_t x = leftCol; x < rightCol; ++x) {
        const int32_t top = TopRun(img, w, h, x, kSet), bottom = LowestSet(img, w, h - 1, x, kSet);
        equalTop += top == prevTop;
        risingTop += top > prevTop;
        equalBottom += bottom == prevBottom;
        fallingBottom += bottom < prevBottom;
        risingBottom += bottom > prevBottom;
        prevTop = top;
        prevBottom = bottom;
    }
    // The previous values start at 0, so the first column already counts. In an H the underside
    // rises once there and falls once on entering the crossbar, which the limits of 2 allow for.
    if (kLeft == 0 && jRight == 0 && inner == 0 && equalTop >= 5 && risingTop <= 2 && equalBottom >= 5 &&
        fallingBottom <= 2 && risingBottom <= 2)
        CopyLabel(verdict.label, "H");
    if (kLeft > 1 && jRight > 1 && gapRow <= 65 * h / 100) CopyLabel(verdict.label, "M");
    // Runs last, so an N overrides whichever letter was chosen above.
    if (TestNShape(img, w, h, kSet).label[0] == 'N') verdict.label[0] = 'N';
    return verdict;
}

// Looks for the two gaps of an N, one under the diagonal and one above it, together with solid
// rows and tops that descend to the right. A single row with three separate strokes rejects it.
CharBox CarglyphEngine::TestNShapeB(const uint8_t* img, int32_t w, int32_t h) {
    if (w < 1 || h < 1) return Verdict("*");
    int32_t leftCol = 0, rightCol = 0, rightDrop = 0;
    DropColumns(img, w, h, 255, leftCol, rightCol, rightDrop);
    const int32_t m = RisingTops(img, w, h, rightCol, 255);
    const int32_t cross = CrossRows(img, w, h, 255), solid = SolidRows(img, w, h, 255);
    int32_t lowest = h;
    for (int32_t x = w / 3; x < 2 * w / 3; ++x) lowest = std::min(lowest, LowestSet(img, w, h - 1, x));
    int32_t gap = 0;
    for (int32_t x = w / 2; x < 3 * w / 4; ++x) {
        const int32_t t = TopRun(img, w, h, x);
        // Open columns are skipped, so the gap measures the wedge above the diagonal and not an
        // empty column.
        if (t < h - 1) gap = std::max(gap, t);
    }
    int32_t topFirst = w - 1, botFirst = w - 1, topLast = 0, botLast = 0;
    for (int32_t y = 0; y < h / 4; ++y) {
        topFirst = std::min(topFirst, FirstSet(img, w, y, 0, w - 1, w - 1));
        topLast = std::max(topLast, LastSet(img, w, y, w - 1, 0, 0));
    }
    for (int32_t y = 3 * h / 4; y < h; ++y) {
        botFirst = std::min(botFirst, FirstSet(img, w, y, 0, w - 1, w - 1));
        botLast = std::max(botLast, LastSet(img, w, y, w - 1, 0, 0));
    }
    // The second condition rejects shapes that narrow on both sides: the bottom must start at
    // least 2 columns further right than the top and end further left.
    if (cross > 0 || (topFirst + 1 < botFirst && botLast < topLast && solid > 5)) return Verdict("*");
    const bool isN =
        (solid > 4 && m > 3 && lowest <= 20 && gap > 9) || (solid > 3 && m > 5 && lowest <= 20 && gap > 11);
    return Verdict(isN ? "N" : "*");
}

// Accepts either set value, so images of both binarised forms can use it. An N is found from
// stroke widths, where the diagonal thickens the left stroke above and the right one below, or
// from long sloping edges.
CharBox CarglyphEngine::TestNShape(const uint8_t* img, int32_t w, int32_t h, int32_t setValue) {
    if (w < 3 || h < 1 || (setValue != 1 && setValue != 255)) return Verdict("*");
    const uint8_t s = static_cast<uint8_t>(setValue);
    int32_t leftCol = 0, rightCol = 0, dR = 0;
    DropColumns(img, w, h, s, leftCol, rightCol, dR);
    const int32_t tops = RisingTops(img, w, h, rightCol, s);
    int32_t bottoms = 0, prev = 0;
    for (int32_t x = leftCol; x < w; ++x) {
        const int32_t low = LowestSet(img, w, h - 1, x, s);
        // A small step down adds 1 and a jump of more than 4 rows costs 4, so only a smooth
        // diagonal scores. Undersides of 10, 11, 13, 20 give 1 + 1 - 4 = -2.
        if (prev > 0 && prev < low && low < h - 1) bottoms += low - prev > 4 ? -4 : 1;
        prev = low;
    }
    const int32_t cross = CrossRows(img, w, h, s), solid = SolidRows(img, w, h, s);
    int32_t moves = 0, minX = w, maxX = 0, lastX = -1;
    for (int32_t y = h / 2; y < h; ++y) {
        int32_t found = -1;
        // Two clear pixels are required to the left, so a one-pixel nick is not taken for a
        // stroke's edge.
        for (int32_t x = w - 1; x > w / 3 && x >= 2; --x)
            if (On(img, w, x, y, s) && !On(img, w, x - 1, y, s) && !On(img, w, x - 2, y, s)) {
                found = x;
                break;
            }
        if (found < 0) continue;
        moves += lastX >= 0 && found > lastX;
        minX = std::min(minX, found);
        maxX = std::max(maxX, found);
        lastX = found;
    }
    int32_t topMax = 0, botMax = 0;
    for (int32_t y = 0; y < h / 3; ++y) topMax = std::max(topMax, LastSet(img, w, y, w - 1, 0, 0, s));
    for (int32_t y = 2 * h / 3; y < h; ++y) botMax = std::max(botMax, LastSet(img, w, y, w - 1, 0, 0, s));

    int32_t upper = 0, lower = 0, prevLeft = 0, prevRight = 0;
    for (int32_t y = 0; y < h; ++y) {
        // Left stroke: back from the first falling edge to the clear pixel before it.
        const int32_t lEnd = FirstFalling(img, w, y, 0, w - 2, -1, s);
        int32_t leftWidth = 0;
        if (lEnd >= 0) {
            int32_t p = lEnd;
            while (p >= 0 && On(img, w, p, y, s)) --p;
            // p stops on the clear pixel before the stroke, or at -1 at the border: set pixels
            // 3..9 give 9 - 2 = 7.
            leftWidth = lEnd - p;
        }
        // Right stroke: from the last set pixel with a clear left neighbour to the next clear pixel.
        int32_t rStart = -1;
        for (int32_t x = w - 1; x >= 1; --x)
            if (On(img, w, x, y, s) && !On(img, w, x - 1, y, s)) {
                rStart = x;
                break;
            }
        int32_t rightWidth = 0;
        if (rStart >= 0) {
            int32_t q = rStart;
            while (q < w && On(img, w, q, y, s)) ++q;
            rightWidth = q - rStart;
        }
        if (y < h / 2)
            upper += leftWidth > 4 && leftWidth > prevLeft && leftWidth > rightWidth + 1 && lEnd < rStart;
        else
            lower += rightWidth > 3 && rightWidth < prevRight && rightWidth > leftWidth + 1;
        prevLeft = leftWidth;
        prevRight = rightWidth;
    }
    // The first four alternatives use widths alone. The others need sloping edges and no row of
    // three strokes; if no right stroke was found, maxX - minX is negative and the fifth fails.
    const bool isN = (lower > 4 && upper > 4) || (lower > 5 && upper > 3) || (lower > 3 && upper > 5) ||
                     (lower > 3 && upper > 3 && solid > 4) ||
                     (moves > 5 && bottoms > 5 && tops > 7 && cross < 1 && topMax - botMax < 3 &&
                      maxX - minX > 5 && solid < 3) ||
                     (tops > 9 && bottoms > 9 && cross < 1 && solid < 11) ||
                     (tops > 6 && bottoms > 7 && cross < 1 && solid < 11 && dR > 4);
    return Verdict(isN ? "N" : "*");
}

// Reports NN when the top profile has many leftRises but few rightFalls, so the slopes are
// one-sided. The other counts tighten the weaker cases; everything else stays M.
CharBox CarglyphEngine::TellMFromDoubleN(const uint8_t* img, int32_t w, int32_t h) {
    if (!SizeOk(w, h, true) || Model == nullptr) return Verdict("*");
    const TopProfile p = MeasureTopProfile(w, h, img, h / 2);
    int32_t b = 0;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t l = FirstFalling(img, w, y, 0, w - 2, -1);
        const int32_t r = LastRising(img, w, y, w - 2, 2, -1);
        if (l >= 0 && r >= 0 && Transitions(img, w, y, l + 1, r - 1) >= 2) ++b;
    }
    const int32_t c = WideRows(img, w, h / 2, h, 4 * w / 5, true);
    const bool nn = (p.rightFalls <= 4 && p.leftRises > 3 && p.rightDepth > 7 && b == 0 && c <= 4) ||
                    (p.rightFalls <= 1 && p.leftRises > 3 && p.rightDepth > 4 && b <= 1) ||
                    (p.rightFalls < 4 && p.leftRises > 6 && b <= 1) ||
                    (p.rightFalls <= 1 &&
                     ((p.leftRises > 9 && p.rightDepth > 4) || (p.leftRises > 6 && p.rightDepth > 9)));
    return Verdict(nn ? "NN" : "M", 80);
}

CharBox CarglyphEngine::TellNFromM(const uint8_t* img, int32_t w, int32_t h) {
    if (!SizeOk(w, h, true) || Model == nullptr) return Verdict("*");
    const TopProfile p = MeasureTopProfile(w, h, img, 2 * h / 3);
    // All three measures must exceed 4 for an M; a single one at 4 already gives N.
    return Verdict(p.rightFalls > 4 && p.leftRises > 4 && p.rightDepth > 4 ? "M" : "N", 80);
}

// Finds the fork point (g, f) where the arms meet, and judges around it. Several strokes below it
// mean W or M; otherwise the shape under the fork separates a tapering V from the upright stem of
// a Y.
CharBox CarglyphEngine::TellVFromWMY(const uint8_t* img, int32_t w, int32_t h) {
    if (w < 1 || h < 4) return Verdict("*");
    int32_t g = 0, f = w / 4;
    for (int32_t x = w / 4; x < 3 * w / 4; ++x) {
        const int32_t row = FirstSetBelow(img, w, h, x, h / 3);
        // Keeps the deepest first ink above row 32, leftmost on a tie. If no column qualifies, g
        // stays 0 and f stays W/4.
        if (row < 32 && row > g) {
            g = row;
            f = x;
        }
    }
    int32_t e = 0;
    for (int32_t y = g; y < h; ++y) e += Transitions(img, w, y, 0, w - 1) >= 4;
    int32_t sum = 0, prev = TopRun(img, w, h, f);
    for (int32_t x = f - 1; x >= 1; --x) {
        const int32_t t = TopRun(img, w, h, x);
        // Counts gentle climbs of the arm away from the fork: top runs of 20, 18, 17, 9 give 2, as
        // the jump of 8 is too steep.
        sum += t > 0 && t < prev && prev - t < 5;
        prev = t;
    }
    // Three set pixels in a column are needed, so specks above the right arm are ignored; h means
    // none was found.
    auto stacked = [&](int32_t x) {
        for (int32_t y = 0; y <= h - 4; ++y)
            if (On(img, w, x, y) && On(img, w, x, y + 1) && On(img, w, x, y + 2)) return y;
        return h;
    };
    int32_t total = 0;
    prev = stacked(f);
    for (int32_t x = f + 1; x < w; ++x) {
        const int32_t t = stacked(x);
        total += t > 0 && t < prev && prev - t < 5;
        prev = t;
    }
    CharBox verdict = Verdict("V");
    if (e >= h / 5) {
        if (g < 30) CopyLabel(verdict.label, "W");
        // Must follow the W test, since it turns that W into an M when both arms slope.
        if (sum > 3 && total > 3 && g < 30) CopyLabel(verdict.label, "M");
    }
    if (verdict.label[0] != 'V') return verdict;
    int32_t v = 0, wv = 0, prevFirst = -1, prevLast = -1;
    for (int32_t y = g + 5; y <= h - 2; ++y) {
        const int32_t first = FirstSet(img, w, y, 3, w - 1, w);
        const int32_t last = LastSet(img, w, y, w - 4, 0, 0);
        if (prevFirst >= 0) {
            // Inward moves add and outward moves subtract, so jitter on a stem cancels out. Twelve
            // rows each one pixel further in give v = 11, which points to a V.
            v += first > prevFirst ? 1 : (first < prevFirst ? -1 : 0);
            wv += last < prevLast ? 1 : (last > prevLast ? -1 : 0);
        }
        prevFirst = first;
        prevLast = last;
    }
    int32_t* histogram = RowScratch(1);
    int32_t bmax = 0;
    // Row counts index the histogram, so it is used only if w + 1 entries fit. Otherwise bmax
    // stays 0 and only the edge rules can give Y.
    if (histogram != nullptr && w + 1 <= CharModel::kRowScratchBytes / 4) {
        std::memset(histogram, 0, CharModel::kRowScratchBytes);
        for (int32_t y = g; y <= h - 2; ++y)
            bmax = std::max(bmax, ++histogram[RowCount(img, w, y, 2, w - 2)]);
    }
    const bool italy = std::strcmp(Params.Country, "Italy") == 0;
    // A high fork with a straight or evenly wide stem means Y. For Italy, three of the six rules
    // demand a fork one or two rows higher.
    if ((g <= (italy ? 14 : 16) && ((v <= 2 && wv <= 2) || v + wv <= 4)) ||
        (g <= (italy ? 15 : 17) && v + wv <= 2) || (g <= 15 && bmax > 5) ||
        (g <= (italy ? 12 : 13) && bmax > 4) || (g <= 17 && v < 2 && wv < 2) || (g < 12 && bmax > 2))
        CopyLabel(verdict.label, "Y");
    return verdict;
}

}  // namespace carglyph
