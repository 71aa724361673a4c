// Repairs of the boxes a plate's segmentations left without a reading: two characters joined in one
// box, a character joined to a bolt or the frame, boxes cut too short or too tall. Each stage tries a
// changed geometry, asks the classifier whether it reads, and keeps the change as the stage says. The
// stages run in one fixed order between the segmentations and the post-processing of ReadPlate.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "carglyph/engine/box_lists.h"
#include "carglyph/engine/box_util.h"
#include "carglyph/engine/candidate_checks.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "carglyph/engine/read_steps.h"

namespace carglyph {
namespace readsteps {
namespace {

using boxes::Aspect;
using boxes::IsRead;
using boxes::Region;

// The repairs' crop: the box cut from the picture into the mask buffer, ink 1 at `percent`.
boxes::Crop CropBits(const PlateReadState& s, const CharBox& box, int32_t percent) {
    // The crop lands in s.mask, so each call overwrites whatever mask was there, including a
    // whole-picture mask made by MaskBelow. Stages that read s.mask in picture coordinates have to
    // run before the next crop, or after the mask is rebuilt.
    return boxes::CropAt(s.picture, s.width, s.height, box, percent, 1, s.mask);
}

// Reads `part`; on success the box takes its width (and nothing else).
bool ReadsWithWidth(CarglyphEngine& e, const PlateReadState& s, CharBox& box, int32_t width) {
    // The try is made on a copy, so a failed reading leaves the caller's box as it was. The label
    // is not stored on success either; the box stays unread for a later stage to read at its new
    // width.
    CharBox part = box;
    part.width = width;
    if (!Classify(e, s, part)) return false;
    box.width = width;
    return true;
}

// Reads the left part of width `leftWidth`; on success the box takes it with the reading's first
// character, and the rest goes unread to SplitBoxes when its aspect exceeds 30.
void ReadLeftPart(CarglyphEngine& e, const PlateReadState& s, CharBox& b, int32_t leftWidth) {
    // Width and height are saved first because b.width is overwritten before the rest is measured.
    const int32_t w = b.width, h = b.height;
    CharBox left = b;
    left.width = leftWidth;
    const CharBox* r = Classify(e, s, left);
    if (!r) return;
    TakeReading(b, *r, false);
    b.width = leftWidth;
    // A rest narrower than this is dropped as too thin for a character. A 60 x 50 box read at 30
    // leaves 30 * 100 / 50 = 60 and is queued; one read at 46 leaves 14, which gives 28, and is
    // not.
    if ((w - leftWidth) * 100 / h > 30) {
        CharBox rest = Region(b.x + leftWidth, b.y, w - leftWidth, h);
        boxes::ClearReading(rest);
        AppendScratch(e.SplitBoxes, rest);
    }
}

// The mean gray of the ink of the caller's plate box binarised at 95 %, ink 255.
int32_t PlateInkMean(const PlateReadState& s) {
    int32_t cw = 0, ch = 0;
    CropRect(s.picture, s.width, s.height, s.callerPlate, s.crop, &cw, &ch);
    if (cw <= 0 || ch <= 0) return 0;
    const size_t n = static_cast<size_t>(cw) * ch;
    // Binarising happens in place, so it works on a copy in crop2 while s.crop keeps the gray
    // values that are summed under the ink.
    std::memcpy(s.crop2, s.crop, n);
    BinarizeMeanPercent(s.crop2, cw, ch, 95);
    int64_t sum = 0, count = 0;
    for (size_t i = 0; i < n; ++i)
        if (s.crop2[i] == 255) {
            sum += s.crop[i];
            ++count;
        }
    // An empty crop or one without ink gives 0. MaskBelow then gets threshold 0, which no gray
    // value is below, and the mask comes out empty.
    return count > 0 ? static_cast<int32_t>(sum / count) : 0;
}

// 255 in the mask where a pixel of the picture is darker than `threshold`, else 0.
void MaskBelow(const PlateReadState& s, int32_t threshold) {
    // The pixel count is widened to 64 bits before multiplying, so a large picture does not
    // overflow the product.
    const int64_t n = static_cast<int64_t>(s.width) * s.height;
    for (int64_t i = 0; i < n; ++i) s.mask[i] = s.picture[i] < threshold ? 255 : 0;
}

// Ink (non-zero) of column `x` of a W x H mask over rows y .. y + h - 1, cut to the picture.
int32_t MaskColumnInk(const uint8_t* mask, const PlateReadState& s, int32_t x, int32_t y, int32_t h) {
    // Columns outside the picture count as without ink, so a search for a thin column ends at the
    // picture's edge.
    if (x < 0 || x >= s.width) return 0;
    int32_t n = 0;
    for (int32_t r = std::max(y, 0); r < y + h && r < s.height; ++r)
        n += mask[static_cast<int64_t>(r) * s.width + x] != 0;
    return n;
}

// The first row from `from` up to row 1 with at most one ink pixel, or 0.
int32_t FirstThinRowUpward(const boxes::Crop& c, int32_t from) {
    // The crop can be lower than the box, hence the cap at its last row. Callers add the result to
    // y and take it from the height, so 0 for "none found" leaves the box unchanged.
    for (int32_t r = std::min(from, c.height - 1); r >= 1; --r)
        if (c.RowInk(r, 0, c.width) <= 1) return r;
    return 0;
}

// Among columns [from, to) the one with the fewest ink pixels below `limit` (first of equals), or 0.
int32_t ThinnestColumn(const boxes::Crop& c, int32_t from, int32_t to, int32_t limit) {
    // The strict comparison keeps the leftmost of equal columns and ignores those that reach the
    // limit. With limit 40 and ink counts 40, 12, 12 the second column wins. Callers pass the box
    // height, so a column inked from top to bottom is not chosen.
    int32_t best = limit, column = 0;
    for (int32_t col = std::max(from, 0); col < to; ++col) {
        const int32_t ink = c.ColumnInk(col, 0, c.height);
        if (ink < best) {
            best = ink;
            column = col;
        }
    }
    return column;
}

}  // namespace

// Takes unread boxes about as wide as high for two joined characters and reads the left half. A 60
// x 50 box has aspect 120: the left 30 columns are tried, and on success the other 30 are queued
// as a new unread box.
void HalveSquareBoxes(CarglyphEngine& e, PlateReadState& s) {
    CharBoxList& list = *s.list;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        const int32_t aspect = Aspect(b);
        if (!IsRead(b) && aspect >= 96 && aspect <= 129) ReadLeftPart(e, s, b, b.width / 2);
    }
    // The queued halves join the list after the loop, so the indices and the reference b stay
    // valid while it runs.
    MergeInto(list, e.SplitBoxes);
}

// Cuts a foreign part off an unread box at a column with at most 2 ink pixels, first on the right,
// then on the left. Each side gets one try, and the left side is tried just when the right one
// gave no reading.
void TrimAtThinColumn(CarglyphEngine& e, PlateReadState& s) {
    CharBoxList& list = *s.list;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (IsRead(b) || b.height <= 0 || Aspect(b) < 61) continue;
        const boxes::Crop c = CropBits(s, b, 95);
        if (c.Empty()) continue;
        const int32_t w = b.width;
        int32_t col = -1;
        // The scan runs inward from the right edge and stops at the first thin column, so the
        // smallest cut is the one tried. For width 40 it covers columns 39 down to 21.
        for (int32_t k = w - 1; k >= w / 2 + 1 && col < 0; --k)
            if (c.ColumnInk(k, 0, c.height) <= 2) col = k;
        if (col >= 0) {
            CharBox cut = b;
            cut.width = col;
            if (const CharBox* r = Classify(e, s, cut)) {
                TakeReading(b, *r, false);
                b.width = col;
                continue;
            }
        }
        col = -1;
        // Here the scan starts at a third of the width and runs outward, so the thin column
        // nearest the middle is taken. For width 40 it covers columns 13 down to 1.
        for (int32_t k = w / 3; k >= 1 && col < 0; --k)
            if (c.ColumnInk(k, 0, c.height) <= 2) col = k;
        if (col < 0) continue;
        CharBox cut = Region(b.x + col, b.y, w - col, b.height);
        // ClampBox takes height before width, the reverse of the crop and segmentation calls.
        // Swapping them would compile and clamp to the wrong limits.
        if (!ClampBox(cut, s.height, s.width)) continue;
        if (const CharBox* r = Classify(e, s, cut)) {
            const CharBox reading = *r;
            b.x = cut.x;
            b.y = cut.y;
            b.width = cut.width;
            b.height = cut.height;
            TakeReading(b, reading, false);
        }
    }
}

