// Character box lists: compaction, sorting, overlaps, classification and the merge of split pairs,
// and the column-projection segmentation of an ink mask (see box_lists.h). Compaction copies the kept
// records into the list's scratch half (records 40 to 79) and back, so it never allocates.
#include "carglyph/engine/box_lists.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "carglyph/engine/box_util.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"

namespace carglyph {
namespace {

using boxes::Aspect;
using boxes::ClippedSum;
using boxes::IsRead;

// Works on fixed arrays of 80 box records whose upper half serves as scratch, so a list keeps all
// its boxes through a compaction only while it holds 39 or fewer. SegmentColumns produces unread
// boxes, and ClassifyBoxes and RetryUnreadBoxes copy score and label into them from the engine's
// results. Boxes are taken out in two steps: a loop empties a record or clears its reading in
// place, so indices stay valid, and DropDegenerateBoxes or CompactBoxList closes the holes
// afterwards. MergeSplitPairs compares list neighbours and therefore needs the boxes in x order.
// The classifier and the glyph checks share workA and workB.
constexpr int32_t kScratch = 40;
constexpr int32_t kCompactLimit = CharBoxList::kInsertLimit;  // 39

// Keeps the records `keep` accepts, in order, through the scratch half.
template <typename Keep>
void KeepIf(CharBoxList& list, Keep keep) {
    // With more than 40 records the live part would run into the scratch half, and writing
    // scratch[n] could overwrite records not yet tested. Cutting to 39 drops the last ones: of 45
    // records, numbers 39 to 44 are lost.
    if (list.count >= kScratch) list.count = kCompactLimit;
    if (list.count <= 0) {
        list.count = 0;
        return;
    }
    CharBox* scratch = list.boxes + kScratch;
    int32_t n = 0;
    for (int32_t i = 0; i < list.count; ++i)
        if (keep(list.boxes[i])) scratch[n++] = list.boxes[i];
    std::memcpy(static_cast<void*>(list.boxes), scratch, sizeof(CharBox) * n);
    list.count = n;
}

size_t WorkSize(int32_t W, int32_t H) {
    return static_cast<size_t>(std::max<int64_t>(static_cast<int64_t>(W) * H, 1024));
}

// The classifier's reading of `box`, or null.
const CharBox* Classify(CarglyphEngine& engine, const uint8_t* picture, uint8_t* workA, uint8_t* workB,
                        int32_t W, int32_t H, const CharBox& box) {
    const ClassResults* r = engine.ClassifyChar(workA, picture, workB, WorkSize(W, H), W, H, box);
    return r && r->resultCount > 0 ? &r->results[0] : nullptr;
}

void TakeReading(CharBox& box, const CharBox& result) {
    box.score = result.score;
    std::memcpy(box.label, result.label, sizeof box.label);
}

// What ClassifyBoxes and RetryUnreadBoxes do first: tall hairlines and degenerate boxes go, every box
// is clamped to the picture.
void PrepareForClassifying(CharBoxList& list, int32_t W, int32_t H) {
    for (int32_t i = 0; i < list.count; ++i)
        if (list.boxes[i].height > 32 && list.boxes[i].width <= 1) boxes::Empty(list.boxes[i]);
    DropDegenerateBoxes(list);
    if (W >= 0 && H >= 0)
        for (int32_t i = 0; i < list.count; ++i) ClampBox(list.boxes[i], H, W);
    DropDegenerateBoxes(list);
    for (int32_t i = list.count - 1; i >= 0; --i) {
        const CharBox& b = list.boxes[i];
        if (b.x < 0 || b.y < 0 || b.width < 0) CharBoxList::RemoveAt(list, i);
    }
}

// The merged pair as a 32 x 32 picture, ink 1 at 100 % of its mean, in workB.
const uint8_t* MergedGlyph(const uint8_t* picture, uint8_t* workA, uint8_t* workB, int32_t W, int32_t H,
                           const CharBox& merged) {
    int32_t cw = 0, ch = 0;
    CropRect(picture, W, H, merged, workA, &cw, &ch);
    if (cw <= 0 || ch <= 0) return nullptr;
    // The glyph returned lies in workB and lasts only until the next use of that buffer, which
    // includes the next classification.
    ResizeBilinear(workA, cw, ch, workB, 32, 32);
    BinarizeMeanPercentBits(workB, 32, 32, 100);
    return workB;
}

// An "H" shows its crossbar: more than 2 of the rows 11 to 23 hold an ink run longer than 20 pixels.
bool ShowsCrossbar(const uint8_t* glyph) {
    int32_t rows = 0;
    for (int32_t y = 11; y <= 23; ++y) {
        const uint8_t* row = glyph + y * 32;
        int32_t x = 0;
        while (x < 32 && row[x] != 1) ++x;
        if (x == 32) continue;
        const int32_t start = x;
        while (x < 32 && row[x] == 1) ++x;
        // Only the first ink run of a row counts. With stems at columns 2 to 8 and 23 to 29 a
        // plain row gives a run of 7, while a crossbar row joins them into 28 and counts.
        if (x - start > 20) ++rows;
    }
    return rows > 2;
}

// An "M" shows no gaps: fewer than 4 of the columns 2 to 29 hold at most one ink pixel.
bool ShowsNoGaps(const uint8_t* glyph) {
    int32_t gaps = 0;
    for (int32_t x = 2; x <= 29; ++x) {
        int32_t ink = 0;
        for (int32_t y = 0; y < 32; ++y) ink += glyph[y * 32 + x] == 1;
        if (ink <= 1) ++gaps;
    }
    return gaps < 4;
}

}  // namespace

void AppendCharBox(CharBoxList& list, const CharBox& record) {
    if (list.count < 0) list.count = 0;
    if (list.count >= CharBoxList::kCapacity) return;
    list.boxes[list.count++] = record;
}

int32_t CompactBoxList(CharBoxList& list) {
    KeepIf(list, [](const CharBox& b) { return IsRead(b); });
    return 0;
}

int32_t DropDegenerateBoxes(CharBoxList& list) {
    KeepIf(list, [](const CharBox& b) { return b.width > 1 && b.height > 9 && b.x >= 0 && b.y >= 0; });
    return 0;
}

int32_t SortBoxesByX(CharBoxList& list) {
    // The strict comparison never swaps equal x directly, but a third box can still reorder them:
    // for x values 5, 5, 3 the first 5 is swapped with the 3 and ends up last.
    for (int32_t i = 0; i < list.count; ++i)
        for (int32_t j = i + 1; j < list.count; ++j)
            if (list.boxes[j].x < list.boxes[i].x) std::swap(list.boxes[i], list.boxes[j]);
    return list.count;
}

void SortBoxesByRow(CharBoxList& list) {
    for (int32_t i = 0; i < list.count; ++i)
        for (int32_t j = i + 1; j < list.count; ++j) {
            const CharBox& a = list.boxes[i];
            const CharBox& b = list.boxes[j];
            // The height of the box in front sets the limit: at height 30 a y difference of 20
            // still means the same row, 21 another one.
            const bool otherRow = std::abs(a.y - b.y) > 2 * a.height / 3;
            if (otherRow ? b.y < a.y : b.x < a.x) std::swap(list.boxes[i], list.boxes[j]);
        }
}

int32_t BoxesOverlap(const CharBox& a, const CharBox& b) {
    const int64_t iw =
        std::min<int64_t>(static_cast<int64_t>(a.x) + a.width, static_cast<int64_t>(b.x) + b.width) -
        std::max(a.x, b.x);
    const int64_t ih =
        std::min<int64_t>(static_cast<int64_t>(a.y) + a.height, static_cast<int64_t>(b.y) + b.height) -
        std::max(a.y, b.y);
    if (iw < 0 || ih < 0) return 0;
    // Both fractions are taken from the narrower box, a when the widths are equal. A 10 x 30 box
    // at x 8 inside a 20 x 30 box at x 0 on the same rows gives 10 / 10 and 30 / 30, an overlap.
    const CharBox& ref = b.width < a.width ? b : a;
    if (ref.width <= 0 || ref.height <= 0) return 0;
    const float fw = static_cast<float>(iw) / static_cast<float>(ref.width);
    const float fh = static_cast<float>(ih) / static_cast<float>(ref.height);
    return fw > 0.5f && fh > 0.5f ? 1 : 0;
}

int32_t ResolveOverlaps(CharBoxList& list) {
    for (int32_t i = 0; i < list.count; ++i)
        for (int32_t j = i + 1; j < list.count; ++j) {
            CharBox& a = list.boxes[i];
            CharBox& b = list.boxes[j];
            if (a.height <= 0 || b.height <= 0 || !BoxesOverlap(a, b)) continue;
            // A thin box yields first, a before b when both are thin; otherwise the lower score
            // loses, and a loses a tie. The box stays in the list unread, so it is still compared
            // with the later ones.
            if (Aspect(a) < 45)
                boxes::ClearReading(a);
            else if (Aspect(b) < 45)
                boxes::ClearReading(b);
            else
                boxes::ClearReading(b.score < a.score ? b : a);
        }
    return 0;
}

bool DropShortBoxes(CharBoxList& list, int32_t percent) {
    int64_t sum = 0;
    int32_t read = 0;
    for (int32_t i = 0; i < list.count; ++i)
        if (IsRead(list.boxes[i])) {
            sum += list.boxes[i].height;
            ++read;
        }
    // With no read box the mean is 0, and only boxes without a positive height fall under the
    // limit.
    const int64_t mean = read > 0 ? sum / read : 0;
    for (int32_t i = 0; i < list.count; ++i)
        if (list.boxes[i].height <= percent * mean / 100) boxes::Empty(list.boxes[i]);
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if ((b.label[0] == '1' || b.label[0] == 'I') && b.height <= (percent + 5) * mean / 100)
            boxes::Empty(b);
    }
    DropDegenerateBoxes(list);
    return true;
}

