// Character list edits and raster run helpers (see char_list.h and types.h). Both list edits rebuild
// the list in the scratch half of its array (records 40 to 79) and copy it back, so live records are
// never moved within the front half.
#include "carglyph/engine/char_list.h"

#include <cstdlib>
#include <cstring>

namespace carglyph {
namespace {

// RemoveAt also uses this as the longest list it may rebuild in the scratch half.
constexpr int32_t kScratch = 40;

// Both comparisons include the limit itself. A mode other than 0 or 1 counts nothing, so the run
// counters then return 0.
bool Counts(int32_t reached, int32_t limit, int32_t mode) {
    if (mode == 1) return reached >= limit;
    if (mode == 0) return reached <= limit;
    return false;
}

}  // namespace

// Puts the record in front of the one at `position`. In a list that is not empty, `position` must
// name a live record; `position == count` changes nothing. The return value is 0 on every path, so
// a caller learns the outcome from `list.count`.
int32_t CharBoxList::InsertAt(CharBoxList& list, const CharBox& record, int32_t position) {
    if (list.count >= kInsertLimit) {
        list.count = kInsertLimit;
        return 0;
    }
    // With no live records the position is ignored and the record becomes the first.
    if (list.count <= 0) {
        list.boxes[0] = record;
        list.count = 1;
        return 0;
    }
    if (position < 0 || position >= list.count) return 0;
    CharBox* scratch = list.boxes + kScratch;
    int32_t n = 0;
    // With 3 records and position 1 the scratch half receives record 0, the new record, record 1
    // and record 2, so n ends at 4.
    for (int32_t i = 0; i < list.count; ++i) {
        if (i == position) scratch[n++] = record;
        scratch[n++] = list.boxes[i];
    }
    std::memcpy(static_cast<void*>(list.boxes), scratch, sizeof(CharBox) * n);
    list.count = n;
    return 0;
}

// Only a negative position returns -1. A position at or past the end also returns 1 but removes
// nothing, so 1 does not prove that a record went away.
int32_t CharBoxList::RemoveAt(CharBoxList& list, int32_t position) {
    if (position < 0) return -1;
    if (position >= list.count) return 1;
    if (list.count > kScratch) {
        // A list longer than the front half would overlap its own scratch: shift in place instead.
        std::memmove(static_cast<void*>(list.boxes + position), list.boxes + position + 1,
                     sizeof(CharBox) * (list.count - position - 1));
        --list.count;
        return 1;
    }
    CharBox* scratch = list.boxes + kScratch;
    int32_t n = 0;
    for (int32_t i = 0; i < list.count; ++i)
        if (i != position) scratch[n++] = list.boxes[i];
    std::memcpy(static_cast<void*>(list.boxes), scratch, sizeof(CharBox) * n);
    list.count = n;
    return 1;
}

int32_t RectSum(const uint8_t* image, int32_t rowLength, int32_t x, int32_t y, int32_t width,
                int32_t height) {
    // Raising x to 0 leaves the width as it is, so the rectangle moves instead of shrinking: x =
    // -3 with width 10 covers columns 0 to 9.
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x + width > rowLength) width = rowLength - x;
    int32_t total = 0;
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* p = image + static_cast<int64_t>(y + r) * rowLength + x;
        int32_t c = 0;
        // Pixels are added in pairs and an odd last column follows on its own. A width cut to 0 or
        // below runs neither step and adds nothing.
        for (; c + 1 < width; c += 2) total += p[c] + p[c + 1];
        if (c < width) total += p[c];
    }
    return total;
}

void CopyRect(uint8_t* dst, const uint8_t* image, int32_t rowLength, int32_t x, int32_t y, int32_t width,
              int32_t height) {
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x + width > rowLength) width = rowLength - x;
    // A negative width would turn into a huge size in memcpy. The cut width is also the row stride
    // in `dst`, so a caller whose rectangle crosses the right edge must work out the same cut to
    // read the copy.
    if (width <= 0) return;
    for (int32_t r = 0; r < height; ++r)
        std::memcpy(dst + static_cast<int64_t>(r) * width,
                    image + static_cast<int64_t>(y + r) * rowLength + x, width);
}

void FlipRows(int32_t rowLength, uint8_t* image, uint8_t* scratch, int32_t rows) {
    if (rowLength <= 0 || rows <= 0) return;
    const int64_t n = static_cast<int64_t>(rowLength) * rows;
    std::memset(scratch, 0, n);
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(scratch + static_cast<int64_t>(rows - 1 - r) * rowLength,
                    image + static_cast<int64_t>(r) * rowLength, rowLength);
    std::memcpy(image, scratch, n);
}

// The stop row and stop column are not visited: from column 9 toward 4 the walk reads 9, 8, 7, 6
// and 5. Only columns are tested for negative values; the caller keeps the rows inside the
// picture. The order of the integer parameters differs from CountColumnRuns.
int32_t CountRowRuns(int32_t stopColumn, int32_t rowLength, const uint8_t* image, int32_t startColumn,
                     int32_t startRow, int32_t stopRow, int32_t limit, int32_t mode) {
    if (startColumn < 0 || stopColumn < 0) return 0;
    const int32_t rows = std::abs(startRow - stopRow), rowStep = startRow < stopRow ? 1 : -1;
    const int32_t steps = std::abs(startColumn - stopColumn), colStep = startColumn < stopColumn ? 1 : -1;
    int32_t counted = 0;
    for (int32_t k = 0; k < rows; ++k) {
        const uint8_t* row = image + static_cast<int64_t>(startRow + k * rowStep) * rowLength;
        // A row without ink counts as having reached the stop column, so it can still satisfy the
        // limit.
        int32_t reached = stopColumn;
        for (int32_t s = 0; s < steps; ++s) {
            const int32_t c = startColumn + s * colStep;
            if (row[c] == 255) {
                reached = c;
                break;
            }
        }
        if (Counts(reached, limit, mode)) ++counted;
    }
    return counted;
}

// Here `limit` is compared with a row index, since each column is walked from startRow toward
// stopRow, and a column without ink yields stopRow.
int32_t CountColumnRuns(int32_t stopColumn, int32_t startColumn, const uint8_t* image, int32_t rowLength,
                        int32_t startRow, int32_t stopRow, int32_t limit, int32_t mode) {
    if (startColumn < 0 || stopColumn < 0) return 0;
    const int32_t columns = std::abs(startColumn - stopColumn), colStep = startColumn < stopColumn ? 1 : -1;
    const int32_t steps = std::abs(startRow - stopRow), rowStep = startRow < stopRow ? 1 : -1;
    int32_t counted = 0;
    for (int32_t k = 0; k < columns; ++k) {
        const int32_t c = startColumn + k * colStep;
        int32_t reached = stopRow;
        for (int32_t s = 0; s < steps; ++s) {
            const int32_t r = startRow + s * rowStep;
            if (image[static_cast<int64_t>(r) * rowLength + c] == 255) {
                reached = r;
                break;
            }
        }
        if (Counts(reached, limit, mode)) ++counted;
    }
    return counted;
}

}  // namespace carglyph
