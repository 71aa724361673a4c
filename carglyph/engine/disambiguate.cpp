// Look-alike resolution after the classifier: every read character of a candidate is measured again on
// its own pixels (rows and columns of ink, where the first ink of a row or column lies, how often a row
// changes, how long its runs are) by a fixed chain of tests, each tied to one reading, that confirms the
// reading, replaces it by its look-alike, trims the box or discards the character. Several tests hand
// the character to the shape tests and take over their answer.
#include <algorithm>
#include <cstring>

#include "carglyph/engine/char_list.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/glyph_profiles.h"
#include "carglyph/engine/raster.h"
#include "carglyph/engine/shape_measures.h"

namespace carglyph {

namespace {

using profile::Falls;
using profile::On;
using profile::Rises;
using profile::RowsWhere;

// How a cut is binarised before it is measured.
enum class Bin { Gray, Percent, Bits, TwoClass, Level45, NearestMean };

// The match is exact and case-sensitive, so a country name spelled differently in Params gets the
// general thresholds.
bool IsCountry(const CarglyphEngine& e, const char* name) { return std::strcmp(e.Params.Country, name) == 0; }
// The test for an empty label comes first because strchr also finds the terminating NUL, so an
// empty label would otherwise count as a member of any set.
bool Reads(const CharBox& r, const char* set) { return r.label[0] != '\0' && std::strchr(set, r.label[0]); }
bool SameText(const CharBox& answer, const char* text) { return std::strcmp(answer.label, text) == 0; }
// Builds the text in a zeroed local and then copies all 32 bytes, so nothing of a longer earlier
// label survives behind the new one. When CopyLabel returns null the record keeps its old label.
// Copy in Chain differs: it replaces the first character and leaves the rest.
void SetLabel(CharBox& r, const char* text) {
    char copy[32] = {};
    if (CopyLabel(copy, text) != nullptr) std::memcpy(r.label, copy, sizeof copy);
}

// The box check: the box cut to the picture (x and y not below 0, ending before the last column and
// row); false when nothing is left. The record's label is not touched.
bool CutToImage(CharBox& b, int32_t width, int32_t height) {
    // Works on a copy and writes back the four box fields on success, so the caller's box is
    // unchanged when the result is false. ClampBox takes the height before the width, the reverse
    // of this function's own parameters.
    CharBox cut = b;
    if (!ClampBox(cut, height, width) || cut.width <= 0 || cut.height <= 0) return false;
    b.x = cut.x;
    b.y = cut.y;
    b.width = cut.width;
    b.height = cut.height;
    return true;
}

// Ink of a row or column of a picture whose ink has the value `set`.
int32_t RowInk(const uint8_t* g, int32_t w, int32_t y, int32_t a, int32_t b, uint8_t set = 255) {
    // Here `b` is included, while the shape counter gets an end one past it. Pass w - 1 for a
    // whole row, not w. Pictures from Bin::Bits hold ink as 1, so their callers must pass 1 as
    // `set`.
    return shape::RowCount(g, w, y, a, b + 1, set);
}
int32_t ColInk(const uint8_t* g, int32_t w, int32_t x, int32_t a, int32_t b, uint8_t set = 255) {
    return shape::ColCount(g, w, x, a, b + 1, set);
}

// The work of one record: the cuts of its box and the binarisations, in the three caller buffers.
class Cutter {
  public:
    // Keeps the caller's pointers without copying or owning them, so picture and buffers must
    // outlive the Cutter. `bytes` is the size of each buffer, not their sum, and the three must
    // not overlap because some steps use two or three of them at once.
    Cutter(const uint8_t* gray, int32_t width, int32_t height, uint8_t* crop, uint8_t* glyph,
           uint8_t* scratch, size_t bytes)
        : gray_(gray),
          width_(width),
          height_(height),
          crop_(crop),
          glyph_(glyph),
          scratch_(scratch),
          bytes_(bytes) {}

    int32_t ImageWidth() const { return width_; }
    int32_t ImageHeight() const { return height_; }
    uint8_t* Scratch() const { return scratch_; }
    uint8_t* CropBuffer() const { return crop_; }

    // The box copied from the picture, clipped, then binarised; false when nothing is left or it does
    // not fit the buffers.
    bool Crop(const CharBox& b, Bin bin, int32_t percent, int32_t& w, int32_t& h) {
        // The size check comes before CropRect writes anything and uses the unclipped box, so a
        // box larger than the buffer is refused even if clipping would have made it fit. A false
        // result makes the calling test skip itself and leave the reading as it was.
        if (!CutSize(b, w, h)) return false;
        CropRect(gray_, width_, height_, b, crop_, &w, &h);
        if (w <= 0 || h <= 0) return false;
        Binarise(crop_, w, h, bin, percent);
        return true;
    }
    const uint8_t* crop() const { return crop_; }

    // The box's crop resized to cols x rows into the glyph buffer, then binarised.
    bool Glyph(const CharBox& b, int32_t cols, int32_t rows, Bin bin, int32_t percent) {
        int32_t w = 0, h = 0;
        // Besides the size limit this rejects zero columns, which proportional widths can produce:
        // a box 1 wide and 40 high gives 1 * 32 / 40 = 0 columns, and the step that asked is
        // skipped.
        if (cols < 1 || rows < 1 || static_cast<size_t>(cols) * rows > bytes_ || !CutSize(b, w, h))
            return false;
        CropRect(gray_, width_, height_, b, crop_, &w, &h);
        if (w <= 0 || h <= 0) return false;
        // The crop buffer serves as the source here, so a Glyph call destroys the result of an
        // earlier Crop as well as the previous glyph. A step that needs both must finish with the
        // first before asking for the second.
        ResizeBilinear(crop_, w, h, glyph_, cols, rows);
        Binarise(glyph_, cols, rows, bin, percent);
        return true;
    }
    uint8_t* glyph() const { return glyph_; }

  private:
    bool CutSize(const CharBox& b, int32_t& w, int32_t& h) const {
        w = h = 0;
        if (gray_ == nullptr || b.width <= 0 || b.height <= 0) return false;
        // Both factors are widened to size_t before the multiplication, so a large box cannot
        // overflow int32_t and slip under the limit.
        return static_cast<size_t>(b.width) * static_cast<size_t>(b.height) <= bytes_;
    }
    void Binarise(uint8_t* img, int32_t w, int32_t h, Bin bin, int32_t percent) {
        switch (bin) {
            case Bin::Gray:
                break;
            case Bin::Percent:
                BinarizeMeanPercent(img, w, h, percent);
                break;
            case Bin::Bits:
                BinarizeMeanPercentBits(img, w, h, percent);
                break;
            case Bin::TwoClass:
                BinarizeTwoMeans(img, w, h, 255, scratch_);
                break;
            case Bin::Level45:
                BinarizeByPercentile(img, w, h);
                break;
            case Bin::NearestMean: {
                // Binarised at `percent` first; then each pixel joins the class whose mean gray is nearer.
                const size_t n = static_cast<size_t>(w) * h;
                // The first binarisation runs on a copy in the scratch buffer and serves as a
                // mask; `img` must keep its gray values because both the means and the final
                // decision are taken from them.
                std::memcpy(scratch_, img, n);
                BinarizeMeanPercent(scratch_, w, h, percent);
                int64_t inkSum = 0, inkCount = 0, bgSum = 0, bgCount = 0;
                for (size_t i = 0; i < n; ++i) {
                    if (scratch_[i] != 0) {
                        inkSum += img[i];
                        ++inkCount;
                    } else {
                        bgSum += img[i];
                        ++bgCount;
                    }
                }
                // An empty class gets a fallback mean, 0 for ink and 255 for background, which
                // also avoids a division by zero.
                const int64_t ink = inkCount > 0 ? inkSum / inkCount : 0,
                              bg = bgCount > 0 ? bgSum / bgCount : 255;
                for (size_t i = 0; i < n; ++i) {
                    const int64_t v = img[i];
                    // The comparison is strict, so a tie goes to the background. With an ink mean
                    // of 60 and a background mean of 180, gray 119 is 59 and 61 away and becomes
                    // 255, while 120 is 60 away from both and becomes 0.
                    img[i] = std::abs(v - ink) < std::abs(v - bg) ? 255 : 0;
                }
                break;
            }
        }
    }

