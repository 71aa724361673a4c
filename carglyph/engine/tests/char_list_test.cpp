// Character list edits and raster run helpers.
#include "carglyph/engine/char_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carglyph/engine/raster.h"

namespace carglyph {
namespace {

struct List {
    std::vector<CharBox> storage = std::vector<CharBox>(CharBoxList::kCapacity);
    CharBoxList list{storage.data(), 0};
    explicit List(int32_t n) {
        for (int32_t i = 0; i < n; ++i) storage[i].x = i;
        list.count = n;
    }
    std::vector<int32_t> Xs() const {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < list.count; ++i) out.push_back(list.boxes[i].x);
        return out;
    }
};

CharBox At(int32_t x) {
    CharBox b;
    b.x = x;
    return b;
}

TEST(CharBoxList, InsertAt) {
    struct Case {
        int32_t count, position;
        std::vector<int32_t> expected;
    } cases[] = {
        {0, 5, {99}},                              // an empty list takes the record
        {3, 0, {99, 0, 1, 2}},                     // before the first
        {3, 2, {0, 1, 99, 2}}, {3, 3, {0, 1, 2}},  // one past the end: nothing
        {3, -1, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        List l(c.count);
        CharBoxList::InsertAt(l.list, At(99), c.position);
        EXPECT_EQ(l.Xs(), c.expected) << c.count << "@" << c.position;
    }
    List full(39);
    CharBoxList::InsertAt(full.list, At(99), 0);
    EXPECT_EQ(full.list.count, 39);
    EXPECT_EQ(full.list.boxes[0].x, 0);
    List over(45);
    CharBoxList::InsertAt(over.list, At(99), 0);
    EXPECT_EQ(over.list.count, 39);
}

TEST(CharBoxList, RemoveAt) {
    List one(1);
    EXPECT_EQ(CharBoxList::RemoveAt(one.list, 0), 1);
    EXPECT_EQ(one.list.count, 0);
    List three(3);
    EXPECT_EQ(CharBoxList::RemoveAt(three.list, -1), -1);
    EXPECT_EQ(CharBoxList::RemoveAt(three.list, 3), 1);
    EXPECT_EQ(three.Xs(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(CharBoxList::RemoveAt(three.list, 1), 1);
    EXPECT_EQ(three.Xs(), (std::vector<int32_t>{0, 2}));
    // A list longer than the front half keeps all its other records.
    List many(60);
    EXPECT_EQ(CharBoxList::RemoveAt(many.list, 10), 1);
    ASSERT_EQ(many.list.count, 59);
    EXPECT_EQ(many.list.boxes[10].x, 11);
    EXPECT_EQ(many.list.boxes[58].x, 59);
}

TEST(RasterRuns, RectSumAndCopyClipLeftAndTop) {
    std::vector<uint8_t> image(12 * 3, 0);
    for (int x = 0; x < 12; ++x) image[12 + x] = static_cast<uint8_t>(x + 1);
    EXPECT_EQ(RectSum(image.data(), 12, -3, 1, 10, 1), 55);  // columns 0 to 9
    EXPECT_EQ(RectSum(image.data(), 12, 9, 1, 10, 1), 10 + 11 + 12);
    uint8_t out[8] = {};
    CopyRect(out, image.data(), 12, 10, 0, 5, 2);  // cut to 2 columns, packed
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 11);
    EXPECT_EQ(out[3], 12);
    std::vector<uint8_t> scratch(image.size());
    FlipRows(12, image.data(), scratch.data(), 3);
    EXPECT_EQ(image[12 + 4], 5);  // the middle row stays
    FlipRows(12, image.data(), scratch.data(), 2);
    EXPECT_EQ(image[4], 5);
}

TEST(RasterRuns, CountersStopAtTheFirstSetPixel) {
    // 8 x 4; row 1 has ink at column 5, the others none.
    std::vector<uint8_t> image(8 * 4, 0);
    image[8 + 5] = 255;
    image[2 * 8 + 6] = 128;  // not set
    // Left to right from column 0 toward column 7: rows 0, 2, 3 reach 7, row 1 reaches 5.
    EXPECT_EQ(CountRowRuns(7, 8, image.data(), 0, 0, 4, 7, 0), 4);
    EXPECT_EQ(CountRowRuns(7, 8, image.data(), 0, 0, 4, 6, 0), 1);
    EXPECT_EQ(CountRowRuns(7, 8, image.data(), 0, 0, 4, 6, 1), 3);
    EXPECT_EQ(CountRowRuns(7, 8, image.data(), 0, 2, 2, 0, 1), 0);  // no rows
    EXPECT_EQ(CountRowRuns(7, 8, image.data(), -1, 0, 4, 0, 1), 0);
    EXPECT_EQ(CountRowRuns(0, 8, image.data(), 7, 3, -1, 5, 1), 1);  // right to left, upwards
    // Columns 0 .. 7 top to bottom toward row 3: column 5 reaches row 1.
    EXPECT_EQ(CountColumnRuns(8, 0, image.data(), 8, 0, 3, 1, 0), 1);
    EXPECT_EQ(CountColumnRuns(8, 0, image.data(), 8, 0, 3, 3, 1), 7);
    EXPECT_EQ(CountColumnRuns(-1, 0, image.data(), 8, 0, 3, 3, 1), 0);
}

}  // namespace
}  // namespace carglyph
