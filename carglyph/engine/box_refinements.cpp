// Refinements of a plate's character boxes: the strips the first cut left empty (plate ends, wide
// gaps, beside a box of a two-row plate) are segmented again, wide unread boxes are cut at thin
// columns or to the width of the best-read character, and boxes are fitted to their largest ink
// blob. New boxes join the result list unread; the loop's next classification reads them. Crops go
// into the reading's crop buffers; the mask buffer changes only by the local-mean binarisations.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "carglyph/engine/blob_labeler.h"
#include "carglyph/engine/box_lists.h"
#include "carglyph/engine/box_util.h"
#include "carglyph/engine/char_list.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "carglyph/engine/read_steps.h"

namespace carglyph {
namespace readsteps {

// Re-cuts the character boxes of one plate in place and collects the extra boxes it finds in the
// engine's SubBoxes and SplitBoxes, since inserting into the result list during a loop would move
// the records the loop refers to. AddUnread then inserts them, sorts by x and empties the
// collection. The passes share the plate's picture, mask and crop buffers, so a crop lives only
// until the next one into the same buffer. The strip and gap passes take positions from list
// neighbours and need the list in x order. Classify, with which a box is tried, returns the
// engine's first reading or null.
const CharBox* Classify(CarglyphEngine& engine, const PlateReadState& s, CharBox box) {
    if (!ClampBox(box, s.height, s.width)) return nullptr;
    uint8_t normalised[kCodeGridCells];
    const size_t bytes = static_cast<size_t>(s.width) * s.height;
    const ClassResults* r =
        engine.ClassifyChar(normalised, s.picture, s.classifierBuffer, bytes, s.width, s.height, box);
    // The pointer leads into the engine's results; callers copy the reading before they classify
    // again.
    return r && r->resultCount > 0 ? &r->results[0] : nullptr;
}

void TakeReading(CharBox& box, const CharBox& reading, bool wholeLabel) {
    box.score = reading.score;
    if (wholeLabel) {
        std::memcpy(box.label, reading.label, sizeof box.label);
    } else {
        std::memset(box.label, 0, sizeof box.label);
        box.label[0] = reading.label[0];
    }
}

// The order of insertion does not matter because the list is sorted at the end. Emptying `from`
// lets the engine's SubBoxes be filled again by the next pass. Boxes without a width are skipped;
// MergeInto below skips none and keeps the readings.
void AddUnread(CharBoxList& list, CharBoxList& from) {
    for (int32_t i = 0; i < from.count; ++i) {
        CharBox b = from.boxes[i];
        if (b.width <= 0) continue;
        boxes::ClearReading(b);
        CharBoxList::InsertAt(list, b, 0);
    }
    from.count = 0;
    SortBoxesByX(list);
}

void MergeInto(CharBoxList& list, CharBoxList& from) {
    for (int32_t i = 0; i < from.count; ++i) CharBoxList::InsertAt(list, from.boxes[i], 0);
    from.count = 0;
    SortBoxesByX(list);
}

void AppendScratch(CharBoxList& list, const CharBox& box) {
    if (list.count < CharBoxList::kCapacity) AppendCharBox(list, box);
}

int32_t ReadBoxCount(const CharBoxList& list) {
    int32_t n = 0;
    for (int32_t i = 0; i < list.count; ++i) n += boxes::IsRead(list.boxes[i]);
    return n;
}

int32_t MeanReadHeight(const CharBoxList& list) {
    int64_t sum = 0;
    int32_t n = 0;
    for (int32_t i = 0; i < list.count; ++i)
        if (boxes::IsRead(list.boxes[i])) {
            sum += list.boxes[i].height;
            ++n;
        }
    return n > 0 ? static_cast<int32_t>(sum / n) : 0;
}

}  // namespace readsteps

namespace {

using boxes::Aspect;
using boxes::IsRead;
using boxes::Region;
using readsteps::AddUnread;
using readsteps::AppendScratch;

// The box of the largest ink blob of `box` (crop binarised 0/1 at `percent`), relative to the crop;
// false when no component counts.
bool LargestBlobOf(CarglyphEngine& e, const PlateReadState& s, const CharBox& box, int32_t percent,
                   CharBox& blob) {
    const boxes::Crop c = boxes::CropAt(s.picture, s.width, s.height, box, percent, 1, s.crop);
    if (c.Empty() || !e.Components) return false;
    // LargestBlobBox needs the 0/1 crop made above and erases everything but the winner in it.
    // When no component exceeds 10 pixels it returns a width of -9999, which the test below turns
    // into false.
    blob = LargestBlobBox(s.crop, *e.Components, c.width, c.height);
    return blob.width > 0 && blob.height > 0;
}

// Ink (non-zero) of the mask buffer in row `y` over columns x .. x + w - 1; 0 outside the picture.
int32_t MaskRowInk(const PlateReadState& s, int32_t x, int32_t y, int32_t w) {
    if (y < 0 || y >= s.height) return 0;
    int32_t n = 0;
    const uint8_t* row = s.mask + static_cast<int64_t>(y) * s.width;
    for (int32_t c = std::max(x, 0); c < x + w && c < s.width; ++c) n += row[c] != 0;
    return n;
}

// Local-mean binarisation of a region of the picture into the mask buffer.
void LocalMeanIntoMask(CarglyphEngine& e, const PlateReadState& s, const CharBox& region) {
    BinarizeLocalMeanBox(s.picture, s.width, s.height, region, s.mask, e.Integral[1].get(), 95);
}

bool SegmentInto(CarglyphEngine& e, const PlateReadState& s, const CharBox& region, CharBoxList& out,
                 int32_t startThreshold, int32_t endThreshold) {
    return SegmentColumns(s.mask, e.Integral[0].get(), s.width, s.height, region, out, startThreshold,
                          endThreshold);
}

// The first column whose ink is at most `limit` walking from `from` toward `to` (inclusive), or -1.
int32_t FirstThinColumn(const boxes::Crop& c, int32_t from, int32_t to, int32_t limit) {
    const int32_t step = from <= to ? 1 : -1;
    for (int32_t col = from; step > 0 ? col <= to : col >= to; col += step)
        if (c.ColumnInk(col, 0, c.height) <= limit) return col;
    return -1;
}

}  // namespace

bool CarglyphEngine::SegmentEdgeStrips(PlateReadState& s) {
    CharBoxList& list = *s.list;
    if (list.count < 2) return false;
    const CharBox& P = s.plate;
    // The list must be sorted: the first box bounds the left strip and the last one the right
    // strip.
    const CharBox left = Region(P.x, P.y, list.boxes[0].x - P.x, P.height);
    LocalMeanIntoMask(*this, s, left);
    SegmentInto(*this, s, left, SubBoxes, 1, 2);

    // Two thin neighbours close together are one character when ink fills every column between.
    for (int32_t i = 0; i + 1 < SubBoxes.count; ++i) {
        CharBox& a = SubBoxes.boxes[i];
        CharBox& b = SubBoxes.boxes[i + 1];
        if (Aspect(a) >= 40 || Aspect(b) >= 40 || b.x - a.x - a.width > 3) continue;
        const CharBox merged = Region(a.x, a.y, a.width + b.width + 1, a.height);
        int32_t cw = 0, ch = 0;
        CropRect(s.mask, s.width, s.height, merged, s.crop, &cw, &ch);
        if (cw <= 0 || ch <= 0) continue;
        const boxes::Crop m{s.crop, cw, ch, 1};
        bool filled = true;
        // Column 0 is left out because SegmentColumns starts each box one column before its first
        // ink. For widths 9 and 8 the columns 1 to 16 must all hold ink; a column beyond the crop
        // counts as empty.
        for (int32_t col = 1; col < a.width + b.width && filled; ++col) {
            int32_t ink = 0;
            for (int32_t y = 0; y < ch && col < cw; ++y)
                ink += m.data[static_cast<int64_t>(y) * cw + col] != 0;
            filled = ink > 0;
        }
        // Both records take the merged box, so the next round can test it against the neighbour
        // that follows.
        if (filled) a = b = merged;
    }
    AddUnread(list, SubBoxes);

    const CharBox& last = list.boxes[list.count - 1];
    const int32_t edge = last.x + last.width;
    const CharBox right = Region(edge, P.y, P.x + P.width - edge, P.height);
    // False can follow even though boxes from the left strip have already been added.
    if (edge <= 0 || right.width <= 2) return false;
    // The right strip is cut from the mask as it stands, since only the left strip was binarised
    // anew here.
    SegmentInto(*this, s, right, SubBoxes, 1, 1);
    AddUnread(list, SubBoxes);
    return true;
}

bool CarglyphEngine::SegmentBesideBox(PlateReadState& s, CharBox B) {
    CharBoxList& list = *s.list;
    const CharBox& P = s.plate;
    // On a plate at least 16 times as wide as the box, the search to the right ends at the middle:
    // for a box 20 wide, a 320 wide plate is searched to 160 and a 300 wide one to its end.
    const int32_t D = P.width >= 16 * B.width ? P.width / 2 : P.width;
    const CharBox left = Region(P.x, B.y, B.x - P.x, B.height);
    LocalMeanIntoMask(*this, s, left);
    SegmentInto(*this, s, left, SubBoxes, 2, 2);
    AddUnread(list, SubBoxes);

    const int32_t edge = B.x + B.width;
    const CharBox right = Region(edge, B.y, P.x + D - edge, B.height);
    if (edge <= 0 || right.width <= 2) return false;
    SegmentInto(*this, s, right, SubBoxes, 2, 2);
    AddUnread(list, SubBoxes);
    return true;
}

bool CarglyphEngine::SegmentGaps(PlateReadState& s) {
    CharBoxList& list = *s.list;
    LocalMeanIntoMask(*this, s, s.plate);
    SplitBoxes.count = 0;
    for (int32_t i = 0; i + 1 < list.count; ++i) {
        const CharBox& b = list.boxes[i];
        if (b.height <= 0) continue;
        const int32_t gap = list.boxes[i + 1].x - b.x - b.width;
        // At a height of 50 a gap of 5 gives 10 and is passed over, while 6 gives 12 and is cut.
        if (gap * 100 / b.height <= 10) continue;
        SegmentInto(*this, s, Region(b.x + b.width, b.y, gap, b.height), SubBoxes, 1, 1);
        // SegmentColumns clears SubBoxes for each gap, so the finds are gathered in SplitBoxes;
        // the list itself stays unchanged until the loop is over, which keeps its indices valid.
        for (int32_t k = 0; k < SubBoxes.count; ++k) CharBoxList::InsertAt(SplitBoxes, SubBoxes.boxes[k], 0);
        SubBoxes.count = 0;
    }
    AddUnread(list, SplitBoxes);
    return true;
}

bool CarglyphEngine::FitBoxesToBlob(PlateReadState& s) {
    CharBoxList& list = *s.list;
    SubBoxes.count = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (b.height <= 0) continue;
        const int32_t aspect = Aspect(b);
        if (!((aspect > 40 && !IsRead(b)) || aspect > 70)) continue;
        CharBox blob;
        if (!LargestBlobOf(*this, s, b, 95, blob)) continue;
        const CharBox fitted = Region(b.x + blob.x, b.y + blob.y, blob.width, blob.height);
        // The reading is only a test that the fitted box is a character; it is not stored, and the
        // box keeps its old label and score except for I, J and U, which are cleared below.
        if (!readsteps::Classify(*this, s, fitted)) continue;

        // Ink left of the blob: its rows, found on the mask, make a box of their own.
        const int32_t bx = blob.x, bh = blob.height;
        if (bh > 0 && bx * 100 / bh > 20) {
            int32_t j = 0, sum = 0;
            // Rows are walked upward until one is empty after more than bx ink pixels. For a box
            // at y 100, 40 high, with bx 12 and 4 pixels in each of the rows 110 to 130, the walk
            // starts at 140, passes the empty rows and stops with j = 109. Without such a row j
            // stays 0 and no box is made.
            for (int32_t row = b.y + b.height; row >= b.y + 1; --row) {
                const int32_t ink = MaskRowInk(s, b.x, row, bx);
                sum += ink;
                if (ink == 0 && sum > bx) {
                    j = row;
                    break;
                }
            }
            if (j > 0) {
                int32_t k = std::min(j + b.height, s.height);
                sum = 0;
                // The walk down starts on the empty row j and ends at the next empty one behind
                // the ink, 131 in that example, which gives a box 22 high.
                for (int32_t row = j; row < j + b.height; ++row) {
                    const int32_t ink = MaskRowInk(s, b.x, row, bx);
                    sum += ink;
                    if (ink == 0 && sum > bx) {
                        k = row;
                        break;
                    }
                }
                if (k - j > 3) AppendScratch(SubBoxes, Region(b.x, j, bx, k - j));
            }
        }
        b.x = fitted.x;
        b.y = fitted.y;
        b.width = fitted.width;
        b.height = fitted.height;
        if (boxes::ReadsAs(b, "IJU")) boxes::ClearReading(b);
    }
    AddUnread(list, SubBoxes);
    return true;
}