// Turns an "M" into a "4" by shape alone, without asking the classifier, when an empty column
// separates a stroke at the left from the rest. The box then starts at that empty column.
void DetachedStrokeFour(CarglyphEngine&, PlateReadState& s) {
    CharBoxList& list = *s.list;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (b.label[0] != 'M' || b.height <= 0) continue;
        const boxes::Crop c = CropBits(s, b, 95);
        if (c.Empty()) continue;
        const int32_t w = b.width, h = b.height;
        // The loop keeps the last empty column of the whole box, and w stands for none. An empty
        // column in the right half therefore also fails the gap < w / 2 test below, and the "M"
        // stays.
        int32_t gap = w;
        for (int32_t k = 1; k < w; ++k)
            if (c.ColumnInk(k, 0, c.height) == 0) gap = k;
        // Strokes right of the gap that end above the lower 30 % are the middle of an "M".
        int32_t high = 0;
        for (int32_t k = gap + 1; k <= w / 2 - 1; ++k) {
            // Walks up from the bottom to the lowest ink of the column. With height 50, a column
            // whose lowest ink is above row 35 counts as high.
            int32_t r = std::min(h, c.height) - 1;
            while (r > 1 && !(k < c.width && c.At(k, r))) --r;
            if (r < 7 * h / 10) ++high;
        }
        // Up to two high columns are tolerated as noise. With width 40 and the last empty column
        // at 6, columns 7 to 19 are checked; if they pass, x moves by 6 and the width becomes 34.
        if (high <= 2 && gap >= 4 && gap < w / 2) {
            b.x += gap;
            b.width -= gap;
            b.label[0] = '4';
        }
    }
}

