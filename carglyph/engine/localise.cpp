// Plate localisation on the half-size edge plane: the window with the most edge energy, then the
// rows and columns around it whose energy stays high, with margins, a trim for very wide areas and
// size checks; and the erasing of a tried area so that the next search finds another. One integral
// image per call turns every window, strip and band sum into four look-ups.
#include <algorithm>

#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"

namespace carglyph {
namespace {

// Window sums over the plain integral image S of a hw x hh plane: Sum(r0, c0, r1, c1) covers the rows
// r0+1..r1 and the columns c0+1..c1, every index held inside the plane.
class PlaneSums {
  public:
    PlaneSums(const int32_t* s, int32_t hw, int32_t hh) : s_(s), hw_(hw), hh_(hh) {}
    int32_t Row(int32_t r) const { return std::clamp(r, 0, hh_ - 1); }
    int32_t Col(int32_t c) const { return std::clamp(c, 0, hw_ - 1); }
    int64_t Sum(int32_t r0, int32_t c0, int32_t r1, int32_t c1) const {
        r0 = Row(r0), r1 = Row(r1), c0 = Col(c0), c1 = Col(c1);
        return At(r1, c1) - At(r1, c0) - At(r0, c1) + At(r0, c0);
    }
    // The mean over rows r0+1..r1 and columns c0+1..c1 as clipped; -1 for a window without area.
    int64_t Mean(int32_t r0, int32_t c0, int32_t r1, int32_t c1) const {
        const int64_t area = static_cast<int64_t>(Row(r1) - Row(r0)) * (Col(c1) - Col(c0));
        return area > 0 ? Sum(r0, c0, r1, c1) / area : -1;
    }

