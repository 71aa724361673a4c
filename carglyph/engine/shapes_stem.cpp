// Shape tests of the characters made of one stem with arms or serifs: 1, I, T, 7, Y, X, K and J. The
// score and the stem position of ScoreOne and TellIT17 come from histograms of the row edges.
#include <algorithm>
#include <cstring>

#include "carglyph/engine/char_list.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "carglyph/engine/shape_util.h"

namespace carglyph {

using namespace shape;

namespace {

// Column capacity of one row scratch buffer. ScoreOne refuses widths that reach it, because its
// histograms are indexed by column.
constexpr int32_t kRowEntries = CharModel::kRowScratchBytes / static_cast<int32_t>(sizeof(int32_t));

// The first column holding the largest histogram value among [0, n).
int32_t Peak(const int32_t* histogram, int32_t n) {
    // A histogram of zeros gives 0, the same answer as a peak in column 0, so callers cannot tell
    // the two apart.
    int32_t best = 0;
    for (int32_t x = 1; x < n; ++x)
        if (histogram[x] > histogram[best]) best = x;
    return best;
}

// The run of set pixels that ends at `end` going left: its first column.
int32_t RunStart(const uint8_t* img, int32_t w, int32_t y, int32_t end) {
    while (end - 1 >= 0 && On(img, w, end - 1, y)) --end;
    // The pixel at `end` is not tested here, so callers pass the column of a set pixel.
    return end;
}

}  // namespace

// Y is the starting verdict and stands at once if the upright profile shows a left rise or a right
// fall. Otherwise the glyph is profiled again after a quarter turn: few side steps make it T, and
// more than one left fall then replaces that with 1, so the order of the last two tests matters.
CharBox CarglyphEngine::TellYFromT1(const uint8_t* img, int32_t w, int32_t h) {
    uint8_t* copy = LargeScratch(1);
    uint8_t* turned = LargeScratch(0);
    if (!SizeOk(w, h, true) || copy == nullptr) return Verdict("*");
    std::memcpy(copy, img, static_cast<size_t>(w) * h);
    BinarizeMeanPercent(copy, w, h, 95);
    CharBox verdict = Verdict("Y", 80);
    const TopProfile p = MeasureTopProfile(w, h, copy, 2 * h / 3);
    if (p.leftRises > 0 || p.rightFalls > 0) return verdict;
    RotateSquareQuarter(copy, w, h, turned);
    const TopProfile q = MeasureTopProfile(w, h, turned, 2 * h / 3);
    if (q.leftRises <= 3 && q.rightFalls <= 3) CopyLabel(verdict.label, "T");
    if (q.leftFalls > 1) CopyLabel(verdict.label, "1");
    return verdict;
}

CharBox CarglyphEngine::TellXFromY(uint8_t* img, int32_t w, int32_t h) {
    uint8_t* scratch = LargeScratch(1);
    if (!SizeOk(w, h, true) || scratch == nullptr) return Verdict("*");
    // With the rows flipped, the tests on the first rows judge the feet of the character, where an
    // X has two legs and a Y a single stem.
    FlipRows(w, img, scratch, h);
    const TopProfile p = MeasureTopProfile(w, h, img, h / 2);
    // Starting at w keeps row 0 from counting as a step. A blank row also yields w, which fails
    // the w / 2 test and blocks the row after it.
    int32_t c = 0, s = 0, prev = w;
    for (int32_t y = 0; y < h / 3; ++y) {
        c += Transitions(img, w, y, 0, w - 1) > 2;
        const int32_t first = FirstSet(img, w, y, 0, w - 1, w);
        s += first > prev && first < w / 2;
        prev = first;
    }
    const bool x = (c > 4 && s > 2) || (p.leftRises > 1 && p.rightFalls > 1);
    return Verdict(x ? "X" : "Y", 80);
}

CharBox CarglyphEngine::TellKFromX(uint8_t* img, int32_t w, int32_t h) {
    uint8_t* scratch = LargeScratch(1);
    if (!SizeOk(w, h, true) || scratch == nullptr) return Verdict("*");
    // Transposes the glyph so that its columns can be profiled as rows. Indexing with w as the
    // stride in both directions holds for a square glyph. The result is copied back, so the
    // caller's image stays transposed.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            scratch[static_cast<int64_t>(x) * w + y] = img[static_cast<int64_t>(y) * w + x];
    std::memcpy(img, scratch, static_cast<size_t>(w) * h);
    const KArmProfile p = MeasureKArms(w, img, h / 2);
    bool x = !(p.leftDepth < 4 || p.rightDepth < 4 || p.rises + p.falls < 9);
    // A deep, much stepped right side is enough for X whatever the left depth: leftDepth 2,
    // rightDepth 7 and rises 7 fail the line above but still give X.
    if (p.rightDepth > 6 && p.rises > 6) x = true;
    return Verdict(x ? "X" : "K", 80);
}

// Scores from 0 to 40: 20 for each stem edge that stays near its histogram peak over the middle
// rows, less deductions for split rows, odd proportions and rows without edges. An oversized
// height gives an empty label, while the other refusals give "*".
CharBox CarglyphEngine::ScoreOne(const uint8_t* img, int32_t w, int32_t h) {
    if (h > 399) return Verdict("");
    int32_t* riseHist = RowScratch(1);
    int32_t* fallHist = RowScratch(2);
    int32_t* rowRise = RowScratch(3);
    int32_t* rowFall = reinterpret_cast<int32_t*>(LargeScratch(0));
    if (riseHist == nullptr || w < 2 || h < 1 || w >= kRowEntries) return Verdict("*");
    std::memset(riseHist, 0, CharModel::kRowScratchBytes);
    std::memset(fallHist, 0, CharModel::kRowScratchBytes);
    int32_t riseSplit = 0, split = 0;
    for (int32_t y = 0; y < h; ++y) {
        int32_t last = -1, apart = 0;
        for (int32_t x = 0; x + 1 < w; ++x)
            if (!On(img, w, x, y) && On(img, w, x + 1, y)) {
                // A rise is booked on the clear pixel before the stroke and a fall on its last set
                // pixel. Ink in columns 10 to 14 gives rise 9 and fall 14, so fall minus rise is
                // the stroke width, 5.
                ++riseHist[x];
                if (last < 0 || std::abs(x - last) > 3) ++apart;
                last = x;
            }
        // Holds the last rise of the row, or -1 if there is none, as when the single stroke starts
        // in column 0. Such rows count as far and as open below.
        rowRise[y] = last;
        int32_t lastFall = -1, far = 0;
        for (int32_t x = 0; x + 1 < w; ++x)
            if (On(img, w, x, y) && !On(img, w, x + 1, y)) {
                ++fallHist[x];
                if (std::abs(x - last) > 3) ++far;
                lastFall = x;
            }
        rowFall[y] = lastFall;
        riseSplit += apart > 1;
        // Each row counted in riseSplit is counted here too, so too many rows with separate rises
        // cost both deductions, 40 in all.
        split += apart > 1 || far > 1;
    }
    int32_t score = 0;
    if (riseSplit > 0.35 * h) score -= 20;
    if (split > 0.35 * h) score -= 20;
    const int32_t e = Peak(riseHist, w), g = Peak(fallHist, w);
    int32_t farRise = 0, farFall = 0;
    // Top and bottom rows are left out, where a flag or foot moves the edges. For h = 40 the loop
    // covers rows 10 to 31, and farFall must stay below 8.
    for (int32_t y = h / 4; y < 4 * h / 5; ++y) {
        farRise += rowRise[y] < 0 || std::abs(rowRise[y] - e) > 0.15 * w;
        farFall += rowFall[y] < 0 || std::abs(rowFall[y] - g) > w / 5;
    }
    if (farRise < 0.15 * h) score += 20;
    if (farFall < h / 5) score += 20;
    int32_t full = 0, empty = 0;
    for (int32_t y = 0; y < h; ++y) full += RowCount(img, w, y, 0, w) > w / 3;
    if (full <= h / 4) return Verdict("*");
    for (int32_t y = 4; y <= h - 5; ++y) empty += RowCount(img, w, y, 0, w) == 0;
    if (h > 8 && empty > 3) return Verdict("*");
    // Integer division, so the deduction starts at a ratio of 5: 40 by 9 gives 4 and passes, 40 by
    // 8 gives 5 and loses 20.
    if (h / w > 4) score -= 20;
    if (g - e < h / 12) score -= 20;
    int32_t open = 0;
    for (int32_t y = 7 * h / 10; y < h; ++y) open += rowRise[y] < 0 || rowFall[y] < 0;
    // If the peaks coincide or are reversed, g - e is not positive and this deduction applies even
    // with no open row.
    if (open >= 0.6 * (g - e)) score -= 20;
    CharBox verdict = Verdict("1", std::max(score, 0));
    verdict.x = e;
    verdict.width = g - e;
    return verdict;
}

CharBox CarglyphEngine::TellIT17(const uint8_t* img, int32_t w, int32_t h, const char* label) {
    int32_t* left = RowScratch(1);
    int32_t* right = RowScratch(2);
    int32_t* hist = reinterpret_cast<int32_t*>(LargeScratch(0));
    if (w < 3 || w > 300 || h < 13 || h > 300 || left == nullptr) return Verdict("*");
    std::memset(hist, 0, 2 * 512 * sizeof(int32_t));
    int32_t* leftHist = hist;
    int32_t* rightHist = hist + 512;
    for (int32_t y = 0; y < h; ++y) {
        // Ink touching the border has no transition there, so column 0 or w - 1 stands in for the
        // edge. A row without an edge keeps -1 and stays out of the histogram.
        int32_t l = FirstRising(img, w, y, 0, w - 3, -1);
        if (l < 0 && On(img, w, 0, y)) l = 0;
        int32_t r = FirstFalling(img, w, y, 1, w - 2, -1);
        if (r < 0 && On(img, w, w - 1, y)) r = w - 1;
        left[y] = l;
        right[y] = r;
        if (l >= 0) ++leftHist[l];
        if (r >= 0) ++rightHist[r];
    }
    const int32_t d = Peak(leftHist, w), f = Peak(rightHist, w);
    auto width = [&](int32_t y) { return right[y] - left[y]; };
    int32_t top = 0, foot = 0, g = 0;
    // Counts the places where a wide bar ends on a stem: widths 20 and then 9 count, since 20 > 18
    // and 9 > 7. The next loop looks for the reverse at the foot, and a T has one top step and no
    // foot step.
    for (int32_t y = 0; y < h / 3; ++y)
        top += width(y) > 2 * width(y + 1) && width(y + 1) > 7 && width(y) > 3;
    for (int32_t y = h - 2; y > 2 * h / 3; --y)
        foot += width(y) < width(y + 1) / 2 && width(y + 1) > 7 && width(y) > 2;
    // Counts steps to the left going down, as the flag of a 1 makes. An edgeless row after one
    // with an edge counts too, because -1 is smaller.
    for (int32_t y = 0; y < 3 * h / 10; ++y) g += left[y + 1] < left[y];

    const int32_t ratio = w * 100 / h;
    auto answer = [&](const char* text, int32_t score) {
        CharBox box = Verdict(text, score);
        box.x = d;
        box.width = f - d;
        return box;
    };
    if (label[0] == '1' && ratio >= 41 && top == 1 && foot == 0 && g <= 2) return answer("T", 70);

    // Rows a to b - 1. A single row without an edge pulls the minimum to -1.
    auto least = [&](const int32_t* v, int32_t a, int32_t b) {
        int32_t m = v[a];
        for (int32_t y = a; y < b; ++y) m = std::min(m, v[y]);
        return m;
    };
    auto most = [&](const int32_t* v, int32_t a, int32_t b) {
        int32_t m = v[a];
        for (int32_t y = a; y < b; ++y) m = std::max(m, v[y]);
        return m;
    };
    const int32_t l1 = least(left, 0, 3 * h / 10), l2 = least(left, h / 2, 7 * h / 10),
                  l3 = least(left, 7 * h / 10, h);
    const int32_t r1 = most(right, 0, 3 * h / 10), r2 = least(right, h / 2, 7 * h / 10),
                  r3 = most(right, 7 * h / 10, h);
    int32_t s2 = 0;
    for (int32_t y = 20 * h / 100; y < 45 * h / 100; ++y) s2 += left[y + 1] > left[y];
    // dd - ee is the width of the column band lying between the edges in all the middle rows that
    // have them. An upright stem leaves such a band, the slanting stroke of a 7 hardly any: dd 14
    // and ee 8 leave 6.
    int32_t dd = w, ee = 0;
    for (int32_t y = h / 10; y < 9 * h / 10; ++y) {
        if (right[y] > 0) dd = std::min(dd, right[y]);
        if (left[y] > 0) ee = std::max(ee, left[y]);
    }
    int32_t bars = 0, n = 0;
    for (int32_t y = 0; y < h / 3; ++y)
        if (Transitions(img, w, y, 0, w - 1) > 3) {
            ++bars;
            n = y;
        }
    int32_t widening = 0;
    // Walks up from the lowest split row n, counting rows whose first ink lies further right than
    // in the row below, the slope of a flag. Without a split row n is 0 and nothing is counted.
    for (int32_t y = n - 1; y >= 0; --y)
        widening += FirstSet(img, w, y, 0, w - 1, w) > FirstSet(img, w, y + 1, 0, w - 1, w);

    char verdict = 'I';
    if (label[0] == '7') {
        verdict = '7';
        if ((dd - ee > 3 && ratio < 50) || (w - r3 <= 1 && ratio < 40) ||
            (w <= 10 && w - r3 <= 2 && ratio < 50) || (w - r3 <= 3 && ratio <= 48 && w - r1 > 3) ||
            (w - r3 <= 3 && ratio <= 36 && w - r1 > 1 && g > 1) || (g >= 4 && ratio <= 36 && bars > 0) ||
            (widening > 5 && ratio < 50 && bars > 1))
            verdict = '1';
    } else {
        // d2 and v tell how far the top overhangs the middle on the left and on the right. An
        // overhang on the left alone points to 1, on both sides without a matching foot to T.
        const int32_t d2 = l2 - l1, v = r1 - r2;
        if (g > 2 && s2 > 0 && d2 > 2 && v <= 3) verdict = '1';
        if ((g > 1 && s2 > 0 && d2 > 2 && v <= 1) || (g > 2 && s2 > 2)) return answer("1", 70);
        if (g > 4 || (g >= 4 && s2 > 1) || (d2 > 3 && v <= 1 && g >= 2) || (g > 2 && s2 > 3)) verdict = '1';
        if (d2 > 3 && v > 3 && (r3 - r2 < 4 || l2 - l3 <= 2) && g <= 2) verdict = 'T';
        if (v > 3 && r3 - r2 <= 2 && l2 - l3 <= 2 && ratio > 50 && g <= 2) verdict = 'T';
    }
    // Grows with height: h = 60 gives 15 * 5 = 75, or 55 when the stem is narrower than 5. The
    // early returns use a fixed 70 instead.
    int32_t score = (h * 25 / 100) * 5;
    if (f - d < h / 12) score -= 20;
    score = std::max(score, 0);

    if ((verdict == '1' || verdict == 'I') && h > 6) {
        int32_t foot2 = 0, stems = 0, open = 0, hooks = 0, gaps = 0;
        for (int32_t y = 3 * h / 4; y <= h - 3; ++y) foot2 += FirstSet(img, w, y, 0, w / 2 - 1, w) <= 2;
        for (int32_t x = 0; x < w / 3; ++x) stems += ColCount(img, w, x, 0, h) > h / 2;
        for (int32_t x = 2; x < w; ++x) open += ColCount(img, w, x, h - 6, h - 2) == 0;
        // Counts the columns of the left third whose lower half holds the top of a stroke (hook)
        // or clear space right below ink (gap). The turned-up end of a J shows there.
        for (int32_t x = 0; x < w / 3; ++x) {
            bool hook = false, gap = false;
            for (int32_t y = h - 3; y > h / 2; --y) {
                hook = hook || (On(img, w, x, y) && On(img, w, x, y + 1) && !On(img, w, x, y - 1));
                gap = gap || (!On(img, w, x, y) && On(img, w, x, y - 1));
            }
            hooks += hook;
            gaps += gap;
        }
        if (foot2 >= 1 && foot2 <= 5 && gaps > 0 && open <= 4 && stems <= 1 && r3 - r2 <= 2 && g < 4 &&
            (hooks > 2 || (hooks > 1 && ratio > 32)))
            verdict = 'J';
    }
    const char text[2] = {verdict, 0};
    return answer(text, score);
}

// Follows the outline: the right edge must move in over the upper rows and out again over the
// lower ones, while the left edge moves in. Glyphs under 15 rows cannot reach the k count and give
// "*".
CharBox CarglyphEngine::TestXShape(const uint8_t* img, int32_t w, int32_t h) {
    if (w < 1 || h < 1) return Verdict("*");
    int32_t i = 0, j = 0, k = 0, prev = 0;
    for (int32_t y = 0; y < 6 * h / 10; ++y) {
        const int32_t last = LastSet(img, w, y, w - 1, 0, 0);
        i += last < prev;
        prev = last;
    }
    for (int32_t y = 0; y < 6 * h / 10; ++y) {
        const int32_t first = FirstSet(img, w, y, 0, w - 1, w);
        j += first > prev;
        prev = first;
    }
    // Starting from 0 makes row h / 2 count as a step when its last ink lies right of column 0.
    prev = 0;
    for (int32_t y = h / 2; y < h; ++y) {
        const int32_t last = LastSet(img, w, y, w - 1, 0, 0);
        k += last > prev;
        prev = last;
    }
    return Verdict(i > 6 && k > 7 && j > 7 ? "X" : "*");
}

CharBox CarglyphEngine::TellJFromThreeNine(const uint8_t* img, int32_t w, int32_t h) {
    if (w < 1 || h < 1) return Verdict("J");
    int32_t i = 0, j = 0, k = 0, m = 0;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t end = LastSet(img, w, y, w - 1, 0, -1);
        if (end < 0) continue;
        const int32_t start = RunStart(img, w, y, end);
        const int32_t length = end - start + 1;
        if (y < h / 2) {
            const int32_t secondEnd = LastSet(img, w, y, start - 1, 0, -1);
            if (secondEnd >= 0) {
                const int32_t second = secondEnd - RunStart(img, w, y, secondEnd) + 1;
                i += second >= 2 && second <= w / 3;
            }
        }
        // A long run in the middle third suggests the closed bowl of a 9, one in the top third the
        // upper bar of a 3.
        j += y >= h / 3 && y < 2 * h / 3 && length > 6 * w / 10;
        k += y < h / 3 && length > 7 * w / 10;
    }
    for (int32_t x = 0; x < w; ++x) {
        int32_t y = 0;
        while (y < h && !On(img, w, x, y)) ++y;  // the first stroke
        while (y < h && On(img, w, x, y)) ++y;
        while (y < h && !On(img, w, x, y)) ++y;  // the second stroke
        // The column ended before a second stroke began, so it says nothing about m.
        if (y >= h) continue;
        while (y + 1 < h && On(img, w, x, y + 1)) ++y;
        m += y < 6 * h / 10;
    }
    // The 9 is tested first because its second strokes would also satisfy i in the tests for 3.
    // With h = 40 it needs i >= 12, while a 3 with two long top rows needs only 4.
    if (i >= 3 * h / 10 && j >= 2) return Verdict("9");
    if ((i >= h / 10 && k > 1) || (k > 0 && m > 3) || (i > 2 && m > 3) || (k > 2 && m > 2))
        return Verdict("3");
    return Verdict("J");
}

}  // namespace carglyph