    const uint8_t* gray_;
    int32_t width_, height_;
    uint8_t* crop_;
    uint8_t* glyph_;
    uint8_t* scratch_;
    size_t bytes_;
};

// RR and CR of the chain on a picture of width w (rows or columns first .. last, both included).
int32_t RR(const uint8_t* g, int32_t w, int32_t x0, int32_t x1, int32_t first, int32_t last, int32_t limit,
           bool atLeast) {
    // An empty range counts as 0, which very low crops rely on when a share of their height rounds
    // down to nothing. `last` is included here but passed on as an exclusive end, and CountRowRuns
    // takes x1 before x0, so keep to this wrapper's order in new tests.
    if (last < first) return 0;
    return CountRowRuns(x1, w, g, x0, first, last + 1, limit, atLeast ? 1 : 0);
}
int32_t CR(const uint8_t* g, int32_t w, int32_t y0, int32_t y1, int32_t first, int32_t last, int32_t limit,
           bool atLeast) {
    // Same convention as RR with columns and rows exchanged: `first` and `last` are columns, y0
    // and y1 bound the part of each column that is looked at, and the exclusive end goes first in
    // the call.
    if (last < first) return 0;
    return CountColumnRuns(last + 1, first, g, w, y0, y1, limit, atLeast ? 1 : 0);
}

int32_t Lft(const uint8_t* g, int32_t w, int32_t y) { return profile::Lft(g, w, y); }
int32_t Rgt(const uint8_t* g, int32_t w, int32_t y) { return profile::Rgt(g, w, y); }

// The length of the rightmost ink run of a row, from Rgt leftward to the first background pixel, and
// the length of the run left of it (0 when none).
void RightRuns(const uint8_t* g, int32_t w, int32_t y, int32_t& first, int32_t& second) {
    // Each scan stops at column -1 if it finds nothing, so a blank row gives 0 and 0. With ink at
    // columns 3-8 and 20-25 the first run ends at 25 and stops at 19, giving 6, and the second
    // ends at 8 and stops at 2, also giving 6.
    int32_t x = w - 1;
    while (x >= 0 && !On(g, w, x, y)) --x;
    const int32_t end = x;
    while (x >= 0 && On(g, w, x, y)) --x;
    first = end - x;
    while (x >= 0 && !On(g, w, x, y)) --x;
    const int32_t end2 = x;
    while (x >= 0 && On(g, w, x, y)) --x;
    second = end2 - x;
}

// The row among 16-31 with the longest rightmost run (the later on ties), then the rows from it to 31
// whose second run from the right is 6 to 16 long.
int32_t SecondRunRows(const uint8_t* g) {
    // Starting at -1 lets row 16 be taken even when it is blank. If all the rows are blank the
    // start moves down to row 31 and the result is 0.
    int32_t best = -1, r0 = 16;
    for (int32_t y = 16; y <= 31; ++y) {
        int32_t a = 0, b = 0;
        RightRuns(g, 32, y, a, b);
        if (a >= best) {
            best = a;
            r0 = y;
        }
    }
    return RowsWhere(r0, 31, [&](int32_t y) {
        int32_t a = 0, b = 0;
        RightRuns(g, 32, y, a, b);
        return b >= 6 && b <= 16;
    });
}

// Walking from column `from` toward `to` and summing the ink per column: the first column whose ink is
// at most `small` once the sum exceeded `enough` (`none` when none).
int32_t StopColumn(const uint8_t* img, int32_t w, int32_t h, int32_t from, int32_t to, int32_t enough,
                   int32_t small, int32_t none) {
    // The `enough` limit keeps blank or thin columns at the start from ending the walk. With
    // enough 5, small 1 and inks 0, 0, 4, 6, 1 from column 0, the sum is 4 at column 3 and 10 at
    // column 4, so 4 is returned. Column `to` is itself tested before the walk ends, and the
    // bounds check covers a start outside the picture.
    const int32_t step = from <= to ? 1 : -1;
    int32_t sum = 0;
    for (int32_t x = from; x >= 0 && x < w; x += step) {
        const int32_t ink = ColInk(img, w, x, 0, h - 1);
        if (sum > enough && ink <= small) return x;
        sum += ink;
        if (x == to) break;
    }
    return none;
}

// Ink of columns a..b over rows 10-20: the smallest value (first), its row, and the rows above `over`.
void BandInk(const uint8_t* g, int32_t a, int32_t b, int32_t over, int32_t& smallest, int32_t& row,
             int32_t& rowsOver) {
    // The strict comparison below keeps the upper row when several share the smallest ink; callers
    // depend on this when they ask whether the thinnest row lies above row 16.
    smallest = 1 << 30;
    row = 10;
    rowsOver = 0;
    for (int32_t y = 10; y <= 20; ++y) {
        const int32_t ink = RowInk(g, 32, y, a, b);
        if (ink < smallest) {
            smallest = ink;
            row = y;
        }
        rowsOver += ink > over;
    }
}

class Chain {
  public:
    Chain(CarglyphEngine& engine, Cutter& cut) : e_(engine), c_(cut) {}
    void Run(CharBox& r);

  private:
    // Width as a whole percentage of height, rounded down: 20 x 48 gives 41, which fails a "> 41"
    // test although the true value is 41.67. Steps that trim r.width change the result for the
    // steps after them.
    int32_t Ratio(const CharBox& r) const { return r.height > 0 ? r.width * 100 / r.height : 0; }
    // Columns that keep the box's proportions at the given number of rows: 20 x 48 at 32 rows
    // gives 13. It divides by the height without a check and relies on Run having turned away
    // boxes with a height of 0 or less.
    int32_t NarrowWidth(const CharBox& r, int32_t rows) const { return r.width * rows / r.height; }
    bool UpwardExtension(CharBox& r);
    bool HAnalysis(CharBox& r);
    bool FirstThree(CharBox& r);
    bool EightOrB(CharBox& r);
    bool EightOrBFill(CharBox& r);
    bool SecondThree(CharBox& r);
    bool FiveOrS(CharBox& r);
    // Takes over the first character as it is, so an answer with an empty label would empty the
    // reading.
    void Copy(CharBox& r, const CharBox& answer) { r.label[0] = answer.label[0]; }

