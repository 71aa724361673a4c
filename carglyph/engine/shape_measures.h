// Contour measures of a binarised character that the shape tests, the reading loop and the look-alike
// resolution share: the top profile with its valley, the arm profile of a transposed character and the
// row counters of a moving left or right edge. Set pixels are 255 unless a caller says otherwise.
#pragma once

#include <cstdint>

namespace carglyph {

// The top profile of a character: how deep its outline dips left and right of the valley and how
// often it rises or falls on the way.
struct TopProfile {
    int32_t leftDepth = 0;
    int32_t leftRises = 0;
    int32_t leftFalls = 0;
    int32_t rightDepth = 0;
    int32_t rightFalls = 0;
    int32_t rightRises = 0;
    int32_t valleyColumn = 0;  // 0 when the valley is 2 rows deep or less
    int32_t deepColumns = 0;   // columns whose outline starts below 35 % of the height
};

// The same profile of a transposed character: its left side seen from the left.
struct KArmProfile {
    int32_t leftDepth = 0;
    int32_t falls = 0;
    int32_t rightDepth = 0;
    int32_t rises = 0;
};

// Rows 1 .. `rows` (the image holds rows + 1 rows) whose left edge (within columns 0 .. W-2) lies 1 to
// 8 columns left of the row above's.
int32_t CountLeftEdgeShifts(const uint8_t* image, int32_t width, int32_t rows);
// The same over rows 0 .. 3H/4.
int32_t CountLeftEdgeShiftsUpper(int32_t height, const uint8_t* image, int32_t width);
// Rows 1 .. 13 (the image holds at least 14 rows) where the first run of three set pixels in the left
// half moved left by at most 8 columns.
int32_t CountLeftBulgeRows(const uint8_t* image, int32_t width);
// Rows 1 .. rows/2 where the last set pixel of the right half moved right by at most 8 columns.
int32_t CountRightBulgeRows(int32_t rows, const uint8_t* image, int32_t width);

}  // namespace carglyph
