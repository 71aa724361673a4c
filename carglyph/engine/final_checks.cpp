// The last stages of a plate reading: they judge the read characters as a whole. Strokes of the
// plate frame read as a first "B", "H", "M" or "R", broken "1" and "I" strokes, characters lost in the
// gaps of Malaysian plates, far-away last boxes, the dots of German umlauts, the dashes and look-alikes
// of Irish plates and plates whose characters are too small for a reading. Rejected boxes lose their
// reading and the list is compacted at the end; every crop lives in the reading's own buffers.
#include "carglyph/engine/final_checks.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "carglyph/engine/box_lists.h"
#include "carglyph/engine/box_util.h"
#include "carglyph/engine/char_list.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "carglyph/engine/shape_util.h"

namespace carglyph {
namespace {
namespace finalchk {

using boxes::Aspect;
using boxes::IsRead;
using boxes::ReadsAs;

bool IsCountry(const CarglyphEngine& engine, const char* name) {
    return std::strcmp(engine.Params.Country, name) == 0;
}

// The reading's buffers hold width x height bytes; a scaled image that would not fit is skipped.
bool Fits(const PlateReadState& s, int64_t width, int64_t height) {
    return width > 0 && height > 0 && width * height <= static_cast<int64_t>(s.width) * s.height;
}

// `box` cut from the picture into crop and scaled to sw x sh into crop2; false when it does not fit.
bool ScaledCut(const PlateReadState& s, const CharBox& box, int32_t sw, int32_t sh) {
    int32_t cw = 0, ch = 0;
    CropRect(s.picture, s.width, s.height, box, s.crop, &cw, &ch);
    if (cw <= 0 || ch <= 0 || !Fits(s, sw, sh)) return false;
    ResizeBilinear(s.crop, cw, ch, s.crop2, sw, sh);
    return true;
}

// Ink of column x of the saved mask (ink 1) over rows y .. y + height - 1.
int32_t MaskColumnInk(const PlateReadState& s, int32_t x, int32_t y, int32_t height) {
    return RectSum(s.savedMask, s.width, x, y, 1, height);
}

// A first "B", "H", "M" or "R" that is mostly full rows of the frame.
void DropFrameStroke(PlateReadState& s) {
    CharBoxList& list = *s.list;
    const CharBox u = UnionOfBoxes(list.boxes, list.count, s.width, s.height);
    if (u.width > 0 && u.height > 0 && u.x >= 0 && u.y >= 0)
        BinarizeByMeanSplit(s.picture, s.width, s.height, u, s.savedMask, s.crop, s.crop2);
    if (list.count > 0 && ReadsAs(list.boxes[0], "BHMR")) {
        CharBox& first = list.boxes[0];
        int32_t cw = 0, ch = 0;
        CropRect(s.savedMask, s.width, s.height, first, s.crop, &cw, &ch);
        if (cw > 0 && ch > 0) {
            int32_t full = 0, upperFull = 0;
            for (int32_t y = 0; y < ch; ++y) {
                const int32_t ink = shape::RowCount(s.crop, cw, y, 0, cw, 1);
                if (ink >= 9 * cw / 10) ++full;
                if (y < ch / 2 && ink >= cw - 2) ++upperFull;
            }
            if (first.label[0] == 'B' ? upperFull >= ch / 2 : full > 2 * ch / 3) boxes::Unread(first);
        }
    }
    CompactBoxList(list);
}

// A "1" or "I" whose stroke breaks up under the brightest ink of the other characters.
void DropBrokenStrokes(PlateReadState& s) {
    CharBoxList& list = *s.list;
    if (list.count < 4) return;
    // The reference is the brightest ink of the other characters. A plate of only "1" and "I" has
    // none: measured against 0, any stroke not printed in pure black would break up, so their own ink
    // stands in.
    auto brightest = [&](bool onesAndIs) {
        int32_t bright = -1;
        for (int32_t i = 0; i < list.count; ++i) {
            const CharBox& b = list.boxes[i];
            if (!IsRead(b) || ReadsAs(b, "1I") != onesAndIs) continue;
            bright = std::max(bright, MaskMeans(s.picture, s.width, s.height, b, s.crop, s.crop2).ink);
        }
        return bright;
    };
    int32_t bright = brightest(false);
    if (bright < 0) bright = std::max(brightest(true), 0);
    const int32_t limit = 12 * bright / 10;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (b.height <= 0 || !(b.label[0] == 'I' || (b.label[0] == '1' && Aspect(b) <= 50))) continue;
        const int32_t sw = b.width * 32 / b.height;
        if (!ScaledCut(s, b, sw, 32)) continue;
        int32_t empty = 0, sparse = 0;
        for (int32_t y = 5; y <= 25; ++y) {
            int32_t ink = 0;
            for (int32_t x = 0; x < sw; ++x) ink += s.crop2[y * sw + x] <= limit;
            empty += ink == 0;
            sparse += ink <= 1;
        }
        if (empty >= 4 || sparse >= 8) boxes::Unread(b);
    }
}

// Inserts the boxes of `extra` at the front of the list and sorts it by x.
void MergeInto(CharBoxList& list, const CharBoxList& extra) {
    for (int32_t i = 0; i < extra.count; ++i) CharBoxList::InsertAt(list, extra.boxes[i], 0);
    SortBoxesByX(list);
}

// The last box lies more than `percent` % of a character height right of the box before it.
void DropDistantLast(CharBoxList& list, int32_t percent) {
    const CharBox& prev = list.boxes[list.count - 2];
    CharBox& last = list.boxes[list.count - 1];
    if (prev.height > 0 && (last.x - prev.x - prev.width) * 100 / prev.height > percent) boxes::Unread(last);
}

// A thin "1" right of the characters, found on the saved mask in the strip right of them.
void FindTrailingOne(PlateReadState& s) {
    CharBox strip = s.plate;
    if (!ClampBox(strip, s.height, s.width)) return;
    int32_t first = -1, tall = 0, total = 0, stop = strip.x + strip.width;
    for (int32_t x = strip.x; x < strip.x + strip.width; ++x) {
        const int32_t ink = MaskColumnInk(s, x, strip.y, strip.height);
        if (ink == 0 && total > strip.height) {
            stop = x;
            break;
        }
        if (ink > 0 && first < 0) first = x;
        if (ink > 8 * strip.height / 10) ++tall;
        total += ink;
    }
    if (first < 0) return;
    CharBox one = boxes::Region(first, strip.y, stop - first, strip.height);
    const int32_t aspect = Aspect(one);
    if (one.width >= 3 && tall >= 2 && aspect >= 16 && aspect <= 29 && first - strip.x < strip.height / 5) {
        CopyLabel(one.label, "1");
        CharBoxList::InsertAt(*s.list, one, 0);
        SortBoxesByX(*s.list);
    }
}

// A "1" standing in a gap between two read characters.
void FindGapOnes(CarglyphEngine& engine, PlateReadState& s) {
    CharBoxList& list = *s.list;
    engine.SplitBoxes.count = 0;
    for (int32_t i = 0; i + 1 < list.count; ++i) {
        const CharBox& l = list.boxes[i];
        const CharBox& r = list.boxes[i + 1];
        if (std::abs(l.y - r.y) >= l.height / 4 || !IsRead(l) || !IsRead(r) || l.height <= 0) continue;
        const int32_t gap = r.x - l.x - l.width;
        const int32_t share = gap * 100 / l.height;
        if (share < 21 || share > 29) continue;
        const int32_t sw = gap * 32 / l.height;
        if (!ScaledCut(s, boxes::Region(l.x + l.width, l.y, gap, l.height), sw, 32)) continue;
        BinarizeMeanPercent(s.crop2, sw, 32, 95);
        int32_t strokes = 0;
        for (int32_t x = 0; x < sw; ++x) strokes += shape::ColCount(s.crop2, sw, x, 0, 32) > 25;
        if (strokes < 3) continue;
        CharBox one = l;
        one.x = l.x + l.width;
        one.width = gap;
        one.label[0] = '1';
        AppendCharBox(engine.SplitBoxes, one);
    }
    MergeInto(list, engine.SplitBoxes);
}

// A "W" narrower than a third of its height is two "1"s side by side.
void SplitNarrowW(CarglyphEngine& engine, PlateReadState& s) {
    CharBoxList& list = *s.list;
    engine.SplitBoxes.count = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (b.label[0] != 'W' || b.height <= 0 || Aspect(b) > 36) continue;
        b.width /= 2;
        b.label[0] = '1';
        CharBox right = b;
        right.x = b.x + b.width;
        AppendCharBox(engine.SplitBoxes, right);
    }
    MergeInto(list, engine.SplitBoxes);
}

void CheckMalaysia(CarglyphEngine& engine, PlateReadState& s) {
    FindTrailingOne(s);
    FindGapOnes(engine, s);
    if (s.list->count >= 4) DropDistantLast(*s.list, 100);
    SplitNarrowW(engine, s);
}

// The second and third characters of a German plate: an "O" or a "U" with two dots above it.
void MarkUmlauts(PlateReadState& s) {
    CharBoxList& list = *s.list;
    for (int32_t i = 1; i <= 2 && i + 1 < list.count; ++i) {
        const CharBox& before = list.boxes[i - 1];
        const CharBox& after = list.boxes[i + 1];
        CharBox& b = list.boxes[i];
        if (before.height <= 0 || 9 * before.height / 10 < b.height || 9 * after.height / 10 < b.height)
            continue;
        if (b.label[0] != '0' && b.label[0] != 'U') continue;
        CharBox raised = b;
        raised.y = before.y;
        raised.height = before.height;
        int32_t cw = 0, ch = 0;
        CropRect(s.picture, s.width, s.height, raised, s.crop, &cw, &ch);
        if (cw <= 0 || ch <= 0) continue;
        const int32_t sw = cw * 40 / ch;
        if (!Fits(s, sw, 40)) continue;
        ResizeBilinear(s.crop, cw, ch, s.crop2, sw, 40);
        BinarizeMeanPercent(s.crop2, sw, 40, 95);
        if (HasTopDots(s.crop2, sw, 40)) b.label[0] = b.label[0] == '0' ? '!' : '+';
    }
}

// Dashes between the characters of an Irish plate, a "Z" between digits, and the I/1 and Q/0 forms.
void CheckIreland(CarglyphEngine& engine, PlateReadState& s) {
    CharBoxList& list = *s.list;
    engine.IrelandDashCount = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (i >= 1 && i + 1 < list.count) {
            const CharBox& next = list.boxes[i + 1];
            const int32_t gap = next.x - b.x - b.width;
            if (gap > 4) {
                const CharBox between = boxes::Region(b.x + b.width + 1, std::max(b.y, next.y), gap - 1,
                                                      std::min(b.height, next.height));
                int32_t cw = 0, ch = 0;
                if (between.width > 0 && between.height > 0) {
                    CropRect(s.picture, s.width, s.height, between, s.crop, &cw, &ch);
                    if (cw > 0 && ch > 0) {
                        BinarizeMeanPercentBits(s.crop, cw, ch, 80);
                        engine.IrelandDashCount += CarglyphEngine::HasSolidMiddleBand(engine, cw, ch, s.crop);
                    }
                }
            }
        }
        if (b.label[0] == 'Z' && i >= 1 && i + 1 < list.count && list.boxes[i - 1].label[0] < 'A' &&
            list.boxes[i + 1].label[0] < 'A' && ScaledCut(s, b, 32, 32)) {
            // The 7-or-2 test reads ink as 255: on a 0/1 picture it would see an open foot on every Z.
            BinarizeMeanPercent(s.crop2, 32, 32, 95);
            const CharBox verdict = engine.TellSevenFromTwo(s.crop2, 32, 32);
            if (verdict.label[0] != '\0' && verdict.label[0] != '*') b.label[0] = verdict.label[0];
        }
        if (b.label[0] == 'I') b.label[0] = '1';
        if (b.label[0] == 'Q') b.label[0] = '0';
    }
}

