// Stroke-profile measures of a binarised character (shape_measures.h): the top profile and its
// valley, the arm profile, the left-edge shift counters and the middle-band test. The profile lives in
// the model's first row work buffer, copies in its second large work buffer.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "carglyph/engine/shape_util.h"

namespace carglyph {

using shape::FirstSet;
using shape::On;

namespace shape {

CharBox Verdict(const char* label, int32_t score) {
    CharBox box;
    CopyLabel(box.label, label);
    box.score = score;
    return box;
}

}  // namespace shape

namespace {

constexpr int32_t kProfileEntries = CharModel::kRowScratchBytes / static_cast<int32_t>(sizeof(int32_t));

// top[x] for x in 0 .. W-3: the first of the scan rows where the vertical pair (x, y), (x, y + 1) has
// its largest sum, 0 for a column without ink. The array is cleared first, so the last columns read 0.
void FillTopProfile(int32_t* top, int32_t w, const uint8_t* img, int32_t scanRows) {
    std::memset(top, 0, CharModel::kRowScratchBytes);
    for (int32_t x = 0; x <= w - 3; ++x) {
        int32_t best = 0, row = 0;
        for (int32_t y = 0; y < scanRows; ++y) {
            const int32_t s = img[static_cast<int64_t>(y) * w + x] + img[static_cast<int64_t>(y + 1) * w + x];
            if (s > best) {
                best = s;
                row = y;
            }
        }
        top[x] = best > 0 ? row : 0;
    }
}

// The first column of [from, to) with the largest top value (`from` when the range is empty).
int32_t Valley(const int32_t* top, int32_t from, int32_t to) {
    int32_t v = from;
    for (int32_t x = from; x < to; ++x)
        if (top[x] > top[v]) v = x;
    return v;
}

void Depths(const int32_t* top, int32_t w, int32_t v, int32_t& left, int32_t& right) {
    const int32_t depth = top[v];
    left = right = 0;
    for (int32_t x = 0; x < v; ++x)
        if (top[x] > 1) left = std::max(left, depth - top[x]);
    for (int32_t x = v + 1; x <= w - 1; ++x)
        if (top[x] > 1) right = std::max(right, depth - top[x]);
}

// A step between two inked columns that differ by less than 4 rows: +1 rising, -1 falling, else 0.
int32_t Step(const int32_t* top, int32_t x) {
    const int32_t a = top[x], b = top[x + 1];
    if (a <= 0 || b <= 0 || std::abs(a - b) >= 4) return 0;
    return b > a ? 1 : (b < a ? -1 : 0);
}

}  // namespace

uint8_t* CarglyphEngine::LargeScratch(int32_t index) const {
    return Model != nullptr ? Model->largeScratch[index].get() : nullptr;
}

int32_t* CarglyphEngine::RowScratch(int32_t index) const {
    return Model != nullptr ? reinterpret_cast<int32_t*>(Model->rowScratch[index].get()) : nullptr;
}

TopProfile CarglyphEngine::MeasureTopProfile(int32_t w, int32_t h, const uint8_t* img, int32_t scanRows) {
    TopProfile p;
    int32_t* top = RowScratch(0);
    if (top == nullptr || w < 1 || w >= kProfileEntries || h < 1) return p;
    FillTopProfile(top, w, img, std::min(scanRows, h - 1));
    const int32_t v = Valley(top, 4 * w / 10, 7 * w / 10);
    p.valleyColumn = top[v] > 2 ? v : 0;
    Depths(top, w, v, p.leftDepth, p.rightDepth);
    for (int32_t x = 0; x < v; ++x) {
        const int32_t s = Step(top, x);
        p.leftRises += s > 0;
        p.leftFalls += s < 0;
    }
    for (int32_t x = v; x < w - 1; ++x) {
        const int32_t s = Step(top, x);
        p.rightRises += s > 0;
        p.rightFalls += s < 0;
    }
    for (int32_t x = 0; x < w; ++x) p.deepColumns += top[x] > 35 * h / 100;
    return p;
}

KArmProfile CarglyphEngine::MeasureKArms(int32_t w, const uint8_t* img, int32_t scanRows) {
    KArmProfile p;
    int32_t* top = RowScratch(0);
    if (top == nullptr || w < 1 || w >= kProfileEntries) return p;
    FillTopProfile(top, w, img, scanRows);
    const int32_t v = Valley(top, 4 * w / 10, 6 * w / 10);
    Depths(top, w, v, p.leftDepth, p.rightDepth);
    for (int32_t x = w / 2; x < w - 1; ++x) p.falls += top[x] > 0 && top[x + 1] > 0 && top[x + 1] < top[x];
    for (int32_t x = 0; x < w / 2; ++x) p.rises += top[x] > 0 && top[x + 1] > 0 && top[x + 1] > top[x];
    return p;
}

int32_t CountLeftEdgeShifts(const uint8_t* img, int32_t w, int32_t rows) {
    int32_t count = 0, prev = w - 1;
    for (int32_t y = 0; y <= rows; ++y) {
        const int32_t edge = FirstSet(img, w, y, 0, w - 2, -1);
        if (y > 0 && edge >= 0 && prev - edge >= 1 && prev - edge <= 8) ++count;
        prev = edge >= 0 ? edge : w - 1;
    }
    return count;
}

int32_t CountLeftEdgeShiftsUpper(int32_t h, const uint8_t* img, int32_t w) {
    return CountLeftEdgeShifts(img, w, 3 * h / 4);
}

int32_t CarglyphEngine::IsLeftEdgeSteady(const uint8_t* img, int32_t w) {
    const int32_t half = w / 2;
    auto edge = [&](int32_t y) { return FirstSet(img, w, y, 0, half - 1, half); };
    int32_t upper = 0, prev = edge(0);
    for (int32_t y = 1; y <= 16; ++y) {
        const int32_t j = edge(y);
        upper += j < prev && prev - j < 9 && j < w - 1;
        prev = j;
    }
    int32_t lower = 0;
    for (int32_t y = 21; y <= 31; ++y) {
        const int32_t j = edge(y);
        lower += j > prev && j - prev <= 8 && j < w - 1;
        prev = j;
    }
    return upper <= 3 && lower < 4 ? 1 : 0;
}

int32_t CarglyphEngine::HasSolidMiddleBand(CarglyphEngine& engine, int32_t w, int32_t h,
                                           const uint8_t* image) {
    uint8_t* copy = engine.LargeScratch(1);
    if (copy == nullptr || w < 1 || h < 1 || static_cast<int64_t>(w) * h > CharModel::kLargeScratchBytes)
        return 0;
    std::memcpy(copy, image, static_cast<size_t>(w) * h);
    auto rowSum = [&](int32_t y) {
        int32_t s = 0;
        for (int32_t x = 1; x <= w - 2; ++x) s += copy[static_cast<int64_t>(y) * w + x];
        return s;
    };
    int32_t top = h / 2;
    for (int32_t y = h / 2 - 1; y > 2; --y)
        if (rowSum(y) < 2) {
            top = y + 1;
            break;
        }
    int32_t bottom = h / 2;
    for (int32_t y = h / 2 + 1; y <= h - 1; ++y)
        if (rowSum(y) < 2) {
            bottom = y - 1;
            break;
        }
    if (bottom - top <= 2) return 0;
    int32_t inked = 0;
    for (int32_t y = top; y < bottom; ++y) inked += rowSum(y) > 2;
    return inked >= 3 ? 1 : 0;
}

}  // namespace carglyph