int32_t CarglyphEngine::FindCutColumn(PlateReadState& s, const CharBox& record, CharBox& part) {
    const boxes::Crop c = boxes::CropAt(s.picture, s.width, s.height, record, 95, 255, s.crop2);
    const int32_t v = part.width, w = record.width;
    // Starting from the record's full height makes a column count only when it has some gap in it;
    // among equals the leftmost wins. A width of 24 in a record 60 wide searches columns 18 to 29.
    int32_t best = record.height, bestColumn = -1;
    for (int32_t col = std::max(v - v / 4, 0); col < std::min(v + v / 4, w); ++col) {
        const int32_t ink = c.Empty() ? 0 : c.ColumnInk(col, 0, c.height);
        if (ink < best) {
            best = ink;
            bestColumn = col;
        }
    }
    // Here part.width stays unchanged, and the returned height fails the callers' test for less
    // than 3 on any record at least 3 high.
    if (bestColumn < 0) return record.height;
    part.width = bestColumn;
    return best;
}

bool CarglyphEngine::SplitWideBoxes(PlateReadState& s) {
    CharBoxList& list = *s.list;
    // This class selection is in force for the classifications below; both exits call again with
    // nullptr, and a new return would have to do the same.
    EnableClassesByLabel("L");
    const CharBox* ref = nullptr;
    for (int32_t i = 0; i < list.count; ++i) {
        const CharBox& b = list.boxes[i];
        if (IsRead(b) && b.score > 0 && (!ref || b.score > ref->score)) ref = &b;
    }
    if (!ref) {
        EnableClassesByLabel(nullptr);
        return true;
    }
    const int32_t Wr = ref->width;
    SubBoxes.count = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& rec = list.boxes[i];
        if (IsRead(rec) || rec.height <= 0 || Aspect(rec) < 60) continue;
        const int32_t h = rec.height;

        // a. A thin column in the left half: the part right of it reads.
        {
            const boxes::Crop c = boxes::CropAt(s.picture, s.width, s.height, rec, 95, 255, s.crop);
            if (c.Empty()) continue;
            // Walks from the middle to the left. In a box 60 wide at x 100, a thin column 8 drops
            // the left strip and leaves x 108, width 52, with the new reading; column 25 leaves x
            // 100, width 25, and queues the right part, x 125, width 35, unread.
            const int32_t col = FirstThinColumn(c, rec.width / 2, 1, 2);
            if (col > 0) {
                const CharBox cut = Region(rec.x + col, rec.y, rec.width - col, h);
                if (const CharBox* r = readsteps::Classify(*this, s, cut)) {
                    if (col <= 10) {
                        const CharBox reading = *r;
                        rec = cut;
                        readsteps::TakeReading(rec, reading, true);
                    } else {
                        rec.width = col;
                        CharBox rest = cut;
                        boxes::ClearReading(rest);
                        AppendScratch(SubBoxes, rest);
                    }
                }
            }
        }

        // b. A thin column in the right third, on the crop of the record as it now stands.
        {
            const boxes::Crop c = boxes::CropAt(s.picture, s.width, s.height, rec, 95, 255, s.crop);
            const int32_t w = rec.width;
            // The limit is related to the height here: for h 48 up to 6 ink pixels pass, in
            // columns 40 to 59 of a box 60 wide. What lies right of the cut is dropped, not
            // queued.
            const int32_t col = c.Empty() ? -1 : FirstThinColumn(c, 2 * w / 3, w - 1, h / 8);
            if (col > 0) {
                CharBox tried = rec;
                tried.width = col;
                if (const CharBox* r = readsteps::Classify(*this, s, tried)) {
                    bool accept = !boxes::ReadsAs(*r, "1TIL");
                    for (int32_t k = 2 * col / 3; k < col && !accept; ++k)
                        accept = c.ColumnInk(k, 0, c.height) <= 1;
                    if (accept) {
                        const CharBox reading = *r;
                        rec = tried;
                        readsteps::TakeReading(rec, reading, true);
                    }
                }
            }
        }

        // c. The right part as wide as the best-read character.
        const int32_t x = rec.x, y = rec.y, w = rec.width;
        const int32_t d = w - Wr;
        // For w 50, a reference width of 24 and h 48, d is 26: the right 24 columns are tried, and
        // as 26 * 100 / 48 = 54 exceeds 20, the left 26 columns are queued unread.
        if (d * 100 / h > 5) {
            CharBox part = Region(x + d, y, Wr, h);
            if (const CharBox* r = readsteps::Classify(*this, s, part)) {
                const CharBox reading = *r;
                const bool passes = !boxes::ReadsAs(reading, "31TI") || FindCutColumn(s, rec, part) < 3;
                if (passes) {
                    const CharBox before = rec;
                    rec = part;
                    readsteps::TakeReading(rec, reading, true);
                    if (d * 100 / h > 20) AppendScratch(SubBoxes, Region(before.x, before.y, d, h));
                    continue;
                }
            }
        }
        // d. The left part as wide as the best-read character.
        if (std::abs(d) * 100 / h > 5) {
            CharBox part = Region(x, y, Wr, h);
            if (const CharBox* r = readsteps::Classify(*this, s, part)) {
                const CharBox reading = *r;
                if (FindCutColumn(s, rec, part) < 3) {
                    const int32_t v = part.width;
                    rec = Region(x, y, v, h);
                    readsteps::TakeReading(rec, reading, true);
                    if ((w - v) * 100 / h > 20) AppendScratch(SubBoxes, Region(x + v, y, w - v, h));
                    continue;
                }
            }
        }
        // e. The left part at the plate's rows.
        if (d * 100 / h > 5) {
            const int32_t hp = s.plate.height;
            CharBox part = Region(x, s.plate.y, Wr, hp);
            const CharBox* r = readsteps::Classify(*this, s, part);
            if (!r || hp <= 0) continue;
            const CharBox reading = *r;
            bool passes = true;
            if (boxes::ReadsAs(reading, "FHV41TI")) passes = FindCutColumn(s, rec, part) < 3;
            if (passes && reading.label[0] == 'F') {
                const boxes::Crop c = boxes::CropAt(s.picture, s.width, s.height, part, 95, 255, s.crop);
                const int32_t stop = std::min(Wr, c.width);
                if (!c.Empty() && Wr / 2 < stop) {
                    const int32_t runs = CountColumnRuns(stop, Wr / 2, c.data, c.width, 0,
                                                         std::min(hp / 2, c.height), 3 * hp / 10, 1);
                    passes = runs < Wr / 3;
                }
            }
            if (!passes) continue;
            // Called for its effect on part.width; the ink count it returns is not needed.
            FindCutColumn(s, rec, part);
            const int32_t v = part.width;
            if ((w - Wr) * 100 / hp > 20) AppendScratch(SubBoxes, Region(x + v, y, w - v, h));
            rec.x = x;
            rec.y = s.plate.y;
            rec.width = v;
            rec.height = hp;
            // For 7 and C the new geometry is taken but the reading is not, so the box keeps the
            // label it had.
            if (!boxes::ReadsAs(reading, "7C")) readsteps::TakeReading(rec, reading, true);
        }
    }
    AddUnread(list, SubBoxes);
    EnableClassesByLabel(nullptr);
    return true;
}