// Characters of at most 10 pixels mean height on a plate of 6 or more are no reading at all.
void ApplyHeightFloor(CharBoxList& list) {
    ResolveOverlaps(list);
    CompactBoxList(list);
    if (list.count < 6) {
        CompactBoxList(list);
        return;
    }
    int64_t sum = 0;
    for (int32_t i = 0; i < list.count; ++i) sum += list.boxes[i].height;
    if (sum / list.count > 10) return;
    for (int32_t i = 0; i < list.count; ++i) boxes::ClearReading(list.boxes[i]);
    list.count = 0;
}

}  // namespace finalchk
}  // namespace

ClassMeanPair MaskMeans(const uint8_t* picture, int32_t W, int32_t H, const CharBox& box, uint8_t* gray,
                        uint8_t* ink) {
    ClassMeanPair means;
    int32_t cw = 0, ch = 0;
    CropRect(picture, W, H, box, gray, &cw, &ch);
    if (cw <= 0 || ch <= 0) return means;
    const int64_t n = static_cast<int64_t>(cw) * ch;
    std::memcpy(ink, gray, static_cast<size_t>(n));
    BinarizeMeanPercent(ink, cw, ch, 100);
    ClassMeans(gray, ink, n, means.ink, means.other);
    return means;
}

int32_t HasTopDots(const uint8_t* image, int32_t w, int32_t h) {
    if (image == nullptr || w < 3 || h < 2) return 0;
    // The dots: ink near the top at both sides, none near the top in the middle.
    const int32_t rows = h / 2 + 1;
    const int32_t d = CountColumnRuns(w / 3, 0, image, w, 0, rows, h / 12, 0);
    const int32_t f = CountColumnRuns(2 * w / 3, w / 3, image, w, 0, rows, h / 8, 1);
    const int32_t g = CountColumnRuns(w - 1, 2 * w / 3, image, w, 0, rows, h / 12, 0);
    const int32_t m = (w - 1 - 2 * w / 3) / 2;
    if (d <= m || f <= m || g <= m) return 0;
    // Below each dot the column clears and meets the character's ink again.
    auto separated = [&](int32_t x) {
        const int32_t reach = 30 * h / 100;
        for (int32_t y = 0; y < reach && y + 1 < h; ++y) {
            if (!(shape::On(image, w, x, y) && !shape::On(image, w, x, y + 1))) continue;
            for (int32_t t = y + 1; t < y + 1 + h / 5 && t + 1 < h; ++t)
                if (!shape::On(image, w, x, t) && shape::On(image, w, x, t + 1)) return true;
            return false;
        }
        return false;
    };
    int32_t r = 0, l = 0;
    for (int32_t x = 2 * w / 3; x < w; ++x) r += separated(x);
    for (int32_t x = 0; x < w / 3; ++x) l += separated(x);
    return (r >= 5 && l >= 3) || (r >= 3 && l >= 6) ? 1 : 0;
}

void CarglyphEngine::ApplyFinalChecks(PlateReadState& state) {
    if (state.list == nullptr || state.list->boxes == nullptr || state.picture == nullptr ||
        state.width < 1 || state.height < 1)
        return;
    CharBoxList& list = *state.list;
    finalchk::DropFrameStroke(state);
    finalchk::DropBrokenStrokes(state);

    // The working plate box becomes the strip of the caller's plate right of the read characters.
    const CharBox u = UnionOfBoxes(list.boxes, list.count, state.width, state.height);
    state.plate.y = u.y;
    state.plate.height = u.height;
    state.plate.x = u.x + u.width;
    state.plate.width = state.callerPlate.x + state.callerPlate.width - state.plate.x;

    if (finalchk::IsCountry(*this, "Malaysia")) finalchk::CheckMalaysia(*this, state);
    if (list.count >= 6) finalchk::DropDistantLast(list, 300);
    if (finalchk::IsCountry(*this, "Germany") && list.count >= 4) finalchk::MarkUmlauts(state);
    if (finalchk::IsCountry(*this, "Ireland") && list.count >= 5) finalchk::CheckIreland(*this, state);
    finalchk::ApplyHeightFloor(list);
}

}  // namespace carglyph
