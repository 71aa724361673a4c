// Measurements made on a plate candidate before it is read: its slope (the shear under which its
// edge rows are sharpest), the area of its characters, whether it holds a plate-like text band, the
// rows of a re-read and the slant of its characters; and the fit of a plate box to its characters.
// All work happens in the caller's scratch images and the engine's integral buffers.
#include "carglyph/engine/candidate_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "carglyph/engine/box_lists.h"
#include "carglyph/engine/box_util.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"

namespace carglyph {
namespace {

using boxes::ClippedSum;
using boxes::Region;

// The product is formed in 64 bits, so a row offset in a large picture can't overflow; callers
// pass coordinates already inside the image.
inline int64_t At(int32_t x, int32_t y, int32_t w) { return static_cast<int64_t>(y) * w + x; }

// Ink (value 1) of row y over columns [a, b), cut to the image.
int32_t RowInk(const uint8_t* img, int32_t w, int32_t y, int32_t a, int32_t b) {
    // Only the columns are cut to the image. The row is used as given, so y must already be a
    // valid row.
    int32_t n = 0;
    for (int32_t x = std::max(a, 0); x < b && x < w; ++x) n += img[At(x, y, w)] == 1;
    return n;
}

// Changes between neighbouring pixels of row y over columns [a, b), cut to the image.
int32_t RowChanges(const uint8_t* img, int32_t w, int32_t y, int32_t a, int32_t b) {
    int32_t n = 0;
    // Both pixels of a pair must lie in [a, b), so a range of n columns gives at most n - 1
    // changes. The pixels 0 1 1 0 count 2.
    for (int32_t x = std::max(a, 0); x + 1 < b && x + 1 < w; ++x)
        n += img[At(x, y, w)] != img[At(x + 1, y, w)];
    return n;
}

// The longest run of equal pixels of row y over columns [a, b), and the longest background run.
void RowRuns(const uint8_t* img, int32_t w, int32_t y, int32_t a, int32_t b, int32_t& longest,
             int32_t& longestBackground) {
    longest = longestBackground = 0;
    int32_t run = 0;
    uint8_t last = 2;
    for (int32_t x = std::max(a, 0); x < b && x < w; ++x) {
        const uint8_t v = img[At(x, y, w)];
        // The run starts at 0, so the first pixel gives a run of 1 whichever branch is taken. For
        // 1 0 0 0 1 both results are 3, and for 1 1 1 0 they are 3 and 1.
        run = v == last ? run + 1 : 1;
        last = v;
        longest = std::max(longest, run);
        if (v != 1) longestBackground = std::max(longestBackground, run);
    }
}

}  // namespace

// --- slope -----------------------------------------------------------------------------------------

void FindBestShear(int32_t rows, int32_t minShift, const uint8_t* edges, uint8_t* /*scratch*/,
                   int32_t* profile, int32_t width, int32_t maxShift, int32_t fast, int32_t* bestShift,
                   int32_t centreColumn, int32_t centreRow) {
    // On an empty picture *bestShift is left as the caller set it. Otherwise the profile needs n =
    // rows + 2m entries, which the caller has to provide.
    if (rows <= 0 || width <= 0) return;
    const int32_t m = std::max(std::abs(minShift), std::abs(maxShift)), n = rows + 2 * m;
    // Fast mode skips every second shift and every second column, so it can only return shifts of
    // minShift's parity.
    const int32_t step = fast ? 2 : 1;
    int64_t best = 0;
    for (int32_t s = minShift; s < maxShift; s += step) {
        std::fill(profile, profile + n, 0);
        // The offset keeps the sheared rows from starting below 0. With width 100 and s = -4,
        // column 0 lands at base 4 and column 99 at base 1; shifts from 0 up start at base 5.
        const int32_t offset = s < 0 ? s : -5;
        for (int32_t c = 0; c < width; c += step) {
            const int32_t base = (width / 2 + c * s) / width - offset;
            for (int32_t r = 0; r < rows; ++r) {
                const int32_t k = base + r;
                // With small shift limits the fixed offset of 5 can push the last rows past the
                // profile's end; those are dropped here.
                if (k >= 0 && k < n) profile[k] += edges[At(c, r, width)];
            }
        }
        for (int32_t k = 0; k < n; ++k) {
            // Squaring rewards edges that gather in few rows. A sum of 1024 in one row gives 4 * 4
            // = 16, while the same energy split over two rows gives 2 * 2 + 2 * 2 = 8.
            const int32_t q = profile[k] >> 8;
            profile[k] = q * q;
        }
        // The centre point is sheared by the same formula as the columns, so the split follows the
        // plate's middle at each shift. Clamping may leave one half empty, which then scores 0.
        const int32_t split = std::clamp((width / 2 + s * centreColumn) / width - offset + centreRow, 0, n);
        auto three = [&](int32_t j) {
            return static_cast<int64_t>(j > 0 ? profile[j - 1] : 0) + profile[j] +
                   (j + 1 < n ? profile[j + 1] : 0);
        };
        // Each half gives its strongest group of three adjacent rows, so a shift scores well when
        // one edge above the centre and one below it are both sharp.
        int64_t upper = 0, lower = 0;
        for (int32_t j = 0; j < split; ++j) upper = std::max(upper, three(j));
        for (int32_t j = split; j < n; ++j) lower = std::max(lower, three(j));
        // The comparison is strict, so among equal scores the first shift tried stays, and a
        // picture without edge energy leaves *bestShift untouched.
        if (upper + lower > best) {
            best = upper + lower;
            *bestShift = s;
        }
    }
}

// Searches the shear on an enlarged box around the region and returns the slope in radians, also
// keeping the raw shift in BestSlopeShift. `cut` works both ways: its height on entry picks the
// full-size or the 50-row path, and on success it receives the box to cut. The early returns give
// 0 and leave it unchanged.
float CarglyphEngine::EstimateSlope(int32_t W, int32_t H, const uint8_t* gray, uint8_t* scratchA,
                                    uint8_t* scratchB, CharBox region, int32_t minShift, int32_t maxShift,
                                    int32_t fast, CharBox& cut) {
    BestSlopeShift = 0;
    if (Params.SlopeDetection == 0) return 0.0f;
    CharBox work = region;
    // The work box is half as high again and centred on the region: y 100 with height 40 becomes y
    // 90 with height 60. The lower limit of 4 moves the box without shortening it.
    work.y = region.y - region.height / 4;
    if (work.y < 4) work.y = 4;
    work.height = region.height + region.height / 2;
    if (!ClampBox(work, H, W) || !Integral[1]) return 0.0f;

    int32_t rows = 0, width = 0;
    // The centre is doubled first and then made relative to the work box, because the shear search
    // counts columns and rows from that box's corner.
    int32_t centreColumn = 2 * PlateCentre.column - work.x, centreRow = 2 * PlateCentre.row - work.y;
    if (cut.height <= 50) {
        HorizontalEdgeMapWindow(gray, W, work.x, work.y, work.width, work.height, scratchA);
        rows = work.height;
        width = work.width;
        centreColumn = std::max(centreColumn, 0);
        centreRow = std::max(centreRow, 0);
        if (centreRow > rows) centreRow = rows - 1;
    } else {
        // One factor scales both directions, so shift / width means the same slope as at full
        // size. A work box of 200 x 100 becomes 100 x 50.
        const float f = 50.0f / static_cast<float>(work.height);
        width = static_cast<int32_t>(static_cast<float>(work.width) * f);
        rows = 50;
        if (width <= 0) return 0.0f;
        // A work box lower than 50 rows is enlarged here, so the result is checked against the W x
        // H pixels of the picture before it goes into the scratch images.
        if (static_cast<int64_t>(width) * rows > static_cast<int64_t>(W) * H) return 0.0f;
        CropRect(gray, W, H, work, scratchA);
        ResizeBilinear(scratchA, work.width, work.height, scratchB, width, rows);
        HorizontalEdgeMap(scratchB, width, rows, scratchA);
        centreColumn = std::max(static_cast<int32_t>(static_cast<float>(centreColumn) * f), 0);
        centreRow = std::max(static_cast<int32_t>(static_cast<float>(centreRow) * f), 0);
        if (centreRow > 50) centreRow = 49;
    }
    if (centreColumn > width) centreColumn = width - 1;
    const int64_t m = std::max(std::abs(minShift), std::abs(maxShift));
    // The profile lives in the second integral buffer. If it doesn't fit there the search is
    // skipped, and the shift stays 0 from the start of the method.
    if (rows + 2 * m <= IntegralEntries) {
        int32_t shift = 0;
        FindBestShear(rows, minShift, scratchA, scratchB, Integral[1].get(), width, maxShift, fast, &shift,
                      centreColumn, centreRow);
        BestSlopeShift = shift;
    }
    // The shift is the rise over the whole width, so 5 rows over 100 columns give -atan(0.05),
    // about -0.05.
    const float angle = -std::atan(static_cast<float>(BestSlopeShift) / static_cast<float>(width));

    // The box the caller cuts: the work box with a quarter of its height more on every side.
    int32_t t = work.y, u = work.y + work.height + 4;
    if (u >= H - 1) u = H - 2;
    const int32_t d = u - t;
    u += d / 4;
    if (u >= H) u = H - 1;
    t = std::max(0, t - d / 4);
    cut.y = t;
    cut.height = u - t;
    // The sides grow by d / 2, twice the d / 4 given to top and bottom. Away from the borders, a
    // work box at y 90 with height 60 gives d = 64, so cut spans rows 74 to 170 and gains 32
    // columns on each side.
    cut.x = std::max(0, work.x - (2 * d) / 4);
    cut.width = std::min(work.x + work.width + (2 * d) / 4, W - 1) - cut.x;
    return angle;
}

// --- character area --------------------------------------------------------------------------------

bool CarglyphEngine::FindCharArea(const ImageRef& image, uint8_t* scratchA, uint8_t* scratchB,
                                  CharBox& subBox, int32_t /*reread*/) {
    std::memcpy(scratchA, image.data, static_cast<size_t>(image.width) * image.height);
    FindEdgeDenseArea(scratchB, scratchA, image.width, image.height, image.width / 2, image.height / 4,
                      subBox);
    // The search's own result is not passed on. A caller tells a failed search by subBox being 0 x
    // 0.
    return true;
}

// Slides an f x g window over the a x h picture's vertical edges, takes the densest place, then
// finds the rows and columns of the text from there. An implausibly small result starts another
// try, three at most.
bool CarglyphEngine::FindEdgeDenseArea(uint8_t* edges, const uint8_t* source, int32_t a, int32_t h, int32_t f,
                                       int32_t g, CharBox& out) {
    out.x = out.y = out.width = out.height = 0;
    // The padded integral image has one row and one column more than the picture, hence the (a +
    // 1) * (h + 1) entries.
    if (a < 20 || h <= 0 || !Integral[0] || static_cast<int64_t>(a + 1) * (h + 1) > IntegralEntries)
        return false;
    int32_t* P = Integral[0].get();
    VerticalEdgeMap(source, a, h, edges, EdgeFloor, EdgeCeiling);
    auto sum = [&](int32_t x, int32_t y, int32_t w, int32_t hh) { return ClippedSum(P, a, h, x, y, w, hh); };
    int32_t k = 0, l = 0, left = 0, right = 0, top = 0, bottom = 0;
    for (int32_t attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)  // the last window is taken out so that the next try finds another
            for (int32_t r = std::max(k, 0); r < k + g && r < h; ++r)
                for (int32_t c = std::max(l, 0); c < l + f && c < a; ++c) edges[At(c, r, a)] = 0;
        IntegralImagePadded(edges, a, h, P);
        // Starting at -1 lets the first window win even with a sum of 0. If the picture has no
        // room for a window, best stays -1, the position stays 0, 0 and hmax becomes 0.
        int32_t best = -1;
        k = l = 0;
        for (int32_t r = 10; r < h - g; ++r)
            for (int32_t c = 10; c < a - f; ++c) {
                const int32_t s = sum(c + 1, r + 1, f, g);
                if (s > best) {
                    best = s;
                    k = r;
                    l = c;
                }
            }
        const int32_t hmax = std::max(best, 0);
        // The limits below divide by g / 3, which is 0 for a window of fewer than three rows. Such
        // low pictures end with `out` still 0 x 0.
        if (g <= 3) continue;
        auto band = [&](int32_t r, int32_t c0, int32_t wd) { return sum(c0 + 1, r + 1, wd, 3); };

        // Rows: upwards until an empty band once enough energy is passed, downwards to a weak band.
        const int32_t I = hmax / g, J = hmax / (g / 3);
        top = 0;
        int64_t running = 0;
        for (int32_t r = k + g / 3; r >= 0; --r) {
            const int32_t b = band(r, 0, f);
            running += b;
            // An empty band counts only after more than J has been passed, so a gap met early on
            // the way up doesn't end the search. Without such a band the top stays 0.
            if (b < 1 && running > J) {
                top = r;
                break;
            }
        }
        bottom = h;
        for (int32_t r = k + g / 2; r < h; ++r)
            if (band(r, l, f) < I / 8) {
                bottom = r;
                break;
            }

        // Columns: on the edge magnitudes, the first column pair from each side followed by enough
        // strong pairs.
        EdgeMagnitudeMap(source, a, h, edges, EdgeFloor, EdgeCeiling);
        IntegralImagePadded(edges, a, h, P);
        // T is roughly the window's energy per column, still taken from the vertical edges
        // although the columns are now measured on the magnitudes; P was rebuilt for that.
        const int32_t T = hmax / (f + 1);
        auto col = [&](int32_t c) { return ClampedBoxSum(P, a, h, std::max(c, 0), k + 1, 2, g); };
        left = a / 2;
        for (int32_t c = 1; c - 1 < a / 2; ++c) {
            if (col(c) <= T) continue;
            int32_t strong = 0;
            for (int32_t q = c + 1; q <= c + h - 1 && q < a; ++q) strong += col(q) > T;
            // A strong pair alone could be a speck or a single line. It becomes the left side only
            // if more than h / 3 strong pairs follow within the next h - 1 columns; otherwise the
            // middle a / 2 stands.
            if (strong > h / 3) {
                left = c - 1;
                break;
            }
        }
        right = a / 2;
        for (int32_t c = a - 5; c > a / 2; --c) {
            if (col(c - 1) <= T) continue;
            int32_t strong = 0;
            for (int32_t q = std::max(c - h - 1, 0); q <= c - 2; ++q) strong += col(q) > T;
            if (strong > h / 3) {
                right = c;
                break;
            }
        }
        // One sufficient extent is enough to stop. After the third try the last result is used
        // even if both are too small.
        if (right - left > f / 3 || bottom - top > g / 2) break;
    }
    if (g <= 3) return true;
    out.x = left;
    out.y = top;
    out.width = right - left;
    out.height = (bottom - top) + (bottom - top) / 10;
    return true;
}

