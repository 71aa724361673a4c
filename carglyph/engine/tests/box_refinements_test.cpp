// The refinements of a plate's box list: strips at the ends and in gaps, cuts of wide unread boxes,
// left halves and blob fits, with models that read every box as one chosen label.
#include <gtest/gtest.h>

#include "carglyph/engine/box_util.h"
#include "carglyph/engine/tests/read_rig.h"

namespace carglyph {
namespace {

using testing::Box;
using testing::ReadRig;

TEST(SegmentEdgeStrips, NeedsTwoBoxes) {
    ReadRig rig("U", 200, 80, {Box(80, 20, 20, 40, "U", 50)});
    rig.picture.Fill(20, 20, 6, 40);  // ink a strip segmentation would find
    EXPECT_FALSE(rig.engine->SegmentEdgeStrips(rig.state));
    ASSERT_EQ(rig.Count(), 1);
    EXPECT_EQ(rig[0].x, 80);
}

TEST(SegmentEdgeStrips, FindsCharactersLeftAndRight) {
    ReadRig rig("U", 240, 80, {Box(80, 20, 20, 40, "U", 50), Box(110, 20, 20, 40, "U", 50)});
    rig.state.plate = Box(10, 15, 210, 50);
    rig.picture.Fill(80, 20, 20, 40).Fill(110, 20, 20, 40);
    rig.picture.Fill(40, 20, 8, 40).Fill(170, 20, 8, 40);
    // The right strip is segmented on the mask as the left strip's binarisation left it.
    for (int32_t y = 20; y < 60; ++y)
        for (int32_t x = 170; x < 178; ++x) rig.mask[static_cast<size_t>(y) * 240 + x] = 1;
    EXPECT_TRUE(rig.engine->SegmentEdgeStrips(rig.state));
    ASSERT_EQ(rig.Count(), 4);
    EXPECT_NEAR(rig[0].x, 40, 2);
    EXPECT_STREQ(rig[0].label, "*");
    EXPECT_NEAR(rig[3].x, 170, 2);
    EXPECT_STREQ(rig[3].label, "*");
}

// Beside one box of a two-row plate: the left strip is binarised and segmented, the right strip is
// segmented on the mask as it stands, and only a segmented right strip answers true.
TEST(SegmentBesideBox, BothStripsAtTheBoxRows) {
    for (bool rightInk : {false, true}) {
        ReadRig rig("U", 300, 80, {Box(100, 15, 20, 30, "U", 50)});
        rig.state.plate = Box(10, 10, 280, 60);
        rig.picture.Fill(100, 15, 20, 30).Fill(50, 16, 6, 28);
        if (rightInk)
            for (int32_t y = 16; y < 44; ++y)
                for (int32_t x = 150; x < 156; ++x) rig.mask[static_cast<size_t>(y) * 300 + x] = 1;
        EXPECT_TRUE(rig.engine->SegmentBesideBox(rig.state, rig[0]));
        ASSERT_EQ(rig.Count(), rightInk ? 3 : 2);
        EXPECT_NEAR(rig[0].x, 50, 2);
        if (rightInk) {
            EXPECT_NEAR(rig[2].x, 150, 2);
        }
    }
    ReadRig edge("U", 300, 80, {Box(0, 15, 0, 30, "U", 50)});
    edge.state.plate = Box(0, 10, 280, 60);
    EXPECT_FALSE(edge.engine->SegmentBesideBox(edge.state, edge[0]));
}

// A gap is segmented only when it is wider than a tenth of the left box's height.
TEST(SegmentGaps, GapWiderThanATenthOfTheHeight) {
    struct Case {
        int32_t gap;
        int32_t count;
    };
    for (const Case& c : {Case{10, 2}, Case{11, 3}}) {
        ReadRig rig("U", 300, 140, {Box(50, 20, 40, 100, "U", 50), Box(90 + c.gap, 20, 40, 100, "U", 50)});
        rig.state.plate = Box(40, 15, 200, 110);
        rig.picture.Fill(93, 40, 5, 60);
        EXPECT_TRUE(rig.engine->SegmentGaps(rig.state));
        EXPECT_EQ(rig.Count(), c.count) << "gap " << c.gap;
    }
}

TEST(SplitWideBoxes, WithoutAReferenceChangesNothingButEnablesEveryClass) {
    for (int32_t score : {-1, 0}) {
        std::vector<CharBox> boxes = {Box(20, 10, 60, 40), Box(100, 10, 60, 40)};
        if (score == 0) boxes.push_back(Box(180, 10, 20, 40, "U", 0));
        ReadRig rig("U", 240, 60, boxes);
        rig.picture.Fill(20, 10, 60, 40).Fill(45, 10, 1, 40);
        rig.engine->EnableClassesByLabel("U");
        EXPECT_TRUE(rig.engine->SplitWideBoxes(rig.state));
        ASSERT_EQ(rig.Count(), static_cast<int32_t>(boxes.size()));
        for (size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(rig[i].x, boxes[i].x);
            EXPECT_EQ(rig[i].width, boxes[i].width);
            EXPECT_STREQ(rig[i].label, boxes[i].label);
        }
        for (const CharClass& k : rig.engine->Model->classes) EXPECT_EQ(k.enabled, 1);
    }
}

// A thin column in the left half: at column 10 the part right of it replaces the box with its
// reading; from column 11 the box keeps its left part and the right part joins the list unread.
TEST(SplitWideBoxes, LeftCutReplacesOrAdds) {
    for (int32_t cut : {10, 11}) {
        ReadRig rig("U", 300, 80, {Box(20, 20, 50, 40, "U", 50), Box(100, 20, 60, 40)});
        // Dark below a light top band, so every part of the box has ink against its own mean.
        rig.picture.Fill(100, 20, 60, 40).Fill(100, 20, 60, 4, 200).Fill(100 + cut, 20, 1, 40, 200);
        EXPECT_TRUE(rig.engine->SplitWideBoxes(rig.state));
        if (cut == 10) {
            ASSERT_EQ(rig.Count(), 2);
            EXPECT_EQ(rig[1].x, 110);
            EXPECT_EQ(rig[1].width, 50);
            EXPECT_STREQ(rig[1].label, "U");
        } else {
            ASSERT_EQ(rig.Count(), 3);
            EXPECT_EQ(rig[1].x, 100);
            EXPECT_EQ(rig[1].width, 11);
            EXPECT_STREQ(rig[1].label, "*");
            EXPECT_EQ(rig[2].x, 111);
            EXPECT_EQ(rig[2].width, 49);
            EXPECT_STREQ(rig[2].label, "*");
        }
    }
}

TEST(ReadLeftHalves, OnlyAspects101To149AndNotOneOrL) {
    struct Case {
        const char* reading;
        int32_t width;
        bool halved;
    };
    for (const Case& c : {Case{"U", 40, false}, Case{"U", 60, false}, Case{"U", 48, true},
                          Case{"1", 48, false}, Case{"L", 48, false}}) {
        ReadRig rig(c.reading, 200, 80, {Box(50, 20, c.width, 40)});
        rig.picture.Fill(50, 20, c.width, 40);
        EXPECT_TRUE(rig.engine->ReadLeftHalves(rig.state));
        if (c.halved) {
            ASSERT_EQ(rig.Count(), 2);
            EXPECT_EQ(rig[0].width, c.width / 2);
            EXPECT_STREQ(rig[0].label, c.reading);
            EXPECT_EQ(rig[1].x, 50 + c.width / 2);
            EXPECT_STREQ(rig[1].label, "*");
        } else {
            ASSERT_EQ(rig.Count(), 1) << c.reading << " " << c.width;
            EXPECT_EQ(rig[0].width, c.width);
            EXPECT_STREQ(rig[0].label, "*");
        }
    }
}

TEST(FitBoxesToBlob, ReadUTakesTheBlobAndLosesItsReading) {
    ReadRig rig("U", 200, 80, {Box(50, 20, 60, 40, "U", 60)});
    rig.picture.Fill(70, 25, 20, 30);
    EXPECT_TRUE(rig.engine->FitBoxesToBlob(rig.state));
    ASSERT_EQ(rig.Count(), 1);
    EXPECT_EQ(rig[0].x, 70);
    EXPECT_EQ(rig[0].y, 25);
    EXPECT_EQ(rig[0].width, 20);
    EXPECT_EQ(rig[0].height, 30);
    EXPECT_EQ(rig[0].label[0], '*');
}

// Ink left of the blob, found on the mask, becomes a box of its own.
TEST(FitBoxesToBlob, InkLeftOfTheBlobBecomesABox) {
    ReadRig rig("A", 200, 80, {Box(50, 20, 60, 40, "A", 60)});
    rig.picture.Fill(50, 30, 6, 20).Fill(70, 20, 30, 40);
    for (int32_t y = 30; y < 50; ++y)
        for (int32_t x = 50; x < 56; ++x) rig.mask[static_cast<size_t>(y) * 200 + x] = 1;
    EXPECT_TRUE(rig.engine->FitBoxesToBlob(rig.state));
    ASSERT_EQ(rig.Count(), 2);
    EXPECT_EQ(rig[0].x, 50);
    EXPECT_EQ(rig[0].y, 29);
    EXPECT_STREQ(rig[0].label, "*");
    EXPECT_EQ(rig[1].x, 70);
    EXPECT_STREQ(rig[1].label, "A");
}

TEST(FitWideBoxesToBlob, TallBlobOnly) {
    for (int32_t blobHeight : {30, 37}) {
        ReadRig rig("U", 200, 80, {Box(10, 20, 20, 40, "U", 60), Box(50, 20, 60, 40)});
        rig.picture.Fill(70, 22, 20, blobHeight);
        EXPECT_TRUE(rig.engine->FitWideBoxesToBlob(rig.state));
        EXPECT_EQ(rig[1].x, blobHeight > 36 ? 70 : 50) << blobHeight;
    }
}

}  // namespace
}  // namespace carglyph
