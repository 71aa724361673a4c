// Checks of the first, last and thin characters of a plate (see box_lists.h). The reader often takes
// the plate frame, a bolt, a sticker edge or a dirt stripe at either end for a character; these checks
// judge such readings by their strokes and their surroundings and empty the label of a box that is no
// character. Every crop goes into the caller's two work buffers; regions are cut at the picture.
#include <algorithm>
#include <cstdlib>

#include "carglyph/engine/box_lists.h"
#include "carglyph/engine/box_util.h"
#include "carglyph/engine/char_list.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "carglyph/engine/shape_measures.h"

namespace carglyph {
namespace {

using boxes::Aspect;
using boxes::Crop;
using boxes::CropAt;
using boxes::IsRead;
using boxes::ReadsAs;
using boxes::Region;

// A box extended by a quarter of its height above and below (not above the picture's top).
CharBox ExtendedByQuarter(const CharBox& b) {
    // The height grows by 2 * q even where the top is cut: a box at y 4 with height 42 has q 10,
    // starts at 0 and gets height 62, so its lower edge lies at 62 instead of 56.
    const int32_t q = b.height / 4;
    CharBox e = b;
    e.y = std::max(b.y - q, 0);
    e.height = b.height + 2 * q;
    return e;
}

// Rows of the crop without any ink.
int32_t EmptyRows(const Crop& c) {
    int32_t n = 0;
    for (int32_t y = 0; y < c.height; ++y) n += c.RowInk(y, 0, c.width) == 0;
    return n;
}

// A gray region cut out and binarised to 1 below `percent` % of the mean gray of `reference` (cut
// out into `refBuffer`); empty when either has no pixel.
Crop CropAgainst(const uint8_t* picture, int32_t W, int32_t H, const CharBox& region,
                 const CharBox& reference, int32_t percent, uint8_t* buffer, uint8_t* refBuffer) {
    // The two buffers must differ: the reference's gray has to survive in `refBuffer` while the
    // region is cut, because the threshold is taken from it afterwards. The result points into
    // `buffer` and holds until that buffer is written again.
    Crop c;
    c.data = buffer;
    c.ink = 1;
    int32_t rw = 0, rh = 0;
    CropRect(picture, W, H, reference, refBuffer, &rw, &rh);
    CropRect(picture, W, H, region, buffer, &c.width, &c.height);
    if (rw <= 0 || rh <= 0 || c.Empty()) {
        // Both sizes are set to zero so that a missing reference looks the same to callers as a
        // region outside the picture.
        c.width = c.height = 0;
        return c;
    }
    BinarizeByOtherMean(refBuffer, rw, rh, buffer, c.width, c.height, percent);
    return c;
}

// True when a column with at most `limit` ink lies at or left of `leftFrom` (down to column `leftTo`),
// counted into `sides`, and likewise at or right of `rightFrom`.
int32_t SidesWithGap(const Crop& c, int32_t leftFrom, int32_t leftTo, int32_t rightFrom, int32_t limit) {
    // Each scan stops at its first hit, so the result is 0, 1 or 2. The start columns are held
    // inside the crop, and a crop without columns gives 0.
    int32_t sides = 0;
    for (int32_t x = std::min(leftFrom, c.width - 1); x >= leftTo; --x)
        if (c.ColumnInk(x, 0, c.height) <= limit) {
            ++sides;
            break;
        }
    for (int32_t x = std::max(rightFrom, 0); x < c.width; ++x)
        if (c.ColumnInk(x, 0, c.height) <= limit) {
            ++sides;
            break;
        }
    return sides;
}

// The first row walking up from `from` to `downTo` (or down from `from` to the crop's end) whose ink
// over the crop's width is at most `limit`; `none` when there is none.
int32_t ThinRowUp(const Crop& c, int32_t from, int32_t downTo, int32_t limit, int32_t none) {
    // Callers pick `none` one step beyond the searched rows (-1, the crop height) or the picture's
    // edge, so that a stroke without an end still gets a length and a distance.
    for (int32_t y = std::min(from, c.height - 1); y >= downTo; --y)
        if (c.RowInk(y, 0, c.width) <= limit) return y;
    return none;
}
int32_t ThinRowDown(const Crop& c, int32_t from, int32_t limit, int32_t none) {
    for (int32_t y = std::max(from, 0); y < c.height; ++y)
        if (c.RowInk(y, 0, c.width) <= limit) return y;
    return none;
}

// Returns 1 so that a check can reject and leave in one statement. The reverse does not hold: two
// early exits further down also return 1 but leave the box as it is.
int32_t Reject(CharBox& b) {
    boxes::Unread(b);
    return 1;
}

int32_t ReadCount(const CharBoxList& list) {
    int32_t m = 0;
    for (int32_t i = 0; i < list.count; ++i) m += IsRead(list.boxes[i]);
    return m;
}

// The box's crop resized to 32 x 32 in workB (gray), or null when nothing of it is inside.
uint8_t* Glyph32(const uint8_t* picture, int32_t W, int32_t H, const CharBox& b, uint8_t* workA,
                 uint8_t* workB) {
    // The gray crop stays in workA and the 32 x 32 result in workB, so both buffers are
    // overwritten, and the returned pointer holds until workB is used again.
    int32_t cw = 0, ch = 0;
    CropRect(picture, W, H, b, workA, &cw, &ch);
    if (cw <= 0 || ch <= 0) return nullptr;
    ResizeBilinear(workA, cw, ch, workB, 32, 32);
    return workB;
}

}  // namespace

// Judges box `d` by whether its stroke runs on above and below it, with box `e` supplying the gray
// that ink is measured against. The first test needs just the box's surroundings; the second looks
// at its columns over the whole picture height. Returns 1 when the box was rejected, 0 when it
// passed or was not examined.
int32_t CheckThinChar(CharBoxList& list, int32_t d, int32_t e, const uint8_t* picture, int32_t W, int32_t H,
                      uint8_t* workA, uint8_t* workB) {
    if (d < 0 || d >= list.count || e < 0 || e >= list.count) return 0;
    CharBox& b = list.boxes[d];
    const CharBox& n = list.boxes[e];
    const int32_t h = b.height, w = b.width, a = Aspect(b);
    const bool unread = b.label[0] == '*';

    // A thin stroke that is ink on every row of its surroundings is a frame part.
    if ((unread || ReadsAs(b, "T1IJ")) && h > 0 && a <= 29) {
        // The region takes two columns to the left of the box and none to the right. With h 40 it
        // starts 10 rows above and is 53 rows tall, so it ends 3 rows below the box.
        const CharBox region = Region(std::max(b.x - 2, 0), b.y - h / 4, w + 2, h + h / 3);
        const Crop c = CropAt(picture, W, H, region, 95, 255, workA);
        bool freeRow = false;
        // One row without ink is enough to keep the box. A crop without rows has none, so it is
        // rejected as well.
        for (int32_t y = 0; y < c.height && !freeRow; ++y) freeRow = c.RowInk(y, 0, c.width) == 0;
        if (!freeRow) return Reject(b);
    }

    // The strip test covers more letters than the first one, but it leaves the first two places of
    // the list alone.
    if (!(unread || ReadsAs(b, "YFT1JLI")) || d < 2) return 0;
    if (h <= 5) return Reject(b);

    // The strip of the box's columns over the whole picture height, against the neighbour's gray.
    const int32_t o = a < 40 ? w / 2 : 0;
    // A narrow box gets a margin of half its width on both sides. With w 10 the strip is 20
    // columns wide and the box lies at columns 5 to 14, which is why later row counts start at
    // `o`.
    CharBox strip = Region(b.x - o, 0, a < 40 ? 2 * w : w, H);
    CharBox neighbour = n;
    // ClampBox takes the height before the width, the other way round from the crop functions. It
    // changes its argument, so the neighbour is a copy and the list keeps the real box.
    if (!ClampBox(neighbour, H, W) || !ClampBox(strip, H, W)) return Reject(b);
    // The strip starts at picture row 0, so a row of `s` is also a picture row and box coordinates
    // index it directly. `s` lives in workB to the end of the function, so nothing else may be cut
    // into that buffer below.
    const Crop s = CropAgainst(picture, W, H, strip, neighbour, 90, workB, workA);
    if (s.Empty()) return Reject(b);
    // For an L just the left half with the stem is counted; its foot would otherwise keep the
    // lowest rows from looking thin.
    const int32_t cols = b.label[0] == 'L' ? w / 2 : w;
    auto thin = [&](int32_t y, int32_t limit) { return s.RowInk(y, o, o + cols) <= limit; };

    // Looks for the stroke's lower end from 9/10 of the height to 2/10 below the box: with h 40,
    // rows y + 36 to y + 47. `below` stays true when no thin row turns up, which means the ink
    // runs on downwards.
    const int32_t bottom = b.y + h, end = std::min(b.y + 12 * h / 10, H);
    bool below = true;
    for (int32_t y = b.y + 9 * h / 10; y < end && y < s.height; ++y)
        if (thin(y, w / 10)) {
            below = false;
            break;
        }
    // The same question upwards, from a quarter inside the box to a fifth above it. `passed`
    // counts the rows met before a gap that hold some ink but do not fill the box: with w 20, rows
    // with 3 to 16 ink pixels.
    bool above = true;
    int32_t passed = 0;
    for (int32_t y = b.y + h / 4; y > std::max(b.y - h / 5, 0); --y) {
        if (thin(y, w / 10)) {
            above = false;
            break;
        }
        if (thin(y, 8 * w / 10)) ++passed;
    }
    // True when a thin row was found at both ends. Such a stroke stands free and skips the two
    // aspect tests that follow.
    const bool straightToLetters = !above && !below;

    if (!straightToLetters) {
        if (a < 14) return Reject(b);
        if ((above || below) && a < 35 && passed == 0) return Reject(b);
    }
    if (above && below && ((ReadsAs(b, "FT") && a <= 55) || (ReadsAs(b, "I") && a >= 40))) return Reject(b);
    if (ReadsAs(b, "J") && (above || below) && a <= 34) return Reject(b);
    if (above && below && a <= 39) return Reject(b);
    // Ink below counts from here on only if at least 4 rows were there to look at. With h 40 there
    // are 8, and 8 / 2 is 4, so `below` stands; a box ending 3 rows above the picture's edge gives
    // 3 / 2 = 1 and loses it. This has to come after the tests that need ink at both ends.
    if (below) below = (end - bottom) / 2 > 1;

    int32_t gaps = 0;
    // Counts nearly empty rows inside the box, this time over the strip with its margins. The `ink
    // < 2` part matters for strips under 10 columns, where a tenth of the width rounds to 0 and a
    // single speck would hide a gap.
    for (int32_t y = b.y; y < bottom; ++y) {
        const int32_t ink = s.RowInk(y, 0, s.width);
        if (ink <= s.width / 10 || ink < 2) ++gaps;
    }
    const bool stroke = above || below;
    if (gaps >= h / 2 && a <= 40 && stroke) return Reject(b);
    if (a <= 20 && gaps >= h / 2) return Reject(b);
    if (ReadsAs(b, "J") && gaps >= h / 2 && a <= 50 && stroke) return Reject(b);
    return 0;
}

int32_t CheckTrailingChar(CharBoxList& list, const uint8_t* picture, int32_t W, int32_t H, uint8_t* workA,
                          uint8_t* workB, CarglyphEngine& engine) {
    int32_t last = list.count - 1;
    while (last >= 0 && !IsRead(list.boxes[last])) --last;
    // With nothing read at all, the last box is judged instead. The test below also covers an
    // empty list and makes sure that two earlier boxes exist to compare with.
    if (last < 0) last = list.count - 1;
    if (last <= 2) return 0;
    // Counted before anything is rejected, so the judged box is included if it is read. More
    // readings than MaxCharNo mean that one is surplus, and several limits below become stricter.
    const int32_t m = ReadCount(list);
    const bool overLong = engine.Params.MaxCharNo < m;
    CharBox& b = list.boxes[last];
    const CharBox& p = list.boxes[last - 1];
    // Aspect tests use the box as it came in, also after the stroke fit of a 1 or I has narrowed it.
    const int32_t h = b.height, a = Aspect(b);
    const bool tall = h > 0;

    if (ReadsAs(b, "7") && tall && a <= 15) return Reject(b);
    if (ReadsAs(b, "B") && tall && a > 140) return Reject(b);
    if (ReadsAs(b, "MW0U") && tall && a > 100) return Reject(b);
    if (ReadsAs(b, "W") || (ReadsAs(b, "H") && tall)) {
        if (uint8_t* g = Glyph32(picture, W, H, b, workA, workB)) {
            BinarizeMeanPercentBits(g, 32, 32, 95);
            const Crop c{g, 32, 32, 1};
            int32_t empty = 0;
            // Looks at the 16 middle columns of the 32. An H has its crossbar there and a W its
            // inner strokes; five or more empty columns suggest two separate strokes.
            for (int32_t x = 8; x <= 23; ++x) empty += c.ColumnInk(x, 0, 32) == 0;
            if (empty >= 5) return Reject(b);
        }
    }
    if (ReadsAs(b, "M") && tall && a > 130) return Reject(b);
    if (ReadsAs(b, "1I") && tall) {
        // The stroke ends at the first empty column once more than a column's worth of ink was seen.
        const Crop c = CropAt(picture, W, H, b, 95, 1, workA);
        // With h 40, three columns of 20 ink pixels give a total of 60; an empty column after them
        // sets the width to 3, and 3 * 100 / 40 = 7 rejects the box. Five such columns give 12 and
        // the box stays, with its new width kept in the list. Specks before the stroke do not end
        // it, since their total stays at or below h.
        int32_t total = 0;
        for (int32_t x = 0; x < c.width; ++x) {
            const int32_t ink = c.ColumnInk(x, 0, c.height);
            total += ink;
            if (ink == 0 && total > h) {
                b.width = x;
                if (x * 100 / h < 10) return Reject(b);
                break;
            }
        }
    }
    // Read after the stroke fit, so the tests below use the narrowed width.
    const int32_t w = b.width;
    if (ReadsAs(b, "D") && tall && a < 21) return Reject(b);

    if (ReadsAs(b, "1I7V") && tall) {
        // The crop reaches a quarter of the height beyond both ends, and the stroke is followed
        // from its middle outwards to the first nearly empty rows.
        const int32_t top = std::max(b.y - h / 4, 0);
        const Crop c = CropAt(picture, W, H, Region(b.x, top, w, h + h / 2), 95, 255, workA);
        const int32_t t = ThinRowUp(c, c.height / 2, 0, 1, -1),
                      bt = ThinRowDown(c, c.height / 2, 1, c.height);
        // `s` is the length of the stroke, `dt` and `db` tell how far its ends miss the box's.
        // With h 40, y 30 and w 6, gaps at rows 9 and 50 give s 41, dt 1 and db 0, and the box
        // stays. Ink up to the crop's top gives t -1, dt 11 and s 51; 600 / 51 = 11 is under 17
        // and the box is rejected.
        const int32_t s = bt - t;
        if (s > 0) {
            const int32_t dt = std::abs(b.y - top - t), db = std::abs(bt - (h / 4 + h));
            // A stroke about as tall as the previous character may simply have been boxed badly,
            // so two of the three tests spare it.
            const bool matches = std::abs(s - p.height) <= s / 10;
            if (ReadsAs(b, "7")) {
                if (a <= 40 && dt >= h / 8 && db >= h / 8 && !matches) return Reject(b);
            } else if (w * 100 / s < 17 && dt >= h / 10) {
                return Reject(b);
            } else if (dt > h / 6 && db > h / 8 && !matches) {
                return Reject(b);
            }
        }
    }
    // Does not return: the remaining tests go on with whatever the box reads as now.
    if (ReadsAs(b, "H") && h > 5 && a < 31) boxes::ClearReading(b);

    if (ReadsAs(b, "1EBITL")) {
        if (tall && a < (overLong ? 16 : 11)) return Reject(b);
        CharBox ext = ExtendedByQuarter(b), prev = p;
        if (!ClampBox(ext, H, W) || !ClampBox(prev, H, W)) return 0;
        // With a previous height of 40, a gap of 60 pixels or more (60 * 10 / 40 = 15) or of less
        // than 2 rejects the box, though only on a plate with too many readings.
        const int32_t g = ext.x - prev.x - prev.width;
        if ((g * 10 / prev.height > 14 || g < 2) && overLong) return Reject(b);
        const Crop c = CropAt(picture, W, H, ext, 95, 1, workA);
        // A column inked over the whole extended height runs past the character at both ends, as a
        // frame edge does. One such column is tolerated.
        int32_t full = 0;
        for (int32_t x = 0; x < c.width; ++x) full += c.ColumnInk(x, 0, c.height) == c.height;
        if (full > 1) return Reject(b);
        // With h 40 and a crop of 60 rows this looks at rows 10 to 39, the upper three quarters of
        // the box, and 12 rows with fewer than 2 ink pixels reject it.
        int32_t sparse = 0;
        for (int32_t y = h / 4; y < c.height - 2 * (h / 4); ++y) sparse += c.RowInk(y, 0, c.width) < 2;
        if (overLong && sparse >= c.height / 5) return Reject(b);
    }
    if (ReadsAs(b, "1JILEF4")) {
        // Looks to the right of the stroke for a nearly empty column, starting at 8/10 of the
        // width. With w 10 and h 45 these are columns 8 to 19, and one with at most 5 ink pixels
        // will do; without it the box is joined to something beside it.
        CharBox twice = Region(b.x, b.y, 2 * w, h);
        if (!ClampBox(twice, H, W)) return 1;  // nothing to judge beside it; the box stays as it is
        const Crop c = CropAt(picture, W, H, twice, 100, 255, workA);
        bool gap = false;
        for (int32_t x = 8 * w / 10; x < c.width && !gap; ++x) gap = c.ColumnInk(x, 0, c.height) <= h / 9;
        if (!gap) return Reject(b);
    }
    if (ReadsAs(b, "1J7ILE")) {
        // Covers the box and one box width to its left. If each column has ink in both the upper
        // and the lower third, the ink forms bands running past the character.
        CharBox around = Region(std::max(b.x - w, 0), b.y, 2 * w, h);
        if (!ClampBox(around, H, W)) return 0;
        const Crop c = CropAt(picture, W, H, around, 100, 255, workA);
        const int32_t third = c.height / 3;
        // Starts false for a crop without columns, which would otherwise count as inked
        // throughout.
        bool all = c.width > 0;
        for (int32_t x = 0; x < c.width && all; ++x)
            all = c.ColumnInk(x, 0, third) > 0 &&
                  c.ColumnInk(x, 2 * c.height / 3, 2 * c.height / 3 + third - 1) > 0;
        if (all) return Reject(b);
    }
    // An L whose lower half has no row filled beyond 7/10 of the width shows no foot. It skips the
    // next block and goes straight to the thin-stroke check.
    bool skipGaps = false;
    if (ReadsAs(b, "L")) {
        const Crop c = CropAt(picture, W, H, b, 100, 1, workA);
        bool foot = false;
        for (int32_t y = h / 2; y < c.height && !foot; ++y) foot = c.RowInk(y, 0, c.width) > 7 * w / 10;
        skipGaps = !foot;
    }
    if (!skipGaps && ReadsAs(b, "LUND")) {
        const int32_t q = h / 4;
        const Crop c = CropAt(picture, W, H, ExtendedByQuarter(b), 92, 1, workA);
        // `lowGapAbove` is set when the first empty row above the box lies in the outer half of
        // the margin. With h 40 the margin is 10 rows: a gap at row 3 sets it, one at row 7 does
        // not.
        bool gapAbove = false, lowGapAbove = false, gapBelow = false;
        for (int32_t y = std::min(q, c.height - 1); y >= 1; --y)
            if (c.RowInk(y, 0, c.width) == 0) {
                gapAbove = true;
                lowGapAbove = y < q / 2;
                break;
            }
        for (int32_t y = std::max(c.height - q, 0); y < c.height && !gapBelow; ++y)
            gapBelow = c.RowInk(y, 0, c.width) == 0;
        int32_t thinRows = 0;
        for (int32_t y = q; y < c.height - q; ++y) thinRows += c.RowInk(y, 0, c.width) <= w / 7;
        if (ReadsAs(b, "D0") && !gapBelow && !gapAbove) return Reject(b);
        if (ReadsAs(b, "LUN") && !gapBelow && !gapAbove && thinRows > h / 2) return Reject(b);
        // Widened by half to the right only. A column there that is empty in the lower half shows
        // that the character ends.
        CharBox wide = ExtendedByQuarter(b);
        wide.width = w + w / 2;
        const Crop r = CropAt(picture, W, H, wide, 92, 1, workA);
        bool gapRight = false;
        for (int32_t x = w; x < w + w / 2 && x < r.width && !gapRight; ++x)
            gapRight = r.ColumnInk(x, r.height / 2, r.height) == 0;
        // One of three signs is enough to keep the box: a gap well above it, a gap below it, or a
        // gap to its right.
        if (!lowGapAbove && !gapBelow && !gapRight) return Reject(b);
    }
    // The box has to pass against the gray of both preceding boxes, so a badly cut neighbour does
    // not decide alone that it stays. Both work buffers are overwritten here.
    if (CheckThinChar(list, last, last - 1, picture, W, H, workA, workB)) return 1;
    if (last >= 3 && CheckThinChar(list, last, last - 2, picture, W, H, workA, workB)) return 1;
    if (ReadsAs(b, "3") && tall && a < 25) return Reject(b);
    if (ReadsAs(b, "D")) {
        const Crop c = CropAt(picture, W, H, b, 90, 255, workA);
        if (!c.Empty() && EmptyRows(c) >= h / 3) return Reject(b);
    }
    if (ReadsAs(b, "7") && tall) {
        int32_t cw = 0, ch = 0;
        CropRect(picture, W, H, b, workA, &cw, &ch);
        // A box one row tall has no upper half in which a bar could be found.
        if (h / 2 == 0) return Reject(b);
        if (cw > 0 && ch > 0) {
            BinarizeByPercentile(workA, cw, ch);
            const Crop c{workA, cw, ch, 255};
            // A 7 needs its bar, at least two rows in the upper half inked over half the width,
            // and a stem without long breaks. With h 40 the breaks are counted from row 12 down,
            // and 20 of them reject it.
            int32_t bar = 0, empty = 0;
            for (int32_t y = 0; y < h / 2; ++y) bar += c.RowInk(y, 0, cw) >= w / 2;
            for (int32_t y = 3 * h / 10; y < ch; ++y) empty += c.RowInk(y, 0, cw) == 0;
            if (bar < 2 || empty >= h / 2) return Reject(b);
        }
    }
    // Both conditions must hold: with a previous height of 40, more than 13 rows off its line and
    // more than 80 pixels away from it.
    if (std::abs(b.y - p.y) > p.height / 3 && b.x - (p.x + p.width) > 2 * p.height) return Reject(b);
    if (ReadsAs(b, "C6E") && tall) {
        // The strip covers the full picture height, so its rows are picture rows. The ink's ends
        // are searched outwards from the box, and the picture's edges stand in where no thin row
        // is found.
        const Crop c = CropAt(picture, W, H, Region(b.x, 0, w, H), 90, 255, workA);
        const int32_t north = ThinRowUp(c, b.y, 0, w / 10, 0), south = ThinRowDown(c, b.y + h, w / 10, H);
        if (south - north > 0) {
            // With w 12 and ends at rows 29 and 71 this is 1200 / 42 = 28: not slim enough to
            // reject outright, but slim enough that nearly empty columns are demanded on both
            // sides.
            const int32_t r = w * 100 / (south - north);
            if (r < 21) return Reject(b);
            if (r <= 40) {
                const Crop s =
                    CropAt(picture, W, H, Region(std::max(b.x - h / 2, 0), b.y, w + h, h), 95, 255, workA);
                if (SidesWithGap(s, h / 2, 0, w, h / 10) < 2) return Reject(b);
            }
        }
    }
    if (ReadsAs(b, "J") && tall && a > 90) return Reject(b);
    if (ReadsAs(b, "EF") && tall && a > 70) {
        Crop c;
        // A previous box under 6 pixels in either direction is too small to give a usable gray, so
        // the box is then measured against its own.
        if (p.width >= 6 && p.height >= 6) {
            c = CropAgainst(picture, W, H, b, p, 95, workA, workB);
        } else {
            c = CropAt(picture, W, H, b, 90, 1, workA);
        }
        if (!c.Empty() && EmptyRows(c) >= h / 4) return Reject(b);
    }
    if (ReadsAs(b, "L") && h > 10 && m > 6 && a > 80) return Reject(b);
    return 0;
}

// Judges the first character that was read, in the same manner as the trailing check: label by
// label, with the first failure returning 1. A return of 0 partway ends the judging, so the tests
// below it do not run. The first test applies even to a single box; the others need the next box
// for distance and gray.
int32_t CheckLeadingChar(CharBoxList& list, const uint8_t* picture, int32_t W, int32_t H, uint8_t* workA,
                         uint8_t* workB, CarglyphEngine& engine) {
    if (list.count <= 0) return 0;
    int32_t first = 0;
    while (first < list.count && !IsRead(list.boxes[first])) ++first;
    if (first >= list.count) first = 0;
    CharBox& f = list.boxes[first];
    const int32_t h = f.height, w = f.width, a = Aspect(f);
    const bool tall = h > 0;
    int32_t m = ReadCount(list);
    const bool overLong = engine.Params.MaxCharNo < m;

    if (tall && a < 11) return Reject(f);
    if (first + 1 >= list.count) return 0;
    const CharBox& n = list.boxes[first + 1];
    // Negative when the two boxes overlap, which then counts as standing too close.
    const int32_t gapToNext = n.x - f.x - w;
    // From here on h is at least 6 and w at least 3, which the divisions by h and the fractions of
    // both rely on.
    if (h < 6 || w < 3) return Reject(f);
    if (ReadsAs(f, "4A") && a < 33) return Reject(f);
    if (ReadsAs(f, "1I") && a < 16 && gapToNext * 100 / h < 11) return Reject(f);

    if (ReadsAs(f, "J1I") && list.count > 3) {
        // Gaps above and below in the ink of the whole plate: a bolt or stripe has neither.
        const CharBox bounds = CharBoxesBounds(list.boxes, list.count);
        // Computed in 64 bits so that the product cannot overflow. The plate area must fit the
        // engine's large scratch buffers; if it does not, or a buffer is null, this test is
        // skipped.
        const int64_t area = static_cast<int64_t>(bounds.width) * bounds.height;
        uint8_t* scratchA = engine.LargeScratch(0);
        uint8_t* scratchB = engine.LargeScratch(1);
        if (scratchA && scratchB && area > 0 && area <= CharModel::kLargeScratchBytes) {
            // workA becomes a black and white copy with the picture's own W x H layout, and the
            // crops below are cut from it instead of the gray picture. It therefore needs room for
            // the whole picture and must stay untouched until the last of these crops.
            BinarizeByMeanSplit(picture, W, H, bounds, workA, scratchA, scratchB);
            const CharBox ext = ExtendedByQuarter(f);
            int32_t cw = 0, ch = 0;
            CropRect(workA, W, H, ext, workB, &cw, &ch);
            const Crop c{workB, cw, ch, 1};
            bool gapBelow = false, gapAbove = false;
            int32_t gapRow = 0;
            for (int32_t y = std::max(ch - h / 4, 0); y < ch && !gapBelow; ++y)
                gapBelow = c.RowInk(y, 0, cw) == 0;
            for (int32_t y = std::min(h / 4, ch - 1); y >= 1; --y)
                if (c.RowInk(y, 0, cw) == 0) {
                    gapAbove = true;
                    gapRow = y;
                    break;
                }
            // Ink that stops above but runs on below is kept if it is open to the right. With f.x
            // 20 and w 8 the region starts at 16, and columns 8 to 15 are picture columns 24 to
            // 31: the box's right half and the 4 columns after it.
            if (gapAbove && !gapBelow && a <= 30) {
                const int32_t left = std::max(f.x - w / 2, 0);
                const CharBox below =
                    Region(left, ext.y + gapRow, f.x + w + w / 2 - left, ext.height - gapRow);
                int32_t bw = 0, bh = 0;
                CropRect(workA, W, H, below, workB, &bw, &bh);
                const Crop r{workB, bw, bh, 1};
                bool open = false;
                for (int32_t x = w; x < bw && !open; ++x) open = r.ColumnInk(x, 0, bh / 2) == 0;
                if (!open) return Reject(f);
            }
            // Without gaps at both ends, a box three heights or more away from the next one does
            // not belong to the plate's row.
            if (!(gapAbove && gapBelow) && gapToNext >= 3 * h) return Reject(f);
        }
    }
    if (ReadsAs(f, "A")) {
        if (uint8_t* g = Glyph32(picture, W, H, f, workA, workB)) {
            BinarizeMeanPercent(g, 32, 32, 95);
            const int32_t v = CountLeftEdgeShiftsUpper(32, g, 32);
            // Counts the middle rows with more than 2 changes between ink and ground, as the two
            // legs of an A produce. It decides only the borderline case of 3 edge shifts.
            int32_t t = 0;
            for (int32_t y = 10; y <= 20; ++y) {
                int32_t changes = 0;
                for (int32_t x = 0; x + 1 < 32; ++x) changes += g[y * 32 + x] != g[y * 32 + x + 1];
                t += changes > 2;
            }
            if (v <= 2 || (v == 3 && t == 0)) return Reject(f);
        }
    }
    if (ReadsAs(f, "UD0WM") && (h < 5 || a < 30)) return Reject(f);
    if (ReadsAs(f, "FE")) {
        int32_t nw = 0, nh = 0;
        CropRect(picture, W, H, n, workA, &nw, &nh);
        uint8_t* g = nullptr;
        if (nw > 0 && nh > 0) {
            // The threshold is 92 % of the next box's mean gray: a mean of 150 gives 138. The sum
            // has to be finished before Glyph32 is called, because that reuses workA.
            int64_t sum = 0;
            for (int64_t i = 0; i < static_cast<int64_t>(nw) * nh; ++i) sum += workA[i];
            const int64_t t = sum / (static_cast<int64_t>(nw) * nh) * 92 / 100;
            g = Glyph32(picture, W, H, f, workA, workB);
            if (g)
                for (int32_t i = 0; i < 1024; ++i) g[i] = g[i] <= t ? 255 : 0;
        }
        if (g) {
            // Counts the columns that cross more than one horizontal stroke in the upper 22 rows,
            // where an F and an E have two bars. Without a single one the reading cannot hold.
            int32_t crossed = 0;
            for (int32_t x = 10; x <= 31; ++x) {
                int32_t changes = 0;
                for (int32_t y = 0; y + 1 < 22; ++y) changes += g[y * 32 + x] != g[(y + 1) * 32 + x];
                crossed += changes > 2;
            }
            if (crossed == 0) return Reject(f);
            if (CountRowRuns(16, 32, g, 31, 3, 28, 22, 0) <= 6) return Reject(f);
        }
    }
    if (ReadsAs(f, "L1IT")) {
        // Full-height ink between the first box and the next real character is a frame bar.
        int32_t g = first + 1;
        while (g < list.count && ReadsAs(list.boxes[g], "1I")) ++g;
        const CharBox& next = g < list.count ? list.boxes[g] : f;
        const CharBox region = Region(f.x, next.y - 3, next.x + next.width - f.x, next.height + 6);
        int32_t rw = 0, rh = 0;
        CropRect(picture, W, H, region, workA, &rw, &rh);
        if (rw > 0 && rh > 0) {
            BinarizeTwoMeans(workA, rw, rh, 1, workB);
            const Crop c{workA, rw, rh, 1};
            int32_t bars = 0;
            // Leaves one column free next to both boxes: with f.x 10, w 6 and next.x 30 it looks
            // at picture columns 17 to 28. The three extra rows above and below keep an ordinary
            // stroke from filling a column, and one missing row is forgiven.
            for (int32_t x = w + 1; x <= next.x - f.x - 2; ++x) bars += c.ColumnInk(x, 0, rh) >= rh - 1;
            if (bars >= 2) return Reject(f);
        }
        // Half a height above the box and two columns on either side, so row h / 2 is the box's
        // top and columns 2 to w + 1 are its own.
        const Crop c = CropAt(picture, W, H, Region(f.x - 2, f.y - h / 2, w + 4, h + h / 2), 95, 255, workA);
        if (!c.Empty()) {
            int32_t row = 0;
            for (int32_t y = std::min(h / 2, c.height - 1); y >= 1; --y)
                if (c.RowInk(y, 2, w + 2) == 0) {
                    row = y;
                    break;
                }
            // Counts rows above the box where the right margin is inked and the left is not. With
            // h 40 the box is rejected when its ink reaches at least 13 rows up and half of those
            // rows lean this way.
            int32_t leaning = 0;
            for (int32_t y = row; y < h / 2 && y < c.height; ++y)
                leaning += c.At(c.width - 1, y) && !c.At(0, y);
            const int32_t dist = h / 2 - row;
            if (dist >= 2 * (h / 2) / 3 && dist > 0 && leaning * 2 >= dist) return Reject(f);
        }
    }
    if (ReadsAs(f, "1JI")) {
        if (h <= 5) return Reject(f);
        // As in the thin-stroke check, a narrow box sits in the middle of a strip twice its width,
        // and picture rows index the strip directly.
        const int32_t o = a <= 40 ? w / 2 : 0;
        CharBox strip = Region(f.x - o, 0, a <= 40 ? 2 * w : w, H), neighbour = n;
        if (!ClampBox(neighbour, H, W) || !ClampBox(strip, H, W)) return Reject(f);
        const Crop s = CropAgainst(picture, W, H, strip, neighbour, 100, workA, workB);
        if (s.Empty()) return Reject(f);
        bool below = true;
        for (int32_t y = f.y + 9 * h / 10; y < std::min(f.y + 13 * h / 10, H); ++y)
            if (s.RowInk(y, o, o + w) <= w / 8) {
                below = false;
                break;
            }
        bool thinAbove = false;
        for (int32_t y = f.y + h / 7; y > std::max(f.y - h / 8, 0) && !thinAbove; --y)
            thinAbove = s.RowInk(y, o, o + w) <= w / 8;
        if (thinAbove && !below) return 0;
        if (a < 20) return Reject(f);
    }
    if (ReadsAs(f, "PDHMNW")) {
        if (h <= 5 || a > 100) return Reject(f);
        // The picture's darkest and lightest pixels set how strict the ink threshold is: a range
        // of 160 gives 105 %, 100 gives 100 % and 60 gives 95 % of the next box's mean.
        int32_t lo = 255, hi = 0;
        for (int64_t i = 0; i < static_cast<int64_t>(W) * H; ++i) {
            lo = std::min<int32_t>(lo, picture[i]);
            hi = std::max<int32_t>(hi, picture[i]);
        }
        const int32_t contrast = hi - lo, p = contrast >= 150 ? 105 : contrast >= 80 ? 100 : 95;
        const Crop s = CropAgainst(picture, W, H, Region(f.x, f.y, w, H - f.y), n, p, workA, workB);
        // The region runs from the box's top to the picture's bottom. Full rows are counted in its
        // upper 70 % but compared with all of it: of 50 rows, 35 are looked at and 30 must be full
        // to reject, as in a solid dark patch.
        int32_t full = 0;
        for (int32_t y = 0; y < s.height * 70 / 100; ++y)
            full += s.RowInk(y, 0, s.width) >= 80 * s.width / 100;
        if (!s.Empty() && full * 100 >= 60 * s.height) return Reject(f);
    }
    if (ReadsAs(f, "1I")) {
        if (f.y - h / 4 <= 0) return 1;  // too near the top to judge; the box stays as it is
        const Crop c = CropAt(picture, W, H, Region(f.x, f.y - h / 4, w, h + h / 2), 90, 255, workA);
        const int32_t t = ThinRowUp(c, c.height / 2, 0, 1, -1),
                      bt = ThinRowDown(c, c.height / 2, w / 4, c.height);
        // As for the trailing 1, length and end distances are measured from the middle outwards,
        // but the lower end may still hold a quarter of the width in ink.
        const int32_t s = bt - t;
        if (s > 0) {
            const int32_t dt = std::abs(h / 4 - t), db = std::abs(h / 4 + h - bt);
            if ((w * 100 / s <= 16 && dt >= h / 10) || (dt >= h / 4 && db >= h / 8)) return Reject(f);
        }
    }
    if (ReadsAs(f, "4")) {
        const Crop c = CropAt(picture, W, H, f, 95, 255, workA);
        // The run counter is handed w as the row length, so a crop cut at the picture's edge,
        // whose rows are shorter, must not reach it.
        if (c.width == w && c.height == h && w > 0) {
            // With h 40 rows 20 to 32 are looked at, and a count above 6 rejects the box.
            const int32_t counted = CountRowRuns(w / 10, w, c.data, w - 1, 5 * h / 10, 8 * h / 10, w / 2, 0);
            if (counted > (8 * h / 10 - 5 * h / 10) / 2) return Reject(f);
        }
    }
    if (ReadsAs(f, "TN")) {
        const Crop c = CropAt(picture, W, H, f, 95, 255, workA);
        if (!c.Empty() && EmptyRows(c) >= h / 4) return Reject(f);
    }
    if (ReadsAs(f, "1I")) {
        CharBox around = Region(f.x - w, f.y, 2 * w, h);
        if (!ClampBox(around, H, W)) return Reject(f);
        const Crop c = CropAt(picture, W, H, around, 100, 255, workA);
        bool gap = false;
        for (int32_t x = 0; x <= c.width - 3 && !gap; ++x) gap = c.ColumnInk(x, 0, c.height) <= 3 * h / 10;
        if (!gap) return Reject(f);
        int32_t sparse = 0;
        for (int32_t y = 0; y < c.height; ++y) sparse += c.RowInk(y, w / 2, w / 2 + w) <= w / 10;
        if (sparse > c.height / 3 && a <= 20) return Reject(f);

        // Now the box lies in the middle with half a width on both sides, and the next box's gray
        // replaces the crop's own. The left half must hold a column with ink on at most 3/10 of
        // its rows.
        CharBox half = Region(f.x - w / 2, f.y, 2 * w, h);
        if (!ClampBox(half, H, W)) return 0;
        const Crop hc = CropAgainst(picture, W, H, half, n, 100, workA, workB);
        gap = false;
        for (int32_t x = 0; x < hc.width / 2 && !gap; ++x)
            gap = hc.ColumnInk(x, 0, hc.height) <= 3 * hc.height / 10;
        if (!hc.Empty() && !gap) return Reject(f);

        // The same question on the right. With w 10 the crop is 22 columns wide from f.x - 5, and
        // the search starts at column 22 / 4 + 5 = 10, the middle of the box.
        const int32_t w2 = w + 12 * w / 10;
        CharBox wider = Region(f.x - w / 2, f.y, w2, h);
        if (!ClampBox(wider, H, W)) return 0;
        const Crop wc = CropAt(picture, W, H, wider, 90, 255, workA);
        gap = false;
        for (int32_t x = w2 / 4 + w / 2; x < wc.width && !gap; ++x)
            gap = wc.ColumnInk(x, 0, wc.height) <= 3 * wc.height / 10;
        if (!gap) return Reject(f);
    }
    if (ReadsAs(f, "L1ITJU") && tall) {
        if (a <= 15 && overLong) return Reject(f);
        // Full picture height again, so the rows from f.y on can be read directly. `sparse` also
        // includes the empty rows, and it rejects only on an overlong plate.
        const Crop s = CropAgainst(picture, W, H, Region(f.x, 0, w, H), n, 95, workA, workB);
        if (!s.Empty()) {
            int32_t sparse = 0, empty = 0;
            for (int32_t y = f.y; y < f.y + h; ++y) {
                const int32_t ink = s.RowInk(y, 0, s.width);
                sparse += ink < 3;
                empty += ink == 0;
            }
            if (sparse >= h / 3 && overLong) return Reject(f);
            if (empty >= h / 2) return Reject(f);
            if (a <= 50 && empty >= h / 4 && ReadsAs(f, "T")) return Reject(f);
            // Distances by which the ink overshoots the box. With h 40, more than 8 rows above
            // together with more than 10 below reject it, and so do more than 13 above with more
            // than 6 below: a long overshoot at one end needs less at the other.
            const int32_t top = ThinRowUp(s, f.y, 1, w / 5, 0), bottom = ThinRowDown(s, f.y + h, w / 5, H);
            const int32_t dt = std::abs(f.y - top), db = std::abs(bottom - (f.y + h));
            if (dt > h / 5 && db > h / 4) return Reject(f);
            if (dt > h / 3 && db > h / 6) return Reject(f);
            if (a <= 20 && db > h / 2) return Reject(f);
            if (dt >= h / 5 && db >= h / 4 && overLong) return Reject(f);

            const Crop r = CropAt(picture, W, H, Region(f.x - h / 2, f.y, w + h, h), 95, 1, workA);
            const int32_t sides = SidesWithGap(r, h / 2, 1, w, h / 10);
            const int32_t band = bottom - top;
            // The ink is at least 1.4 times as tall as the box, so `band` is never zero as the
            // divisor below. With w 8, h 40 and an uncut crop of 48 columns, a band of 160 rows
            // gives a ratio of 30.
            if (band >= 14 * h / 10 && !ReadsAs(f, "L")) {
                if (band > 16 * h / 10 && sides <= 1 && m >= 7) return Reject(f);
                const int32_t ratio = r.width * 100 / band;
                if (ratio <= 30 && sides <= 1) return Reject(f);
                if (ReadsAs(f, "J") && ratio <= 30) return Reject(f);
            }
        }
    }
    if (ReadsAs(f, "5S")) {
        const Crop c = CropAt(picture, W, H, f, 90, 255, workA);
        if (!c.Empty() && EmptyRows(c) > h / 3) return Reject(f);
    }
    m = ReadCount(list);
    if (ReadsAs(f, "J3LEC") && tall && a <= 50) {
        // Half a height of surroundings on both sides: a narrow character must have a nearly empty
        // column to its left and to its right.
        const Crop c = CropAt(picture, W, H, Region(f.x - h / 2, f.y, w + h, h), 95, 255, workA);
        if (SidesWithGap(c, h / 2, 1, w, h / 10) < 2) return Reject(f);
    }
    if (ReadsAs(f, "7") && m >= 7) {
        CharBox around = Region(f.x - w / 4, f.y - h / 4, w + w / 2, h + h / 2);
        if (!ClampBox(around, H, W)) return 0;
        const Crop c = CropAt(picture, W, H, around, 95, 255, workA);
        // A 7 needs one row inked over more than half of the widened crop: with w 20 that is more
        // than 15 of 30 columns.
        bool bar = false;
        for (int32_t y = 0; y < c.height && !bar; ++y) bar = c.RowInk(y, 0, c.width) > around.width / 2;
        if (!bar) return Reject(f);
    }
    if (ReadsAs(f, "C") && tall) {
        CharBox own = f;
        if (!ClampBox(own, H, W)) return 0;
        const Crop c = CropAt(picture, W, H, own, 95, 255, workA);
        const int32_t cw = c.width, ch = c.height;
        // Two rows are the least for which the start row ch - 2 exists.
        if (ch >= 2) {
            const int32_t counted =
                CountColumnRuns(8 * cw / 10, 2 * cw / 10, c.data, cw, ch - 2, 1, 7 * ch / 10, 0);
            // Empties the label without returning, so a box can lose its reading here while the
            // function still ends with 0. Callers that need to know must look at the label.
            if (counted > (8 * w / 10 - 2 * w / 10) / 2 && a <= 40) boxes::Unread(f);
        }
        if (a <= 25) return Reject(f);
    }
    if (ReadsAs(f, "F") && m < 2 && tall) return Reject(f);
    if (ReadsAs(f, "RT")) {
        CharBox around = Region(f.x - w / 4, f.y - h / 4, w + w / 2, h + h / 2);
        if (!ClampBox(around, H, W)) return 0;
        if (ReadsAs(f, "T")) {
            const Crop c = CropAt(picture, W, H, around, 95, 255, workA);
            int32_t c1 = 0;
            // `c1` counts ink at the right edge of the widened crop, in its upper third. Ink there
            // means that the bar of the T goes on beyond the character.
            for (int32_t y = 1; y <= c.height / 3 && y < c.height; ++y) c1 += c.At(c.width - 1, y);
            CharBox own = Region(f.x, f.y - h / 6, w, h + h / 3);
            if (!ClampBox(own, H, W)) return 0;
            const Crop o = CropAt(picture, W, H, own, 95, 255, workA);
            bool gapAbove = false;
            for (int32_t y = std::min(o.height / 3, o.height - 1); y >= 1 && !gapAbove; --y)
                gapAbove = o.RowInk(y, 0, o.width) <= 2;
            int32_t c2 = 0;
            // Row h / 6 of this crop is the box's top. The limit of 8 nearly empty rows is
            // absolute and does not grow with the box.
            for (int32_t y = h / 6; y < h / 6 + h && y < o.height; ++y) c2 += o.RowInk(y, 0, o.width) <= 1;
            if (c1 >= 4 && !gapAbove && own.width < 10) boxes::Unread(f);
            if (c2 >= 8) return Reject(f);
        } else {
            const Crop c = CropAt(picture, W, H, f, 95, 255, workA);
            // The run counter again needs uncut rows of length w. With h 40, rows 2 to 20 are
            // looked at and a count of 6 rejects the R.
            if (c.width == w && c.height == h && w >= 2) {
                const int32_t counted = CountRowRuns(w / 3, w, c.data, w - 2, 2, h / 2, w / 2, 0);
                if (counted >= (h / 2 - 2) / 3) return Reject(f);
            }
        }
    }
    if (ReadsAs(f, "D")) {
        const Crop c = CropAt(picture, W, H, f, 95, 255, workA);
        if (c.width == w && c.height == h && w >= 3) {
            // With h 40 this covers rows 20 to 39, and a count of 9 rejects the D.
            if (CountRowRuns(w / 3, w, c.data, w - 2, h / 2, h - 1, w / 2, 0) >= ((h - 1) - h / 2) / 2)
                return Reject(f);
            if (h >= 4 && CountRowRuns(w - 2, w, c.data, 0, 3, h - 3, w - 3, 1) >= 3) return Reject(f);
        }
    }
    return 0;
}

}  // namespace carglyph