// --- plate verification ----------------------------------------------------------------------------

bool CarglyphEngine::VerifyCandidate(const ImageRef& image, uint8_t* scratchA, uint8_t* scratchB,
                                     uint8_t* /*scratchC*/, CharBox S, CharBox& out, int32_t reread) {
    const int32_t w = image.width, h = image.height;
    // The early refusals hand the candidate back unchanged. `clamped` serves only as the test that
    // the candidate touches the image.
    out = S;
    CharBox clamped = S;
    if (w <= 0 || h <= 0 || !ClampBox(clamped, h, w) || !Integral[0] ||
        static_cast<int64_t>(w + 1) * (h + 1) > IntegralEntries)
        return false;
    int32_t x0 = S.x, x1 = S.x + S.width;
    const int32_t y0 = S.y, y1 = S.y + S.height;
    int32_t* P = Integral[0].get();

    // The densest band of vertical edges: where the text rows are.
    VerticalEdgeMap(image.data, w, h, scratchA, EdgeFloor, EdgeCeiling);
    IntegralImagePadded(scratchA, w, h, P);
    // Only the row of the densest half-width, quarter-height window is kept; the rows are then
    // measured outwards from its middle.
    int32_t best = -1, rStar = 0;
    for (int32_t r = 0; r < h - h / 4; ++r)
        for (int32_t c = 0; c < w - w / 2; ++c) {
            const int32_t s = ClippedSum(P, w, h, c, r, w / 2, h / 4);
            if (s > best) {
                best = s;
                rStar = r;
            }
        }

    uint8_t* ink = scratchB;
    std::memcpy(ink, image.data, static_cast<size_t>(w) * h);
    // P is reused as the threshold's work space, so the edge sums are gone from here on and the
    // band search has to come first.
    BinarizeLocalIntegral(ink, w, h, P, LocalWindowWidth, LocalWindowHeight, LocalPercent);

    // d is how far the characters lean over the plate's height. Slant 0.2 at height 40 gives 8:
    // the left side moves out by 8 and the right side too. At -0.2 the left side moves in by 8,
    // the right still out.
    const int32_t d = static_cast<int32_t>(CurrentSlant * static_cast<float>(S.height));
    x0 = std::max(0, x0 - d);
    x1 = std::max(x1 + std::abs(d), x0);
    const int32_t ws = x1 - x0, margin = S.height / 3, cL = x0 + margin, cR = x1 - margin,
                  middle = (x0 + x1) / 2;
    // A re-read tolerates a fifth more. For ws = 200 the limits are 140 and 100, and 168 and 120
    // on a re-read.
    int32_t runLimit = ws * 70 / 100, gapLimit = ws * 50 / 100;
    if (reread) {
        runLimit = runLimit * 12 / 10;
        gapLimit = gapLimit * 12 / 10;
    }
    const int32_t start = std::min(rStar + (h / 4) / 2, h - 1);
    auto background = [&](int32_t x, int32_t y) { return x < w && ink[At(x, y, w)] != 1; };
    // A row ends the text band if it has no change at all, if the background gap around the middle
    // column is too wide, or if one run of either colour is too long, as with a dark frame line.
    auto stops = [&](int32_t y) {
        if (RowChanges(ink, w, y, x0, x1) == 0) return true;
        int32_t gap = 0;
        for (int32_t x = middle; x >= x0 + 1 && background(x, y); --x) ++gap;
        for (int32_t x = middle + 1; x <= x1 - 1 && background(x, y); ++x) ++gap;
        if (gap > gapLimit) return true;
        int32_t longest = 0, longestBackground = 0;
        RowRuns(ink, w, y, x0, x1, longest, longestBackground);
        return longest >= runLimit + 2;
    };

    int32_t top = y0;
    for (int32_t r = start; r >= y0 && r >= 0; --r)
        if (stops(r)) {
            top = r;
            break;
        }
    // Looks at the stopping row and up to three above it for one nearly free of ink. The margins
    // are left out so that marks at the plate's ends don't hide such a row.
    for (int32_t r = std::min(top, h - 1); r > std::max(top - 4, 0); --r)
        if (RowInk(ink, w, r, cL, cR) < 3) {
            top = r;
            break;
        }
    const int32_t wideGap = reread ? ws / 2 : ws * 35 / 100;
    for (int32_t r = std::max(top, 0); r <= start; ++r) {
        int32_t longest = 0, longestBackground = 0;
        RowRuns(ink, w, r, x0, x1 - 1, longest, longestBackground);
        // There is no break, so the lowest row with a wide background run wins and the band starts
        // as close to the text as possible.
        if (longestBackground > wideGap) top = r;
    }
    // The bottom is exclusive: the stopping row is not part of the band, whereas the top row is.
    int32_t bottom = y1;
    for (int32_t r = start; r < y1 && r < h; ++r)
        if (stops(r)) {
            bottom = r;
            break;
        }
    for (int32_t r = std::max(bottom, 0); r < std::min(bottom + 8, h); ++r)
        if (RowInk(ink, w, r, cL, cR) < 3) {
            bottom = r;
            break;
        }

    if (ws < 32) {
        out = Region(x0, top, ws, bottom - top);
        return false;
    }
    const int32_t band = bottom - top;
    CharBox measured = band > 0 ? Region(x0, top, ws, band) : S;
    if (!ClampBox(measured, h, w)) return false;
    const int32_t xL = std::max(x0, 0), xR = std::min(x1, w);
    // The ratio is in tenths, so 25 asks for a band at least 2.5 times as wide as high. At 40
    // rows, 100 columns give 25 and keep the measured band, while 99 give 24 and fall back to S.
    const int32_t across = band > 0 ? (xR - xL) * 10 / band : 0;
    out = band < 12 || across < 25 ? S : Region(xL, top, xR - xL, band);
    out.x = S.x;
    // The integer quotient must reach 9, so a measured box of 180 x 20 is taken as too flat and S
    // is used instead.
    if (out.height > 0 && out.width / out.height > 8 && out.height <= 20) out = S;
    if (ClampBox(out, h, w)) return true;
    out.width = out.height = 0;
    return false;
}

