// Stroke-profile measures and the 0/8/B/D re-check on small drawn characters: which columns and rows
// take part in the profile counts, the middle band, the left-side verdicts and the boxes the re-check
// leaves alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carglyph/engine/tests/shape_fixture.h"

namespace carglyph {
namespace {

using testing::Drawn;
using testing::Fill;
using testing::Plain;

// A picture whose column x is inked from row tops[x] to the bottom (-1: a column without ink).
Drawn Columns(const std::vector<int>& tops, int32_t height) {
    Drawn d = Plain(static_cast<int32_t>(tops.size()), height, 0);
    for (int32_t x = 0; x < d.width; ++x)
        for (int32_t y = tops[x]; tops[x] >= 0 && y < height; ++y)
            d.pixels[static_cast<size_t>(y) * d.width + x] = 255;
    return d;
}

struct ProfileCase {
    const char* name;
    std::vector<int> tops;  // 12 columns, 10 rows; the last two columns are never measured
    TopProfile want;
};

TEST(MeasureTopProfile, WhichColumnsTakePart) {
    // Fields: leftDepth, leftRises, leftFalls, rightDepth, rightFalls, rightRises, valleyColumn, deepColumns.
    const ProfileCase cases[] = {
        // Column 2 holds no ink: its top is 0 and neither step beside it counts.
        {"blank column", {1, 2, -1, 3, 4, 6, 5, 4, 3, 2, 1, 1}, {4, 3, 0, 4, 4, 0, 5, 4}},
        // Equal neighbours are neither a rise nor a fall; a step of 4 rows or more does not count.
        {"equal and steep steps", {2, 2, 2, 3, 3, 7, 3, 3, 3, 3, 0, 0}, {5, 1, 0, 4, 0, 0, 5, 1}},
        // A valley 2 rows deep or less is no valley, but the counts still split at its first column.
        {"shallow valley", {1, 2, 1, 2, 2, 1, 2, 1, 2, 1, 0, 0}, {0, 2, 1, 0, 3, 2, 0, 0}},
    };
    auto engine = testing::ShapeEngine();
    for (const ProfileCase& c : cases) {
        Drawn d = Columns(c.tops, 10);
        const TopProfile p = engine->MeasureTopProfile(d.width, d.height, d.data(), 8);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p.leftDepth, c.want.leftDepth);
        EXPECT_EQ(p.leftRises, c.want.leftRises);
        EXPECT_EQ(p.leftFalls, c.want.leftFalls);
        EXPECT_EQ(p.rightDepth, c.want.rightDepth);
        EXPECT_EQ(p.rightFalls, c.want.rightFalls);
        EXPECT_EQ(p.rightRises, c.want.rightRises);
        EXPECT_EQ(p.valleyColumn, c.want.valleyColumn);
        EXPECT_EQ(p.deepColumns, c.want.deepColumns);
    }
}

TEST(MeasureKArms, CountsBothArmsOfATransposedK) {
    // Transposed K: the stem is the top row, the arms run down to the left and right corners.
    auto engine = testing::ShapeEngine();
    Drawn d = Columns({0, 1, 2, 3, 4, 5, 6, 5, 4, 3, 2, 1, 0, 0}, 10);
    const KArmProfile p = engine->MeasureKArms(d.width, d.data(), 8);
    EXPECT_EQ(p.leftDepth, 4);   // valley column 6 (top 6) against column 2: a top of 1 takes no part
    EXPECT_EQ(p.rightDepth, 4);  // against column 10
    EXPECT_EQ(p.rises, 5);       // columns 1 .. 5: a step from a top of 0 does not count
    EXPECT_EQ(p.falls, 4);       // columns 7 .. 10 falling toward the corner
}

TEST(LeftEdgeShifts, CountRowsMovingLeftByOneToEight) {
    const Drawn d = testing::Draw({
        "......##",
        ".....###",  // 1 left
        ".....###",  // equal
        "........",  // no edge: the next row compares with W - 1
        "....####",  // 3 left of W - 1 = 7
        "####....",  // 4 left
    });
    EXPECT_EQ(CountLeftEdgeShifts(d.pixels.data(), d.width, 5), 3);
    EXPECT_EQ(CountLeftEdgeShifts(d.pixels.data(), d.width, 2), 1);
    EXPECT_EQ(CountLeftEdgeShiftsUpper(6, d.pixels.data(), d.width), 2);  // rows 0 .. 4
}

TEST(IsLeftEdgeSteady, AStemIsSteadyABowlIsNot) {
    Drawn stem = Plain(16, 32, 0, {{2, 0, 4, 32}});
    EXPECT_EQ(CarglyphEngine::IsLeftEdgeSteady(stem.data(), 16), 1);
    // A left side that comes in four times above row 17.
    Drawn bowl = Plain(16, 32, 0, {{2, 8, 4, 24}, {3, 6, 4, 2}, {4, 4, 4, 2}, {5, 2, 4, 2}, {6, 0, 4, 2}});
    EXPECT_EQ(CarglyphEngine::IsLeftEdgeSteady(bowl.data(), 16), 0);
}

TEST(HasSolidMiddleBand, NeedsEmptyRowsAroundThreeInkedRows) {
    struct Case {
        const char* name;
        std::vector<Fill> ink;
        int32_t want;
    } cases[] = {
        {"no empty row", {{0, 0, 12, 16}}, 0},
        {"band of six rows", {{0, 5, 12, 6}}, 1},
        {"band of two rows", {{0, 7, 12, 2}}, 0},
        {"ink only in the outer columns", {{0, 0, 1, 16}, {11, 0, 1, 16}}, 0},
    };
    auto engine = testing::ShapeEngine();
    for (const Case& c : cases) {
        Drawn d = Plain(12, 16, 0, c.ink);
        EXPECT_EQ(CarglyphEngine::HasSolidMiddleBand(*engine, 12, 16, d.data()), c.want) << c.name;
    }
}

// A gray source (ink 20 on ground 200) with `ink` drawn into a box at (4, 3) of the given size.
struct Source {
    Drawn gray;
    CharBox box;
};
Source BoxIn(int32_t width, int32_t height, const std::vector<Fill>& ink, const char* label) {
    Source s{Plain(width + 8, height + 6, 200), {}};
    for (Fill f : ink) {
        f.x += 4;
        f.y += 3;
        for (int32_t y = f.y; y < f.y + f.h && y < 3 + height; ++y)
            for (int32_t x = f.x; x < f.x + f.w && x < 4 + width; ++x)
                s.gray.pixels[static_cast<size_t>(y) * s.gray.width + x] = 20;
    }
    s.box.x = 4;
    s.box.y = 3;
    s.box.width = width;
    s.box.height = height;
    CopyLabel(s.box.label, label);
    return s;
}

// A B of straight strokes: the stem, three bars and a straight right side.
const std::vector<Fill> kStraightB = {
    {0, 0, 4, 40}, {0, 0, 16, 4}, {0, 18, 16, 4}, {0, 36, 16, 4}, {12, 0, 4, 40}};

TEST(RecheckRoundChars, RelabelsFromTheLeftSide) {
    auto engine = testing::ShapeEngine();
    std::vector<uint8_t> scratch(64 * 64), work(64 * 64);
    struct Case {
        const char* name;
        int32_t height;
        const char* label;
        const char* want;
    } cases[] = {
        // An 8 without a waist whose left bulge counts stay low has a straight side: a B.
        {"straight 8", 40, "8", "B"},
        {"straight B", 40, "B", "B"},
        // A box 5 pixels high is never re-checked.
        {"box 5 high", 5, "8", "8"},
        // Other readings are left alone.
        {"other reading", 40, "3", "3"},
    };
    for (const Case& c : cases) {
        Source s = BoxIn(16, c.height, kStraightB, c.label);
        EXPECT_TRUE(CarglyphEngine::RecheckRoundChars(*engine, scratch.data(), work.data(), s.gray.data(),
                                                      s.gray.width, &s.box, 1));
        EXPECT_STREQ(s.box.label, c.want) << c.name;
    }
    CharBox none;
    EXPECT_FALSE(
        CarglyphEngine::RecheckRoundChars(*engine, scratch.data(), work.data(), scratch.data(), 8, &none, 0));
}

TEST(HasStraightLeftSide, LeavesTheWorkingImageMirrored) {
    Drawn d = Plain(16, 40, 0, {{0, 0, 4, 40}, {4, 0, 12, 2}});  // a stem with a bar on top
    std::vector<uint8_t> scratch(d.pixels.size());
    EXPECT_EQ(CarglyphEngine::HasStraightLeftSide(d.data(), scratch.data(), 16, "B"), 1);
    EXPECT_EQ(d.pixels[39 * 16 + 8], 255);  // the bar is now at the bottom
    EXPECT_EQ(d.pixels[0 * 16 + 8], 0);
}

TEST(JudgeLeftSide, SmallBulgesOnBothHalvesAnswerOneForRoundReadings) {
    // A gray stem character: the left side is straight, so every label but 8 and B answers 1 at once.
    auto engine = testing::ShapeEngine();
    for (const char* label : {"0", "D", "3"}) {
        Drawn d = Plain(32, 32, 200, {{4, 2, 6, 28}, {4, 2, 22, 5}, {4, 25, 22, 5}, {22, 2, 5, 28}}, 20);
        std::vector<uint8_t> scratch(d.pixels.size());
        EXPECT_EQ(CarglyphEngine::JudgeLeftSide(32, 32, *engine, d.data(), scratch.data(), label), 1)
            << label;
        // Binarised (ink 255) and mirrored: the stem's ink is 255 now.
        EXPECT_EQ(d.pixels[16 * 32 + 5], 255);
    }
}

}  // namespace
}  // namespace carglyph