bool SegmentColumns(const uint8_t* mask, int32_t* integral, int32_t W, int32_t H, CharBox box,
                    CharBoxList& out, int32_t s1, int32_t s2) {
    out.count = 0;
    if (!ClampBox(box, H, W) || box.width <= 2 || box.height <= 2) return false;
    IntegralImagePadded(mask, W, H, integral);
    auto sum = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
        return ClippedSum(integral, W, H, x, y, w, h);
    };

    // Frame lines above and below a wide box are cut off, unless too little would be left.
    if (box.width > 4 * box.height) {
        // A row is taken as a line when its ink exceeds 95 % of the width. For a 200 x 40 box at y
        // 10 the limit is 190 and rows 10 to 14 are tried from above: if 10 and 11 hold 196
        // pixels, y becomes 12. From below, a line in row 49 alone makes the bottom 49 and the
        // height 37.
        const int32_t y = box.y, height = box.height, limit = 95 * box.width / 100;
        for (int32_t r = y; r < y + height / 8; ++r)
            if (sum(box.x, r, box.width, 1) <= limit) {
                box.y = r;
                break;
            }
        int32_t bottom = y + height / 8;
        for (int32_t r = y + height - 1; r > y + height / 8; --r)
            if (sum(box.x, r, box.width, 1) <= limit) {
                bottom = r + 1;
                break;
            }
        box.height = bottom - box.y;
        if (box.height <= 10) box.height = height;
    }

    const int32_t y0 = box.y, h0 = box.height, end = box.x + box.width;
    int32_t accepted = 0;
    for (int32_t c = box.x; c < end;) {
        if (sum(c, y0, 1, h0) < s1) {
            ++c;
            continue;
        }
        int32_t e = c + 1;
        while (e < end && sum(e, y0, 1, h0) > s2) ++e;
        // The box starts one column before the run: a run over columns 20 to 27 ends at e = 28 and
        // gives x 19 and width 9, and the search resumes at 30. A run of a single column has width
        // 2 and is dropped.
        CharBox cand = boxes::Region(std::max(c - 1, 0), y0, e - c + 1, h0 - 1);
        c = e + 2;
        if (cand.width < 3) continue;

        // Rows with ink grow the character from inside its band; a row without ink ends it once
        // the running total shows more than a column's worth.
        int32_t top = y0 + 3 * (h0 - 1) / 4, total = 0;
        // The walk up starts three quarters down the band and the walk down one quarter, so both
        // cross the middle. An empty row met before the total exceeds the box width does not stop
        // them.
        for (int32_t r = top; r >= std::max(y0, 0); --r) {
            top = r;
            const int32_t ink = sum(cand.x, r, cand.width, 1);
            total += ink;
            if (ink == 0 && total > cand.width) break;
        }
        int32_t bottom = y0 + (h0 - 1) / 4;
        const int32_t last = std::min(y0 + h0 - 1, H);
        total = 0;
        for (int32_t r = bottom; r < last; ++r) {
            bottom = r + 1;
            const int32_t ink = sum(cand.x, r, cand.width, 1);
            total += ink;
            if (ink == 0 && total > cand.width) break;
        }
        bottom = std::min(bottom, H);

        if (bottom < top || bottom - top <= 5 || cand.x == 0 || top <= 0 || accepted >= 40) continue;
        if (sum(cand.x, top, cand.width, bottom - top) <= 10) continue;
        cand.y = top;
        cand.height = bottom - top;
        boxes::ClearReading(cand);
        AppendCharBox(out, cand);
        ++accepted;
    }
    if (out.count >= 40) out.count = kCompactLimit;
    return true;
}