bool CarglyphEngine::TrimPlateRows(const ImageRef& image, uint8_t* scratchA, uint8_t* scratchB,
                                   uint8_t* scratchC, CharBox& S) {
    const int32_t w = image.width, h = image.height;
    CharBox area = S;
    if (w <= 0 || h <= 0 || S.width <= 0 || !ClampBox(area, h, w)) return true;
    BinarizeByMeanSplit(image.data, w, h, S, scratchA, scratchB, scratchC);
    const uint8_t* ink = scratchA;
    // A row is textless when it is almost all ink, almost without ink, or changes too rarely to
    // cross characters. For width 140 that means more than 133 ink pixels or at most 10.
    auto textless = [&](int32_t r, int32_t maxChanges) {
        const int32_t n = RowInk(ink, w, r, S.x, S.x + S.width);
        return n * 100 > 95 * S.width || n <= S.width / 14 ||
               RowChanges(ink, w, r, S.x, S.x + S.width) <= maxChanges;
    };
    int32_t r = std::min(S.y + S.height / 2, h - 1);
    while (r > S.y && !textless(r, 3)) --r;
    if (r > S.y) {
        // The height shrinks by what y gains, so the bottom stays put: y 100 with height 40 and r
        // = 106 becomes y 106 with height 34. The downward search then starts from the new middle.
        S.height -= r - S.y;
        S.y = r;
    }
    for (r = S.y + S.height / 2; r < S.y + S.height && r < h; ++r)
        if (textless(r, 2)) {
            if (r - S.y > 0) S.height = r - S.y;
            break;
        }
    return true;
}

