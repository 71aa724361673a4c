// The reading's post-processing: weak boxes are read again at a more tolerant class limit, every
// label is checked against the shape of its own pixels (the classifier confuses X/K/Y, 0/C/G/4,
// F/E/P/R, M/N/W and so on), overlaps, look-alikes and the end characters are resolved, and the ends
// of over-long Italian and Bulgarian readings and boxes too wide for a character are dropped.
// Every crop and scaled image lives in the caller's buffers; nothing is allocated.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "carglyph/engine/box_lists.h"
#include "carglyph/engine/box_util.h"
#include "carglyph/engine/char_list.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "carglyph/engine/shape_util.h"

namespace carglyph {
namespace {
namespace postproc {

constexpr int32_t kSide = 32;
constexpr int32_t kWorkBytes = kSide * kSide;

// What the per-box checks work with: the gray picture, the crop buffer and the 32 x 32 work image.
struct Bench {
    const uint8_t* gray;
    uint8_t* crop;
    uint8_t* work;
    uint8_t* copy;  // a second crop-sized buffer (the classifier's crop buffer)
    int32_t W;
    int32_t H;

    // Cuts `box` out of the picture into `crop`; false when nothing of it lies inside.
    bool Cut(const CharBox& box, int32_t& cw, int32_t& ch) const {
        CropRect(gray, W, H, box, crop, &cw, &ch);
        return cw > 0 && ch > 0;
    }
    // The box cut out and scaled to 32 x 32 into the work image, left gray.
    bool Scaled(const CharBox& box) const {
        int32_t cw = 0, ch = 0;
        if (!Cut(box, cw, ch)) return false;
        ResizeBilinear(crop, cw, ch, work, kSide, kSide);
        return true;
    }
    // The box cut out, scaled to 32 x 32 and binarised at `percent` (ink 255).
    bool Prepared(const CharBox& box, int32_t percent) const {
        if (!Scaled(box)) return false;
        BinarizeMeanPercent(work, kSide, kSide, percent);
        return true;
    }
    // The box clipped to the picture (a clipped box never covers the last column or row).
    bool Clipped(const CharBox& box, CharBox& out) const {
        out = box;
        return ClampBox(out, H, W);
    }
};

void TakeFirst(CharBox& box, const CharBox& verdict) {
    if (verdict.label[0] != '\0') box.label[0] = verdict.label[0];
}

void TakeWhole(CharBox& box, const CharBox& verdict) { CopyLabel(box.label, verdict.label); }

// The rows among 9 to 24 (or 6 to 15) whose first ink met from the right lies at or left of a column:
// the shape is open on its right there.
int32_t RightOpenRows(const uint8_t* work, int32_t from, int32_t firstRow, int32_t endRow, int32_t limit,
                      int32_t stop) {
    return CountRowRuns(stop, kSide, work, from, firstRow, endRow, limit, 0);
}

// An "X" whose left edge barely rises in the top half and barely falls in the bottom half is a "K".
bool LeftEdgeIsSteady(const uint8_t* work) {
    int32_t rising = 0, falling = 0, previous = 0;
    for (int32_t y = 0; y < kSide; ++y) {
        const int32_t run = shape::FirstSet(work, kSide, y, 0, kSide - 1, kSide);
        if (y == 16) previous = 0;
        if (y < 16 && run > previous) ++rising;
        if (y >= 16 && run < previous) ++falling;
        previous = run;
    }
    return rising <= 2 && falling <= 2;
}

// The crossed and round shapes: X against K and Y, an Argentinian 0 against 4, open rounds against C
// and G, closed C and G against 0, Y against T and 1. True: the box is done.
bool CheckRoundAndCrossed(CarglyphEngine& engine, const Bench& b, CharBox& box) {
    char L = box.label[0];
    if (L == 'Y' || L == 'X') {
        if (b.Prepared(box, 95)) {
            if (L == 'X' && LeftEdgeIsSteady(b.work)) {
                box.label[0] = 'K';
                return true;
            }
            // Every row from 6 to 24 inked within its first 6 columns: a straight left stem.
            if (CountRowRuns(16, kSide, b.work, 0, 6, 25, 6, 1) == 0) {
                box.label[0] = 'K';
                return true;
            }
            TakeFirst(box, engine.TellXFromY(b.work, kSide, kSide));
        }
    }
    L = box.label[0];
    if (L == '0' && std::strcmp(engine.Params.Country, "Argentina") == 0 && b.Scaled(box)) {
        BinarizeMeanPercentBits(b.work, kSide, kSide, 95);
        TakeWhole(box, engine.TellFourFromZero(b.work, kSide, kSide, box.label));
    }
    L = box.label[0];
    if (L == '0' || L == 'D' || L == 'Q' || L == 'U') {
        int32_t cw = 0, ch = 0;
        if (b.Cut(box, cw, ch)) {
            const int64_t n = static_cast<int64_t>(cw) * ch;
            std::memcpy(b.copy, b.crop, static_cast<size_t>(n));
            BinarizeMeanPercent(b.crop, cw, ch, 110);
            int64_t sum = 0, darkSum = 0, dark = 0;
            for (int64_t i = 0; i < n; ++i) {
                sum += b.copy[i];
                if (b.crop[i] == 255) {
                    darkSum += b.copy[i];
                    ++dark;
                }
            }
            const int32_t mean = static_cast<int32_t>(sum / n);
            int32_t t = 0;
            if (dark > 0) t = std::min(static_cast<int32_t>(darkSum / dark) * 125 / 100, mean);
            ResizeBilinear(b.copy, cw, ch, b.work, kSide, kSide);
            for (int32_t i = 0; i < kWorkBytes; ++i) b.work[i] = b.work[i] < t ? 255 : 0;
            if (RightOpenRows(b.work, 29, 9, 25, 16, 3) >= 3) {
                box.label[0] = 'C';
                TakeFirst(box, engine.TellCFromG(b.work, kSide, kSide));
                return true;
            }
        }
    }
    L = box.label[0];
    if ((L == 'C' || L == 'G') && b.Prepared(box, 100)) {
        if (RightOpenRows(b.work, 30, 9, 25, 22, 3) == 0) {
            box.label[0] = '0';
            return true;
        }
        TakeFirst(box, engine.TellCFromG(b.work, kSide, kSide));
    }
    if (box.label[0] == 'Y' && b.Scaled(box)) TakeFirst(box, engine.TellYFromT1(b.work, kSide, kSide));
    return false;
}

// A narrow unread box scored as a "1" on a copy one or two pixels wider.
void CheckNarrowUnread(CarglyphEngine& engine, const Bench& b, CharBox& box) {
    if (box.label[0] != '*' || box.height <= 0) return;
    const int32_t ratio = box.width * 100 / box.height;
    if (ratio >= 50) return;
    CharBox wide = box;
    if (ratio < 36) {
        wide.x -= 1;
        wide.width += 2;
    } else {
        wide.width += 1;
    }
    CharBox clipped;
    if (!b.Clipped(wide, clipped)) return;
    int32_t cw = 0, ch = 0;
    if (!b.Cut(clipped, cw, ch)) return;
    const int32_t sw = cw * 40 / ch;
    if (sw < 1 || sw * 30 > kWorkBytes) return;
    ResizeBilinear(b.crop, cw, ch, b.work, sw, 30);
    BinarizeMeanPercent(b.work, sw, 30, 95);
    const CharBox verdict = engine.ScoreOne(b.work, sw, 30);
    if (verdict.score >= 20) {
        TakeFirst(box, verdict);
        box.score = verdict.score + 20;
    }
}

// F, E and P told apart by the bottom bar and the bowl. True: the box is done.
bool CheckFEP(const Bench& b, CharBox& box) {
    if (box.label[0] == 'F') {
        if (box.width * 100 / box.height < 33) {
            boxes::ClearReading(box);
            return true;
        }
        if (b.Prepared(box, 95)) {
            for (int32_t y = 24; y < kSide; ++y)
                if (shape::RowCount(b.work, kSide, y, 0, kSide) > 21) {
                    box.label[0] = 'E';
                    break;
                }
            if (box.label[0] == 'F' && RightOpenRows(b.work, 31, 6, 16, 16, 10) < 2) box.label[0] = 'P';
        }
    }
    if (box.label[0] == 'P' && b.Prepared(box, 100) && RightOpenRows(b.work, 31, 6, 16, 16, 10) >= 2)
        box.label[0] = 'F';
    return false;
}

// The stroke letters: V/W/Y, M against NN, W, R and 0, K against X, N against M. True: the box is
// done.
bool CheckStrokeLetters(CarglyphEngine& engine, const Bench& b, CharBox& box) {
    char L = box.label[0];
    if ((L == 'V' || L == 'Y') && b.Prepared(box, 95))
        TakeWhole(box, engine.TellVFromWMY(b.work, kSide, kSide));
    CharBox clipped;
    if (box.label[0] == 'M' && std::strcmp(engine.Params.Country, "Bulgaria") != 0) {
        if (!b.Clipped(box, clipped)) return true;
        if (b.Prepared(clipped, 95)) TakeWhole(box, engine.TellMFromDoubleN(b.work, kSide, kSide));
    }
    if (box.label[0] == 'M' && std::strcmp(engine.Params.Country, "Italy") != 0) {
        if (!b.Clipped(box, clipped)) return true;
        if (clipped.width * 100 / clipped.height < 35) {
            box.label[0] = '*';
        } else if (b.Scaled(clipped)) {
            BinarizeMeanPercentBits(b.work, kSide, kSide, 95);
            TakeWhole(box, engine.TellMFromWRZero(b.work, kSide, kSide));
        }
        return true;
    }
    if (box.label[0] == 'K') {
        if (!b.Clipped(box, clipped)) return true;
        if (b.Prepared(clipped, 95)) TakeWhole(box, engine.TellKFromX(b.work, kSide, kSide));
    }
    L = box.label[0];
    if (L == 'N' && box.label[1] != 'N') {
        if (!b.Clipped(box, clipped)) return true;
        if (b.Prepared(clipped, 93)) TakeWhole(box, engine.TellNFromM(b.work, kSide, kSide));
    }
    return false;
}

// An "S" with a stray column at its left starts after it.
void TrimS(const Bench& b, CharBox& box) {
    CharBox clipped;
    int32_t cw = 0, ch = 0;
    if (!b.Clipped(box, clipped) || !b.Cut(clipped, cw, ch)) return;
    BinarizeMeanPercent(b.crop, cw, ch, 100);
    int32_t last = 0;
    for (int32_t x = 0; x < cw / 3; ++x)
        if (shape::ColCount(b.crop, cw, x, 0, ch) < 2) last = x;
    if (last > 0) box.x += last;
}

// A "P" is cut to its own right edge and becomes "R" when a leg shows below its bowl.
void CheckPR(const Bench& b, CharBox& box) {
    CharBox clipped;
    int32_t cw = 0, ch = 0;
    if (!b.Clipped(box, clipped) || !b.Cut(clipped, cw, ch)) return;
    BinarizeMeanPercent(b.crop, cw, ch, 100);
    int32_t right = 0;
    for (int32_t y = 0; y < ch / 2; ++y) right = std::max(right, shape::LastSet(b.crop, cw, y, cw - 1, 1, 0));
    if (right >= 2 * cw / 3) box.width = right;
    int32_t full = -1;
    for (int32_t x = cw - 1; x > 2 * cw / 3; --x)
        if (shape::ColCount(b.crop, cw, x, 0, ch) == ch) full = x;
    if (full > 1) box.width = full - 1;
    if (!b.Prepared(box, 95)) return;
    int32_t legRows = 0;
    for (int32_t y = 16; y < kSide; ++y) legRows += shape::FirstRising(b.work, kSide, y, 10, 29, -1) >= 0;
    if (legRows > 7) box.label[0] = 'R';
}

void CheckShapes(CarglyphEngine& engine, const Bench& b, CharBox& box) {
    if (box.height < 6 || box.width < 2) return;
    if (CheckRoundAndCrossed(engine, b, box)) return;
    CheckNarrowUnread(engine, b, box);
    if (CheckFEP(b, box)) return;
    if (CheckStrokeLetters(engine, b, box)) return;
    if (box.label[0] == 'S') TrimS(b, box);
    if (box.label[0] == 'P') CheckPR(b, box);
}

// Re-reads a weak box, a second time two pixels taller (cut at the picture's bottom).
void ReadAgain(CarglyphEngine& engine, const Bench& b, uint8_t* normalised, size_t cropBytes, CharBox& box) {
    const ClassResults* r = engine.ClassifyChar(normalised, b.gray, b.copy, cropBytes, b.W, b.H, box);
    if (r == nullptr || r->resultCount <= 0) {
        CharBox taller = box;
        taller.height += 2;
        if (taller.y + taller.height > b.H) taller.height = b.H - taller.y;
        r = engine.ClassifyChar(normalised, b.gray, b.copy, cropBytes, b.W, b.H, taller);
    }
    if (r == nullptr || r->resultCount <= 0) return;
    box.score = r->results[0].score;
    std::memcpy(box.label, r->results[0].label, sizeof box.label);
}

// Drops the ends of a reading longer than 7 boxes while they read as a stray character of the country.
void TrimLongEnds(CharBoxList& list, const char* firstSet, const char* lastSet) {
    if (list.count <= 7) return;
    const int32_t rounds = list.count - 7;
    for (int32_t k = 0; k < rounds && list.count > 0; ++k) {
        bool changed = false;
        if (boxes::ReadsAs(list.boxes[0], firstSet)) {
            boxes::Unread(list.boxes[0]);
            changed = true;
        }
        if (boxes::ReadsAs(list.boxes[list.count - 1], lastSet)) {
            boxes::Unread(list.boxes[list.count - 1]);
            changed = true;
        }
        if (changed) CompactBoxList(list);
    }
}

}  // namespace postproc
}  // namespace

void CarglyphEngine::PostProcessReading(const uint8_t* gray, uint8_t* scratchCrop, CarglyphEngine& engine,
                                        CharBoxList& list, uint8_t* workImage, uint8_t* classifierCrop,
                                        uint8_t* normalised, int32_t imageWidth, int32_t imageHeight) {
    if (list.boxes == nullptr || gray == nullptr || imageWidth < 1 || imageHeight < 1) return;
    const postproc::Bench bench{gray, scratchCrop, workImage, classifierCrop, imageWidth, imageHeight};
    // The crop buffers hold the picture's size; the look-alike resolution skips what does not fit.
    const size_t bufferBytes = static_cast<size_t>(imageWidth) * static_cast<size_t>(imageHeight);
    const bool inIt = std::strcmp(engine.Params.Country, "Italy") == 0;
    const bool inBg = std::strcmp(engine.Params.Country, "Bulgaria") == 0;

    // Tolerant limits: in force until the next reading sets them back.
    if (engine.Model)
        for (CharClass& c : engine.Model->classes) {
            c.limitRatio = 0.85f;
            c.scoreLimit = 85;
        }

    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& box = list.boxes[i];
        if (box.label[0] == '*' || box.score <= 30)
            postproc::ReadAgain(engine, bench, normalised, bufferBytes, box);
    }
    for (int32_t i = 0; i < list.count; ++i) postproc::CheckShapes(engine, bench, list.boxes[i]);
    for (int32_t i = list.count - 1; i >= 0; --i)
        if (list.boxes[i].height < 6 || list.boxes[i].width < 2) CharBoxList::RemoveAt(list, i);

