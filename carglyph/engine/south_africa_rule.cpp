// The South African plate rule on a frame's plate characters: most readings are cut again from the frame
// with the plate's slope and slant and measured (Q, 1, K, E, V, 4, W, N, M, Y, 0/D, 6, C, G, H), then
// stray bars and frame parts at either end are dropped and the letter and digit groups are repaired.
#include <algorithm>
#include <cstring>

#include "carglyph/engine/char_list.h"
#include "carglyph/engine/country_rules.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/glyph_profiles.h"
#include "carglyph/engine/raster.h"

namespace carglyph {

namespace {

using profile::Lft;
using profile::On;
using profile::RowsWhere;

// Side of the square glyph that the readings are measured on. The row and column limits written as
// numbers below (31, 23, 28) assume 32.
constexpr int32_t kG = 32;

int32_t Run(const uint8_t* g, int32_t y) { return profile::LeftRun(g, kG, y); }
// The comparison is strict: a limit of 25 takes runs of 26 columns or more.
int32_t LongRows(const uint8_t* g, int32_t first, int32_t last, int32_t longer) {
    return RowsWhere(first, last, [&](int32_t y) { return Run(g, y) > longer; });
}
int32_t Rgt(const uint8_t* g, int32_t y) { return profile::Rgt(g, kG, y); }

// Columns 8-23 walked from row 0 toward the stop row h - 1 to their first ink, counting those that reach
// row 16 or later; rows past the glyph are not examined (a column without ink ends at the stop row).
int32_t OpenTopColumns(const uint8_t* g, int32_t h) {
    // h is the character's height in the frame, not the glyph size. With h = 20 rows 0 to 18 are
    // searched and a blank column ends at 19, which counts. With h of 16 or less no column can
    // reach row 16, so the result is 0.
    const int32_t stop = h - 1;
    int32_t n = 0;
    for (int32_t x = 8; x <= 23; ++x) {
        int32_t reached = stop;
        for (int32_t y = 0; y < stop && y < kG; ++y)
            if (On(g, kG, x, y)) {
                reached = y;
                break;
            }
        n += reached >= 16;
    }
    return n;
}

// The height of the lowest ink run of column x (its lowest ink searched from row 31 up to row 3).
int32_t LowestRunHeight(const uint8_t* g, int32_t x) {
    int32_t y = kG - 1;
    while (y >= 3 && !On(g, kG, x, y)) --y;
    if (y < 3) return 0;
    // `top` stops one row above the run, so the difference is its height: ink in rows 20 to 31
    // gives 31 - 19 = 12.
    int32_t top = y;
    while (top >= 0 && On(g, kG, x, top)) --top;
    return y - top;
}

// A round character read 0 or D whose waist closes (a B): (a) long middle rows; (b) the right edge
// steps in and out while few right columns hold one tall run.
bool LooksLikeB(const uint8_t* g, bool& strong) {
    const bool longMiddle = LongRows(g, 10, 20, 19) > 2;
    const auto rgt = [&](int32_t y) { return Rgt(g, y); };
    const int32_t u = profile::Rises(10, 20, rgt), d = profile::Falls(10, 20, rgt);
    // First column of the right half whose lowest run is taller than 13 rows. It stays at kG if
    // there is none, and then m is counted over the whole right half.
    int32_t c0 = kG;
    for (int32_t x = 16; x < kG; ++x)
        if (LowestRunHeight(g, x) > 13) {
            c0 = x;
            break;
        }
    int32_t m = 0;
    if (c0 >= 17)
        for (int32_t x = 16; x < c0; ++x) m += shape::ColumnTransitions(g, kG, kG, x, 10, 21) == 2;
    // Reported apart from the result, because the caller lets a B found by long middle rows alone
    // still turn into D, but not a strong one.
    strong = (u > 3 && d > 2 && m > 2) || (u > 4 && d > 1 && m > 2);
    return longMiddle || strong;
}

// A 6 whose upper bar opens to the right is a G.
bool SixIsG(const uint8_t* g) {
    // Leftmost ink of the lower half. The search for the upper edge starts from this column.
    int32_t m = kG;
    for (int32_t y = 16; y < kG; ++y) m = std::min(m, Lft(g, kG, y));
    auto step = [&](int32_t y) {
        for (int32_t x = m; x <= 28; ++x)
            if (!On(g, kG, x, y) && On(g, kG, x + 1, y)) return x;
        return 29;
    };
    // Counts how often the first stroke start moves left from one row to the next. Rows without a
    // start give 29 and are not counted.
    int32_t inward = 0, above = step(0);
    for (int32_t y = 1; y <= 15; ++y) {
        const int32_t v = step(y);
        inward += v < 29 && v < above;
        above = v;
    }
    // Counts the stroke starts after the first stroke in the top ten rows. Ink in columns 5 to 8
    // and 20 to 24 is passed at rise 4 and fall 8, then the rise at 19 adds one.
    int32_t z = 0;
    for (int32_t y = 0; y <= 9; ++y) {
        int32_t x = 0;
        while (x <= 29 && !(!On(g, kG, x, y) && On(g, kG, x + 1, y))) ++x;
        ++x;
        while (x <= 29 && !(On(g, kG, x, y) && !On(g, kG, x + 1, y))) ++x;
        for (++x; x <= 29; ++x) z += !On(g, kG, x, y) && On(g, kG, x + 1, y);
    }
    // Climbs from row 24 and counts steps of the right edge to the left, ending at the first row
    // whose edge lies left of column 11.
    int32_t s = 0;
    for (int32_t y = 24; y >= 11; --y) {
        if (Rgt(g, y) < 11) break;
        if (y <= 23 && Rgt(g, y) < Rgt(g, y + 1)) ++s;
    }
    // In effect one further stroke is enough with inward up to 4, while two allow inward up to 6
    // if s is at most 3.
    return (z > 1 && inward <= 4) || (z > 1 && inward <= 6 && s <= 3) || (z > 0 && inward <= 4);
}

}  // namespace

// Corrects the labels one by one on fresh cuts, then works on the row of records as a whole.
// Positions are not changed, so the gaps measured at the start still hold for the later tests.
// count may shrink on return.
void CarglyphEngine::ApplyRuleSouthAfrica(int32_t frameWidth, int32_t frameHeight, const uint8_t* gray,
                                          uint8_t* glyph, CharBox* records, int32_t& count) {
    if (count < 1) return;
    // Index of the record before the widest gap, or 0 for a single record.
    int32_t g = count > 1 ? LargestGap(records, 0, count - 2) : 0;
    uint8_t* const gl = glyph;
    for (int32_t i = 0; i < count; ++i) {
        CharBox& r = records[i];
        const char reading = r.label[0];
        if (reading == 'Q') {
            // Leaves the loop pass at once, so a former Q skips the B and D tests of the 0 case.
            r.label[0] = '0';
            continue;
        }
        // The height limit also protects the division by r.height below. The '\0' test is needed
        // because strchr finds the terminator of the set. Without a gray image the labels are not
        // measured again, but the group repairs still run.
        if (r.height < 4 || reading == '\0' || std::strchr("1KEV4WNMY0D6CGH", reading) == nullptr ||
            gray == nullptr)
            continue;
        // Each cut overwrites the shared glyph buffer, so a case must cut its own record before it
        // measures.
        const auto cut = [&](const CharBox& box, int32_t percent) {
            DeskewedGlyph(gray, frameWidth, frameHeight, box, gl, percent);
        };
        switch (reading) {
            case '1': {
                cut(r, 95);
                // Width in percent of height: 13 by 40 gives 32 and may become a 7, 12 by 40 gives
                // 30 and stays 1.
                const int32_t aspect = r.width * 100 / r.height;
                const int32_t c =
                    RowsWhere(0, 9, [&](int32_t y) { return profile::RowChanges(gl, kG, y) > 2; });
                if (LongRows(gl, 0, 9, 25) > 2 && aspect > 31 && c > 2) r.label[0] = '7';
                break;
            }
            case 'K': {
                cut(r, 95);
                const auto lft = [&](int32_t y) { return Lft(gl, kG, y); };
                // A left edge that goes in over the upper half and out over the lower half belongs
                // to an X. The upright stem of a K keeps it straight.
                if (profile::Rises(0, 15, lft) > 4 && profile::Falls(16, 31, lft) > 4) r.label[0] = 'X';
                break;
            }
            case 'E':
                cut(r, 95);
                if (LongRows(gl, 21, 31, 22) <= 1) r.label[0] = 'F';
                break;
            case 'V': {
                cut(r, 95);
                // r0 is the lowest row where the ink is still split in two. The arms of a Y meet
                // higher than those of a V, so a split ending at row 14 fits Y and one reaching
                // row 26 keeps V.
                int32_t r0 = 0;
                for (int32_t y = 31; y >= 1; --y)
                    if (shape::Transitions(gl, kG, y, Lft(gl, kG, y), Rgt(gl, y)) > 1) {
                        r0 = y;
                        break;
                    }
                int32_t top = 0;
                for (int32_t x = 8; x <= 23; ++x) top = std::max(top, profile::Top(gl, kG, kG, x));
                if (top <= 16 && r0 <= 17) r.label[0] = 'Y';
                break;
            }
            case '4': {
                CharBox raised = r;
                raised.y = std::max(r.y - 1, 0);
                cut(raised, 95);
                const auto edge = [&](int32_t y) {
                    for (int32_t x = kG - 1; x >= 1; --x)
                        if (!On(gl, kG, x, y) && On(gl, kG, x - 1, y)) return x;
                    return 2;
                };
                // Climbing from row 24, counts how often the right edge moves right, as along the
                // diagonal of a Z. `below` starts at 0, so row 24 itself counts and j > 12 needs
                // twelve real moves.
                int32_t j = 0, below = 0;
                for (int32_t y = 24; y >= 1; --y) {
                    const int32_t v = edge(y);
                    j += v > below;
                    below = v;
                }
                if (LongRows(gl, 0, 9, 22) > 1 && j > 12) r.label[0] = 'Z';
                break;
            }
            case 'W': {
                cut(r, 95);
                // Long runs lie high in an M, where its strokes join, and low in a W. The N, M and
                // H cases use the mirrored test to find a W.
                if (LongRows(gl, 16, 31, 19) <= 3 && LongRows(gl, 0, 15, 19) > 4) r.label[0] = 'M';
                cut(r, 95);
                if (LongRows(gl, 0, 15, 25) >= 5 && TestMShapeA(gl, kG, kG).label[0] == 'M') r.label[0] = 'M';
                break;
            }
            case 'N':
                cut(r, 95);
                if (LongRows(gl, 16, 31, 19) >= 7 && LongRows(gl, 0, 15, 25) <= 1) r.label[0] = 'W';
                break;
            case 'M':
                cut(r, 95);
                if (LongRows(gl, 16, 31, 22) > 7 && LongRows(gl, 0, 15, 25) <= 1) r.label[0] = 'W';
                // Runs after the W test and overrides it when the shape is an N.
                if (TestNShape(gl, kG, kG, 255).label[0] == 'N') r.label[0] = 'N';
                break;
            case 'Y':
                cut(r, 95);
                if (profile::ForkRows(gl) > 1) r.label[0] = 'W';
                break;
            case '0':
            case 'D': {
                CharBox wider = r;
                // Takes in one more column on the right, limited so that the box does not pass the
                // frame's edge.
                wider.width = std::min(r.width + 1, frameWidth - r.x);
                cut(wider, 95);
                bool strong = false;
                if (LooksLikeB(gl, strong)) r.label[0] = 'B';
                if (strong) break;
                if (reading == '0') {
                    // Leftmost ink in each quarter of the rows. A D has corners that stand out at
                    // top and bottom: 1, 4, 4, 1 gives 3 and 3 and passes, while a 0 curves inward
                    // there.
                    int32_t m[4] = {kG, kG, kG, kG};
                    for (int32_t y = 0; y < kG; ++y) m[y / 8] = std::min(m[y / 8], Lft(gl, kG, y));
                    if (m[2] - m[3] >= 3 && m[1] - m[0] > 2) r.label[0] = 'D';
                }
                break;
            }
            case '6': {
                // Binarised in the normal sense on pixels that are inverted first for a bright plate.
                std::memset(gl, 128, kG * kG);
                RotatedPatch32(gray, frameWidth, frameHeight, r.x, r.y, r.width, r.height, gl, kG,
                               CurrentSlope, CurrentSlant);
                // The mid-grey fill stays neutral under the inversion, since 255 - 128 is 127.
                if (Inverted != 0)
                    for (int32_t k = 0; k < kG * kG; ++k) gl[k] = static_cast<uint8_t>(255 - gl[k]);
                BinarizeMeanPercent(gl, kG, kG, 95);
                if (SixIsG(gl)) r.label[0] = 'G';
                break;
            }
            case 'C':
                cut(r, 95);
                if (OpenTopColumns(gl, r.height) > 9) r.label[0] = 'L';
                break;
            case 'G': {
                cut(r, 100);
                const int32_t a = RowsWhere(8, 23, [&](int32_t y) {
                    return profile::RunFrom(gl, kG, y, profile::RightRunStart(gl, kG, y, 1, 1)) > 10;
                });
                const int32_t c =
                    RowsWhere(1, 15, [&](int32_t y) { return profile::Rgt(gl, kG, y, 2, 1) < 16; });
                const int32_t u = RowsWhere(1, 15, [&](int32_t y) {
                    return profile::RunFrom(gl, kG, y, profile::RightRunStart(gl, kG, y, 1, 1)) > 21;
                });
                // Becomes the first row without right-side ink above the lower right ink, or 2 if
                // that ink runs up unbroken. A low value means a closed side and hints at 0, a
                // high one an opening and hints at C.
                int32_t b = 2;
                bool met = false;
                for (int32_t y = 28; y >= 3; --y) {
                    const bool ink = shape::RowCount(gl, kG, y, 24, 31) > 0;
                    if (ink) met = true;
                    if (!ink && met) {
                        b = y;
                        break;
                    }
                }
                if (c == 0 && u > 1) r.label[0] = '8';
                // May replace the 8 set just above. The 0 and C tests that follow apply only if
                // the label is still G.
                if (OpenTopColumns(gl, r.height) > 8) r.label[0] = 'L';
                if (r.label[0] == 'G' && a <= 1 && b <= 11) r.label[0] = '0';
                if (r.label[0] == 'G' && a == 0 && b > 15) r.label[0] = 'C';
                break;
            }
            case 'H':
                cut(r, 95);
                if (TestMShapeA(gl, kG, kG).label[0] == 'M')
                    r.label[0] = 'M';
                else if (LongRows(gl, 16, 31, 22) >= 8 && LongRows(gl, 0, 15, 25) <= 1)
                    r.label[0] = 'W';
                break;
            default:
                break;
        }
    }

    int32_t n = count;
    const auto gapAfter = [&](int32_t i) { return records[i + 1].x - (records[i].x + records[i].width); };
    const auto reads = [&](int32_t i, const char* set) {
        return records[i].label[0] != '\0' && std::strchr(set, records[i].label[0]) != nullptr;
    };
    // A clear gap after the third character wins over the widest gap: at height 40 it must exceed
    // 18 pixels.
    if (n > 4 && gapAfter(2) > records[3].height * 45 / 100) g = 2;
    // Reads a closing 6P as GP, the Gauteng ending. It looks at the last record before any
    // trailing bars are dropped.
    if (n > 1 && records[n - 1].label[0] == 'P' && records[n - 2].label[0] == '6')
        records[n - 2].label[0] = 'G';
    // A last mark standing far from the others is no character (the count stays).
    if (n > 3 && records[n - 1].height > 0 && gapAfter(n - 2) * 100 / records[n - 1].height > 189)
        records[n - 1].label[0] = '*';
    if (n > 3 && g == 2) {
        int32_t digits = 0;
        // ':' follows '9' in ASCII, so this counts digits, but '*' and an empty label lie below it
        // as well.
        for (int32_t k = 0; k <= 2; ++k) digits += records[k].label[0] < ':';
        // With at most one digit the first group is taken as letters: C5Y becomes CSY, while 5B8
        // has two digits and is left alone.
        if (digits <= 1)
            for (int32_t k = 0; k <= 2; ++k)
                records[k].label[0] = MapLookAlike(records[k].label[0], "852", "BSZ");
    }
    if (n > 9 && reads(n - 1, "I1")) records[--n].label[0] = '*';
    if (n > 8 && reads(n - 1, "1FILM")) records[--n].label[0] = '*';
    if (n > 9 && reads(0, "I1")) records[0].label[0] = '*';
    if (n > 8 && reads(0, "14IJ")) records[0].label[0] = '*';
    // Needs exactly eight records after the trimming, and a main gap that is not after the second
    // or the fifth.
    if (n == 8 && g != 1 && g != 4) RepairLetterDigitHalves(records);
    count = n;
}

}  // namespace carglyph