// --- slant -----------------------------------------------------------------------------------------

int32_t FindSlantShear(int32_t w, int32_t h, const uint8_t* ink, uint8_t* padded, int32_t* columnSums,
                       int32_t* counts, int32_t minShift, int32_t maxShift, int32_t* bestCount) {
    *bestCount = 0;
    if (w <= 0 || h <= 0 || maxShift < minShift) return 0;
    // The picture sits a quarter of its width into a sheet filled with ink. Columns that a shear
    // carries over the border thus count as filled and can't pass for gaps between characters.
    const int32_t pw = w + w / 2;
    std::fill(padded, padded + static_cast<int64_t>(pw) * h, static_cast<uint8_t>(1));
    for (int32_t i = 0; i < h; ++i) std::memcpy(padded + At(w / 4, i, pw), ink + At(0, i, w), w);
    for (int32_t s = minShift; s <= maxShift; ++s) {
        std::fill(columnSums, columnSums + w, 0);
        for (int32_t i = 0; i < h; ++i) {
            // The top row stays in place and the lower ones move in proportion. With s = 6 and h =
            // 36 the last row moves by 35 * 6 / 36 = 5.
            const int32_t from = w / 4 + (i * s) / h;
            for (int32_t x = 0; x < w; ++x)
                columnSums[x] += padded[At(std::clamp(from + x, 0, pw - 1), i, pw)];
        }
        int32_t empty = 0;
        // One stray ink pixel is tolerated, so a gap between characters survives a little noise.
        // At the right shear upright gaps open and this count peaks.
        for (int32_t x = 0; x < w; ++x) empty += columnSums[x] < 2;
        counts[s - minShift] = empty;
    }
    auto inRange = [&](int32_t s) { return s >= minShift && s <= maxShift; };
    auto count = [&](int32_t s) { return counts[s - minShift]; };
    int32_t best = inRange(0) ? count(0) : -1, result = 0;
    const int32_t reach = std::max(std::abs(minShift), std::abs(maxShift));
    // Shifts are tried outwards from 0 and must beat the best strictly, so ties go to the smaller
    // lean; between k and -k a tie goes to -k. If 0 is out of range, best starts at -1 and the
    // first shift tried is accepted.
    for (int32_t k = 1; k <= reach; ++k) {
        const bool up = inRange(k), down = inRange(-k);
        if (up && count(k) > best && (!down || count(k) > count(-k))) {
            result = k;
            best = count(k);
        } else if (down && count(-k) > best) {
            result = -k;
            best = count(-k);
        }
    }
    *bestCount = std::max(best, 0);
    return result;
}