// Shortens unread boxes of character-like width at the first empty row in their lower 30 %, which
// removes a bolt or frame piece below the character. At height 50 the search starts at row 35; an
// empty row 42 makes the height 42.
void CutMediumHeights(CarglyphEngine& e, PlateReadState& s) {
    CharBoxList& list = *s.list;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        const int32_t aspect = Aspect(b);
        if (IsRead(b) || b.height <= 0 || aspect < 31 || aspect > 69) continue;
        const boxes::Crop c = CropBits(s, b, 95);
        if (c.Empty()) continue;
        for (int32_t r = 7 * b.height / 10; r < c.height; ++r) {
            if (c.RowInk(r, 0, c.width) != 0) continue;
            CharBox cut = b;
            cut.height = r;
            // Just the height is kept, not the reading. The box is still unread afterwards, and
            // the RetryUnreadBoxes call that follows this stage meets it at its new height.
            if (Classify(e, s, cut)) b.height = r;
            break;
        }
    }
}

// Takes the reading from boxes that start above the caller's plate box and are higher than it, but
// just when at least 4 boxes start below its top and are lower than it. Unread boxes count towards
// the 4 as well.
void DropBoxesAbovePlate(PlateReadState& s) {
    CharBoxList& list = *s.list;
    const CharBox& C = s.callerPlate;
    int32_t inside = 0;
    for (int32_t i = 0; i < list.count; ++i)
        inside += list.boxes[i].y > C.y && list.boxes[i].height < C.height;
    if (inside >= 4)
        for (int32_t i = 0; i < list.count; ++i) {
            CharBox& b = list.boxes[i];
            if (b.y < C.y && b.height > C.height) boxes::ClearReading(b);
        }
    CompactBoxList(list);
}

// Measures the read boxes and stores their row in the state: ReadInRowBand uses the plate's y and
// height, HandleTwoRows the mean height, TrimOneRowTops the oneBand flag. With more than 4 read
// boxes in one band it also pulls down boxes that start too high.
void FitOneRow(PlateReadState& s) {
    CharBoxList& list = *s.list;
    int32_t minY = 0, maxY = 0, n = 0;
    int64_t sumH = 0, sumY = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        const CharBox& b = list.boxes[i];
        if (!IsRead(b)) continue;
        minY = n == 0 ? b.y : std::min(minY, b.y);
        maxY = n == 0 ? b.y : std::max(maxY, b.y);
        sumH += b.height;
        sumY += b.y;
        ++n;
    }
    s.readCount = n;
    s.readMeanHeight = n > 0 ? static_cast<int32_t>(sumH / n) : 0;
    s.readMeanY = n > 0 ? static_cast<int32_t>(sumY / n) : 0;
    // The tops must lie within half the mean height. At mean height 40, tops from 100 to 115 form
    // one band; tops from 100 to 120 do not.
    s.oneBand = n > 0 && maxY - minY < s.readMeanHeight / 2;
    // Without a read box the statistics are 0 and the plate box keeps its old position.
    if (n == 0) return;
    s.plate.y = s.readMeanY;
    s.plate.height = s.readMeanHeight;
    if (!s.oneBand || n <= 4) return;
    const int32_t top = s.readMeanY - s.readMeanHeight / 10;
    // Read boxes are adjusted here too. With mean y 105 and mean height 40, top is 101; a box at y
    // 90 with height 50 and a thin row at 12 moves to y 102 with height 38.
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (b.y >= top) continue;
        const boxes::Crop c = CropBits(s, b, 95);
        const int32_t r = c.Empty() ? 0 : FirstThinRowUpward(c, b.height / 2);
        b.y += r;
        b.height -= r;
        // When the cut did not help and the box is still over 1.3 times the mean height, it is set
        // to the mean row. At mean height 40 that means more than 52 rows.
        if (b.y < top && b.height > 13 * s.readMeanHeight / 10) {
            b.y = s.readMeanY;
            b.height = s.readMeanHeight;
        }
    }
}

// Strips and gaps are segmented a second time because the drop and the blob fit in between change
// the boxes that second round starts from. The closing drop applies the height rule to what that
// round leaves.
void RefineAndDropLow(CarglyphEngine& e, PlateReadState& s) {
    CharBoxList& list = *s.list;
    e.SegmentEdgeStrips(s);
    DropShortBoxes(list, s.smallBoxPercent);
    e.SegmentGaps(s);
    e.FitBoxesToBlob(s);
    e.SegmentEdgeStrips(s);
    e.SegmentGaps(s);
    DropShortBoxes(list, s.smallBoxPercent);
}

// Gives each unread box the vertical position and height of the plate row and keeps them if the
// classifier then reads it. The work is done on a copy, so a failed try leaves the box alone.
void ReadInRowBand(CarglyphEngine& e, PlateReadState& s) {
    CharBoxList& list = *s.list;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (IsRead(b)) continue;
        CharBox copy = b;
        copy.y = s.plate.y;
        copy.height = s.plate.height;
        if (!ClampBox(copy, s.height, s.width)) continue;
        if (const CharBox* r = Classify(e, s, copy)) {
            const CharBox reading = *r;
            b.x = copy.x;
            b.y = copy.y;
            b.width = copy.width;
            b.height = copy.height;
            TakeReading(b, reading, true);
        }
    }
}