bool CarglyphEngine::ReadLeftHalves(PlateReadState& s) {
    CharBoxList& list = *s.list;
    SubBoxes.count = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& rec = list.boxes[i];
        const int32_t w = rec.width, h = rec.height;
        if (IsRead(rec) || h <= 0 || w <= 3) continue;
        const int32_t aspect = Aspect(rec);
        if (aspect < 101 || aspect > 149) continue;
        const CharBox half = Region(rec.x, rec.y, w / 2, h);
        const CharBox* r = readsteps::Classify(*this, s, half);
        if (!r) continue;
        const CharBox reading = *r;
        if (reading.label[0] == 'F') {
            // An "F" whose lower part reaches right, or whose top arm is short, is the left of a wider
            // character.
            const boxes::Crop c = boxes::CropAt(s.picture, s.width, s.height, half, 95, 255, s.crop);
            if (c.Empty()) continue;
            const int32_t hw = std::min(w / 2, c.width), rows = std::min(h, c.height);
            const int32_t rowRuns =
                h / 2 < rows ? CountRowRuns(0, c.width, c.data, hw - 1, h / 2, rows, 7 * (w / 2) / 10, 0) : 0;
            const int32_t columnRuns = w / 4 < hw ? CountColumnRuns(hw, w / 4, c.data, c.width, 0,
                                                                    std::min(h / 2, rows), 3 * h / 10, 1)
                                                  : 0;
            // For w 60 and h 48 the F stands only with more than 8 row runs and fewer than 10
            // column runs.
            if (rowRuns <= h / 6 || columnRuns >= w / 6) continue;
        }
        if (boxes::ReadsAs(reading, "1L")) continue;
        if ((w - w / 2) * 100 / h > 15 && SubBoxes.count < CharBoxList::kCapacity)
            AppendScratch(SubBoxes, Region(rec.x + w / 2, rec.y, w - w / 2, h));
        rec = half;
        readsteps::TakeReading(rec, reading, true);
    }
    AddUnread(list, SubBoxes);
    return true;
}

