// Belgian plate rules on one candidate's characters: glyph tests of the look-alikes Belgian plates
// suffer (U/0, 3/9, 6/8/S, E, M/B, I/E, Y/V/X, 0/D/U, B/R, 8/9), parts of the plate frame read as a first
// or last character, and the letter/digit formats of 5 to 8 characters. It is the one candidate rule
// that shortens the list.
#include <algorithm>
#include <cstring>

#include "carglyph/engine/country_rules.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "carglyph/engine/shape_util.h"

namespace carglyph {

namespace {

using shape::ColumnTransitions;
using shape::FirstSet;
using shape::LastSet;
using shape::On;
using shape::TopRun;
using shape::Transitions;

constexpr int32_t kG = 32;  // glyph side

bool IsLetter(char c) { return c > ':'; }
bool IsDigit(char c) { return c < ':'; }

constexpr const char* kDigitFrom = "IZSBD";
constexpr const char* kDigitTo = "12580";
constexpr const char* kLetterFrom = "15286";
constexpr const char* kLetterTo = "ISZBG";

// The box clipped to the image: rows above 0 and below the image are left out.
CharBox ClipToImage(CharBox box, int32_t imageWidth, int32_t imageHeight) {
    const int32_t x1 = std::min(box.x + box.width, imageWidth);
    const int32_t y1 = std::min(box.y + box.height, imageHeight);
    box.x = std::max(box.x, 0);
    box.y = std::max(box.y, 0);
    box.width = std::max(x1 - box.x, 0);
    box.height = std::max(y1 - box.y, 0);
    return box;
}

// Copies the box (clipped to the image) into `crop`; false when nothing of it lies inside.
bool CutBox(const uint8_t* gray, int32_t W, int32_t H, const CharBox& box, uint8_t* crop, int32_t& cw,
            int32_t& ch) {
    const CharBox clipped = ClipToImage(box, W, H);
    cw = clipped.width;
    ch = clipped.height;
    if (cw < 1 || ch < 1) return false;
    CropRect(gray, W, H, clipped, crop);
    return true;
}

// The 32 x 32 glyph of a box at 100 %; a box outside the image gives a glyph without ink.
void Glyph(const uint8_t* gray, int32_t W, int32_t H, const CharBox& box, uint8_t* crop, uint8_t* glyph) {
    int32_t cw = 0, ch = 0;
    if (!CutBox(gray, W, H, box, crop, cw, ch)) {
        std::memset(glyph, 0, kG * kG);
        return;
    }
    ResizeBilinear(crop, cw, ch, glyph, kG, kG);
    BinarizeMeanPercent(glyph, kG, kG, 100);
}

int32_t Lft(const uint8_t* g, int32_t r) { return FirstSet(g, kG, r, 0, kG - 1, kG); }
int32_t Rgt(const uint8_t* g, int32_t r) { return LastSet(g, kG, r, kG - 1, 1, 0); }
int32_t Top(const uint8_t* g, int32_t c) { return TopRun(g, kG, kG, c); }
int32_t Bot(const uint8_t* g, int32_t c) {
    for (int32_t y = kG - 1; y >= 1; --y)
        if (On(g, kG, c, y)) return y;
    return 0;
}

template <typename F>
int32_t CountWhere(int32_t from, int32_t to, F&& test) {
    int32_t n = 0;
    for (int32_t c = from; c <= to; ++c) n += test(c) ? 1 : 0;
    return n;
}

// The length of the ink run that starts at the row's first ink (0 for a row without ink).
int32_t RunFromLeft(const uint8_t* g, int32_t r) {
    int32_t x = Lft(g, r);
    const int32_t start = x;
    while (x < kG && On(g, kG, x, r)) ++x;
    return x - start;
}

// Check (c) of the 6: a wide left indent in the middle rows makes an S.
bool SixIsS(const uint8_t* g) {
    int32_t rows = 0, sum = 0;
    for (int32_t r = 10; r <= 20; ++r) {
        rows += Lft(g, r) > 10;
        sum += Lft(g, r);
    }
    return sum > 49 && rows > 1;
}

// Ink columns of a region copied at its own size and binarised at 100 %: the count of columns whose ink
// reaches `minInk`, over columns [from, to) of the copy.
int32_t InkedColumns(uint8_t* crop, int32_t cw, int32_t ch, int32_t from, int32_t to, int32_t minInk) {
    BinarizeMeanPercent(crop, cw, ch, 100);
    int32_t n = 0;
    for (int32_t c = std::max(from, 0); c < std::min(to, cw); ++c)
        n += shape::ColCount(crop, cw, c, 0, ch) >= minInk;
    return n;
}

}  // namespace

void CarglyphEngine::ApplyRuleBelgium(uint8_t* glyph, uint8_t* crop, const uint8_t* gray, int32_t imageWidth,
                                      int32_t imageHeight, CharBox* records, int32_t& count) {
    const int32_t W = imageWidth;
    const int32_t H = imageHeight;
    int32_t& n = count;
    if (n < 1 || gray == nullptr || W < 1 || H < 1) return;
    const int32_t g = n < 4 ? 0 : LargestGap(records, 0, n - 4);

    // A narrow U at the end is the frame's edge.
    {
        const CharBox& last = records[n - 1];
        if (n > 6 && last.label[0] == 'U' && last.height > 0 && last.width * 100 / last.height < 28) {
            records[n - 1].label[0] = '*';
            --n;
        }
    }

    for (int32_t i = 0; i < n;) {
        CharBox& r = records[i];
        const char reading = r.label[0];
        const int32_t h = r.height;
        char& out = r.label[0];
        bool removed = false;
        const bool tall = h > 3;
        switch (reading) {
            case 'U':
                if (!tall) break;
                Glyph(gray, W, H, r, crop, glyph);
                if (CountWhere(8, 23, [&](int32_t c) { return Top(glyph, c) > 15; }) == 0) out = '0';
                break;
            case '3':
                if (!tall) break;
                Glyph(gray, W, H, r, crop, glyph);
                if (CountWhere(8, 15, [&](int32_t y) { return Lft(glyph, y) > 10; }) == 0) out = '9';
                break;
            case '6': {
                if (h <= 0) break;
                Glyph(gray, W, H, r, crop, glyph);
                if (tall) {
                    if (CountWhere(8, 15, [&](int32_t y) { return Rgt(glyph, y) < 22; }) == 0) out = '8';
                    int32_t rising = 0, sum = 0, before = 0;
                    for (int32_t y = 10; y <= 15; ++y) {
                        rising += Lft(glyph, y) > before;
                        before = Lft(glyph, y);
                        sum += before;
                    }
                    if (rising > 4 && sum > 20) out = 'S';
                }
                if (SixIsS(glyph)) out = 'S';
                break;
            }
            case 'E': {
                if (!(n == 7 && i == 6 && tall)) break;
                // Beside a real E lies the plate's background; a frame part read as E continues.
                int32_t cw = 0, ch = 0;
                CharBox wide = r;
                wide.width = 2 * r.width;
                if (r.width <= 0) {
                    out = '*';
                    --n;
                    break;
                }
                if (!CutBox(gray, W, H, wide, crop, cw, ch)) break;
                const int32_t left = std::max(wide.x, 0);  // the copy's first image column
                const int32_t from = std::max(r.x + r.width - left, 0);
                const int32_t to = std::min(r.x + 2 * r.width - left, cw);
                if (from >= to) break;  // nothing right of the E inside the image: no evidence
                BinarizeMeanPercent(crop, cw, ch, 100);
                bool clearColumn = false;
                for (int32_t c = from; c < to; ++c)
                    if (shape::ColCount(crop, cw, c, 0, ch) <= h / 10) clearColumn = true;
                if (!clearColumn) {
                    out = '*';
                    --n;
                }
                break;
            }
            case 'M':
                if (!tall) break;
                Glyph(gray, W, H, r, crop, glyph);
                if (CountWhere(8, 23, [&](int32_t c) { return Bot(glyph, c) < 28; }) == 0) out = 'B';
                break;
            case 'I': {
                if (!tall || r.width * 100 / h <= 30) break;
                Glyph(gray, W, H, r, crop, glyph);
                const int32_t striped = CountWhere(16, 31, [&](int32_t c) {
                    int32_t m = 31, f = 2;
                    for (int32_t y = 0; y < kG - 1; ++y)
                        if (On(glyph, kG, c, y) && !On(glyph, kG, c, y + 1)) {
                            m = y;
                            break;
                        }
                    for (int32_t y = kG - 1; y >= 3; --y)
                        if (On(glyph, kG, c, y) && !On(glyph, kG, c, y - 1)) {
                            f = y;
                            break;
                        }
                    return m + 1 < f - 1 && ColumnTransitions(glyph, kG, kG, c, m + 1, f - 1) >= 2;
                });
                if (striped > 7) out = 'E';
                break;
            }
            case 'Y': {
                if (!tall) break;
                Glyph(gray, W, H, r, crop, glyph);
                int32_t t = 0;
                for (int32_t c = 8; c <= 23; ++c) t = std::max(t, Top(glyph, c));
                int32_t shorter = 0, before = 0;
                for (int32_t y = 20; y <= 27; ++y) {
                    const int32_t run = RunFromLeft(glyph, y);
                    shorter += run < before;
                    before = run;
                }
                if (shorter > 3 && t < 12) out = 'V';
                if (out == 'Y') {
                    int32_t leftIn = 0, rightOut = 0, l0 = 0, r0 = 0;
                    for (int32_t y = 19; y <= 27; ++y) {
                        leftIn += Lft(glyph, y) < l0;
                        rightOut += Rgt(glyph, y) > r0;
                        l0 = Lft(glyph, y);
                        r0 = Rgt(glyph, y);
                    }
                    if (leftIn > 4 && rightOut > 4) out = 'X';
                }
                break;
            }
            case '0':
            case 'D': {
                if (!tall) break;
                Glyph(gray, W, H, r, crop, glyph);
                if (CountWhere(8, 23, [&](int32_t c) { return Top(glyph, c) > 15; }) > 3) out = 'U';
                if (n > 6 && i > 5 && CountWhere(8, 23, [&](int32_t c) {
                                          return ColumnTransitions(glyph, kG, kG, c, 0, 31) > 5;
                                      }) > 4) {
                    // A striped emblem, not a character. Taking it out of the list keeps the records
                    // after it; only the last record is dropped by lowering the count.
                    if (i == n - 1) {
                        out = '*';
                    } else {
                        std::memmove(&records[i], &records[i + 1], sizeof(CharBox) * (n - 1 - i));
                        records[n - 1] = CharBox{};
                        records[n - 1].label[0] = '*';
                        removed = true;
                    }
                    --n;
                }
                break;
            }
            case 'B':
                if (h <= 0) break;
                Glyph(gray, W, H, r, crop, glyph);
                if (CountWhere(8, 23, [&](int32_t c) { return Bot(glyph, c) < 23; }) > 3) out = 'R';
                break;
            case '8': {
                if (h <= 0) break;
                Glyph(gray, W, H, r, crop, glyph);
                int32_t right = 0;
                for (int32_t y = 10; y <= 20; ++y) right = std::max(right, Rgt(glyph, y));
                int32_t indent = 0, rows = 0, sum = 0;
                for (int32_t y = 10; y <= 20; ++y) {
                    indent += right - LastSet(glyph, kG, y, right, 0, 0);
                    rows += Lft(glyph, y) > 10;
                    sum += Lft(glyph, y);
                }
                if (sum > 49 && indent < 11 && rows >= 1) out = '9';
                break;
            }
            default:
                break;
        }
        if (!removed) ++i;
    }

    // A leading W without the three strokes of a letter is the frame's corner.
    if (n == 7 && records[0].label[0] == 'W') {
        CharBox grown = records[0];
        const int32_t q = grown.height / 4;
        grown.y -= q;
        grown.height += 2 * q;
        Glyph(gray, W, H, grown, crop, glyph);
        if (CountWhere(8, 15, [&](int32_t y) { return Transitions(glyph, kG, y, 0, 31) > 2; }) < 2)
            records[0].label[0] = '*';
    }
    // A bar of the frame between the sixth and the last character.
    if (n == 7 && (records[6].label[0] == '0' || records[6].label[0] == 'B' || records[6].label[0] == '8')) {
        const CharBox& last = records[6];
        const int32_t q = last.height / 4;
        CharBox region;
        region.x = records[5].x + records[5].width;
        region.width = last.x - region.x;
        region.y = last.y - q;
        region.height = last.height + 2 * q;
        int32_t cw = 0, ch = 0;
        if (region.width > 0 && CutBox(gray, W, H, region, crop, cw, ch) &&
            InkedColumns(crop, cw, ch, 0, cw, ch - 2) > 1) {
            records[6].label[0] = '*';
            --n;
        }
    }
    // "1" and "8" at the end of 8 records: the frame's bolt and edge.
    if (n == 8 && (records[7].label[0] == 'B' || records[7].label[0] == '8') &&
        (records[6].label[0] == '1' || records[6].label[0] == 'I') && records[7].height > 0) {
        if (records[7].width * 100 / records[7].height > 72) {
            records[7].label[0] = records[6].label[0] = '*';
            n -= 2;
        }
        CharBox grown = records[n - 2];
        const int32_t q = grown.height / 4;
        grown.y -= q;
        grown.height += 2 * q;
        int32_t cw = 0, ch = 0;
        if (CutBox(gray, W, H, grown, crop, cw, ch) && InkedColumns(crop, cw, ch, 0, cw, ch) > 1) {
            records[n - 1].label[0] = records[n - 2].label[0] = '*';
            n -= 2;
        }
    }

    auto mapRecords = [&](int32_t first, int32_t last, const char* from, const char* to) {
        for (int32_t k = first; k <= last; ++k)
            records[k].label[0] = MapLookAlike(records[k].label[0], from, to);
    };
    // A 0 in a letter place is re-read as Q or D on its glyph one column further left.
    auto rereadZero = [&](CharBox& r) {
        if (r.label[0] != '0' || r.height <= 3) return;
        CharBox moved = r;
        moved.x = std::max(r.x - 1, 0);
        Glyph(gray, W, H, moved, crop, glyph);
        r.label[0] = TellQFromD(glyph, kG, kG).label[0];
    };
    auto letters = [&](int32_t first, int32_t last) {
        int32_t k = 0;
        for (int32_t j = first; j <= last; ++j) k += IsLetter(records[j].label[0]);
        return k;
    };
    auto digits = [&](int32_t first, int32_t last) {
        int32_t k = 0;
        for (int32_t j = first; j <= last; ++j) k += IsDigit(records[j].label[0]);
        return k;
    };

    if (n == 8 && g != 3 && letters(0, 2) == 0 && digits(3, 5) == 1) {
        for (int32_t k = 3; k <= 5; ++k) {
            rereadZero(records[k]);
            records[k].label[0] = MapLookAlike(records[k].label[0], "286", "ZBG");
        }
    }
    if (n == 7) {
        const int32_t L = letters(1, 3);
        const int32_t D = digits(4, 6);
        if (L == 3 && D == 2) mapRecords(4, 6, kDigitFrom, kDigitTo);
        if (L == 2 && D == 3) {
            mapRecords(1, 3, kLetterFrom, kLetterTo);
            for (int32_t k = 1; k <= 3; ++k) rereadZero(records[k]);
        }
        if (L == 2 && D == 2) {
            mapRecords(1, 3, kLetterFrom, kLetterTo);
            mapRecords(1, 3, "0", "Q");
            mapRecords(4, 6, kDigitFrom, kDigitTo);
        }
        if (L == 1 && D == 0) mapRecords(1, 3, "ISZB", "1528");
    }
    if (n == 5 && g == 1 && IsLetter(records[0].label[0]) && IsLetter(records[1].label[0]) &&
        digits(2, 4) == 2)
        mapRecords(2, 4, "ISB", "158");
    if (n == 6 && g != 1) {
        const int32_t L = letters(0, 2);
        const int32_t D = digits(3, 5);
        if (L == 3 && (D == 1 || D == 2)) mapRecords(3, 5, kDigitFrom, kDigitTo);
        if ((L == 2 || L == 1) && D == 3) {
            mapRecords(0, 2, kLetterFrom, kLetterTo);
            for (int32_t k = 0; k <= 2; ++k) rereadZero(records[k]);
        }
        if (L == 2 && D == 2) {
            mapRecords(0, 2, kLetterFrom, kLetterTo);
            mapRecords(0, 2, "0", "Q");
            mapRecords(3, 5, kDigitFrom, kDigitTo);
            mapRecords(3, 5, "G", "6");
            for (int32_t k = 3; k <= 5; ++k) {
                CharBox& r = records[k];
                if (r.label[0] == 'T' && r.height > 0 && r.width * 100 / r.height < 31) r.label[0] = '1';
            }
        }
        if (L == 1 && D == 0) mapRecords(0, 2, "ISZB", "1528");
    }
}

}  // namespace carglyph