// Looks for neighbours in the list whose tops differ by more than two thirds of the mean read
// height, as characters of two rows do. At mean height 30 a difference of 21 is enough. The list
// should be sorted by x, and FitOneRow must have set the mean.
void HandleTwoRows(CarglyphEngine& e, PlateReadState& s) {
    CharBoxList& list = *s.list;
    const int32_t apart = 2 * s.readMeanHeight / 3;
    for (int32_t i = 0; i + 1 < list.count; ++i) {
        if (std::abs(list.boxes[i].y - list.boxes[i + 1].y) <= apart) continue;
        // The flag is set before the height test, so a plate of 14 rows or less still counts as
        // two-rowed for AlignTwoRowHeights even though nothing more is segmented.
        s.twoRows = true;
        if (s.plate.height <= 14) return;
        // Both boxes are copied before the first call, because SegmentBesideBox receives the whole
        // state and may change the list they come from.
        CharBox first = list.boxes[i], second = list.boxes[i + 1];
        ClampBox(first, s.height, s.width);
        ClampBox(second, s.height, s.width);
        e.SegmentBesideBox(s, first);
        e.SegmentBesideBox(s, second);
        return;
    }
    // A single box has no neighbour to compare, so it does not set twoRows; the search beside it
    // is made anyway.
    if (list.count == 1 && s.plate.height > 14) {
        CharBox only = list.boxes[0];
        ClampBox(only, s.height, s.width);
        e.SegmentBesideBox(s, only);
    }
}

// Starts over from the caller's plate box when at most one box is left; that one box is discarded
// too. The mask is stricter than InkMeanMask's: with an ink mean of 80, pixels darker than 72
// count as ink.
void RebinarizeWhenEmpty(CarglyphEngine& e, PlateReadState& s) {
    CharBoxList& list = *s.list;
    if (list.count > 1) return;
    MaskBelow(s, 9 * PlateInkMean(s) / 10);
    list.count = 0;
    SegmentColumns(s.mask, e.Integral[0].get(), s.width, s.height, s.callerPlate, list, 1, 1);
    DropDegenerateBoxes(list);
    ClassifyBoxes(s.picture, s.crop2, s.classifierBuffer, e, s.width, s.height, list);
}

// Rebuilds the whole-picture mask, which crops or the stricter rebinarisation have overwritten.
// SubSegmentVeryWide and CutMediumWidths read it.
void InkMeanMask(PlateReadState& s) { MaskBelow(s, PlateInkMean(s)); }

// Replaces each unread box at least 1.5 times as wide as high by the boxes a column segmentation
// finds in it. The original is emptied even if none of the parts could be read.
void SubSegmentVeryWide(CarglyphEngine& e, PlateReadState& s) {
    CharBoxList& list = *s.list;
    e.SplitBoxes.count = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (IsRead(b) || b.height <= 0 || Aspect(b) < 150) continue;
        SegmentColumns(s.mask, e.Integral[0].get(), s.width, s.height, b, e.SubBoxes, 1, 1);
        ClassifyBoxes(s.picture, s.crop2, s.classifierBuffer, e, s.width, s.height, e.SubBoxes);
        boxes::Empty(b);
        for (int32_t k = 0; k < e.SubBoxes.count; ++k) AppendScratch(e.SplitBoxes, e.SubBoxes.boxes[k]);
        e.SubBoxes.count = 0;
    }
    // Inserting at index 0 after the loop keeps the loop's indices valid but leaves the list out
    // of x order; ReadThirds sorts it again.
    for (int32_t k = 0; k < e.SplitBoxes.count; ++k) CharBoxList::InsertAt(list, e.SplitBoxes.boxes[k], 0);
    DropDegenerateBoxes(list);
    // Without this reset ReadThirds would merge the same boxes into the list a second time.
    e.SplitBoxes.count = 0;
}

// Cuts an unread box at the first nearly empty column right of its middle, or right of its first
// third when it is wider. The new width is kept if it reads, but the reading is not; CleanUp
// retries the box.
void CutMediumWidths(CarglyphEngine& e, PlateReadState& s) {
    CharBoxList& list = *s.list;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (IsRead(b) || b.height <= 0) continue;
        const int32_t aspect = Aspect(b);
        int32_t from = 0, limit = 0;
        if (aspect >= 46 && aspect <= 70) {
            from = b.width / 2;
            limit = 30;
        } else if (aspect >= 71 && aspect <= 130) {
            from = b.width / 3;
            limit = 40;
        } else {
            continue;
        }
        // If no thin column exists, c ends at the full width and the try leaves the geometry
        // unchanged.
        int32_t c = from;
        while (c < b.width && MaskColumnInk(s.mask, s, b.x + c, b.y, b.height) > 1) ++c;
        // Too narrow a left part is not tried. A 30 x 50 box has aspect 60 and is searched from
        // column 15; a thin column at 18 gives 36, above the limit of 30, while one at 15 gives
        // exactly 30 and is skipped.
        if (c * 100 / b.height > limit) ReadsWithWidth(e, s, b, c);
    }
}

// Treats boxes of aspect 200 to 249 as three joined characters and reads the first third plus 2
// columns. A 110 x 50 box is read at 38 columns; the rest of 72 has aspect 144, which is in the
// range ReadWideHalves takes next.
void ReadThirds(CarglyphEngine& e, PlateReadState& s) {
    CharBoxList& list = *s.list;
    SortBoxesByX(list);
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        const int32_t aspect = Aspect(b);
        if (!IsRead(b) && b.height > 0 && aspect >= 200 && aspect <= 249)
            ReadLeftPart(e, s, b, b.width / 3 + 2);
    }
    MergeInto(list, e.SplitBoxes);
}