bool CarglyphEngine::FitWideBoxesToBlob(PlateReadState& s) {
    CharBoxList& list = *s.list;
    SubBoxes.count = 0;
    const int32_t m = readsteps::MeanReadHeight(list);
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (IsRead(b) || b.height <= 0 || Aspect(b) <= 70) continue;
        CharBox blob;
        // Measured against the mean read height: with 40, a blob must be at least 37 high. No
        // classification confirms the fit, and the box stays unread.
        if (!LargestBlobOf(*this, s, b, 90, blob) || blob.height <= 9 * m / 10) continue;
        b.x += blob.x;
        b.y += blob.y;
        b.width = blob.width;
        b.height = blob.height;
    }
    return true;
}

bool CarglyphEngine::FitNorwayBoxesToBlob(PlateReadState& s) {
    CharBoxList& list = *s.list;
    SubBoxes.count = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        const int32_t aspect = Aspect(b);
        if (IsRead(b) || b.height <= 0 || aspect < 45 || aspect > 80) continue;
        CharBox blob;
        // Here the box's own height is the measure, so only a blob that nearly fills it is taken:
        // a box 50 high needs one of at least 46.
        if (!LargestBlobOf(*this, s, b, 90, blob) || blob.height <= 9 * b.height / 10) continue;
        if (blob.x >= 2) b.x += blob.x;
        b.y += blob.y;
        b.width = std::min(blob.width, b.width);
        b.height = blob.height;
    }
    return true;
}

}  // namespace carglyph