int32_t ClassifyBoxes(const uint8_t* picture, uint8_t* workA, uint8_t* workB, CarglyphEngine& engine,
                      int32_t W, int32_t H, CharBoxList& list) {
    PrepareForClassifying(list, W, H);
    int32_t read = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        boxes::ClearReading(b);
        if (b.width == 0 || b.height <= 0) continue;
        if (const CharBox* r = Classify(engine, picture, workA, workB, W, H, b)) {
            TakeReading(b, *r);
            ++read;
        }
    }
    return read;
}

int32_t RetryUnreadBoxes(const uint8_t* picture, uint8_t* workA, uint8_t* workB, CarglyphEngine& engine,
                         int32_t W, int32_t H, CharBoxList& list) {
    PrepareForClassifying(list, W, H);
    int32_t read = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (IsRead(b) || b.width <= 0 || b.height <= 0) continue;
        CharBox copy = b;
        copy.x = std::max(b.x + 1, 0);
        copy.height = std::min(b.height + 1, H - copy.y);
        if (const CharBox* r = Classify(engine, picture, workA, workB, W, H, copy)) {
            TakeReading(b, *r);
            ++read;
            continue;
        }
        // This second reading decides the width only: the box stays unread and uncounted, and a
        // later classification has to read it at its new width.
        copy.width = b.width + 1;
        if (Classify(engine, picture, workA, workB, W, H, copy)) b.width = copy.width;
    }
    return read;
}

