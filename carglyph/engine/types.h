// Records shared by every stage of the classical reader: the character box (also used for plate
// candidates and classifier results), the fixed-capacity box list and the plain 8-bit picture view.
#pragma once

#include <cstdint>

namespace carglyph {

// 15 words: five values, two carried words and a 32-byte label. A label starting with "*" marks a box
// without a reading (its score is 0). Value-initialised boxes are all zero.
struct CharBox {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t score = 0;
    int32_t carried1 = 0;
    int32_t carried2 = 0;
    char label[32] = {};
};
static_assert(sizeof(CharBox) == 60);

// A list of at most 80 records; records 40 to 79 are scratch space for the list edits.
struct CharBoxList {
    static constexpr int32_t kCapacity = 80;
    static constexpr int32_t kInsertLimit = 39;

    CharBox* boxes = nullptr;
    int32_t count = 0;

    // Inserts `record` before the record at `position` (0 .. count-1); a list of 39 or more records is
    // cut to 39 and gets nothing. An empty list takes the record as its only one. Returns 0.
    static int32_t InsertAt(CharBoxList& list, const CharBox& record, int32_t position);
    // Removes the record at `position`: -1 for a negative position, else 1 (nothing removed at or past
    // the count).
    static int32_t RemoveAt(CharBoxList& list, int32_t position);
};

// An 8-bit picture: rows top to bottom, stride = width.
struct ImageRef {
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* data = nullptr;
};

}  // namespace carglyph