void ReadWideHalves(CarglyphEngine& e, PlateReadState& s) {
    CharBoxList& list = *s.list;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        const int32_t aspect = Aspect(b);
        if (!IsRead(b) && b.height > 0 && aspect >= 121 && aspect <= 159) ReadLeftPart(e, s, b, b.width / 2);
    }
    MergeInto(list, e.SplitBoxes);
}

// The retry comes first because CutMediumWidths left boxes narrowed but unread. Clamping precedes
// the drop so that boxes reduced to nothing by it can go, and ResolveOverlaps gets the list sorted
// by x.
void CleanUp(CarglyphEngine& e, PlateReadState& s) {
    CharBoxList& list = *s.list;
    RetryUnreadBoxes(s.picture, s.crop2, s.classifierBuffer, e, s.width, s.height, list);
    for (int32_t i = 0; i < list.count; ++i) ClampBox(list.boxes[i], s.height, s.width);
    DropDegenerateBoxes(list);
    SortBoxesByX(list);
    ResolveOverlaps(list);
}

// On a two-rowed plate, a box lower than three quarters of either neighbour takes the height of
// the left one, even if just the right one was higher. The first and last boxes are not changed.
void AlignTwoRowHeights(PlateReadState& s) {
    if (!s.twoRows) return;
    CharBoxList& list = *s.list;
    for (int32_t i = 1; i + 1 < list.count; ++i) {
        CharBox& b = list.boxes[i];
        const int32_t left = list.boxes[i - 1].height, right = list.boxes[i + 1].height;
        if (4 * b.height < 3 * left || 4 * b.height < 3 * right) {
            // Moving y by the height difference keeps the bottom edge in place: y 60 and height 28
            // beside a left height of 40 become y 48 and height 40, both ending at 88.
            b.y += b.height - left;
            b.height = left;
        }
    }
}

void DropSlivers(PlateReadState& s) {
    CharBoxList& list = *s.list;
    // Counted before the slivers go, so a sliver with a reading is included. TrimOneRowTops relies
    // on this number.
    s.lateReadCount = ReadBoxCount(list);
    // Read boxes are not spared. At height 40 a box 2 wide has aspect 5 and is removed.
    for (int32_t i = 0; i < list.count; ++i)
        if (Aspect(list.boxes[i]) <= 5) boxes::Empty(list.boxes[i]);
    DropDegenerateBoxes(list);
}

// Moves the left edge of an unread box to its first inked column if at least 5 empty columns
// precede it. At width 30 the search covers columns 0 to 19; first ink at 7 gives width 23, first
// ink at 3 changes nothing.
void TrimLeftMargins(PlateReadState& s) {
    CharBoxList& list = *s.list;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (IsRead(b)) continue;
        const boxes::Crop c = CropBits(s, b, 90);
        if (c.Empty()) continue;
        for (int32_t col = 0; col <= 2 * b.width / 3 - 1; ++col) {
            if (c.ColumnInk(col, 0, c.height) == 0) continue;
            if (col >= 5) {
                b.x += col;
                b.width -= col;
            }
            break;
        }
    }
}

// Splits an unread box at the thinnest column of its middle third, provided the right part reads.
// The box becomes the right part, and a new unread box is put before it for the left. Without
// anyAspect, boxes of aspect 80 or less are left out.
void SplitAtThinnestMiddle(CarglyphEngine& e, PlateReadState& s, bool anyAspect) {
    CharBoxList& list = *s.list;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (IsRead(b) || b.height <= 0 || (!anyAspect && Aspect(b) <= 80)) continue;
        const boxes::Crop c = CropBits(s, b, 90);
        if (c.Empty()) continue;
        const int32_t w = b.width;
        // If no column is thinner than the box height, col is 0: the right part is then the whole
        // box, and no left box is made.
        const int32_t col = ThinnestColumn(c, w / 3, 2 * w / 3, b.height);
        const CharBox right = Region(b.x + col, b.y, w - col, b.height);
        if (right.width <= 4) continue;
        const CharBox* r = Classify(e, s, right);
        if (!r) continue;
        const CharBox reading = *r;
        const CharBox old = b;
        b.x = right.x;
        b.width = right.width;
        TakeReading(b, reading, true);
        if (col > 4 && old.x > 0 && w - col - 2 > 0) {
            CharBox left = Region(old.x, old.y, w - col - 2, old.height);
            boxes::ClearReading(left);
            const int32_t before = list.count;
            CharBoxList::InsertAt(list, left, i);
            // After the insertion the right part sits at i + 1, so the index skips it. The count
            // is compared because an insertion need not succeed, and skipping then would miss a
            // box.
            if (list.count > before) ++i;
        }
    }
}

// Like the middle split, but searches from column 2 to two thirds of the width and discards the
// left part instead of keeping it as a box. This suits a bolt or frame piece joined on the left.
void SplitAtThinnestLeft(CarglyphEngine& e, PlateReadState& s) {
    CharBoxList& list = *s.list;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (IsRead(b) || b.height <= 0) continue;
        const boxes::Crop c = CropBits(s, b, 90);
        if (c.Empty()) continue;
        const int32_t col = ThinnestColumn(c, 2, 2 * b.width / 3, b.height);
        const CharBox right = Region(b.x + col, b.y, b.width - col, b.height);
        const CharBox* r = Classify(e, s, right);
        // A right part that reads as "3" is refused, and the box stays unread at its old size.
        if (!r || r->label[0] == '3') continue;
        const CharBox reading = *r;
        b.x = right.x;
        b.width = right.width;
        TakeReading(b, reading, true);
    }
}

