// Country rules that look at a character again before they decide: the Slovak emblem and formats with
// the slanted 0-or-D test, the Norwegian R whose left stroke slants (an A), and the Malaysian prefix
// whose 0 is a D or a Q. The glyphs are cut from the candidate image or, for Malaysia, from the frame
// with the plate's slope and slant.
#include <algorithm>
#include <cstring>

#include "carglyph/engine/char_list.h"
#include "carglyph/engine/country_rules.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "carglyph/engine/shape_measures.h"
#include "carglyph/engine/shape_util.h"

namespace carglyph {

namespace {

// The three rules correct readings by rewriting label[0] of the records in place; the count stays
// as it is. Each picks its suspects by their present reading and position, brings the cut glyph to
// a fixed height, binarizes it and lets a shape measure decide. The glyph, work and crop buffers
// belong to the caller and are overwritten from one character to the next. The Malaysian rule also
// reads CurrentSlope and CurrentSlant, which must already fit the frame.
constexpr int32_t kG = 32;

// An emblem already marked '*' (42) lies below ':' (58), so the format tests count it as a digit
// and not as a letter.
bool IsLetter(char c) { return c > ':'; }
bool IsDigit(char c) { return c < ':'; }

// Copies the box, clipped to the image on every side, into `crop`; false when nothing is inside.
bool CutClipped(const uint8_t* gray, int32_t W, int32_t H, CharBox box, uint8_t* crop, int32_t& cw,
                int32_t& ch) {
    // The far edges are taken before the origin is clamped, so a box hanging over the left border
    // gets narrower instead of sliding inward: x -3 with width 10 ends at 7 and gives cw 7.
    const int32_t x1 = std::min(box.x + box.width, W);
    const int32_t y1 = std::min(box.y + box.height, H);
    box.x = std::max(box.x, 0);
    box.y = std::max(box.y, 0);
    cw = x1 - box.x;
    ch = y1 - box.y;
    if (cw < 1 || ch < 1) return false;
    box.width = cw;
    box.height = ch;
    CropRect(gray, W, H, box, crop);
    return true;
}

}  // namespace

// Returns the step s, not the shear itself: the caller multiplies by 0.05, so 4 means 0.20. Of the
// thirteen steps the one whose cut shows the strongest upright rising edge wins; a tie keeps the
// lower step, and 0 comes back when none scores above 0.
int32_t CarglyphEngine::ShearScoreBest(const uint8_t* gray, int32_t W, int32_t H, const CharBox& r,
                                       uint8_t* work) {
    const int32_t w = r.width;
    const int32_t h = r.height;
    uint8_t* cut = work;
    // The gradient lies behind the cut in the same buffer, so work has to hold both.
    uint8_t* gradient = work + static_cast<size_t>(w + 1) * h;
    // Height 40 gives a band of 32 rows from row 4, and the score is then a mean over 3 * 32 = 96
    // pixels.
    const int32_t band = 8 * h / 10;
    int32_t bestScore = 0;
    int32_t bestShear = 0;
    for (int32_t s = -6; s <= 6; ++s) {
        if (!ShearBilinear(gray, W, H, r.x, r.y, cut, w, h, static_cast<float>(s) * 0.05f)) continue;
        RisingEdgeMapX(cut, w, h, gradient);
        int32_t best = 0;
        for (int32_t c = 0; c < 4 * w / 5; ++c)
            best = std::max(best, RectSum(gradient, w, c, h / 10, 3, band));
        const int32_t score = band > 0 ? best / (3 * band) : best;
        if (score > bestScore) {
            bestScore = score;
            bestShear = s;
        }
    }
    return bestShear;
}

void CarglyphEngine::ApplyRuleSlovakia(uint8_t* glyph, uint8_t* work, const uint8_t* gray, int32_t imageWidth,
                                       int32_t imageHeight, CharBox* records, int32_t& count) {
    const int32_t W = imageWidth;
    const int32_t H = imageHeight;
    const int32_t n = count;
    if (n < 1 || gray == nullptr || W < 1 || H < 1) return;

    // The national band at the left, read as a round character, is a filled shape.
    if (n > 6 && std::strchr("BDU8", records[0].label[0]) != nullptr && records[0].label[0] != '\0') {
        CharBox grown = records[0];
        const int32_t h = grown.height;
        const int32_t q = h / 4;
        grown.y -= q;
        grown.height = h + 2 * q;
        int32_t cw = 0, ch = 0;
        if (h > 0 && CutClipped(gray, W, H, grown, work, cw, ch)) {
            ResizeBilinear(work, cw, ch, glyph, kG, kG);
            BinarizeMeanPercent(glyph, kG, kG, 100);
            int32_t filled = 0;
            for (int32_t y = 0; y < std::min(4 * h / 5, kG); ++y)
                filled += shape::FirstRun(glyph, kG, y) > 24;
            // Both limits follow the box height, not the 32-row glyph: at height 40, rows 0 to 31
            // are tested and 16 of them must pass.
            if (filled >= 40 * h / 100) records[0].label[0] = '*';
        }
    }

    auto letterForms = [&](int32_t k) {
        CharBox& r = records[k];
        r.label[0] = MapLookAlike(r.label[0], "28", "ZB");
        if (r.label[0] != '0' || r.height <= 3 || r.width < 1) return;
        const int32_t shear = ShearScoreBest(gray, W, H, r, work);
        uint8_t* cut = work;
        if (!ShearBilinear(gray, W, H, r.x, r.y, cut, r.width + 1, r.height,
                           static_cast<float>(shear) * 0.05f))
            return;
        ResizeBilinear(cut, r.width + 1, r.height, glyph, kG, kG);
        // The space behind the 32 x 32 glyph is handed over too, so the glyph buffer must be
        // larger than 1024 bytes. Any answer but 1 leaves the 0.
        if (JudgeLeftSide(kG, kG, *this, glyph, glyph + kG * kG, r.label) == 1) r.label[0] = 'D';
    };
    if (n >= 7) {
        const int32_t letters = IsLetter(records[0].label[0]) + IsLetter(records[1].label[0]) +
                                IsLetter(records[5].label[0]) + IsLetter(records[6].label[0]);
        const int32_t digits =
            IsDigit(records[2].label[0]) + IsDigit(records[3].label[0]) + IsDigit(records[4].label[0]);
        // Two letters in the four outer places are enough, since the others may be the 2, 8 or 0
        // that letterForms turns into letters.
        if (letters >= 2 && digits == 3) {
            for (int32_t k : {0, 1, 5, 6}) letterForms(k);
            for (int32_t k = 2; k <= 4; ++k)
                records[k].label[0] = MapLookAlike(records[k].label[0], "Q", "0");
        }
    }
    if (n >= 8) {
        const int32_t letters = IsLetter(records[0].label[0]) + IsLetter(records[1].label[0]) +
                                IsLetter(records[6].label[0]) + IsLetter(records[7].label[0]);
        int32_t digits = 0;
        for (int32_t k = 2; k <= 5; ++k) digits += IsDigit(records[k].label[0]);
        // Exactly three of records 2 to 5 must be digits: ABC123D8 passes with the letters A, B, D
        // and the digits 1, 2, 3, and its 8 becomes B.
        if (letters >= 3 && digits == 3)
            for (int32_t k : {0, 1, 6, 7})
                records[k].label[0] = MapLookAlike(records[k].label[0], "28", "ZB");
    }
}

void CarglyphEngine::ApplyRuleNorway(uint8_t* glyph, uint8_t* crop, const uint8_t* gray, int32_t imageWidth,
                                     int32_t imageHeight, CharBox* records, int32_t& count) {
    if (gray == nullptr || imageWidth < 1 || imageHeight < 1) return;
    // The loop stops before the last record, so an R there keeps its reading.
    for (int32_t i = 0; i < count - 1; ++i) {
        CharBox& r = records[i];
        if (r.label[0] != 'R' || r.height <= 0) continue;
        // This width keeps the proportions of the unclipped box at 40 rows: a 24 x 32 box gives
        // 30.
        const int32_t w = static_cast<int32_t>(40.0 * r.width / r.height);
        int32_t cw = 0, ch = 0;
        if (w < 2 || !CutClipped(gray, imageWidth, imageHeight, r, crop, cw, ch)) continue;
        ResizeBilinear(crop, cw, ch, glyph, w, 40);
        BinarizeMeanPercent(glyph, w, 40, 95);
        // The left stroke of an A walks left row by row; that of an R stands upright.
        if (CountLeftEdgeShifts(glyph, w, 13) > 3) r.label[0] = 'A';
    }
}

void CarglyphEngine::ApplyRuleMalaysia(int32_t frameWidth, int32_t frameHeight, const uint8_t* gray,
                                       uint8_t* glyph, CharBox* records, int32_t& count) {
    const int32_t n = count;
    if (n < 1) return;
    bool twoRows = false;
    for (int32_t i = 0; i < n - 1; ++i)
        if (records[i + 1].y - records[i].y > records[i].height / 2) twoRows = true;
    int32_t e = 2;
    if (!twoRows) {
        const int32_t g = LargestGap(records, 0, n - 2);
        // The prefix is records 0 to e: a gap index of 1 ends it after two records, while 0 or
        // anything above 1 gives three.
        e = (g == 0 || g > 1) ? 2 : g;
    }
    if (n <= 3) return;
    for (int32_t i = 0; i <= e; ++i) {
        CharBox& r = records[i];
        r.label[0] = MapLookAlike(r.label[0], "85", "BS");
        // A 0 that cannot be measured stays 0; once measured it becomes either Q or D.
        if (r.label[0] != '0' || r.height <= 0 || gray == nullptr) continue;
        const int32_t w = r.width * 32 / r.height;
        if (w < 2) continue;
        RotatedPatch32(gray, frameWidth, frameHeight, r.x, r.y, r.width, r.height, glyph, w, CurrentSlope,
                       CurrentSlant);
        BinarizeMeanPercent(glyph, w, kG, 95);
        if (IsLeftEdgeSteady(glyph, w) == 0) {
            r.label[0] = 'Q';
            continue;
        }
        // Reached only with a steady left edge. With w 16, columns 8 to 15 are tested, and three
        // of them with two or more transitions make a Q.
        int32_t striped = 0;
        for (int32_t c = w / 2; c < w; ++c) striped += shape::ColumnTransitions(glyph, w, kG, c, 10, 21) >= 2;
        r.label[0] = striped >= 3 ? 'Q' : 'D';
    }
    // Behind the prefix the mapping runs the other way, from letters back to digits: B becomes 8
    // and S becomes 5.
    for (int32_t i = e + 1; i < n; ++i)
        records[i].label[0] = MapLookAlike(records[i].label[0], "IDBS", "1085");
}

}  // namespace carglyph