// Returns 1 when both measurements find too few gaps or the second can't be made, and 0 otherwise.
// Unusable input also returns 0, with slant 0, so 0 alone doesn't prove a measurement.
int32_t CarglyphEngine::EstimateSlant(const ImageRef& image, uint8_t* scratchA, uint8_t* scratchB,
                                      uint8_t* scratchC, CharBox S, int32_t minShift, int32_t maxShift,
                                      float& slant) {
    const int32_t w = image.width, h = image.height;
    slant = 0.0f;
    CharBox area = S;
    const int64_t shifts = static_cast<int64_t>(maxShift) - minShift + 1;
    uint8_t* small = LargeScratch(0);   // the 36-row picture
    uint8_t* padded = LargeScratch(1);  // its padded copy for the shear search
    // Clamping must not change the box's size: the crops below are read with S.width and S.height
    // as their dimensions.
    if (w <= 0 || h <= 0 || !ClampBox(area, h, w) || area.width != S.width || area.height != S.height ||
        shifts <= 0 || !small || !padded || !Integral[1])
        return 0;
    auto fitsPadded = [](int64_t pw, int64_t ph) {
        return (pw + pw / 2) * ph <= CharModel::kLargeScratchBytes;
    };

    // The ink of the whole image, and of the box cut out, with a dark bar along its bottom left out.
    BinarizeByMeanSplit(image.data, w, h, S, scratchA, scratchB, scratchC);
    CropRect(scratchA, w, h, S, scratchB);
    int32_t rStar = S.height;
    // From the bottom up, the first row with at most 90 percent ink marks the end of a dark bar.
    for (int32_t r = S.height - 1; r > S.height / 2; --r)
        if (RowInk(scratchB, S.width, r, 0, S.width) * 10 <= 9 * S.width) {
            rStar = r;
            break;
        }
    // The cut is made only for a bar of plausible size. With height 40, rStar must be 24 to 37;
    // otherwise the full height is used.
    const int32_t hp = S.height / 2 + 3 < rStar && rStar < S.height - 2 ? rStar : std::max(S.height, 1);

    // The gray box at 36 rows, stretched and thresholded locally.
    int32_t wp = S.width, hpp = hp;
    if (S.width >= 6) {
        const float f = 36.0f / static_cast<float>(hp);
        wp = static_cast<int32_t>(static_cast<float>(S.width) * f);
        hpp = static_cast<int32_t>(static_cast<float>(hp) * f);
    }
    if (wp <= 0 || hpp <= 0 || !fitsPadded(wp, hpp)) return 0;
    // The engine's second integral buffer holds the shift counts, the column sums and the local
    // threshold's integral image.
    const int64_t columns = std::max(w, wp);
    if (shifts + columns + static_cast<int64_t>(wp + 1) * (hpp + 1) > IntegralEntries) return 0;
    // The three areas lie one behind the other: shift counts, column sums, integral image.
    // `columns` is the larger of w and wp because the second search may use a crop as wide as the
    // image.
    int32_t* counts = Integral[1].get();
    int32_t* columnSums = counts + shifts;
    int32_t* integral = columnSums + columns;
    CropRect(image.data, w, h, Region(S.x, S.y, S.width, hp), scratchC);
    if (S.width >= 6)
        ResizeBilinear(scratchC, S.width, hp, small, wp, hpp);
    else
        std::memcpy(small, scratchC, static_cast<size_t>(wp) * hpp);
    StretchContrast(small, wp, hpp);
    BinarizeLocalIntegral(small, wp, hpp, integral, 30, 30, 90);
    int32_t c1 = 0;
    const int32_t s1 = FindSlantShear(wp, hpp, small, padded, columnSums, counts, minShift, maxShift, &c1);
    if (c1 > wp / 8) {
        // Shift over rows is a lean per row, so the value found on the resized picture holds for
        // the original too: 6 over 36 rows gives about 0.17.
        slant = static_cast<float>(s1) / static_cast<float>(hpp);
        return 0;
    }

    // Too few empty columns: measure between the characters' own boxes instead, the last one left out.
    CharBoxList& found = SubBoxes;
    FindComponentBoxes(found.boxes, scratchB, scratchC, S.width, S.height, &found.count);
    SortBoxesByX(found);
    if (found.count < 5) return 1;
    for (int32_t i = 0; i < found.count; ++i) {
        // The components were found in the crop of S, but the next crop is taken from the whole
        // image's ink in scratchA, so the boxes are moved into image coordinates first.
        found.boxes[i].x += S.x;
        found.boxes[i].y += S.y;
    }
    const CharBox bounds = CharBoxesBounds(found.boxes, found.count - 1);
    int32_t bw = 0, bh = 0;
    CropRect(scratchA, w, h, bounds, scratchC, &bw, &bh);
    if (bw <= 0 || bh <= 0 || !fitsPadded(bw, bh)) return 1;
    int32_t c2 = 0;
    const int32_t s2 = FindSlantShear(bw, bh, scratchC, padded, columnSums, counts, minShift, maxShift, &c2);
    if (c2 <= wp / 15 || bounds.height <= 0) return 1;
    slant = static_cast<float>(s2) / static_cast<float>(bounds.height);
    return 0;
}