// Boxes starting more than 6 columns left of the plate box lose their reading but stay in the
// list. The split with anyAspect that follows in FinishRepairs can therefore try them again as
// unread boxes.
void UnreadLeftOfPlate(PlateReadState& s) {
    CharBoxList& list = *s.list;
    for (int32_t i = 0; i < list.count; ++i)
        if (list.boxes[i].x < s.plate.x - 6) boxes::ClearReading(list.boxes[i]);
}

// Cuts wide unread boxes at a thin row in their upper half, and then in width. It needs the
// oneBand flag from FitOneRow and the count from DropSlivers, so both must have run. Nothing is
// classified here.
void TrimOneRowTops(PlateReadState& s) {
    if (!s.oneBand || s.lateReadCount <= 4) return;
    CharBoxList& list = *s.list;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (IsRead(b) || b.height <= 0 || Aspect(b) <= 70) continue;
        const boxes::Crop c = CropBits(s, b, 90);
        if (c.Empty()) continue;
        const int32_t r = FirstThinRowUpward(c, b.height / 2);
        b.y += r;
        b.height -= r;
        if (r <= 3) continue;
        // The box has changed, so it is cropped again; the first crop no longer matches its rows.
        const boxes::Crop again = CropBits(s, b, 93);
        if (again.Empty()) continue;
        for (int32_t col = b.width / 3; col < again.width; ++col)
            if (again.ColumnInk(col, 0, again.height) == 0) {
                b.width = col;
                break;
            }
    }
}

void NarrowToSavedMask(PlateReadState& s) {
    CharBoxList& list = *s.list;
    DropDegenerateBoxes(list);
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (IsRead(b) || b.height <= 0 || Aspect(b) > 40) continue;
        const int32_t w = b.width, h = b.height;
        const int32_t e = w / 2 <= 1 ? 3 : w / 2;
        auto ink = [&](int32_t x) { return MaskColumnInk(s.savedMask, s, x, b.y, h); };
        // A narrow box must be followed closely by a nearly empty column.
        const int32_t end = std::min(b.x + w + e, s.width);
        bool open = false;
        for (int32_t x = std::max(end - e, b.x); x < end && !open; ++x) open = ink(x) <= h / 2;
        if (!open) {
            // Width 0 marks the box for removal; CutAtThinnestRight begins with the drop of
            // degenerate boxes.
            b.width = 0;
            continue;
        }
        const int32_t start = std::max(b.x - w / 2, 0);
        int32_t width = 0;
        for (int32_t k = 0; k <= w / 2; ++k)
            if (start + k < s.width && ink(start + k) <= h / 2) {
                width = k;
                break;
            }
        b.width = width;
    }
}

// Cuts wide unread boxes at the thinnest column of their right half if the left part reads. Just
// the width is kept, so the box stays unread for ReadShorter. A 60 x 50 box cut at 33 leaves 27
// columns, aspect 54, which are queued.
void CutAtThinnestRight(CarglyphEngine& e, PlateReadState& s) {
    CharBoxList& list = *s.list;
    DropDegenerateBoxes(list);
    e.SplitBoxes.count = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (IsRead(b) || b.height <= 0 || Aspect(b) < 90) continue;
        const boxes::Crop c = CropBits(s, b, 90);
        if (c.Empty()) continue;
        const int32_t w = b.width;
        int32_t col = w / 2, best = c.ColumnInk(w / 2, 0, c.height);
        for (int32_t k = w / 2 + 1; k <= w - 2; ++k) {
            const int32_t ink = c.ColumnInk(k, 0, c.height);
            if (ink < best) {
                best = ink;
                col = k;
            }
        }
        if (col <= 0 || !ReadsWithWidth(e, s, b, col)) continue;
        // The old width w is needed here, since ReadsWithWidth has already set b.width to col.
        if ((w - col) * 100 / b.height > 30) {
            CharBox rest = Region(b.x + col, b.y, w - col, b.height);
            boxes::ClearReading(rest);
            AppendScratch(e.SplitBoxes, rest);
        }
    }
}

// Halves boxes still at least 1.2 times as wide as high, testing the left half with 2 extra rows
// below. Those rows serve the test alone: the box keeps its height and stays unread. A 65 x 50 box
// becomes 32 wide, and the rest of 33 is queued.
void HalveWithTallerBox(CarglyphEngine& e, PlateReadState& s) {
    CharBoxList& list = *s.list;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (IsRead(b) || b.height <= 0 || Aspect(b) < 120) continue;
        const int32_t w = b.width, h = b.height;
        CharBox taller = b;
        taller.width = w / 2;
        taller.height = h + 2;
        if (!Classify(e, s, taller)) continue;
        b.width = w / 2;
        if ((w - w / 2) * 100 / (h + 2) > 30) {
            CharBox rest = Region(b.x + w / 2, b.y, w - w / 2, h);
            boxes::ClearReading(rest);
            AppendScratch(e.SplitBoxes, rest);
        }
    }
}