    CarglyphEngine& e_;
    Cutter& c_;
};

// Steps 15 and 16: a K or H whose strokes continue above its box is moved up to the top of its ink;
// when every middle column then has ink in its top fifth it is an R or a P.
bool Chain::UpwardExtension(CharBox& r) {
    // The search area reaches half a height upward, less at the top of the picture. For a box at y
    // 100 with height 40 it starts at 80 and `own`, the old top inside it, is 20. A blank row at 8
    // puts the new top at 88, a gain of 12, which passes the h / 6 = 6 test.
    const int32_t w = r.width, h = r.height;
    CharBox e = r;
    e.y = std::max(r.y - h / 2, 0);
    e.height = std::min(h + h / 2, c_.ImageHeight() - e.y);
    int32_t ew = 0, eh = 0;
    if (!c_.Crop(e, Bin::Percent, 95, ew, eh)) return false;
    const int32_t own = r.y - e.y;
    // Row 1 stands for "no blank row found": the ink then runs up to the upper end of the search
    // area, and the new top is placed there.
    int32_t row = 1;
    for (int32_t y = std::min(own, eh - 1); y >= 2; --y)
        if (RowInk(c_.crop(), ew, y, 0, ew - 1) == 0) {
            row = y;
            break;
        }
    const int32_t top = std::max(e.y + row, 0);
    CharBox wide = r;
    wide.y = top;
    wide.height = r.y + h - top;
    wide.x = std::max(r.x - w / 2, 0);
    wide.width = std::min(r.x + w + w / 2, c_.ImageWidth()) - wide.x;
    int32_t ww = 0, wh = 0;
    if (wide.height <= 0 || !c_.Crop(wide, Bin::Percent, 95, ww, wh)) return false;
    // The crop is now half a width wider on each side. A blank column is required both left and
    // right of the box, so that ink belonging to a neighbour or a frame is not taken for a
    // continuation of this character.
    const int32_t left = r.x - wide.x, right = r.x + w - wide.x;
    bool leftGap = false, rightGap = false;
    for (int32_t x = std::min(left, ww - 1); x >= 1; --x)
        leftGap = leftGap || ColInk(c_.crop(), ww, x, 0, wh - 1) == 0;
    for (int32_t x = right; x < ww; ++x) rightGap = rightGap || ColInk(c_.crop(), ww, x, 0, wh - 1) == 0;
    if (!leftGap || !rightGap || own - row < h / 6) return false;
    // The box moves up with its height unchanged, so it gives up as many rows at the bottom as it
    // gains at the top. The move stays when the last test below fails, and later steps then
    // measure the moved box under the old label.
    r.y = top;
    int32_t cw = 0, ch = 0;
    if (!c_.Crop(r, Bin::Percent, 95, cw, ch)) return false;
    return CR(c_.crop(), cw, 1, std::min(h, ch), w / 5, std::min(4 * w / 5, cw) - 1, h / 5, true) == 0;
}

// Step 27.
bool Chain::HAnalysis(CharBox& r) {
    // Walks from the middle of the box to the left and cuts off what lies beyond the first nearly
    // blank column. Without such a column c is 0 and the box stays; c is at most half the width,
    // so the width remains positive. A false result ends the chain for this record with the
    // reading still H.
    int32_t cw = 0, ch = 0;
    if (!c_.Crop(r, Bin::Percent, 95, cw, ch)) return false;
    const int32_t c = StopColumn(c_.crop(), cw, ch, std::min(r.width / 2, cw - 1), 0, r.height / 2, 1, 0);
    r.x += c;
    r.width -= c;
    if (!CutToImage(r, c_.ImageWidth(), c_.ImageHeight())) return false;
    if (!c_.Glyph(r, 36, 36, Bin::Gray, 0)) return false;
    // Two pictures are needed side by side: the gray glyph stays in the glyph buffer for the shape
    // tests that take gray, and its binarised copy lives in the scratch buffer. The two-class
    // split therefore borrows the crop buffer as its work area, which is free because the crop was
    // used up above.
    uint8_t* g = c_.glyph();
    uint8_t* b = c_.Scratch();
    std::memcpy(b, g, 36 * 36);
    BinarizeTwoMeans(b, 36, 36, 255, c_.CropBuffer());
    // None of the middle rows 12-23 has ink in at least half of the 36 columns, so there is no
    // crossbar and the character is discarded.
    if (RowsWhere(12, 23, [&](int32_t y) { return RowInk(b, 36, y, 0, 35) > 17; }) == 0) {
        r.label[0] = '*';
        return true;
    }
    // Three counts over columns 7-27 decide the branch: e1 and e0 look at the upper part with
    // limits 10 and 6, e2 at the lower part from row 34. With e1 = 0 and e2 = 7, e0 = 1 gives R,
    // while e0 = 4 leads to the M test. Any e1 above 0, or e2 below 5, leads to the N test, unless
    // both are at most 1, which gives B.
    const int32_t e1 = CR(b, 36, 1, 18, 7, 27, 10, true), e0 = CR(b, 36, 0, 18, 7, 27, 6, true);
    const int32_t e2 = CR(b, 36, 34, 18, 7, 27, 25, false);
    if (e1 <= 1 && e2 <= 1) {
        r.label[0] = 'B';
        return true;
    }
    bool nTested = false;
    if (e0 > 2 || e1 > 0 || e2 < 5) {
        if (e1 > 0 || e2 < 5) {
            nTested = true;
            if (SameText(e_.TestNShape(b, 36, 36, 255), "N")) r.label[0] = 'N';
        } else if (SameText(e_.TellHFromM(g, 36, 36), "M")) {
            r.label[0] = 'M';
        }
    } else {
        r.label[0] = 'R';
    }
    // The W test gets the binarised picture if the N test ran and the gray one otherwise. Both
    // this and the M test below ask for an H again, so the first test that finds another letter
    // wins.
    if (r.label[0] == 'H' && SameText(e_.TellHFromW(nTested ? b : g, 36, 36), "W")) r.label[0] = 'W';
    if (r.label[0] == 'H' && SameText(e_.TestMShapeB(g, 36, 36), "M")) r.label[0] = 'M';
    return true;
}

// Step 34; false when the chain ends.
bool Chain::FirstThree(CharBox& r) {
    if (!c_.Glyph(r, 32, 32, Bin::Percent, 95)) return true;
    const uint8_t* g = c_.glyph();
    // p counts rows in the upper half and q in the lower half with the same limit, rr looks at the
    // upper half from the right, and j counts rows in the middle with more than 19 ink pixels.
    const int32_t p = RR(g, 32, 0, 31, 3, 15, 10, true), q = RR(g, 32, 0, 31, 16, 27, 10, true);
    const int32_t rr = RR(g, 32, 31, 16, 3, 15, 21, false);
    const int32_t j = RowsWhere(10, 20, [&](int32_t y) { return RowInk(g, 32, y, 0, 31) > 19; });
    const int32_t l = Rises(10, 20, [&](int32_t y) { return Lft(g, 32, y); });
    const int32_t s = Rises(3, 15, [&](int32_t y) { return shape::LastSet(g, 32, y, 16, 2, 2); });
    if (p <= 1) {
        if (q == 0) {
            // The 8 is not final: the chain goes on, and steps 37 and 38 measure it again. The 9
            // just below ends the chain instead, so steps 42 and 58 cannot change it.
            r.label[0] = '8';
            return true;
        }
        if (q > 2 && rr <= 1 && j > 0) {
            r.label[0] = '9';
            return false;
        }
    }
    // Reached when the block above gave no answer, also for p of 0 or 1. With p = 0, q = 2 and rr
    // = 3 the first test fails on q and the second gives S. A 9 set here still passes through
    // steps 42 and 58.
    if (s >= 6 && q >= 3 && rr <= 1 && j >= 1)
        r.label[0] = '9';
    else if (rr > 1 && p == 0 && q > 1)
        r.label[0] = 'S';
    else if (rr > 2 && l > 8 && q > 3)
        r.label[0] = 'S';
    return true;
}

// Step 37; false when the chain ends.
bool Chain::EightOrB(CharBox& r) {
    if (!c_.Glyph(r, 32, 32, Bin::Percent, 100)) return true;
    const uint8_t* g = c_.glyph();
    // More than 8 of the 19 rows 6-24 must count. The 3 skips the rest of this step and, as step
    // 34 has passed, is next examined in step 57.
    if (RR(g, 32, 2, 31, 6, 24, 12, true) > 8) {
        r.label[0] = '3';
        return true;
    }
    const int32_t v = RR(g, 32, 30, 0, 6, 18, 20, false);
    if (v > 1) {
        int32_t a = 0, b = 0, c = 0;
        // a counts rows above the middle where the left edge moves right, b rows below it where
        // the edge moves back left. Rows that follow one starting at column 0 are left out of
        // both.
        for (int32_t y = 10; y <= 15; ++y) a += Lft(g, 32, y - 1) > 0 && Lft(g, 32, y) > Lft(g, 32, y - 1);
        for (int32_t y = 16; y <= 21; ++y) b += Lft(g, 32, y - 1) > 0 && Lft(g, 32, y) < Lft(g, 32, y - 1);
        for (int32_t y = 1; y <= 9; ++y)
            c += Lft(g, 32, y) < Lft(g, 32, y - 1) && Lft(g, 32, y) < 2 * r.width / 3;
        // Fewer than 4 such rows in the lower half leave 6 or S; 4 or more give E. With v = 2, a =
        // 1, b = 2 and c = 4 the first test holds and the reading becomes 6; a v above 2 gives 6
        // whatever a, b and c are.
        if (RR(g, 32, 30, 0, 19, 27, 16, false) < 4) {
            if ((b <= 2 && a <= 2 && c > 2) || v > 2)
                r.label[0] = '6';
            else if (RR(g, 32, 1, 21, 16, 27, 12, true) > 2)
                r.label[0] = 'S';
        } else {
            r.label[0] = 'E';
        }
    }
    const int32_t k = RR(g, 32, 1, 21, 16, 27, 12, true);
    if (r.label[0] == '6') {
        if (k > 2) r.label[0] = 'S';
        return true;
    }
    if (!Reads(r, "8B")) return true;
    // For Italy and Bulgaria 9 of the 12 rows 16-27 must count before the reading becomes 9,
    // elsewhere 3. With k = 5 an 8 becomes 9 in other countries, while in these two it goes on to
    // the indent test below.
    const bool italy = IsCountry(e_, "Italy");
    if (k >= (italy || IsCountry(e_, "Bulgaria") ? 9 : 3)) {
        r.label[0] = '9';
        return true;
    }
    if (k < 1) return true;
    // Finds the row among 10-24 whose ink starts farthest to the right. Ink has to be two pixels
    // wide to count, so a single speck does not hide an indent; a row without such a pair gives
    // 31. The upper row wins ties.
    int32_t indent = -1, row = 10;
    for (int32_t y = 10; y <= 24; ++y) {
        int32_t x = 2;
        while (x < 31 && !(On(g, 32, x, y) && On(g, 32, x + 1, y))) ++x;
        if (x > indent) {
            indent = x;
            row = y;
        }
    }
    // An indent past column 20 below row 17 means the lower left is open, and the right side then
    // chooses between 9 and S. This answer is final because the chain ends.
    if (row > 17 && indent > 20) {
        r.label[0] = RR(g, 32, 30, 0, 6, 18, 22, false) < 3 ? '9' : 'S';
        return false;
    }
    if (italy && indent > 23) r.label[0] = '9';
    return true;
}

// Step 38: an 8 or B whose middle is filled or open on both sides is a 0 or D.
bool Chain::EightOrBFill(CharBox& r) {
    if (!c_.Glyph(r, 32, 32, Bin::Percent, 100)) return true;
    const uint8_t* g = c_.glyph();
    const auto rgt = [&](int32_t y) { return Rgt(g, 32, y); };
    // n counts steps inward of the right edge in rows 8-15 and c steps outward in rows 16-23, the
    // two halves of a waist. The last test of this method accepts at most 3 in total.
    const int32_t n = Falls(8, 15, rgt), c = Rises(16, 23, rgt);
    // Measures the run from the left edge and bridges gaps of up to two pixels; the third
    // background pixel in a row ends it. Rows whose run spans more than 19 columns count, out of
    // 16.
    const int32_t f = RowsWhere(8, 23, [&](int32_t y) {
        const int32_t s = Lft(g, 32, y);
        if (s >= 32) return false;
        int32_t x = s, end = s, gap = 0;
        for (; x <= 29; ++x) {
            if (On(g, 32, x, y)) {
                end = x;
                gap = 0;
            } else if (++gap > 2) {
                break;
            }
        }
        return end - s + 1 > 19;
    });
    // The same measure from the right edge, but stricter on gaps: one background pixel is bridged
    // and two in a row end the run, and the limit is 16 columns.
    const int32_t gRows = RowsWhere(8, 23, [&](int32_t y) {
        const int32_t s = profile::Rgt(g, 32, y, 3, 2);
        if (!On(g, 32, s, y)) return false;
        int32_t end = s;
        for (int32_t x = s - 1; x >= 2; --x) {
            if (On(g, 32, x, y))
                end = x;
            else if (!On(g, 32, x - 1, y))
                break;
        }
        return s - end + 1 > 16;
    });
    int32_t y0 = 32;
    for (int32_t y = 11; y <= 23; ++y) y0 = std::min(y0, Rgt(g, 32, y));
    const char to = r.label[0] == '8' ? '0' : 'D';
    // All 16 rows are filled from both sides, so the answer is final. In the open case below the
    // chain goes on, and step 43 still chooses between 0 and 8's partner letters on the left side
    // of the glyph.
    if (f == 16 && gRows == 16) {
        r.label[0] = to;
        return false;
    }
    if (f == 0 && gRows == 0 && y0 > 21 && c + n <= 3) r.label[0] = to;
    return true;
}

// Step 57; false when the chain ends.
bool Chain::SecondThree(CharBox& r) {
    if (!c_.Glyph(r, 32, 32, Bin::Percent, 90)) return true;
    uint8_t* g = c_.glyph();
    // Rows 3-18 are examined from the right. Italy needs 5 of these 16 rows before the 3 becomes
    // S, other countries 3. Below that limit the upper left decides whether the 9 and 6 tests
    // apply.
    const int32_t open = RR(g, 32, 30, 0, 3, 18, 16, false);
    if (open < (IsCountry(e_, "Italy") ? 5 : 3)) {
        if (RR(g, 32, 0, 16, 3, 15, 10, true) <= 1) {
            if (RowsWhere(12, 21, [&](int32_t y) { return RowInk(g, 32, y, 0, 31) > 21; }) > 0) {
                r.label[0] = '9';
                return false;
            }
        } else {
            if (CountLeftEdgeShiftsUpper(32, g, 32) > 15) r.label[0] = '6';
        }
    } else {
        r.label[0] = 'S';
    }
    if (r.label[0] != '3') return true;
    int32_t table[27] = {};
    for (int32_t y = 3; y <= 20; ++y) table[y] = Rgt(g, 32, y);
    int32_t m = 0;
    for (int32_t y = 0; y < 27; ++y)
        if (table[y] <= table[m]) m = y;
    int32_t changes = 0;
    for (int32_t x = 0; x <= 26; ++x) changes += shape::ColumnTransitions(g, 32, 32, x, 10, 21) > 1;
    int32_t a = 0, b = 0;
    for (int32_t y = m; y >= 1; --y) a += table[y] < table[y - 1];
    for (int32_t y = m; y <= 25; ++y) b += table[y] < table[y + 1];
    if (RR(g, 32, 30, 0, 3, 15, 28, false) == 0 && a <= 2 && b <= 2 && changes <= 1) r.label[0] = 'J';
    return true;
}

// Step 59; false when the chain ends.
bool Chain::FiveOrS(CharBox& r) {
    int32_t cw = 0, ch = 0;
    if (!c_.Crop(r, Bin::Percent, 95, cw, ch)) return true;
    // Counts columns in the right half that are inked over the full height, two pixels excepted,
    // as a vertical border would be. For a crop 40 high that means at least 38; two such columns
    // shorten the box by 3. The cut is skipped if it would leave no width.
    int32_t n = 0;
    for (int32_t x = cw - 1; x >= cw / 2 + 1; --x) n += ColInk(c_.crop(), cw, x, 0, ch - 1) >= ch - 2;
    if (n > 0 && r.width - (n + 1) >= 1) r.width -= n + 1;
    if (!c_.Glyph(r, 32, 32, Bin::Percent, 95)) return true;
    const uint8_t* g = c_.glyph();
    const int32_t changes = RowsWhere(0, 15, [&](int32_t y) { return profile::RowChanges(g, 32, y) > 2; });
    int32_t k = 16;
    for (int32_t x = 0; x <= 15; ++x)
        if (ColInk(g, 32, x, 0, std::min(r.height, 32) - 1) <= 27) {
            k = x;
            break;
        }
    r.x += k;
    r.width = std::max(std::min(r.width, c_.ImageWidth() - r.x), 1);
    if (RR(g, 32, k, 30, 16, 29, 12, true) <= 1)
        r.label[0] = RR(g, 32, 30, 0, 16, 29, 16, false) < 3 ? '6' : 'E';
    // This block can replace a 6 or E set just above, and whatever it sets is final because it
    // returns false. If it is not entered, the 6 goes on to step 66 and the E to steps 61 to 63.
    if (RR(g, 32, 29, 0, 3, 18, 22, false) <= 1 && changes > 0) {
        if (RR(g, 32, 0, 30, 16, 30, 12, true) > 1) {
            // Rows 3-15 seen from the left grade the answer: 0 or 1 gives 9, and 4 or more gives
            // 3. For 2 or 3 the right edge in rows 10-20 decides: a spread below 4 columns is
            // straight enough for a 9, a larger one shows the notch of a 3.
            const int32_t u = RR(g, 32, 0, 30, 3, 15, 9, true);
            if (u < 2) {
                r.label[0] = '9';
            } else if (u < 4) {
                int32_t lo = 32, hi = 0;
                for (int32_t y = 10; y <= 20; ++y) {
                    lo = std::min(lo, Rgt(g, 32, y));
                    hi = std::max(hi, Rgt(g, 32, y));
                }
                r.label[0] = hi - lo < 4 ? '9' : '3';
            } else {
                r.label[0] = '3';
            }
        } else {
            r.label[0] = '8';
        }
        return false;
    }
    return true;
}

// Each step asks for the current label again, so a reading changed by one step is examined by the
// later steps for its new character, but not by those already passed. Moving a step therefore
// changes which replacements get checked. A plain return makes the current reading final.
void Chain::Run(CharBox& r) {
    // Rejecting empty boxes here is what allows the later steps to divide by r.height without a
    // check.
    if (r.width <= 0 || r.height <= 0) return;
    // Shapes impossible for the letter are discarded before any pixel is read: an H of 12 x 40 has
    // ratio 30 and becomes '*' with score 0, while one of 13 x 40 has 32 and stays.
    const int32_t ratio = Ratio(r);
    if ((r.label[0] == 'J' && ratio <= 25) || (Reads(r, "HW") && (ratio <= 30 || ratio >= 121))) {
        r.label[0] = '*';
        r.score = 0;
        return;
    }
    int32_t cw = 0, ch = 0;
    const auto glyph = [&](int32_t cols, int32_t rows, Bin bin, int32_t pct) {
        return c_.Glyph(r, cols, rows, bin, pct);
    };
    // The pointer stays the same while each glyph() call replaces what it points to. The three
    // helpers below assume rows of 32 pixels, so they may be used only after a glyph 32 columns
    // wide was made, not after the narrow ones.
    uint8_t* g = c_.glyph();
    const auto rgt = [&](int32_t y) { return Rgt(g, 32, y); };
    const auto lft = [&](int32_t y) { return Lft(g, 32, y); };
    const auto ink32 = [&](int32_t y) { return RowInk(g, 32, y, 0, 31); };

    // 1
    if (r.label[0] == '7' && c_.Crop(r, Bin::Bits, 100, cw, ch) &&
        RowsWhere(3 * ch / 4, ch - 1,
                  [&](int32_t y) { return RowInk(c_.crop(), cw, y, 0, cw - 1, 1) >= 8 * cw / 10; }) > 2)
        r.label[0] = 'Z';
    // 2
    if (r.label[0] == '1' && Ratio(r) > 41 && glyph(32, 32, Bin::Percent, 95) &&
        SameText(e_.TestXShape(g, 32, 32), "X"))
        r.label[0] = 'X';
    // 3
    if (r.label[0] == '4' && glyph(32, 32, Bin::Percent, 95) && SameText(e_.TestZShape(g, 32, 32), "Z"))
        r.label[0] = 'Z';
    // 4
    if (r.label[0] == 'W' && glyph(32, 32, Bin::Percent, 95)) {
        // A K's right edge runs inward in the upper half and outward in the lower. One half may be
        // weaker if the other is stronger: counts of 5 and 8 or 7 and 4 pass, 5 and 5 do not. Row
        // 16 is compared with row 15, so no step at the middle is lost.
        const int32_t n = Falls(1, 15, rgt), v = Rises(16, 31, rgt, rgt(15));
        if ((n > 5 && v > 5) || (n > 4 && v > 7) || (n > 6 && v > 3)) r.label[0] = 'K';
    }
    // 5
    if (Reads(r, "1I")) {
        const int32_t nw = NarrowWidth(r, 32);
        if (glyph(nw, 32, Bin::Percent, 100) && SameText(e_.TestFShape(g, nw, 32), "F")) r.label[0] = 'F';
    }
    // 6
    if (r.label[0] == 'T' && glyph(32, 32, Bin::Percent, 100)) {
        if (SameText(e_.TestZShapeB(g, 32, 32), "Z")) r.label[0] = 'Z';
        int32_t top = 0;
        for (int32_t x = 3; x <= 27; ++x) top = std::max(top, profile::Top(g, 32, 32, x));
        // Works on the same glyph as the Z test and comes after it, so a Y found here replaces a
        // Z.
        if (Falls(0, 21, rgt) > 6 && Rises(0, 21, lft) > 5 && top > 4) r.label[0] = 'Y';
    }
    // 7
    if (r.label[0] == 'A' && glyph(32, 32, Bin::Percent, 100)) {
        int32_t most = -1, row = 0;
        for (int32_t y = 0; y <= 31; ++y)
            if (rgt(y) > most) {
                most = rgt(y);
                row = y;
            }
        if (Falls(1, 9, rgt) > 4 && Rises(10, 31, rgt, rgt(9)) > 4 && most > 29 && row <= 2) r.label[0] = 'K';
    }
    // 8
    if (r.label[0] == 'Y' && glyph(32, 32, Bin::Percent, 100) && profile::ForkRows(g) > 1) r.label[0] = 'W';
    // 9
    if (r.label[0] == 'R' && c_.Crop(r, Bin::Percent, 100, cw, ch) &&
        CR(c_.crop(), cw, 1, ch / 2, cw / 5, 4 * cw / 5 - 1, 3 * ch / 10, true) >= cw / 4)
        r.label[0] = 'H';
    // 10
    if (r.label[0] == '4') {
        if (Ratio(r) <= 30) {
            r.label[0] = 'I';
            return;
        }
        // Steps 10 and 11 use the same row count in opposite directions: more than 2 rows can turn
        // a 4 into an A, at most 1 can turn an A into a 4. A count of 2 changes neither, so an A
        // made here is not turned straight back.
        if (glyph(32, 32, Bin::Percent, 100) && SecondRunRows(g) > 2 && Rises(0, 31, rgt) > 6 &&
            Falls(1, 15, rgt) <= 4)
            r.label[0] = 'A';
    }
    // 11
    if (r.label[0] == 'A') {
        if (Ratio(r) <= 30) {
            r.label[0] = 'I';
            return;
        }
        if (glyph(32, 32, Bin::Percent, 100)) {
            const int32_t j = Falls(1, 15, rgt), v = Rises(0, 31, rgt);
            if (SecondRunRows(g) <= 1 && ((v <= 7 && j > 4) || (v <= 8 && j > 5))) r.label[0] = '4';
        }
    }
    // 12
    if (r.label[0] == 'A') {
        if (Ratio(r) <= 30) r.label[0] = 'I';
        if (r.label[0] == 'A' && glyph(32, 32, Bin::Percent, 100)) {
            // For narrow boxes, c collects signs of a real A: rows with more than two changes,
            // plus 5 when both edges spread outward on more than 9 rows. With no sign at all the
            // character is a plain stroke and becomes I.
            if (Ratio(r) <= 36) {
                int32_t c = RowsWhere(0, 30, [&](int32_t y) { return profile::RowChanges(g, 32, y) > 2; });
                const int32_t j =
                    Falls(0, 31, [&](int32_t y) { return shape::FirstSet(g, 32, y, 0, 30, 31); });
                if (Rises(0, 31, rgt) > 9 && j > 9) c += 5;
                if (c == 0) r.label[0] = 'I';
            }
            if (r.label[0] == 'A') {
                // Each wide row overwrites b, so it ends as the first thin row below the last wide
                // one. With rows 20-23 wide and the rest thin, m = 23 leaves b = 24. It stays -1
                // if rows 16-30 have no wide row, and the A is then final.
                int32_t b = -1;
                for (int32_t m = 16; m <= 30; ++m) {
                    if (ink32(m) <= 18) continue;
                    b = 32;
                    for (int32_t y = m; y <= 31; ++y)
                        if (ink32(y) < 19) {
                            b = y;
                            break;
                        }
                }
                if (b < 0) return;
                // Below the crossbar an A has two legs. Rows whose ink starts past column 15 with
                // a run of at most 16 show a single leg at the right, and more than two of them
                // make it a 4.
                const int32_t rows = RowsWhere(b, 31, [&](int32_t y) {
                    const int32_t s = lft(y);
                    return s > 15 && s < 32 && profile::RunFrom(g, 32, y, s) <= 16;
                });
                if (rows > 2) r.label[0] = '4';
            }
        }
    }
    // 13
    if (r.label[0] == 'T') {
        const int32_t nw = NarrowWidth(r, 32);
        if (nw > 19 && glyph(nw, 32, Bin::Percent, 100)) {
            // Compares how deep the ink starts across the inner columns. Columns starting at row
            // 21 or lower are ignored as having no arm. A dip of 4 to 10 rows is read as Y. If no
            // column qualifies the difference is negative and the T stays.
            int32_t most = 0, least = nw;
            for (int32_t x = 2; x <= nw - 3; ++x) {
                const int32_t t = profile::Top(g, nw, 32, x);
                if (t >= 21) continue;
                most = std::max(most, t);
                least = std::min(least, t);
            }
            if (most - least >= 4 && most - least <= 10) r.label[0] = 'Y';
        }
    }
    // 14
    if (r.label[0] == 'Z' && c_.Crop(r, Bin::Bits, 100, cw, ch) &&
        RowsWhere(3 * ch / 4, ch - 1,
                  [&](int32_t y) { return RowInk(c_.crop(), cw, y, 0, cw - 1, 1) >= 7 * cw / 10; }) == 0)
        r.label[0] = '7';
    // 15, 16
    if (r.label[0] == 'K' && UpwardExtension(r)) r.label[0] = 'R';
    if (r.label[0] == 'H' && UpwardExtension(r)) r.label[0] = 'P';
    // 17
    if (r.label[0] == 'X') {
        const int32_t nw = NarrowWidth(r, 32);
        if (glyph(nw, 32, Bin::Percent, 100)) {
            // Looks for the blank column nearest the middle on the left side, so that ink
            // separated from the letter is not taken for its left edge. Without one the
            // measurement starts at column 0.
            int32_t c0 = 0;
            for (int32_t x = nw / 2; x >= 0; --x)
                if (ColInk(g, nw, x, 0, 31) == 0) {
                    c0 = x;
                    break;
                }
            int32_t most = 0, least = nw;
            for (int32_t y = 2; y <= 29; ++y) {
                const int32_t v = shape::FirstSet(g, nw, y, c0, nw - 1, nw);
                if (v >= 2 * nw / 3) continue;
                most = std::max(most, v);
                least = std::min(least, v);
            }
            // Over rows 2-29 the left edge varies by at most 2 columns, which means a straight
            // stem instead of the crossing strokes of an X.
            if (most - least <= 2) r.label[0] = 'K';
        }
    }
    // 18
    if (Reads(r, "1I")) {
        const int32_t nw = NarrowWidth(r, 32);
        if (glyph(nw, 32, Bin::Percent, 100) &&
            RowsWhere(3, 24, [&](int32_t y) { return RowInk(g, nw, y, 0, nw - 1) == 0; }) > 2)
            r.label[0] = '*';
    }
    // 19
    if (r.label[0] == 'E' && Ratio(r) > 60 && c_.Crop(r, Bin::Percent, 95, cw, ch)) {
        // Searches the right third for the column with the least ink, the leftmost on ties, and
        // cuts the box there. For a 30 x 40 crop, columns 20-29 are searched and the column must
        // hold fewer than 4 ink pixels; if it is column 24 the box becomes 24 wide.
        int32_t best = -1, least = 1 << 30;
        for (int32_t x = 2 * cw / 3; x < cw; ++x) {
            const int32_t ink = ColInk(c_.crop(), cw, x, 0, ch - 1);
            if (ink < least) {
                least = ink;
                best = x;
            }
        }
        if (best > 0 && least < ch / 10) r.width = best;
    }
    // 20
    if (r.label[0] == 'L') {
        const int32_t nw = NarrowWidth(r, 32);
        if (glyph(nw, 32, Bin::Percent, 100)) {
            int32_t cols = 0;
            for (int32_t x = nw / 10; x < nw; ++x) cols += shape::ColumnTransitions(g, nw, 32, x, 0, 21) > 2;
            if (cols >= nw / 3) r.label[0] = 'E';
            const int32_t rows =
                RowsWhere(0, 9, [&](int32_t y) { return profile::LeftRun(g, nw, y) > 7 * nw / 10; });
            if (rows > 2 && r.label[0] == 'L') r.label[0] = 'C';
        }
    }
    // 21
    if (r.label[0] == '2' && glyph(32, 32, Bin::Percent, 95) && RR(g, 32, 2, 31, 0, 18, 10, true) == 0)
        SetLabel(r, "E");
    // 22
    if (r.label[0] == 'C' && glyph(32, 32, Bin::Percent, 95)) {
        const int32_t open = RowsWhere(8, 23, [&](int32_t y) {
            const int32_t s = profile::RightRunStart(g, 32, y, 2, 32);
            return s < 32 && s > 10 && profile::RunFrom(g, 32, y, s) > 10;
        });
        if (open > 2) SetLabel(r, "G");
        // Runs on the same glyph after the G test and overrides it: more than two heavy rows in
        // the middle mean a bar across the letter.
        if (RowsWhere(10, 20, [&](int32_t y) { return ink32(y) > 19; }) > 2) SetLabel(r, "E");
    }
    // 23
    if (r.label[0] == 'U' && c_.Crop(r, Bin::TwoClass, 0, cw, ch) &&
        CR(c_.crop(), cw, 0, ch / 2, 3, cw - 3, ch / 3, true) <= 2)
        SetLabel(r, "0");
    // 24
    if (r.label[0] == '0' && glyph(32, 32, Bin::TwoClass, 0)) {
        // A 0 made from a U in step 23 arrives here too and can become U again if its top is open
        // in more than 4 of the columns 6-24.
        if (CR(g, 32, 0, 16, 6, 24, 10, true) > 4) {
            SetLabel(r, "U");
        } else {
            if (RR(g, 32, 31, 0, 9, 24, 16, false) > 1) r.label[0] = 'G';
            int32_t m = 0, rm = 0, a = 0;
            BandInk(g, 16, 30, 11, m, rm, a);
            // The right half must be nearly blank in some row above row 16 and heavy in more than
            // 3 rows. Inks of 2 in rows 10-14, 8 in row 15 and 13 in rows 16-20 give a smallest
            // value of 2 at row 10 and 5 heavy rows, so G.
            if (m <= 3 && rm < 16 && a > 3) r.label[0] = 'G';
        }
    }
    // 25
    if (r.label[0] == 'W') {
        // The cut is made on a copy, so the stored box keeps its size. The chain ends here in
        // either case: an H or M answered by TellHMW does not go through steps 26 and 27.
        CharBox cut = r;
        if (CutToImage(cut, c_.ImageWidth(), c_.ImageHeight()) && c_.Glyph(cut, 32, 32, Bin::Bits, 98))
            SetLabel(r, e_.TellHMW(g, 32, 32).label);
        return;
    }
    // 26
    if (r.label[0] == 'M' && glyph(36, 36, Bin::Gray, 0)) Copy(r, e_.TellHFromM(g, 36, 36));
    // 27
    if (r.label[0] == 'H' && !HAnalysis(r)) return;
    // 28
    if (r.label[0] == 'R' && glyph(32, 32, Bin::Percent, 95) &&
        RowsWhere(16, 31, [&](int32_t y) { return shape::FirstRising(g, 32, y, 10, 30, -1) >= 0; }) <= 4)
        r.label[0] = 'P';
    // 29
    if (Reads(r, "RB") && glyph(32, 32, Bin::Gray, 0)) Copy(r, e_.TellBFromR(g, 32, 32));
    // 30
    if (Reads(r, "D0")) {
        const int32_t nw = r.width * 36 / r.height;
        if (glyph(nw, 36, Bin::NearestMean, 110)) {
            const int32_t rows = RowsWhere(14, 20, [&](int32_t y) {
                const int32_t s = Lft(g, nw, y);
                // The run continues over a single background pixel but stops at two in a row. For
                // 24 columns it must be longer than 24 * 65 / 100 = 15 to count as a bar across
                // the middle.
                int32_t x = s;
                while (x < nw && (On(g, nw, x, y) || (x + 1 < nw && On(g, nw, x + 1, y) && x > s))) ++x;
                return s < nw && x - s > nw * 65 / 100;
            });
            int32_t cols = 0;
            for (int32_t x = 0; x < nw; ++x) cols += shape::ColumnTransitions(g, nw, 36, x, 0, 25) > 2;
            if (rows > 0 && cols >= r.width / 5) r.label[0] = '8';
        }
    }
    // 31
    if (r.label[0] == 'U' && c_.Crop(r, Bin::Percent, 95, cw, ch)) {
        // The bottom fifth is left out because both letters are closed there. For a crop 40 high,
        // 32 rows are examined and 10 must have a left side open to half the width. The return
        // keeps step 32 from turning this J back.
        const int32_t n = 8 * ch / 10;
        if (RR(c_.crop(), cw, 0, cw - 1, 0, n - 1, cw / 2, true) >= n / 3) {
            r.label[0] = 'J';
            return;
        }
    }
    // 32
    if (r.label[0] == 'J' && c_.Crop(r, Bin::Percent, 95, cw, ch)) {
        const int32_t n = 8 * ch / 10;
        if (RR(c_.crop(), cw, 2, cw - 1, 0, n - 1, cw / 2, true) < n / 4) r.label[0] = 'U';
    }
    // 33
    if (Reads(r, "FE") && c_.Crop(r, Bin::Percent, 95, cw, ch)) {
        // Rows from the middle down to 90 percent are examined from both sides; for a height of 40
        // these are rows 20-35. At least 5 rows open at the left and none at the right give a 5,
        // and none on either side gives a 6.
        const int32_t first = ch / 2, last = 9 * ch / 10 - 1;
        const int32_t a = RR(c_.crop(), cw, 0, cw - 1, first, last, cw / 2, true);
        const int32_t b = RR(c_.crop(), cw, cw - 1, 1, first, last, cw / 2, false);
        if (a >= (9 * ch / 10 - ch / 2) / 3 && b == 0)
            r.label[0] = '5';
        else if (a == 0 && b == 0)
            r.label[0] = '6';
    }
    // 34
    if (r.label[0] == '3' && !FirstThree(r)) return;
    // 35
    if (r.label[0] == '6' && glyph(32, 32, Bin::Percent, 90)) {
        // The row numbers come from the box height, so both are held to 31 to stay inside the
        // 32-row glyph when the box is taller.
        const int32_t first = std::min(r.height / 10, 31), last = std::min(r.height / 2 - 1, 31);
        if (RR(g, 32, 29, 10, first, last, 25, false) <= 1 &&
            RR(g, 32, 2, std::min(r.width / 2, 32), first, last, r.width / 3, true) <= 1)
            SetLabel(r, "8");
    }
    // 36
    if (r.label[0] == 'E' && glyph(32, 32, Bin::Percent, 95) && RR(g, 32, 2, 16, 16, 30, 10, true) > 4)
        SetLabel(r, "5");
    // 37, 38
    if (Reads(r, "8B") && !EightOrB(r)) return;
    if (Reads(r, "8B") && !EightOrBFill(r)) return;
    // 39
    if (r.label[0] == 'Z') {
        // Adds a fifth of the height above and a tenth of the width to the left; the opposite
        // edges stay in place unless the start is held at 0. For y 100 and height 40 the enlarged
        // box covers 92 to 140. The record keeps its own box, and the answer is final.
        CharBox grown = r;
        grown.y = std::max(r.y - r.height / 5, 0);
        grown.height = std::min(r.height + r.height / 5, c_.ImageHeight() - grown.y);
        grown.x = std::max(r.x - r.width / 10, 0);
        if (CutToImage(grown, c_.ImageWidth(), c_.ImageHeight()) && c_.Glyph(grown, 32, 32, Bin::Gray, 0))
            Copy(r, e_.TestTwoShapeB(g, 32, 32));
        return;
    }
    // 40
    if (r.label[0] == '2') {
        const int32_t nw = NarrowWidth(r, 32);
        if (glyph(nw, 32, Bin::Bits, 95) &&
            RowsWhere(22, 31, [&](int32_t y) { return RowInk(g, nw, y, 0, nw - 1, 1) > 6 * nw / 10; }) == 0)
            r.label[0] = '7';
    }
    // 41
    if (r.label[0] == '8' && glyph(32, 32, Bin::TwoClass, 0)) {
        // The right half is judged as in step 24. In addition the left half may have at most 2
        // rows with more than 9 ink pixels, which keeps an 8 with heavy ink on the left from
        // becoming a G.
        int32_t m = 0, rm = 0, a = 0, unused = 0, rowUnused = 0, b = 0;
        BandInk(g, 16, 30, 11, m, rm, a);
        BandInk(g, 0, 14, 9, unused, rowUnused, b);
        if (m <= 3 && rm < 16 && a > 3 && b <= 2) r.label[0] = 'G';
    }
    // 42
    if (r.label[0] == '9' && glyph(32, 32, Bin::Level45, 0)) {
        const int32_t lower = RR(g, 32, 2, 16, 19, 27, 10, true),
                      right = RR(g, 32, 30, 10, 19, 27, 21, false);
        const int32_t cols = CR(g, 32, 30, 1, 6, 24, 22, false), upper = RR(g, 32, 30, 10, 3, 15, 16, false);
        const int32_t l =
            RowsWhere(12, 18, [&](int32_t y) { return shape::Transitions(g, 32, y, 0, 16) > 1; });
        const int32_t left = RR(g, 32, 0, 31, 6, 16, 14, true);
        // The three assignments are in rising priority, each overwriting the one before. With
        // lower 0, right 1 and cols 3 the reading is 8; an upper of 5 makes it S; a left of 3 with
        // l = 0 makes it 3.
        if (lower <= 1 && right <= 2) r.label[0] = cols < 7 ? '8' : 'R';
        if (upper > 3) r.label[0] = 'S';
        if (left > 2 && l <= 1) r.label[0] = '3';
    }
    // 43
    if (Reads(r, "08BD") && r.width >= 5 && glyph(32, 32, Bin::Gray, 0)) {
        int32_t answer = CarglyphEngine::JudgeLeftSide(32, 32, e_, g, c_.Scratch(), r.label);
        // An answer of 3 is tried once more with the box moved one pixel to the left, which brings
        // in an edge that the box may just have missed. After that 1 means the straight-sided
        // letter, D or B, and any other value, including a second 3, the digit.
        if (answer == 3) {
            CharBox left = r;
            left.x -= 1;
            if (c_.Glyph(left, 32, 32, Bin::Gray, 0))
                answer = CarglyphEngine::JudgeLeftSide(32, 32, e_, g, c_.Scratch(), r.label);
        }
        if (Reads(r, "0D"))
            SetLabel(r, answer == 1 ? "D" : "0");
        else
            SetLabel(r, answer == 1 ? "B" : "8");
    }
    // 44
    if (r.label[0] == '0' && e_.Params.RuleExtReplaceAllQ0 == 0) {
        // The glyph is 40 rows high with proportional columns, 20 x 50 giving 16. This step runs
        // only while the RuleExtReplaceAllQ0 parameter is 0.
        const int32_t nw = r.width * 40 / r.height;
        if (glyph(nw, 40, Bin::Bits, 95)) SetLabel(r, e_.TellQFromZero(g, nw, 40, r.label).label);
    }
    // 45
    if (Reads(r, "0Q") && IsCountry(e_, "Argentina") && glyph(32, 32, Bin::Bits, 95)) {
        SetLabel(r, e_.TellFourFromZero(g, 32, 32, r.label).label);
        // The second shape test uses the same glyph and is asked only if the first one left a 0 or
        // Q.
        if (Reads(r, "0Q")) SetLabel(r, e_.TestZeroShape(g, 32, 32).label);
    }
    // 46
    if (r.label[0] == 'T') {
        if (Ratio(r) <= 28) r.label[0] = 'I';
        if (r.label[0] == 'T' && Ratio(r) <= 55 && c_.Crop(r, Bin::Percent, 95, cw, ch)) {
            // Finds where the letter ends at the right, so that the remainder can be cut off. The
            // row counts below use the untrimmed crop and its width; the box is shortened after
            // they are taken.
            const int32_t c = StopColumn(c_.crop(), cw, ch, 0, cw - 1, 5, 1, 0);
            const int32_t full = 8 * cw / 10;
            const int32_t bottom = RowsWhere(
                3 * ch / 4, ch - 1, [&](int32_t y) { return RowInk(c_.crop(), cw, y, 0, cw - 1) >= full; });
            const int32_t top = RowsWhere(
                0, ch / 3 - 1, [&](int32_t y) { return RowInk(c_.crop(), cw, y, 0, cw - 1) >= full; });
            if (c > 2) r.width = c;
            // A T needs at least two nearly full rows in its top third and at most one in its
            // bottom quarter; otherwise the bars are serifs or missing and the stroke is an I.
            if (bottom > 1 || top <= 1) r.label[0] = 'I';
        }
    }
    // 47
    if (Reads(r, "17IJL")) {
        // A margin of one pixel lets the shape test see background around thin strokes. The
        // record's box is not enlarged. J and L take part only in the box check, whose failure
        // ends the chain.
        CharBox grown = r;
        grown.x -= 1;
        grown.y -= 1;
        grown.width += 2;
        grown.height += 2;
        if (!CutToImage(grown, c_.ImageWidth(), c_.ImageHeight())) return;
        const int32_t nw = grown.width * 40 / grown.height;
        if (Reads(r, "17I") && c_.Glyph(grown, nw, 40, Bin::Percent, 95)) {
            // Passes on just the first letter as a string of its own, so that SetLabel also clears
            // whatever stood behind the old character.
            const char answer[2] = {e_.TellIT17(g, nw, 40, r.label).label[0], '\0'};
            SetLabel(r, answer);
        }
    }
    // 48
    if (r.label[0] == 'L') {
        if (Ratio(r) < 30) r.label[0] = 'I';
        if (r.label[0] == 'L' && c_.Crop(r, Bin::Percent, 95, cw, ch)) {
            // Without a blank column the walk returns cw - 1, so the box then loses its last
            // column. The ratio is tested again after trimming: a 20 x 50 box has 40, but cut to
            // 12 columns it has 24 and becomes I.
            const int32_t c = StopColumn(c_.crop(), cw, ch, 0, cw - 1, 5, 0, cw - 1);
            if (c > 2) r.width = c;
            if (Ratio(r) < 25) r.label[0] = 'I';
        }
    }
    // 49
    if (Reads(r, "Z7") && glyph(32, 32, Bin::Percent, 95))
        SetLabel(r, RowsWhere(24, 31, [&](int32_t y) { return ink32(y) > 22; }) > 2 ? "Z" : "7");
    // 50
    if (r.label[0] == 'T' && c_.Crop(r, Bin::Percent, 90, cw, ch))
        SetLabel(r, e_.ClassifyTShape(c_.crop(), cw, ch).label);
    // 51
    if (Reads(r, "2Z")) {
        // One extra column at the right is included for the shape test, and the glyph width
        // follows from it: 20 x 40 gives 21 * 32 / 40 = 16 columns. The stored box is not widened.
        CharBox wider = r;
        wider.width += 1;
        const int32_t nw = wider.width * 32 / r.height;
        if (c_.Glyph(wider, nw, 32, Bin::Percent, 90)) Copy(r, e_.TestTwoShapeA(g, nw, 32));
    }
    // 52
    if (r.label[0] == '6' && c_.Crop(r, Bin::Percent, 100, cw, ch)) {
        const int32_t last = ch / 2 - 1;
        // Finds the blank margin left of the upper half. If it is at least 3 columns wide and the
        // edge moves left on at most 4 rows, it is cut away, from a copy of the box, before the
        // lower half is tested for the open left side of a 5.
        int32_t m = cw;
        for (int32_t y = 0; y <= last; ++y) m = std::min(m, Lft(c_.crop(), cw, y));
        const int32_t falls = Falls(0, last, [&](int32_t y) { return Lft(c_.crop(), cw, y); });
        CharBox part = r;
        if (m >= 3 && m < r.width && falls <= 4) {
            part.x += m;
            part.width -= m;
        }
        if (c_.Glyph(part, 32, 32, Bin::Percent, 95) && RR(g, 32, 1, 30, 16, 24, 16, true) > 1)
            r.label[0] = '5';
    }
    // 53
    if (Reads(r, "5S") && c_.Crop(r, Bin::Percent, 90, cw, ch) &&
        RowsWhere(0, ch - 1, [&](int32_t y) { return RowInk(c_.crop(), cw, y, 0, cw - 1) == 0; }) >
            r.height / 4)
        r.label[0] = '*';
    // 54
    if (r.label[0] == 'L' && c_.Crop(r, Bin::Percent, 93, cw, ch)) {
        // Here a whole box height of ink must be passed before a blank column counts, so a thin
        // fragment cannot stand for the stem. At height 40 a stop at column 15 gives 37 and an I,
        // one at 16 gives 40 and the L stays. The "none" value cw fails the range test.
        const int32_t c = StopColumn(c_.crop(), cw, ch, 0, cw - 1, r.height, 0, cw);
        if (c > 0 && c < cw - 1 && c * 100 / r.height < 40) r.label[0] = 'I';
    }
    // 55
    if (r.label[0] == 'J' && c_.Crop(r, Bin::Percent, 93, cw, ch)) {
        // The mirror of step 54, walking from the right. Without a blank column c is -1, so the
        // measured width is cw + 1 and the range test rejects it.
        const int32_t c = StopColumn(c_.crop(), cw, ch, cw - 1, 0, r.height, 0, -1);
        const int32_t a = cw - c;
        if (a > 0 && a < cw - 1 && a * 100 / r.height < 40) r.label[0] = 'I';
    }
    // 56
    if (Reads(r, "AXZ") && Ratio(r) <= 20) r.label[0] = 'I';
    // 57
    if (r.label[0] == '3' && !SecondThree(r)) return;
    // 58
    if (r.label[0] == '9' && glyph(32, 32, Bin::Percent, 90)) {
        if (RR(g, 32, 2, 16, 19, 27, 10, true) == 0 && RR(g, 32, 30, 10, 19, 27, 21, false) == 0)
            r.label[0] = '8';
        // Comes after the test for 8 and overrides it when more than 4 upper rows are open at the
        // right.
        if (RR(g, 32, 30, 10, 3, 15, 16, false) > 4) r.label[0] = 'S';
    }
    // 59
    if (Reads(r, "5S") && !FiveOrS(r)) return;
    // 60
    if (Reads(r, "S5")) {
        CharBox cut = r;
        if (CutToImage(cut, c_.ImageWidth(), c_.ImageHeight()) && c_.Glyph(cut, 40, 40, Bin::Percent, 95))
            SetLabel(r, e_.TellFiveFromS(g, 40, 40).label);
    }
    // 61
    if (r.label[0] == 'E' && c_.Crop(r, Bin::Percent, 95, cw, ch) &&
        RR(c_.crop(), cw, cw - 2, cw / 3, 2, 9 * ch / 10 - 1, cw / 2, false) <= 2)
        r.label[0] = 'B';
    // 62
    if (r.label[0] == 'E') {
        // Step 19 may have trimmed the box, so the ratio is that of the trimmed letter. An E of 12
        // x 40 has 30 and is discarded with score 0.
        if (Ratio(r) < 33) {
            r.label[0] = '*';
            r.score = 0;
            return;
        }
        if (glyph(32, 32, Bin::Percent, 105) &&
            RowsWhere(24, 31, [&](int32_t y) { return ink32(y) > 24; }) == 0)
            r.label[0] = 'F';
    }
    // 63
    if (r.label[0] == 'E' && glyph(32, 32, Bin::Percent, 95)) {
        // All four corners must be rounded: at the top the left edge moves left and the right edge
        // moves right going down, and at the bottom both move back. One square corner is enough to
        // keep the E.
        const auto right = [&](int32_t y) { return profile::Rgt(g, 32, y, 2, 1); };
        if (Falls(0, 9, lft) > 3 && Rises(21, 31, lft) > 4 && Rises(0, 9, right) > 3 &&
            Falls(21, 31, right) > 3)
            SetLabel(r, "C");
    }
    // 64
    if (r.label[0] == 'F' && c_.Crop(r, Bin::Percent, 95, cw, ch) &&
        RowsWhere(2 * ch / 3, ch - 1,
                  [&](int32_t y) { return RowInk(c_.crop(), cw, y, 0, cw - 1) >= 6 * cw / 10; }) > 2)
        r.label[0] = 'E';
    // 65
    if (r.label[0] == 'J' && r.height < 200 && glyph(26, 32, Bin::Percent, 95))
        Copy(r, e_.TellJFromThreeNine(g, 26, 32));
    // 66
    if (Reads(r, "6G") && glyph(32, 32, Bin::TwoClass, 0)) Copy(r, e_.TestSixShape(g, 32, 32));
    // 67
    if (r.label[0] == 'L' && c_.Crop(r, Bin::Bits, 95, cw, ch) &&
        RowsWhere(75 * ch / 100, ch - 1,
                  [&](int32_t y) { return RowInk(c_.crop(), cw, y, 0, cw - 1, 1) > 6 * cw / 10; }) == 0)
        r.label[0] = 'I';
}

}  // namespace

// Takes a picture whose ink is 255, such as the Percent crop of step 50, and answers with a new
// record holding the size and the label T, 7 or '*'. The caller uses just the label, so the size
// given here does not reach the stored box.
CharBox CarglyphEngine::ClassifyTShape(const uint8_t* image, int32_t width, int32_t height) {
    CharBox answer;
    answer.width = width;
    answer.height = height;
    if (image == nullptr || width <= 2 || height <= 12) {
        CopyLabel(answer.label, "*");
        return answer;
    }
    CopyLabel(answer.label, "T");
    // The lower edge of the top bar: the row below the largest drop of ink (the first largest).
    int32_t bar = 0, drop = 0;
    // With row inks 20, 20, 18, 6, 5 the drops are 0, 2, 12 and 1, so the bar ends at row 3. If
    // the ink never decreases, bar stays 0 and the stem is followed from the top row.
    for (int32_t y = 1; y <= height / 2; ++y) {
        const int32_t d = RowInk(image, width, y - 1, 0, width - 1) - RowInk(image, width, y, 0, width - 1);
        if (d > drop) {
            drop = d;
            bar = y;
        }
    }
    if (bar >= 2 * height / 3) return answer;
    // A 7's stem leaves the bar at the right and runs down to the left.
    bool rightStart = false;
    int32_t steps = 0, before = 0;
    // Follows the first ink pixel of each row down to two thirds of the height. The first row
    // fixes whether the stem starts in the right half. Later rows count when the pixel moves left
    // by 1 to 8 columns; a larger jump belongs to another piece of ink and is ignored. In a
    // picture 20 wide, 14, 13, 13, 12, 11, 10 give a right start and 4 steps, so a 7.
    for (int32_t y = bar; y < 2 * height / 3; ++y) {
        const int32_t k = shape::FirstSet(image, width, y, 0, width - 2, width - 1);
        if (y == bar)
            rightStart = k > width / 2;
        else
            steps += k < before && before - k < 9;
        before = k;
    }
    if (rightStart && steps > 3) CopyLabel(answer.label, "7");
    return answer;
}

// Returns true whether or not the chain ran, so the result does not tell if anything was examined.
// `bufferBytes` is the size of each of the three buffers. A null `gray` is not rejected here: each
// cut then fails, and only the tests on box proportions can still change a reading.
bool CarglyphEngine::DisambiguateChars(CharBoxList& list, const uint8_t* gray, uint8_t* crop, uint8_t* glyph,
                                       uint8_t* scratch, size_t bufferBytes, int32_t imageWidth,
                                       int32_t imageHeight) {
    // Every glyph of the chain (up to 40 x 40) and the two-class scratch must fit each buffer.
    if (list.boxes == nullptr || crop == nullptr || glyph == nullptr || scratch == nullptr ||
        bufferBytes < kDisambiguateMinBuffer || imageWidth < 2 || imageHeight < 2)
        return true;
    Cutter cutter(gray, imageWidth, imageHeight, crop, glyph, scratch, bufferBytes);
    Chain chain(*this, cutter);
    // Records are handled one after another and share the buffers, so none of their pixels survive
    // into the next. The count is held to the capacity of the list. Characters marked '*' stay in
    // their places; nothing is removed or reordered here.
    for (int32_t i = 0; i < std::min(list.count, CharBoxList::kCapacity); ++i) chain.Run(list.boxes[i]);
    return true;
}

}  // namespace carglyph