// --- plate box fit ---------------------------------------------------------------------------------

bool FitPlateBoxToChars(const CharBoxList& list, uint8_t* scratchA, uint8_t* scratchB, int32_t width,
                        int32_t height, const uint8_t* gray, CharBox& P) {
    int32_t read = 0;
    for (int32_t i = 0; i < list.count; ++i)
        read += list.boxes[i].label[0] != '\0' && list.boxes[i].label[0] != '*';
    // With fewer than three readings P is left unchanged; from here on the result is true, even if
    // the frame can't be searched.
    if (read < 3 || width <= 0 || height <= 0) return false;
    const CharBox U = UnionOfBoxes(list.boxes, list.count, width, height);
    // Two rows are added above and below the characters and cut at the picture's edges.
    const int32_t y = std::max(U.y - 2, 0), h = std::min(U.height + 4, height - y);
    if (h > 0 && h < P.height) {
        P.y = y;
        P.height = h;
    }
    if (U.width <= 0 || U.height <= 0 || h <= 0) return true;
    P.y = y;
    P.height = h;

    // Full ink columns beside the characters are the plate's frame.
    int32_t uw = 0, uh = 0;
    CropRect(gray, width, height, U, scratchA, &uw, &uh);
    if (uw <= 0 || uh <= 0) return true;
    std::memcpy(scratchB, gray, static_cast<size_t>(width) * height);
    BinarizeByOtherMean(scratchA, uw, uh, scratchB, width, height, 85);
    // The frame is tested over about one and a half character heights: y 100 and h 40 give rows 90
    // to 149. Characters alone don't fill that span, a frame's upright does.
    const int32_t d = std::max(y - h / 4, 0), e = std::min(h + 2 * (h / 4), height - d);
    auto full = [&](int32_t c) {
        int32_t n = 0;
        for (int32_t r = d; r < d + e; ++r) n += scratchB[At(c, r, width)] == 1;
        return n == e;
    };
    // The search starts a tenth inside the characters' bounds, so a frame piece caught in the
    // outermost box is still found. Without a full column the left side becomes 0.
    int32_t c = std::min(U.x + U.width / 10, width - 1);
    while (c >= 1 && !full(c)) --c;
    if (c < 1) c = 0;
    P.width += P.x - c;
    P.x = c;
    for (c = std::max(U.x + 9 * U.width / 10, 0); c < width && !full(c); ++c) {
    }
    // The right frame column is left out while the left one is included. If no full column
    // follows, c ends at the picture's width and P reaches its right edge.
    P.width = c - P.x;
    return true;
}

}  // namespace carglyph