// Tries each unread box without its lowest 3 rows and, unlike the two stages before it, stores the
// reading together with the new height. The height limit leaves at least 3 rows to classify.
void ReadShorter(CarglyphEngine& e, PlateReadState& s) {
    CharBoxList& list = *s.list;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (IsRead(b) || b.height <= 5) continue;
        CharBox shorter = b;
        shorter.height = b.height - 3;
        if (const CharBox* r = Classify(e, s, shorter)) {
            TakeReading(b, *r, false);
            b.height = shorter.height;
        }
    }
}

void FitBlobsAtEnd(CarglyphEngine& e, PlateReadState& s) {
    // The parts queued by CutAtThinnestRight and HalveWithTallerBox enter the list here, before
    // the blob fit, so the fit can work on them too.
    MergeInto(*s.list, e.SplitBoxes);
    e.FitWideBoxesToBlob(s);
    if (std::strcmp(e.Params.Country, "Norway") != 0) return;
    e.FitNorwayBoxesToBlob(s);
    FitNorwayColumns(s);
}

// Norwegian plates: the second box may end, and the third begin, with a stroke that belongs to the
// neighbour. Columns whose ink starts 7 to 10 rows down and runs 20 to 27 rows (at 40 rows high)
// mark where the character really ends or starts.
void FitNorwayColumns(PlateReadState& s) {
    CharBoxList& list = *s.list;
    // The boxes are addressed by position, so the list must be in reading order, and a plate with
    // fewer than 6 boxes is left alone.
    if (list.count < 6) return;
    for (int32_t index = 1; index <= 2; ++index) {
        CharBox& b = list.boxes[index];
        if (b.height <= 2 || Aspect(b) < (index == 1 ? 80 : 78)) continue;
        const int32_t w40 = b.width * 40 / b.height;
        int32_t cw = 0, ch = 0;
        CropRect(s.picture, s.width, s.height, b, s.crop, &cw, &ch);
        // The scaled image is written to crop2, so a box that would need more pixels than the
        // picture has is skipped. A 45 x 50 box scales to 36 x 40.
        if (cw <= 0 || ch <= 0 || w40 <= 0 ||
            static_cast<int64_t>(w40) * 40 > static_cast<int64_t>(s.width) * s.height)
            continue;
        ResizeBilinear(s.crop, cw, ch, s.crop2, w40, 40);
        BinarizeMeanPercent(s.crop2, w40, 40, 100);
        const float scale = 40.0f / static_cast<float>(b.height);
        // Measures the empty rows at the top of the column and the unbroken ink run after them.
        // Ink in rows 8 to 30 gives gap 8 and run 23, a match; a column without ink in its first
        // 20 rows ends with gap 20 and fails.
        auto matches = [&](int32_t col) {
            int32_t gap = 0;
            while (gap < 20 && s.crop2[gap * w40 + col] != 255) ++gap;
            int32_t r = gap;
            while (r < 40 && s.crop2[r * w40 + col] == 255) ++r;
            const int32_t run = r - gap;
            return gap >= 7 && gap <= 10 && run >= 20 && run <= 27;
        };
        int32_t count = 0, found = -1;
        if (index == 1) {
            for (int32_t col = 7 * w40 / 10; col < w40; ++col)
                if (matches(col)) {
                    ++count;
                    if (found < 0) found = col;
                }
            // At least 4 matching columns are needed, and the leftmost becomes the new right edge.
            // At height 50 the scale is 0.8, so column 30 gives width 37, cut down from 37.5.
            if (count >= 4) b.width = static_cast<int32_t>(static_cast<float>(found) / scale);
        } else {
            for (int32_t col = 0; col < w40 / 3; ++col)
                if (matches(col)) {
                    ++count;
                    // On the third box the last matching column is kept, so the left edge moves
                    // over the whole stroke.
                    found = col;
                }
            if (count >= 4) {
                const int32_t shift = static_cast<int32_t>(static_cast<float>(found) / scale);
                b.x += shift;
                b.width -= shift;
            }
        }
    }
}

}  // namespace readsteps

