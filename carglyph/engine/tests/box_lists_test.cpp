// Box list operations, column segmentation, classification of a list and the merge of split pairs.
// Classifier-dependent paths run against a model that reads everything as one label, so each branch
// is forced by the picture alone.
#include "carglyph/engine/box_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "carglyph/engine/tests/reader_fixture.h"
#include "tools/picturemaker/plate_frames.h"

namespace carglyph {
namespace {

using testing::Box;
using testing::OwnedList;
using testing::Picture;

// The inputs "a" and "b" share x 5 and arrive in that order, yet "b" comes out ahead of "a". The
// sort is therefore not stable, and code that relies on the input order of boxes with equal x
// would break.
TEST(BoxLists, SortByXKeepsEqualXBehindTheBoxInFront) {
    OwnedList l({Box(5, 0, 4, 12, "a"), Box(5, 0, 4, 12, "b"), Box(3, 0, 4, 12, "c")});
    EXPECT_EQ(SortBoxesByX(l.list), 3);
    EXPECT_EQ(std::string(l[0].label) + l[1].label + l[2].label, "cba");
}

// The y values 10 and 11 have to count as one row. A plain comparison by y would put "b" at y 10
// ahead of "a" at y 11, while the expected order takes "a" first because its x is 10 against 30.
TEST(BoxLists, SortByRowPutsTheUpperRowFirst) {
    OwnedList l(
        {Box(30, 40, 8, 12, "d"), Box(10, 40, 8, 12, "c"), Box(30, 10, 8, 12, "b"), Box(10, 11, 8, 12, "a")});
    SortBoxesByRow(l.list);
    EXPECT_EQ(std::string(l[0].label) + l[1].label + l[2].label + l[3].label, "abcd");
}

TEST(BoxLists, CompactionKeepsTheFirst39AndDropsUnread) {
    std::vector<CharBox> many;
    // The score repeats the input position, so the score of 38 checked at index 38 shows that the
    // front of the list survives and positions 39 to 44 are cut.
    for (int32_t i = 0; i < 45; ++i) many.push_back(Box(i, 0, 4, 12, "A", i));
    OwnedList l(many);
    EXPECT_EQ(CompactBoxList(l.list), 0);
    ASSERT_EQ(l.list.count, 39);
    EXPECT_EQ(l[38].score, 38);

    // The unread box in the middle goes and "B" closes the gap at index 1, with its score still
    // attached.
    OwnedList mixed({Box(1, 0, 4, 12, "A", 1), Box(2, 0, 4, 12, "*"), Box(3, 0, 4, 12, "B", 3)});
    CompactBoxList(mixed.list);
    ASSERT_EQ(mixed.list.count, 2);
    EXPECT_EQ(mixed[1].score, 3);
}

// Each dropped case misses the limits by one: width 2 and height 10 are the smallest sizes kept,
// and x or y may be 0 but not negative.
TEST(BoxLists, DegenerateBoxesAreDropped) {
    struct Case {
        CharBox box;
        bool kept;
    } cases[] = {
        {Box(0, 0, 2, 10), true},   {Box(0, 0, 1, 10), false},  {Box(0, 0, 2, 9), false},
        {Box(-1, 0, 5, 20), false}, {Box(0, -1, 5, 20), false},
    };
    for (const Case& c : cases) {
        OwnedList l({c.box});
        DropDegenerateBoxes(l.list);
        EXPECT_EQ(l.list.count, c.kept ? 1 : 0) << c.box.width << "x" << c.box.height << " at " << c.box.x;
    }
}

TEST(BoxLists, AppendDropsRecordsBeyondTheRoom) {
    OwnedList l;
    // A negative count is treated as an empty list, so the append ends at 1 and not at -2.
    l.list.count = -3;
    AppendCharBox(l.list, Box(1, 1, 4, 12, "A"));
    EXPECT_EQ(l.list.count, 1);
    // Only the count is raised here, no records are written. With the list full, the append must
    // leave the count alone, since one more record would lie beyond the capacity.
    l.list.count = CharBoxList::kCapacity;
    AppendCharBox(l.list, Box(9, 9, 4, 12, "Z"));
    EXPECT_EQ(l.list.count, CharBoxList::kCapacity);
}

TEST(BoxLists, OverlapLosesTheNarrowBoxReadingAndKeepsItsGeometry) {
    // The narrow box spans columns 15 to 26, wholly within the wide one's 10 to 39. It has the far
    // higher score, 99 against 10, so the loss of its reading below shows that the score does not
    // decide.
    const CharBox wide = Box(10, 10, 30, 30, "W", 10), narrow = Box(15, 12, 12, 30, "1", 99);  // aspect 40
    EXPECT_EQ(BoxesOverlap(wide, narrow), 1);
    EXPECT_EQ(BoxesOverlap(wide, Box(34, 12, 12, 30)), 0);  // only half of the narrower inside
    OwnedList l({wide, narrow});
    ResolveOverlaps(l.list);
    EXPECT_STREQ(l[0].label, "W");
    EXPECT_STREQ(l[1].label, "*");
    EXPECT_EQ(l[1].score, 0);
    // The box stays in the list with its size and place, so a later pass over unread boxes can
    // still try it.
    EXPECT_EQ(l[1].width, 12);
    EXPECT_EQ(l[1].x, 15);
}

TEST(BoxLists, ShortBoxesGoAndOnesGoEarlier) {
    // The read heights 120, 120, 84, 84 and 92 add up to 500, a mean of 100 over five boxes. The
    // unread box of height 50 stays out of the mean but is dropped all the same. Height 84
    // separates the two limits: "1" goes and "C" stays.
    OwnedList l({Box(0, 0, 8, 120, "A"), Box(10, 0, 8, 120, "B"), Box(20, 0, 8, 84, "1"),
                 Box(30, 0, 8, 84, "C"), Box(40, 0, 8, 92, "D"), Box(50, 0, 8, 50, "*")});
    EXPECT_TRUE(DropShortBoxes(l.list, 80));  // mean read height 100: 80 and below go, ones at 85 and below
    ASSERT_EQ(l.list.count, 4);
    EXPECT_STREQ(l[2].label, "C");
}

// A 0/1 mask with filled rectangles.
struct Mask {
    int32_t w, h;
    std::vector<uint8_t> m;
    // Work space handed to SegmentColumns, one row and one column larger than the mask. The tests
    // leave it zeroed and never fill it themselves.
    std::vector<int32_t> integral;
    Mask(int32_t width, int32_t height)
        : w(width),
          h(height),
          m(static_cast<size_t>(width) * height, 0),
          integral(static_cast<size_t>(width + 1) * (height + 1)) {}
    // The right and bottom ends are exclusive, and nothing is clipped, so the rectangle must lie
    // inside the mask. Returning the mask lets calls be chained.
    Mask& Ink(int32_t x, int32_t y, int32_t bw, int32_t bh) {
        for (int32_t r = y; r < y + bh; ++r)
            for (int32_t c = x; c < x + bw; ++c) m[static_cast<size_t>(r) * w + c] = 1;
        return *this;
    }
};

TEST(SegmentColumns, CutsRunsAndResumesTwoColumnsAfterTheEnd) {
    Mask mask(100, 40);
    // Only column 15 is blank between the second and third runs. The second run ends there, so the
    // walk resumes at 17, already inside the third run.
    mask.Ink(0, 8, 4, 20).Ink(10, 8, 5, 20).Ink(16, 8, 5, 20).Ink(40, 8, 6, 20);
    OwnedList out;
    ASSERT_TRUE(SegmentColumns(mask.m.data(), mask.integral.data(), mask.w, mask.h, Box(0, 0, 100, 40),
                               out.list, 1, 1));
    ASSERT_EQ(out.list.count, 3);  // the run at the left edge is dropped
    EXPECT_EQ(out[0].x, 9);
    EXPECT_EQ(out[1].x, 16);  // the walk resumes at 17 and starts one column left of it
    EXPECT_EQ(out[2].x, 39);
    for (int32_t i = 0; i < out.list.count; ++i) {
        EXPECT_GT(out[i].x, 0);
        EXPECT_GT(out[i].y, 0);
        EXPECT_STREQ(out[i].label, "*");
        // The ink covers rows 8 to 27, so a box may be taller than its character but must not cut
        // into it.
        EXPECT_LE(out[i].y, 8);
        EXPECT_GE(out[i].y + out[i].height, 28);
    }
}

TEST(SegmentColumns, TrimsFrameLinesOfWideBoxes) {
    Mask mask(130, 40);
    // The box covers rows 5 to 26 and columns 5 to 114, and each line fills its full width. If
    // either line stayed in the band, every column would hold ink and the five characters would
    // form a single run.
    mask.Ink(5, 5, 110, 1).Ink(5, 26, 110, 1);  // frame lines on the box's first and last rows
    for (int32_t x = 15; x < 100; x += 20) mask.Ink(x, 9, 8, 14);
    OwnedList out;
    ASSERT_TRUE(SegmentColumns(mask.m.data(), mask.integral.data(), mask.w, mask.h, Box(5, 5, 110, 22),
                               out.list, 1, 1));
    ASSERT_EQ(out.list.count, 5);
    for (int32_t i = 0; i < out.list.count; ++i) {
        EXPECT_GT(out[i].y, 5);
        EXPECT_LE(out[i].y + out[i].height, 26);
    }
}

TEST(SegmentColumns, RestoresTheHeightWhenTooFewRowsWouldRemain) {
    // A frame line on the box's last two rows: with 11 rows the trim would leave 9, so the line stays
    // in the band and joins the characters into one run; with 13 rows it goes and they stay apart.
    for (int32_t height : {11, 13}) {
        Mask mask(100, 30);
        // The characters take rows 7 to 13 and the line follows directly: rows 14 and 15 for
        // height 11, rows 16 and 17 for height 13.
        mask.Ink(15, 7, 4, 7).Ink(35, 7, 4, 7).Ink(5, 5 + height - 2, 60, 2);
        OwnedList out;
        ASSERT_TRUE(SegmentColumns(mask.m.data(), mask.integral.data(), mask.w, mask.h, Box(5, 5, 60, height),
                                   out.list, 1, 1));
        ASSERT_EQ(out.list.count, height == 11 ? 1 : 2) << height;
        if (height == 11) {
            // A character is 4 columns wide, so a width above 50 proves that the line joined the
            // run, and not merely that one character was missed.
            EXPECT_GT(out[0].width, 50);
        }
    }
}

TEST(SegmentColumns, UnusableBoxesGiveAnEmptyList) {
    Mask mask(40, 30);
    // The list starts with a box in it, so the count of 0 after the failed call shows that old
    // contents are cleared even when nothing can be segmented.
    OwnedList out({Box(1, 1, 5, 12)});
    EXPECT_FALSE(SegmentColumns(mask.m.data(), mask.integral.data(), mask.w, mask.h, Box(60, 5, 10, 10),
                                out.list, 1, 1));
    EXPECT_EQ(out.list.count, 0);
    EXPECT_FALSE(SegmentColumns(mask.m.data(), mask.integral.data(), mask.w, mask.h, Box(5, 5, 2, 20),
                                out.list, 1, 1));
    Mask row(40, 1);
    EXPECT_FALSE(
        SegmentColumns(row.m.data(), row.integral.data(), row.w, row.h, Box(0, 0, 40, 1), out.list, 1, 1));
}

TEST(ClassifyBoxes, ReadsEveryBoxAndForgetsReadingsNoLongerAccepted) {
    auto engine = testing::ReadingEngine("K", 120, 48);
    Picture pic(120, 48);
    pic.Fill(10, 10, 8, 20).Fill(40, 10, 8, 20);
    OwnedList l({Box(8, 8, 12, 24), Box(38, 8, 12, 24, "Q", 90), Box(200, 8, 12, 24), Box(70, 8, 1, 40)});
    EXPECT_EQ(
        ClassifyBoxes(pic.data(), pic.workA.data(), pic.workB.data(), *engine, pic.width, pic.height, l.list),
        2);
    ASSERT_EQ(l.list.count, 2);  // the box past the picture and the hairline are gone
    EXPECT_STREQ(l[1].label, "K");
    EXPECT_GT(l[1].score, 0);

    engine->EnableClassesByLabel("K");  // the classifier no longer accepts anything
    EXPECT_EQ(
        ClassifyBoxes(pic.data(), pic.workA.data(), pic.workB.data(), *engine, pic.width, pic.height, l.list),
        0);
    EXPECT_STREQ(l[0].label, "*");
    EXPECT_EQ(l[1].score, 0);
}

// Only the unread box is classified, hence the return value of 1. The model would answer "P" for
// the second box as well, so its surviving "Q" shows that read boxes are skipped.
TEST(ClassifyBoxes, RetryReadsUnreadBoxesWithoutMovingThem) {
    auto engine = testing::ReadingEngine("P", 120, 48);
    Picture pic(120, 48);
    OwnedList l({Box(8, 8, 12, 24), Box(38, 8, 12, 24, "Q", 90)});
    EXPECT_EQ(RetryUnreadBoxes(pic.data(), pic.workA.data(), pic.workB.data(), *engine, pic.width, pic.height,
                               l.list),
              1);
    EXPECT_STREQ(l[0].label, "P");
    EXPECT_EQ(l[0].x, 8);
    EXPECT_EQ(l[0].height, 24);
    EXPECT_STREQ(l[1].label, "Q");
}

// Two thin "1"s 3 pixels apart, 32 rows high, joined by a crossbar of `bar` rows in the middle.
Picture SplitPair(int32_t bar) {
    Picture pic(64, 48);
    // The strokes take columns 20 to 23 and 27 to 30, leaving columns 24 to 26 as the gap. The
    // crossbar starts at row 22 and spans all 11 columns.
    pic.Fill(20, 8, 4, 32).Fill(27, 8, 4, 32);
    if (bar > 0) pic.Fill(20, 8 + 14, 11, bar);
    return pic;
}

// The model answers "H" for any picture, so the classifier alone cannot hold back a merge; the
// crossbar rows in the gap decide. The merged box runs from column 20 to 30, which gives the width
// of 11.
TEST(MergeSplitPairs, AnHNeedsThreeCrossbarRows) {
    auto engine = testing::ReadingEngine("H", 64, 48);
    for (int32_t bar : {0, 2, 3, 5}) {
        Picture pic = SplitPair(bar);
        OwnedList l({Box(20, 8, 4, 32, "1", 50), Box(27, 8, 4, 32, "1", 50)});
        MergeSplitPairs(pic.data(), pic.workA.data(), pic.workB.data(), *engine, pic.width, pic.height,
                        l.list);
        if (bar >= 3) {
            ASSERT_EQ(l.list.count, 1) << bar;
            EXPECT_STREQ(l[0].label, "H");
            EXPECT_EQ(l[0].width, 11);
        } else {
            ASSERT_EQ(l.list.count, 2) << bar;
            EXPECT_STREQ(l[0].label, "1");
        }
    }
}

TEST(MergeSplitPairs, OtherReadingsMergeAndWideGapsDoNot) {
    auto engine = testing::ReadingEngine("U", 64, 48);
    // There is no crossbar at all, yet the pair merges, because the crossbar condition does not
    // apply to a "U".
    Picture pic = SplitPair(0);
    OwnedList l({Box(20, 8, 4, 32, "1", 50), Box(27, 8, 4, 32, "1", 50)});
    MergeSplitPairs(pic.data(), pic.workA.data(), pic.workB.data(), *engine, pic.width, pic.height, l.list);
    ASSERT_EQ(l.list.count, 1);
    EXPECT_STREQ(l[0].label, "U");

    // Here 13 columns lie between the boxes, from 14 to 26, instead of 3, and the pair stays apart
    // under the same model.
    OwnedList apart({Box(10, 8, 4, 32, "1", 50), Box(27, 8, 4, 32, "1", 50)});
    MergeSplitPairs(pic.data(), pic.workA.data(), pic.workB.data(), *engine, pic.width, pic.height,
                    apart.list);
    EXPECT_EQ(apart.list.count, 2);
}

}  // namespace
}  // namespace carglyph