    ResolveOverlaps(list);
    engine.DisambiguateChars(list, gray, scratchCrop, classifierCrop, normalised, bufferBytes, imageWidth,
                             imageHeight);
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& box = list.boxes[i];
        if (box.score < 21) boxes::ClearReading(box);
        if (box.label[0] == '*') box.score = 0;
    }
    SortBoxesByX(list);
    CompactBoxList(list);
    if (list.count >= 2)
        for (int32_t k = 0; k < 4; ++k)
            if (!CheckLeadingChar(list, gray, imageWidth, imageHeight, scratchCrop, classifierCrop, engine))
                break;
    if (list.count > 7)
        for (int32_t d = 0; d < 4; ++d)
            CheckThinChar(list, d, d + 1, gray, imageWidth, imageHeight, scratchCrop, classifierCrop);
    for (int32_t k = 0; k < 4; ++k)
        if (!CheckTrailingChar(list, gray, imageWidth, imageHeight, scratchCrop, classifierCrop, engine))
            break;
    CompactBoxList(list);

    if (inIt) postproc::TrimLongEnds(list, "1ITW", "1IJWF");
    if (inBg) postproc::TrimLongEnds(list, "641IW", "71IJWF");

    // A box half again as wide as high holds no single character, unless it is a W or an M.
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& box = list.boxes[i];
        if (box.height > 2 && box.label[0] != 'W' && box.label[0] != 'M' && box.width * 10 / box.height > 15)
            boxes::ClearReading(box);
    }
}

}  // namespace carglyph
