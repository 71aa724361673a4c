// The New Zealand plate rule on a frame's plate characters: each 8, L, J, R and Q is cut again from the
// frame with the plate's slope and slant and measured, then the six-character format (three letters,
// three digits) is repaired and a leading bar is dropped.
#include <algorithm>
#include <cstring>

#include "carglyph/engine/char_list.h"
#include "carglyph/engine/country_rules.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "carglyph/engine/shape_util.h"

namespace carglyph {

namespace {

using shape::On;

constexpr int32_t kG = 32;

bool Ink(const uint8_t* g, int32_t x, int32_t y) { return On(g, kG, x, y); }

// The left end of the rightmost ink run of a row (3 when none).
int32_t RightRunStart(const uint8_t* g, int32_t y) {
    for (int32_t x = kG - 1; x >= 1; --x)
        if (Ink(g, x, y) && !Ink(g, x - 1, y)) return x;
    return 3;
}

// The right end of the leftmost ink run of a row, searched up to column 30 (30 when none).
int32_t LeftRunEnd(const uint8_t* g, int32_t y) {
    for (int32_t x = 0; x < 30; ++x)
        if (Ink(g, x, y) && !Ink(g, x + 1, y)) return x;
    return 30;
}

// Rows from 24 up to 13 whose left run ends further right than in the row below (row 24 against 0).
int32_t LeftRunsWideningUpward(const uint8_t* g) {
    int32_t n = 0, below = 0;
    for (int32_t y = 24; y >= 13; --y) {
        const int32_t v = LeftRunEnd(g, y);
        n += v > below;
        below = v;
    }
    return n;
}

// Rows first .. last whose right run starts left of the row above's, where that one lay right of `floor`.
int32_t RightRunsStepping(const uint8_t* g, int32_t first, int32_t last, int32_t floor) {
    int32_t n = 0, above = 0;
    for (int32_t y = first; y <= last; ++y) {
        const int32_t v = RightRunStart(g, y);
        n += v < above && above > floor;
        above = v;
    }
    return n;
}

}  // namespace

void CarglyphEngine::DeskewedGlyph(const uint8_t* gray, int32_t frameWidth, int32_t frameHeight,
                                   const CharBox& box, uint8_t* glyph, int32_t percent) {
    std::memset(glyph, 128, kG * kG);
    RotatedPatch32(gray, frameWidth, frameHeight, box.x, box.y, box.width, box.height, glyph, kG,
                   CurrentSlope, CurrentSlant);
    int64_t sum = 0;
    for (int32_t i = 0; i < kG * kG; ++i) sum += glyph[i];
    const int64_t threshold = sum * percent / (kG * kG * 100);
    // Bright characters on a dark plate are ink where they lie at or above the threshold.
    for (int32_t i = 0; i < kG * kG; ++i) {
        const bool ink = Inverted != 0 ? glyph[i] >= threshold : glyph[i] <= threshold;
        glyph[i] = ink ? 255 : 0;
    }
}

void CarglyphEngine::ApplyRuleNewZealand(int32_t frameWidth, int32_t frameHeight, const uint8_t* gray,
                                         uint8_t* glyph, CharBox* records, int32_t& count) {
    for (int32_t i = 0; i < count; ++i) {
        CharBox& r = records[i];
        const char reading = r.label[0];
        if (r.height < 4 || std::strchr("8LJRQ", reading) == nullptr || reading == '\0') continue;
        const int32_t aspect = r.width * 100 / r.height;
        if (reading == 'L') {
            if (aspect <= 38) r.label[0] = '1';
            continue;
        }
        if (gray == nullptr) continue;
        DeskewedGlyph(gray, frameWidth, frameHeight, r, glyph, 95);
        auto lft = [&](int32_t y, int32_t bound) { return shape::FirstSet(glyph, kG, y, 0, bound, bound); };
        auto rgt = [&](int32_t y, int32_t bound) {
            return shape::LastSet(glyph, kG, y, kG - 1, bound, bound);
        };
        switch (reading) {
            case '8': {
                const int32_t a = RightRunsStepping(glyph, 8, 18, 10);
                const int32_t b = LeftRunsWideningUpward(glyph);
                int32_t c = 0, d = 0, e = 0, f = 0, before = 0;
                for (int32_t y = 10; y <= 15; ++y) {
                    c += lft(y, 30) > before;
                    before = lft(y, 30);
                }
                before = 0;
                for (int32_t y = 11; y <= 15; ++y) {
                    d += rgt(y, 3) < before;
                    before = rgt(y, 3);
                }
                int32_t l0 = 0, r0 = 0;
                for (int32_t y = 16; y <= 23; ++y) {
                    const int32_t l = shape::FirstSet(glyph, kG, y, 0, kG - 1, kG);
                    const int32_t rr = shape::LastSet(glyph, kG, y, kG - 1, 1, 0);
                    e += l < l0;
                    f += rr > r0;
                    l0 = l;
                    r0 = rr;
                }
                if (e + f + d + c <= 11 && ((c < 4 && e < 4 && d < 4 && f < 4) || d == 0 || f == 0)) {
                    for (int32_t k = 0; k < kG * kG; ++k) glyph[k] = glyph[k] != 0 ? 1 : 0;
                    if (TellQFromZero(glyph, kG, kG, "0").label[0] == 'Q') r.label[0] = 'Q';
                    if ((b > 4 && a > 3) || (b > 3 && a > 4)) r.label[0] = '0';
                }
                break;
            }
            case 'J': {
                int32_t inward = 0, before = 0;
                for (int32_t y = 0; y <= 9; ++y) {
                    const int32_t l = shape::FirstSet(glyph, kG, y, 0, kG - 1, kG);
                    inward += l < before;
                    before = l;
                }
                if (aspect <= 40 && inward > 4) r.label[0] = '1';
                break;
            }
            case 'R':
                if (CountRowRuns(0, kG, glyph, 30, 16, 29, 12, 0) > 1) r.label[0] = 'P';
                break;
            case 'Q':
                if (LeftRunsWideningUpward(glyph) > 4 && RightRunsStepping(glyph, 8, 21, 6) > 3)
                    r.label[0] = '0';
                break;
            default:
                break;
        }
    }

    const int32_t n = count;
    if (n == 6 && records[0].label[0] != '\0' && std::strchr("FDC", records[0].label[0]) != nullptr) {
        RepairLetterDigitHalves(records);
    }
    if (n > 6 && (records[0].label[0] == 'I' || records[0].label[0] == '1')) records[0].label[0] = '*';
}

}  // namespace carglyph