  private:
    int64_t At(int32_t r, int32_t c) const { return s_[static_cast<int64_t>(r) * hw_ + c]; }
    const int32_t* s_;
    int32_t hw_, hh_;
};

constexpr int32_t kColumnWindow = 48;  // columns of the bound windows
constexpr int32_t kWideArea = 220;     // half-plane width from which a wide area is cut down
constexpr int32_t kWideTrim = 240;     // half-plane width from which a sixth goes on each side
constexpr int64_t kLowMean = 21;       // mean edge value below which a wide area ends

}  // namespace

bool CarglyphEngine::LocatePlate(const uint8_t* edges, int32_t hw, int32_t hh, int32_t ww, int32_t wh,
                                 CharBox& candidate) {
    candidate.x = candidate.y = candidate.width = candidate.height = 0;
    PlateCentre.row = PlateCentre.column = 0;
    if (!edges || hw <= 0 || hh <= 0 || !Integral[0] || static_cast<int64_t>(hw) * hh > IntegralEntries)
        return false;
    int32_t* integral = Integral[0].get();
    IntegralImage(edges, hw, hh, integral);
    const PlaneSums p(integral, hw, hh);

    // The densest window; the first strictly larger sum wins.
    const int32_t C = ww / 2, D = wh / 2;
    int64_t best = 0;
    int32_t i = 0, j = 0;
    // Every index of this scan lies inside the plane, so the rows are read directly.
    for (int32_t r = D / 10; r < hh - D; ++r) {
        const int32_t* upper = integral + static_cast<int64_t>(r) * hw;
        const int32_t* lower = integral + static_cast<int64_t>(r + D) * hw;
        for (int32_t c = 0; c < hw - C; ++c) {
            const int64_t s = static_cast<int64_t>(lower[c + C]) - lower[c] - upper[c + C] + upper[c];
            if (s > best) {
                best = s;
                i = r;
                j = c;
            }
        }
    }
    PlateCentre.row = i;
    PlateCentre.column = j;
    for (int32_t k = 0; k < Regions.count && k < 100; ++k) {
        const RegionList::Rect& q = Regions.rects[k];
        if (j < (q.left >> 1) || j + C > (q.right >> 1) || i < (q.top >> 1) || i + D > (q.bottom >> 1))
            return false;
    }
    const int32_t H0 = i + D / 2, G = j + C / 2;
    PlateCentre.row = H0;
    PlateCentre.column = G;

    // Rows: where the energy of a two-row strip across the window falls below 30 % of the centre's.
    const int32_t spanLeft = std::max(G - ww / 2, 0), spanRight = std::min(G + ww / 2, hw - 1);
    auto strip = [&](int32_t r) { return p.Sum(r, spanLeft, r + 2, spanRight); };
    int64_t A = 0;
    for (int32_t r = H0 - 3; r <= H0; ++r) A = std::max(A, strip(r));
    const int64_t T = A * 30 / 100;
    int32_t top = std::max(0, H0 - wh / 8);
    for (int32_t r = H0 - 1; r >= 1; --r)
        if (strip(r) < T) {
            top = r + 1;
            break;
        }
    int32_t bottom = std::min(H0 + wh / 8, hh - 1);
    if (H0 < hh - 1)
        for (int32_t r = H0 - 1; r + 2 < hh - 1; ++r)
            if (strip(r) < T) {
                bottom = r + 1;
                break;
            }
    const int32_t M = bottom - top;

    // Columns: where a 48-column window over those rows falls below EdgeFactor of the best one.
    auto wsum = [&](int32_t c) { return p.Sum(top, std::max(c, 0), bottom, c + kColumnWindow); };
    int64_t v = 0;
    for (int32_t c = std::max(G - 24, 0) - 24; c <= std::min(G + 24, hw) - 25; ++c) v = std::max(v, wsum(c));
    const int64_t xi = static_cast<int64_t>(static_cast<float>(v) * EdgeFactor);
    int32_t left = 0, right = hw;
    if (G >= 25)
        for (int32_t c = G - 24; c > 0; --c)
            if (wsum(c) < xi) {
                left = c + 24;
                break;
            }
    if (G < hw - 24)
        for (int32_t c = G - 24; c + 24 < hw - 24; ++c)
            if (wsum(c) < xi) {
                right = c + 24;
                break;
            }
    if (right - left < MinPlateWidth / 2) {
        candidate.x = left;
        candidate.y = top;
        candidate.width = right - left;
        candidate.height = M;
        EdgeFactor = 0.2f;
        return false;
    }

    // Second bounds, at most six plate heights from the centre, at 120 % of the first limit.
    const int32_t P = std::max(G - 6 * M, 0), end = std::min(G + 6 * M, hw);
    const int64_t xi12 = xi * 12 / 10;
    if (P < G) {
        for (int32_t c = G - 24; c + 24 > P; --c)
            if (wsum(c) < xi12) {
                left = c + 24;
                break;
            }
        left = std::max(left, P);
    }
    if (G < end) {
        for (int32_t c = G - 24; c + 24 < end; ++c)
            if (wsum(c) < xi12) {
                right = c + 24;
                break;
            }
        right = std::min(right, end);
    }

    // Rows grow while both outer thirds of a 4-row band keep a quarter of the centre's energy.
    const int32_t S3 = (right - left) / 3;
    const int64_t V = p.Sum(H0 - 2, G, H0 + 2, G + S3) * 25 / 100;
    auto bandHolds = [&](int32_t l) {
        return p.Sum(l, left, l + 4, left + S3) > V || p.Sum(l, right - S3, l + 4, right) > V;
    };
    int32_t X = bottom;
    for (int32_t l = bottom - 2; l < bottom + M / 4 - 2; ++l) {
        if (!bandHolds(l)) break;
        X = std::min(l + 2, hh - 1);
    }
    int32_t o = top;
    for (int32_t l = top - 2; l + 2 > top - M / 4; --l) {
        if (!bandHolds(l)) break;
        o = std::max(l + 2, 0);
    }

    left = std::max(left, 1);
    if (right >= hw - 1) right = hw - 2;
    o = std::max(o, 1);
    if (X >= hh - 1) X = hh - 2;
    left = left >= 11 ? left - 10 : 1;
    right = std::min(right + 10, hw - 2);
    o = o >= 8 ? o - 7 : 1;
    X = std::min(X + 2, hh - 2);
    int32_t x = left, width = right - left;

    // A very wide area is cut where the edge energy fades, and a sixth goes on each side.
    if (width > kWideArea) {
        const int32_t q = (X - o) / 4;
        auto low = [&](int32_t m) {
            const int64_t mean = p.Mean(o, m - q, X, m + q);
            return mean < kLowMean;  // a window without area counts as low
        };
        for (int32_t m = left + width / 2; m >= left + 1; --m)
            if (low(m)) {
                x = m;
                width = right - m;
                break;
            }
        for (int32_t z = x + width / 2; z < x + width; ++z)
            if (low(z)) {
                width = z - x;
                break;
            }
        if (width >= kWideTrim) {
            x += width / 6;
            width -= 2 * (width / 6);
        }
    }

    candidate.x = 2 * x;
    candidate.y = 2 * o;
    candidate.width = 2 * width;
    candidate.height = 2 * (X - o);
    if (candidate.height < Params.MinCharHeight) return false;
    if (candidate.height > Params.MaxCharHeight) candidate.height = Params.MaxCharHeight;
    if (candidate.width < MinPlateWidth) return false;
    if (candidate.x + candidate.width > 2 * hw) candidate.width = 2 * hw - candidate.x;
    return true;
}

void CarglyphEngine::BlankCandidateArea(int32_t hw, int32_t hh, uint8_t* edges, CharBox candidate, int32_t ww,
                                        int32_t wh) {
    if (!edges || hw <= 0 || hh <= 0) return;
    // The candidate's own area, held inside the plane.
    const int32_t c0 = std::max(candidate.x / 2, 0), c1 = std::min((candidate.x + candidate.width) / 2, hw);
    const int32_t r0 = std::max(candidate.y / 2, 0), r1 = std::min((candidate.y + candidate.height) / 2, hh);
    if (c1 - c0 > 0 && r1 - r0 > 0) ClearRowSpan(edges, r0 * hw + c0, hw, c1 - c0, r1 - r0);
    // The window around the last centre.
    const int32_t top = std::max(1, PlateCentre.row - wh / 4),
                  bottom = std::min(PlateCentre.row + wh / 4, hh - 2);
    const int32_t from = std::clamp(PlateCentre.column - ww / 4, 1, hw - 1);
    const int32_t to = std::min(PlateCentre.column + ww / 4, hw - 2);
    if (bottom - top > 0) ClearRowSpan(edges, top * hw + from, hw, to - from, bottom - top);
}

}  // namespace carglyph
