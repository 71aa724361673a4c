// Checks of the first, last and thin characters on drawn plates: dark strokes and ring-shaped
// neighbours on a light ground, so every test of a check sees ink where a plate would have it.
#include <gtest/gtest.h>

#include <string>

#include "carglyph/engine/box_lists.h"
#include "carglyph/engine/tests/reader_fixture.h"

namespace carglyph {
namespace {

using testing::Box;
using testing::OwnedList;
using testing::Picture;

// A plate picture whose first three characters are rings (like a 0) at x 10, 35 and 60, rows 15..44.
Picture Plate(int32_t width = 200, int32_t height = 60) {
    // Each ring is a dark block of 14 x 30 whose inner 8 x 24 pixels are painted back to the
    // ground value 200, which leaves a border 3 pixels thick all round.
    Picture pic(width, height);
    for (int32_t x : {10, 35, 60}) pic.Fill(x, 15, 14, 30).Fill(x + 3, 18, 8, 24, 200);
    return pic;
}

// The boxes coincide with the rings that Plate draws, so a change to one needs the same change to
// the other. A box pushed behind them has index 3.
std::vector<CharBox> Rings() {
    return {Box(10, 15, 14, 30, "A", 80), Box(35, 15, 14, 30, "B", 80), Box(60, 15, 14, 30, "C", 80)};
}

struct Checks : ::testing::Test {
    std::unique_ptr<CarglyphEngine> engine = testing::ReadingEngine("A", 200, 60);
    int32_t Trailing(Picture& pic, OwnedList& l) {
        return CheckTrailingChar(l.list, pic.data(), pic.width, pic.height, pic.workA.data(),
                                 pic.workB.data(), *engine);
    }
    int32_t Leading(Picture& pic, OwnedList& l) {
        return CheckLeadingChar(l.list, pic.data(), pic.width, pic.height, pic.workA.data(), pic.workB.data(),
                                *engine);
    }
    int32_t Thin(Picture& pic, OwnedList& l, int32_t d, int32_t e) {
        return CheckThinChar(l.list, d, e, pic.data(), pic.width, pic.height, pic.workA.data(),
                             pic.workB.data());
    }
};

TEST_F(Checks, TrailingLeavesShortListsAlone) {
    Picture pic = Plate();
    // Two of the five boxes carry "*", which leaves three others. Plate draws nothing at x 85, yet
    // the box there keeps both its label and its width of 2, so the check ends before it cuts or
    // judges the box.
    OwnedList l({Box(10, 15, 14, 30, "A"), Box(35, 15, 14, 30, "B"), Box(85, 15, 2, 30, "1", 60),
                 Box(120, 15, 14, 30, "*"), Box(150, 15, 14, 30, "*")});
    EXPECT_EQ(Trailing(pic, l), 0);
    EXPECT_STREQ(l[2].label, "1");
    EXPECT_EQ(l[2].width, 2);
}

TEST_F(Checks, TrailingOneIsCutToItsStrokeAndGoesBelowATenthOfItsHeight) {
    for (int32_t h : {31, 30}) {
        Picture pic = Plate();
        // The stroke is 3 wide inside a box 8 wide. Judged by the uncut box the aspect would be 8
        // x 100 / 31 = 25 and the "1" would stay, so the cut has to come before the test.
        pic.Fill(85, 15, 3, h);
        std::vector<CharBox> boxes = Rings();
        boxes.push_back(Box(85, 15, 8, h, "1", 60));
        OwnedList l(boxes);
        EXPECT_EQ(Trailing(pic, l), h == 31 ? 1 : 0) << h;  // 3 x 100 / 31 = 9, 3 x 100 / 30 = 10
        // The box is narrowed to 3 in both rounds: the cut remains even when the character is kept
        // and the call returns 0.
        EXPECT_EQ(l[3].width, 3);
        EXPECT_EQ(l[3].label[0], h == 31 ? '*' : '1');
    }
}

TEST_F(Checks, TrailingSevenOfAspect15GoesAt16ItIsJudgedByItsShape) {
    Picture pic = Plate();
    pic.Fill(85, 15, 5, 4).Fill(87, 19, 3, 27);  // a 7: its bar and stem
    OwnedList thin([] {
        auto b = Rings();
        // 5 x 100 / 33 = 15. The box goes although a well-drawn 7 lies in it, so at this aspect
        // the shape is not asked for.
        b.push_back(Box(85, 15, 5, 33, "7", 60));  // aspect 15
        return b;
    }());
    EXPECT_EQ(Trailing(pic, thin), 1);

    OwnedList judged([] {
        auto b = Rings();
        // 5 x 100 / 31 = 16, and the box now ends with the stem: 4 rows of bar and 27 of stem make
        // 31.
        b.push_back(Box(85, 15, 5, 31, "7", 60));  // aspect 16
        return b;
    }());
    EXPECT_EQ(Trailing(pic, judged), 0);
    EXPECT_STREQ(judged[3].label, "7");

    // The same box over an empty place has no bar at its top and goes.
    Picture blank = Plate();
    // The list can be used again only because the first call returned 0 and left its label at "7";
    // this call must therefore stay after it.
    EXPECT_EQ(Trailing(blank, judged), 1);
}

TEST_F(Checks, ThinCharByStrokesAboveAndBelow) {
    struct Case {
        const char* name;
        int32_t top, rows, width;
        // Serves both as the expected return value and as the sign that the label has become "*".
        int32_t rejected;
    } cases[] = {
        {"alone", 15, 30, 11, 0},
        {"through bar", 0, 60, 11, 1},           // strokes above and below, aspect 36
        {"bar below, aspect 30", 15, 45, 9, 1},  // a stroke with nothing passed above it
        {"bar below, aspect 36", 15, 45, 11, 0},
    };
    for (const Case& c : cases) {
        Picture pic = Plate();
        // Only the ink varies in height; the box covers rows 15..44 in each case. From row 0 with
        // 60 rows the stroke runs 15 rows past the box at both ends, from row 15 with 45 rows it
        // does so only below. The aspects are 11 x 100 / 30 = 36 and 9 x 100 / 30 = 30.
        pic.Fill(90, c.top, c.width, c.rows);
        std::vector<CharBox> boxes = Rings();
        boxes.push_back(Box(90, 15, c.width, 30, "1", 60));
        OwnedList l(boxes);
        EXPECT_EQ(Thin(pic, l, 3, 2), c.rejected) << c.name;
        EXPECT_EQ(l[3].label[0], c.rejected ? '*' : '1') << c.name;
    }
}

TEST_F(Checks, LeadingBoxByItsSizeAndNeighbours) {
    Picture pic = Plate();
    OwnedList low({Box(10, 20, 8, 5, "E", 60), Box(35, 15, 14, 30, "B")});
    EXPECT_EQ(Leading(pic, low), 1);
    EXPECT_STREQ(low[0].label, "*");

    // With no second box there is no neighbour to compare with, and the box stays although its
    // label is of the kind tested.
    OwnedList alone({Box(10, 15, 14, 30, "P", 60)});
    EXPECT_EQ(Leading(pic, alone), 0);
    EXPECT_STREQ(alone[0].label, "P");

    for (int32_t h = 6; h <= 9; ++h) {
        OwnedList r({Box(100, 20, 6, h, "R", 60), Box(120, 15, 14, 30, "B")});
        EXPECT_EQ(Leading(pic, r), 1) << h;
    }
}

// An A-like 32 x 32 glyph whose left edge steps left three times in its upper rows; with `split`,
// row 15 also holds a second run.
Picture StepGlyph(bool split) {
    Picture pic(200, 60);
    const int32_t x0 = 20, y0 = 10;
    // All four blocks end at x0 + 25, so only the left edge moves: from x0 + 20 to 18, 16 and 14,
    // at rows 6, 12 and 18.
    pic.Fill(x0 + 20, y0, 6, 6)
        .Fill(x0 + 18, y0 + 6, 8, 6)
        .Fill(x0 + 16, y0 + 12, 10, 6)
        .Fill(x0 + 14, y0 + 18, 12, 14);
    // Columns x0 + 26 and x0 + 27 stay ground, which makes these three pixels a run of their own.
    if (split) pic.Fill(x0 + 28, y0 + 15, 3, 1);
    pic.Fill(80, 15, 14, 30).Fill(83, 18, 8, 24, 200);
    return pic;
}

TEST_F(Checks, LeadingAWithThreeEdgeShiftsNeedsASplitRow) {
    for (bool split : {false, true}) {
        Picture pic = StepGlyph(split);
        OwnedList l({Box(20, 10, 32, 32, "A", 60), Box(80, 15, 14, 30, "B")});
        EXPECT_EQ(Leading(pic, l), split ? 0 : 1) << split;
    }
}

TEST_F(Checks, LeadingOneNearTheTopEndsWithoutChange) {
    Picture pic = Plate();
    pic.Fill(100, 5, 8, 50);  // a stroke that runs on below the box
    OwnedList l({Box(100, 5, 8, 30, "1", 60), Box(130, 15, 14, 30, "B")});
    pic.Fill(130, 15, 14, 30).Fill(133, 18, 8, 24, 200);
    // A return of 1 does not mean that the box was rejected: here the label stays "1", so a caller
    // has to look at the label as well.
    EXPECT_EQ(Leading(pic, l), 1);
    EXPECT_STREQ(l[0].label, "1");
}

TEST_F(Checks, OddListsAndBoxesStayInsideTheBuffers) {
    Picture pic(64, 40);
    pic.Fill(5, 5, 8, 20).Fill(15, 8, 3, 30).Fill(40, 0, 4, 40).Fill(50, 10, 14, 12);
    const std::string labels = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ*";
    // In turn: over the top left corner, over three edges, over the bottom right corner, empty,
    // wholly outside the 64 x 40 picture, and one column that runs past the last row.
    const std::vector<CharBox> odd = {Box(-20, -10, 30, 25), Box(50, -5, 40, 70), Box(60, 35, 10, 30),
                                      Box(0, 0, 0, 0),       Box(70, 50, 8, 20),  Box(10, 10, 1, 39)};
    for (char c : labels) {
        const char label[2] = {c, 0};
        for (size_t k = 0; k < odd.size(); ++k) {
            std::vector<CharBox> boxes = {Box(5, 5, 8, 20, "B"), Box(15, 5, 8, 20, "C"),
                                          Box(25, 5, 8, 20, "D")};
            boxes.insert(boxes.begin() + static_cast<long>(k % 4), odd[k]);
            boxes[k % 4].label[0] = c;
            // The checks change their lists, so each one gets its own copy. The two thin calls
            // share `t`, and the second sees what the first has left.
            OwnedList a(boxes), b(boxes), t(boxes);
            Leading(pic, a);
            CopyLabel(b[static_cast<int32_t>(boxes.size()) - 1].label, label);
            // The odd box also has to stand last for the trailing check, wherever it was inserted
            // above.
            b[static_cast<int32_t>(boxes.size()) - 1] = odd[k];
            CopyLabel(b[static_cast<int32_t>(boxes.size()) - 1].label, label);
            Trailing(pic, b);
            Thin(pic, t, static_cast<int32_t>(k % 4), 0);
            Thin(pic, t, 3, 2);
        }
    }
    OwnedList empty;
    EXPECT_EQ(Leading(pic, empty), 0);
    EXPECT_EQ(Trailing(pic, empty), 0);
    // The indices 0 and 1 lie beyond the count of an empty list, and the call must return before
    // it uses them.
    EXPECT_EQ(Thin(pic, empty, 0, 1), 0);
    std::vector<CharBox> full(CharBoxList::kCapacity, Box(5, 5, 8, 20, "1"));
    OwnedList l(full);
    Leading(pic, l);
    Trailing(pic, l);
}

}  // namespace
}  // namespace carglyph