namespace carglyph {
namespace {

// The committed character model reads a made plate cut into columns.
TEST(ClassifyBoxes, CommittedModelReadsAMadePlate) {
    std::ifstream file(LPR_COMMITTED_MODEL, std::ios::binary);
    const std::vector<uint8_t> model((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    // A file that cannot be opened yields an empty vector without an error, so a wrong model path
    // stops here.
    ASSERT_FALSE(model.empty());
    std::string error;
    auto renderer = picturemaker::GlyphRenderer::OpenPlateFaces(&error);
    ASSERT_TRUE(renderer) << error;
    picturemaker::PlateFrameOptions options;
    options.texts = {"KX4721"};
    options.bolts = false;
    picturemaker::PlateFrame frame;
    ASSERT_TRUE(picturemaker::MakePlateFrame(options, *renderer, frame, &error)) << error;
    const picturemaker::PlateTruth& truth = frame.plates.at(0);

    // Declared ahead of the engine, the override is in place when Initialize runs and is destroyed
    // only after the engine.
    platform::ResourceOverride resource(kModelResourceType, kModelResourceId, model);
    CarglyphEngine engine;
    ASSERT_TRUE(engine.Initialize(frame.width, frame.height, ""));
    ASSERT_NE(engine.Model, nullptr);
    engine.SetClassLimitRatio(0.8f);

    // The characters' row band, a little wider, segmented on the plate's two-class mask.
    int32_t left = frame.width, top = frame.height, right = 0, bottom = 0;
    for (const auto& c : truth.chars) {
        left = std::min(left, c.left);
        top = std::min(top, c.top);
        right = std::max(right, c.right);
        bottom = std::max(bottom, c.bottom);
    }
    // The margins make the band run from left - 4 to right + 4 and from top - 3 to bottom + 3.
    const CharBox band = testing::Box(left - 4, top - 3, right - left + 9, bottom - top + 7);
    const int64_t area = static_cast<int64_t>(frame.width) * frame.height;
    std::vector<uint8_t> mask(area), a(area), b(area);
    BinarizeByMeanSplit(frame.gray.data(), frame.width, frame.height, band, mask.data(), a.data(), b.data());
    OwnedList boxes;
    ASSERT_TRUE(SegmentColumns(mask.data(), engine.Integral[0].get(), frame.width, frame.height, band,
                               boxes.list, 1, 1));
    ASSERT_GE(boxes.list.count, 4);
    const int32_t read =
        ClassifyBoxes(frame.gray.data(), a.data(), b.data(), engine, frame.width, frame.height, boxes.list);
    SortBoxesByX(boxes.list);
    std::string text;
    for (int32_t i = 0; i < boxes.list.count; ++i) text += boxes[i].label[0];
    int32_t matching = 0;
    // This tests presence, not position. The six characters of the text differ, so four matches
    // mean four separate characters were found; with a repeated character, one reading would count
    // twice.
    for (char c : truth.text) matching += text.find(c) != std::string::npos;
    EXPECT_GE(read, 4) << text;
    EXPECT_GE(matching, 4) << text;
}

}  // namespace
}  // namespace carglyph
