// The repairs of unread boxes and the decisions of the reading loop, stage by stage, with models that
// read every box as one chosen label and hand-drawn pictures and masks.
#include <gtest/gtest.h>

#include <vector>

#include "carglyph/engine/read_steps.h"
#include "carglyph/engine/tests/read_rig.h"

namespace carglyph {
namespace {

using testing::Box;
using testing::ReadRig;

// A square box whose left half reads is halved and its right part re-examined unread; a box of
// aspect 130 is left to the trim at a thin column.
TEST(Repairs, SquareBoxesAreHalvedWiderOnesTrimmed) {
    ReadRig square("0", 200, 80, {Box(50, 20, 40, 40)});
    square.picture.Fill(50, 20, 40, 40);
    readsteps::HalveSquareBoxes(*square.engine, square.state);
    ASSERT_EQ(square.Count(), 2);
    EXPECT_EQ(square[0].width, 20);
    EXPECT_STREQ(square[0].label, "0");
    EXPECT_EQ(square[1].x, 70);
    EXPECT_EQ(square[1].width, 20);
    EXPECT_STREQ(square[1].label, "*");

    ReadRig wide("0", 200, 80, {Box(50, 20, 52, 40)});
    wide.picture.Fill(50, 20, 52, 40).Fill(90, 20, 1, 40, 200);
    readsteps::HalveSquareBoxes(*wide.engine, wide.state);
    ASSERT_EQ(wide.Count(), 1);
    EXPECT_STREQ(wide[0].label, "*");
    readsteps::TrimAtThinColumn(*wide.engine, wide.state);
    EXPECT_EQ(wide[0].width, 40);
    EXPECT_STREQ(wide[0].label, "0");
}

// An "M" whose left stroke stands apart, with strokes reaching into its lower part, is a "4".
TEST(Repairs, DetachedLeftStrokeMakesAFour) {
    struct Case {
        bool middleReachesDown;
        const char* label;
        int32_t x;
    };
    for (const Case& c : {Case{true, "4", 55}, Case{false, "M", 50}}) {
        ReadRig rig("M", 200, 80, {Box(50, 20, 40, 40, "M", 60)});
        rig.picture.Fill(50, 20, 5, 40).Fill(70, 20, 20, 40);
        rig.picture.Fill(56, 20, 14, c.middleReachesDown ? 40 : 20);
        readsteps::DetachedStrokeFour(*rig.engine, rig.state);
        EXPECT_STREQ(rig[0].label, c.label);
        EXPECT_EQ(rig[0].x, c.x);
    }
}

// A box that starts above the caller's plate and is taller than it goes when 4 boxes lie inside.
TEST(Repairs, BoxAbovePlateGoesWithFourInside) {
    for (int32_t inside : {3, 4}) {
        std::vector<CharBox> boxes;
        for (int32_t k = 0; k < inside; ++k) boxes.push_back(Box(20 + 40 * k, 25, 20, 40, "A", 50));
        boxes.push_back(Box(250, 10, 20, 60, "A", 50));
        ReadRig rig("A", 300, 80, boxes);
        rig.state.callerPlate = Box(10, 20, 280, 50);
        readsteps::DropBoxesAbovePlate(rig.state);
        EXPECT_EQ(rig.Count(), 4) << inside;
        EXPECT_EQ(rig[rig.Count() - 1].x, inside == 4 ? 140 : 250);
    }
}

// Without a read box the plate box stays and any step in y counts as a second row.
TEST(Repairs, OneRowFitAndTwoRows) {
    struct Case {
        const char* label;
        bool twoRows;
        int32_t plateY;
    };
    for (const Case& c : {Case{"*", true, 25}, Case{"A", false, 30}}) {
        ReadRig rig("A", 200, 80, {Box(20, 30, 20, 30, c.label, 50), Box(60, 31, 20, 30, c.label, 50)});
        rig.state.plate = Box(10, 25, 150, 14);
        readsteps::FitOneRow(rig.state);
        EXPECT_EQ(rig.state.plate.y, c.plateY);
        rig.state.plate.height = 14;  // no strip segmentation beside the boxes
        readsteps::HandleTwoRows(*rig.engine, rig.state);
        EXPECT_EQ(rig.state.twoRows, c.twoRows) << c.label;
        EXPECT_EQ(rig.Count(), 2);
    }
}

TEST(Repairs, CountLimitAfterTheRebinarisation) {
    for (int32_t n : {24, 25}) {
        std::vector<CharBox> boxes;
        for (int32_t k = 0; k < n; ++k) boxes.push_back(Box(10 + 15 * k, 20, 10, 20, "A", 50));
        ReadRig rig("A", 400, 60, boxes);
        rig.state.callerPlate = Box(5, 15, 390, 30);
        for (const CharBox& b : boxes) rig.picture.Fill(b.x, b.y, b.width, b.height);
        EXPECT_EQ(rig.engine->RebinarizeAndCut(rig.state), n < 25);
        EXPECT_EQ(rig.Count(), n < 25 ? n : 0);
    }
}

TEST(ReadingLoop, SmallBoxPercentByCountry) {
    struct Case {
        const char* country;
        int32_t percent;
    };
    for (const Case& c : {Case{"Germany", 65}, Case{"Norway", 85}, Case{"Brazil", 85}, Case{"Global", 80},
                          Case{"Ireland", 80}})
        EXPECT_EQ(readsteps::SmallBoxPercent(c.country), c.percent) << c.country;
}

TEST(ReadingLoop, WhenTheLoopSegmentsAgain) {
    EXPECT_FALSE(readsteps::NeedsComponentSegmentation(4, 0));
    EXPECT_TRUE(readsteps::NeedsComponentSegmentation(3, 0));
    EXPECT_TRUE(readsteps::NeedsComponentSegmentation(1, 1));
    EXPECT_FALSE(readsteps::NeedsComponentSegmentation(2, 1));

    struct Case {
        std::vector<CharBox> boxes;
        int32_t pictureHeight;
        uint8_t whole;
        bool attempt;
    };
    const std::vector<CharBox> twoTall = {Box(10, 5, 15, 30, "A", 50), Box(30, 5, 15, 30, "B", 50)};
    const std::vector<CharBox> oneTall = {Box(10, 5, 15, 30, "A", 50), Box(30, 5, 15, 20, "B", 50)};
    for (const Case& c : {Case{twoTall, 50, 0, false}, Case{twoTall, 51, 0, true}, Case{oneTall, 50, 0, true},
                          Case{oneTall, 80, 1, false}}) {
        testing::OwnedList l(c.boxes);
        EXPECT_EQ(readsteps::NeedsWholePicture(l.list, c.pictureHeight, c.whole), c.attempt)
            << c.pictureHeight;
    }
}

// A dark frame of 5 or more full columns is passed, a thinner one joined.
TEST(ReadingLoop, PlateEdgesPastOrOntoTheFrame) {
    struct Case {
        int32_t leftBorder;
        int32_t rightBorder;
        int32_t left;
        int32_t right;
    };
    for (const Case& c : {Case{5, 0, 25, 180}, Case{4, 0, 20, 180}, Case{1, 5, 20, 175}}) {
        ReadRig rig("A", 200, 80);
        rig.state.plate = Box(20, 20, 160, 40);
        auto ink = [&](int32_t x, int32_t y0, int32_t y1) {
            for (int32_t y = y0; y < y1; ++y) rig.mask[static_cast<size_t>(y) * 200 + x] = 1;
        };
        for (int32_t x = 20; x <= 180; ++x) ink(x, 30, 50);
        for (int32_t k = 0; k < c.leftBorder; ++k) ink(20 + k, 14, 66);
        for (int32_t k = 0; k < c.rightBorder; ++k) ink(180 - k, 14, 66);
        readsteps::TrimPlateEdges(rig.state);
        EXPECT_EQ(rig.state.plate.x, c.left) << c.leftBorder;
        EXPECT_EQ(rig.state.plate.x + rig.state.plate.width, c.right) << c.rightBorder;
    }
}

}  // namespace
}  // namespace carglyph