namespace readsteps {
namespace {

// A column of the mask is ink over every row of the band.
bool FullColumn(const PlateReadState& s, int32_t x, int32_t top, int32_t rows) {
    // Without the test on rows an empty band would pass the loop untested and count as full.
    if (x < 0 || x >= s.width || rows <= 0) return false;
    for (int32_t r = top; r < top + rows; ++r)
        if (s.mask[static_cast<int64_t>(r) * s.width + x] == 0) return false;
    return true;
}

bool EmptyColumn(const PlateReadState& s, int32_t x, int32_t top, int32_t rows) {
    // Outside the picture a column counts as empty, which ends the edge scans in TrimPlateEdges.
    if (x < 0 || x >= s.width) return true;
    for (int32_t r = top; r < top + rows; ++r)
        if (s.mask[static_cast<int64_t>(r) * s.width + x] != 0) return false;
    return true;
}

}  // namespace

// Moves the plate's left and right edges inward past a frame that shows as columns inked over the
// full height. Each side is searched over a quarter of the width at most; s.mask must hold a
// whole-picture mask.
void TrimPlateEdges(PlateReadState& s) {
    CharBox& P = s.plate;
    // The band reaches a sixth of the height beyond the plate on both sides and is cut to the
    // picture: y 30 and height 36 give rows 24 to 71.
    const int32_t top = std::max(P.y - P.height / 6, 0);
    const int32_t rows = std::min(P.height + 2 * (P.height / 6), s.height - top);
    const int32_t x = P.x, right = P.x + P.width, quarter = P.width / 4;
    int32_t left = x;
    for (int32_t c = x; c < x + quarter; ++c) {
        // An empty column ends the search with the edge unchanged, while a partly inked one is
        // passed over.
        if (EmptyColumn(s, c, top, rows)) break;
        if (!FullColumn(s, c, top, rows)) continue;
        int32_t run = 0;
        while (c + run < x + quarter && FullColumn(s, c + run, top, rows)) ++run;
        // A run of 5 or more full columns is skipped whole; a thinner one becomes the edge itself.
        // Full columns 10 to 16 give left 17, full columns 10 to 12 give left 10.
        left = run < 5 ? c : c + run;
        break;
    }
    int32_t newRight = right;
    for (int32_t c = right; c > right - quarter; --c) {
        if (EmptyColumn(s, c, top, rows)) break;
        if (!FullColumn(s, c, top, rows)) continue;
        int32_t run = 0;
        while (c - run > right - quarter && FullColumn(s, c - run, top, rows)) ++run;
        newRight = run < 5 ? c : c - run;
        break;
    }
    P.x = left;
    P.width = newRight - left;
}

// The comparison is exact, including case; a country not named here gets 80.
int32_t SmallBoxPercent(const char* country) {
    int32_t percent = 80;
    if (std::strcmp(country, "Germany") == 0) percent = 65;
    if (std::strcmp(country, "Norway") == 0 || std::strcmp(country, "Brazil") == 0) percent = 85;
    return percent;
}

bool NeedsComponentSegmentation(int32_t readCount, uint8_t wholePicture) {
    return readCount <= (wholePicture ? 1 : 3);
}

// Asks for a pass over the whole picture, at most once since wholePicture rules it out. Three or
// fewer read boxes suffice if the picture is over 50 rows high; having at most one box over 20
// rows suffices at any picture height.
bool NeedsWholePicture(const CharBoxList& list, int32_t pictureHeight, uint8_t wholePicture) {
    int32_t tall = 0, read = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        tall += list.boxes[i].height > 20;
        read += boxes::IsRead(list.boxes[i]);
    }
    return !wholePicture && ((read <= 3 && pictureHeight > 50) || tall <= 1);
}

}  // namespace readsteps

void CarglyphEngine::RepairUnreadBoxes(PlateReadState& s) {
    using namespace readsteps;
    CharBoxList& list = *s.list;
    HalveSquareBoxes(*this, s);
    TrimAtThinColumn(*this, s);
    DetachedStrokeFour(*this, s);
    CutMediumHeights(*this, s);
    RetryUnreadBoxes(s.picture, s.crop2, s.classifierBuffer, *this, s.width, s.height, list);
    DropBoxesAbovePlate(s);
    // Has to precede ReadInRowBand and HandleTwoRows, which depend on the row measures stored
    // here.
    FitOneRow(s);
    RefineAndDropLow(*this, s);
    if (std::strcmp(Params.Country, "Ireland") != 0)
        MergeSplitPairs(s.picture, s.crop2, s.classifierBuffer, *this, s.width, s.height, list);
    RetryUnreadBoxes(s.picture, s.crop2, s.classifierBuffer, *this, s.width, s.height, list);
    SplitWideBoxes(s);
    ReadInRowBand(*this, s);
    // HandleTwoRows compares list neighbours, so the order by x is set up before it.
    SortBoxesByX(list);
    FitPlateBoxToChars(list, s.crop, s.crop2, s.width, s.height, s.picture, s.plate);
    ReadLeftHalves(s);
    HandleTwoRows(*this, s);
}

// Returns false with an emptied list when 25 or more boxes result, too many to be a plate's
// characters. Otherwise the list stays and the result is true. InkMeanMask must stay ahead of the
// stages that read the mask.
bool CarglyphEngine::RebinarizeAndCut(PlateReadState& s) {
    using namespace readsteps;
    RebinarizeWhenEmpty(*this, s);
    InkMeanMask(s);
    SplitBoxes.count = 0;
    SubSegmentVeryWide(*this, s);
    CutMediumWidths(*this, s);
    ReadThirds(*this, s);
    ReadWideHalves(*this, s);
    if (s.list->count < 25) return true;
    s.list->count = 0;
    return false;
}

void CarglyphEngine::FinishRepairs(PlateReadState& s) {
    using namespace readsteps;
    CleanUp(*this, s);
    AlignTwoRowHeights(s);
    DropSlivers(s);
    SplitWideBoxes(s);
    DropShortBoxes(*s.list, s.smallBoxPercent);
    TrimLeftMargins(s);
    // The first pass takes just wide boxes. The second, with anyAspect, runs after
    // UnreadLeftOfPlate and so also sees boxes that lost their reading there and left parts this
    // pass created.
    SplitAtThinnestMiddle(*this, s, false);
    SplitAtThinnestLeft(*this, s);
    UnreadLeftOfPlate(s);
    SplitAtThinnestMiddle(*this, s, true);
    TrimOneRowTops(s);
    NarrowToSavedMask(s);
    // Leftovers in the scratch list would otherwise be merged into the result by FitBlobsAtEnd.
    SplitBoxes.count = 0;
    CutAtThinnestRight(*this, s);
    HalveWithTallerBox(*this, s);
    ReadShorter(*this, s);
    FitBlobsAtEnd(*this, s);
}

}  // namespace carglyph