int32_t MergeSplitPairs(const uint8_t* picture, uint8_t* workA, uint8_t* workB, CarglyphEngine& engine,
                        int32_t W, int32_t H, CharBoxList& list) {
    const int32_t count = list.count;
    if (count >= 4) {
        for (int32_t i = 0; i < count; ++i) {
            int32_t n = i < count / 2 ? i + 1 : i - 1;
            // The search for a read neighbour turns back at the last box and could swing between
            // the last two for ever when both are unread; the step limit ends it.
            for (int32_t steps = 0; steps < count && n >= 0 && n < count && !IsRead(list.boxes[n]); ++steps)
                n = n < count - 1 ? n + 1 : n - 1;
            n = std::clamp(n, 0, count - 1);
            CharBox& b = list.boxes[i];
            if (b.height > 0 && Aspect(b) <= 25 && CheckThinChar(list, i, n, picture, W, H, workA, workB))
                boxes::Empty(b);
        }
        DropDegenerateBoxes(list);
    }

    for (int32_t i = 0; i + 1 < list.count; ++i) {
        CharBox& a = list.boxes[i];
        CharBox& b = list.boxes[i + 1];
        if (a.height <= 0 || b.height <= 0 || Aspect(a) > 30 || Aspect(b) > 29) continue;
        const int32_t gap = b.x - a.x - a.width;
        // The gap is measured in percent of the mean height: two boxes 40 high may be 6 apart
        // (15), not 7 (17). Overlapping boxes have a negative gap and pass.
        if (gap * 200 / (a.height + b.height) > 15) continue;
        CharBox merged = a;
        merged.width = b.x + b.width - a.x;
        const CharBox* r = Classify(engine, picture, workA, workB, W, H, merged);
        if (!r) continue;
        CharBox reading = *r;  // the checks below reuse the classifier's buffers
        if (reading.label[0] == 'H' || reading.label[0] == 'M') {
            const uint8_t* glyph = MergedGlyph(picture, workA, workB, W, H, merged);
            if (!glyph) continue;
            if (reading.label[0] == 'H' ? !ShowsCrossbar(glyph) : !ShowsNoGaps(glyph)) continue;
        }
        TakeReading(merged, reading);
        // The merged box takes the place of the left one, and the right one is only emptied, so
        // the loop's indices hold until the final DropDegenerateBoxes.
        a = merged;
        boxes::Empty(b);
    }
    DropDegenerateBoxes(list);
    return 0;
}

}  // namespace carglyph
