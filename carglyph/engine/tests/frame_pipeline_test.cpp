// Candidate processing and the geometry of a reading: the plausibility count, the merge of a second
// row, the mapping of a cut image's boxes into the frame, and the rescale of tall or wide cuts with
// the boxes coming back in the cut's pixels.
#include "carglyph/engine/frame_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "carglyph/engine/tests/reader_fixture.h"

namespace carglyph {
namespace {

using testing::Box;
using testing::OwnedList;

// Boxes stand 25 pixels apart and are 20 wide, so neighbours keep a 5-pixel gap. All share y 20,
// label and score; a test then changes single boxes to isolate one condition.
std::vector<CharBox> Row(int32_t n, int32_t height, const char* label, int32_t score) {
    std::vector<CharBox> boxes;
    for (int32_t i = 0; i < n; ++i) boxes.push_back(Box(10 + 25 * i, 20, 20, height, label, score));
    return boxes;
}

TEST(ReadingScore, CountsWellReadCharactersOfPlausibleReadings) {
    struct Case {
        const char* name;
        std::vector<CharBox> boxes;
        int32_t reread;
        int32_t score;
    };
    // The two U rows differ only in the re-read flag: the same three boxes count 0 on a first read
    // and 3 on a re-read.
    std::vector<Case> cases = {
        {"five good", Row(5, 30, "A", 50), 0, 5},
        {"weak scores do not count", Row(5, 30, "A", 30), 1, 0},
        {"three low boxes", Row(3, 14, "A", 50), 1, 0},
        {"mostly thin strokes", Row(10, 30, "1", 50), 1, 0},
        {"sevens", Row(7, 30, "7", 50), 1, 0},
        {"only U", Row(3, 30, "U", 50), 0, 0},
        {"U on a re-read", Row(3, 30, "U", 50), 1, 3},
    };
    std::vector<CharBox> smallest = Row(4, 30, "A", 50);
    // One box of height 10 brings the whole reading to 0, not to the 3 that its good neighbours
    // would give.
    smallest[2].height = 10;
    cases.push_back({"a box of 10 among four", smallest, 0, 0});
    std::vector<CharBox> tenWeak = Row(10, 30, "A", 20);
    // A score of 20 does not count and 50 does, so ten boxes give 1: the result counts well read
    // boxes, not the list's length.
    tenWeak[0].score = 50;
    cases.push_back({"ten boxes, one well read", tenWeak, 0, 1});
    std::vector<CharBox> unread = Row(5, 30, "A", 50);
    // The box keeps its score of 50, so only the "*" label can leave it out: 5 - 1 = 4.
    CopyLabel(unread[4].label, "*");
    cases.push_back({"unread boxes are left out", unread, 0, 4});
    for (const Case& c : cases)
        EXPECT_EQ(ReadingScore(c.boxes.data(), static_cast<int32_t>(c.boxes.size()), c.reread), c.score)
            << c.name;
}

TEST(MergeRowChars, InsertsTallCharactersOfANearbyRowInFront) {
    OwnedList plate(Row(3, 30, "A", 50));
    // The plate's boxes span y 20 to 50 and these start at 40, so the rows overlap. B and D are 28
    // high and join; C is only 10 high. That makes 3 + 2 = 5.
    std::vector<CharBox> rowBoxes = {Box(5, 40, 20, 28, "B", 50), Box(30, 40, 20, 10, "C", 50),
                                     Box(55, 40, 20, 28, "D", 50)};
    OwnedList row(rowBoxes);
    MergeRowChars(plate.list, row.list);
    ASSERT_EQ(plate.list.count, 5);
    EXPECT_STREQ(plate[0].label, "B");  // the row's order is kept; the low "C" stays out
    EXPECT_STREQ(plate[1].label, "D");
    EXPECT_STREQ(plate[2].label, "A");

    OwnedList far(Row(3, 30, "A", 50));
    // Moved to y 80, the same row starts 30 pixels below the plate's lower edge at 50, so none of
    // it is merged.
    for (CharBox& b : row.storage) b.y = 80;
    MergeRowChars(far.list, row.list);
    EXPECT_EQ(far.list.count, 3);
}

TEST(FrameGeometry, LevelCutsOnlyMoveByTheOrigin) {
    auto engine = testing::ReadingEngine("A", 320, 240);
    // With slope and slant both zero no turning enters, and the expected values are plain sums.
    engine->CurrentSlope = 0.0f;
    engine->CurrentSlant = 0.0f;
    OwnedList list({Box(3, 4, 10, 20, "A", 50), Box(20, 5, 11, 19, "*"), Box(40, 2, 12, 22, "B", 50)});
    const CharBox cut = Box(100, 50, 80, 40);
    const CharBox bounds = engine->RotatedCharsBounds(cut.x, cut.y, list.list.boxes, list.list.count);
    // Smallest x is 3 and smallest y is 2, plus the cut's origin (100, 50). The right edge is 40 +
    // 12 = 52, so the width is 52 - 3 = 49; all three boxes end at y 24, so the height is 24 - 2 =
    // 22.
    EXPECT_EQ(bounds.x, 103);
    EXPECT_EQ(bounds.y, 52);
    EXPECT_EQ(bounds.width, 49);
    EXPECT_EQ(bounds.height, 22);
    OwnedList original = list;
    // The copy must point at its own storage. The next call maps in place, with list as both
    // source and target, and a pointer into that storage would show moved boxes instead of the
    // originals.
    original.list.boxes = original.storage.data();
    engine->MapCharsToFrame(list.list, cut, list.list.boxes, list.list.count);
    ASSERT_EQ(list.list.count, 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i].x, original[i].x + 100);
        EXPECT_EQ(list[i].y, original[i].y + 50);
        EXPECT_EQ(list[i].width, original[i].width);
        EXPECT_EQ(list[i].height, original[i].height);
    }
    // A turned cut turns the boxes about its origin.
    engine->CurrentSlope = 0.1f;
    // Takes the unmoved originals as source, so the earlier shift by (100, 50) does not enter. The
    // cut's origin is zero and only the first box is mapped.
    engine->MapCharsToFrame(list.list, Box(0, 0, 80, 40), original.list.boxes, 1);
    EXPECT_EQ(list[0].y, static_cast<int32_t>(3 * std::sin(0.1f) + 4 * std::cos(0.1f)));
}

// A cut with dark bars where characters stand, read whole (a re-read) with the given size.
struct CandidateRun {
    // Must stay declared before crop and reading: members initialise in declaration order, and
    // both refer to images the engine owns.
    std::unique_ptr<CarglyphEngine> engine = testing::ReadingEngine("A", 720, 576);
    ImageRef crop{0, 0, engine->Image(CarglyphEngine::kCropImage)};
    ImageRef reading{0, 0, engine->Image(CarglyphEngine::kReadImage)};
    std::vector<int32_t> barStarts;

    CandidateRun() {
        // Slope and slant detection are off so that the work size depends on the rescale alone.
        // The height limit of 400 lies above the tallest bar drawn, 400 * 3 / 4 = 300.
        engine->Params.SlopeDetection = 0;
        engine->Params.SlantDetection = 0;
        engine->Params.MaxCharHeight = 400;
    }
    // Bar starts are relative to the cut, and drawing adds the candidate's x of 10. For width 200
    // the two bars start at 10 and 50 in the cut, 20 and 60 in the frame. Starts pile up over
    // calls, so each case uses a new run.
    int32_t Read(int32_t width, int32_t height, int32_t bars) {
        testing::Picture picture(720, 576);
        for (int32_t i = 0; i < bars; ++i) {
            barStarts.push_back(10 + i * (width / 5));
            picture.Fill(10 + barStarts.back(), 100 + height / 8, width / 10, height * 3 / 4);
        }
        CharBox cut;
        const CharBox candidate = Box(10, 100, width, height);
        engine->ProcessCandidate(engine->CandidateChars, candidate, 720, 576, picture.data(), crop, reading,
                                 360, 288, nullptr, cut, &candidate, 0, 1);
        return engine->CandidateChars.count;
    }
};

TEST(ProcessCandidate, TallAndWideCutsAreScaledDownAndTheirBoxesBack) {
    struct Case {
        int32_t width, height, bars;
        int32_t workWidth, workHeight;
    };
    // The first cut is too tall: 200 * 230 / 330 = 139.4, cut to 139. The second is too wide: 100
    // * 400 / 500 = 80. The third exceeds both sizes.
    for (const Case& c :
         {Case{200, 330, 2, 139, 230}, Case{500, 100, 4, 400, 80}, Case{700, 400, 4, 399, 228}}) {
        CandidateRun run;
        const int32_t n = run.Read(c.width, c.height, c.bars);
        EXPECT_EQ(run.reading.width, c.workWidth) << c.width << "x" << c.height;
        EXPECT_EQ(run.reading.height, c.workHeight) << c.width << "x" << c.height;
        // Stops here on an empty list, since the loop below would then check nothing.
        ASSERT_GE(n, 1) << c.width << "x" << c.height;
        // The boxes come back in the cut's pixels: inside the cut, past the smaller work image.
        int32_t right = 0, bottom = 0;
        for (int32_t i = 0; i < n; ++i) {
            const CharBox& b = run.engine->CandidateChars.boxes[i];
            // One pixel of slack allows for rounding when boxes are scaled back up.
            EXPECT_LE(b.x + b.width, c.width + 1);
            EXPECT_LE(b.y + b.height, c.height + 1);
            right = std::max(right, b.x + b.width);
            bottom = std::max(bottom, b.y + b.height);
        }
        // Boxes left in work pixels could not pass this. In the 500x100 cut the bars end at 12 +
        // 75 = 87, past the work height of 80, though the last one's right edge, 360, stays within
        // 400.
        EXPECT_TRUE(right > c.workWidth || bottom > c.workHeight) << c.width << "x" << c.height;
    }
}

TEST(JudgeReading, KeepsRetriesOrRefusesAReading) {
    struct Case {
        const char* name;
        std::vector<CharBox> boxes;
        int32_t reread, minChars;
        ReadingVerdict verdict;
    };
    std::vector<CharBox> tenWeak = Row(10, 30, "A", 20);
    tenWeak[0].score = 50;
    std::vector<CharBox> tenGood = Row(10, 30, "A", 50);
    for (const Case& c :
         {Case{"two I with two allowed", Row(2, 30, "I", 50), 0, 2, ReadingVerdict::kRetry},
          Case{"two I on a re-read", Row(2, 30, "I", 50), 1, 2, ReadingVerdict::kRetry},
          Case{"two I with three needed", Row(2, 30, "I", 50), 1, 3, ReadingVerdict::kAccept},
          Case{"two letters", Row(2, 30, "A", 50), 0, 2, ReadingVerdict::kAccept},
          Case{"three needed at most", Row(3, 30, "A", 50), 0, 6, ReadingVerdict::kAccept},
          Case{"one well read on a first read", Row(1, 30, "A", 50), 0, 4, ReadingVerdict::kRetry},
          Case{"one well read on a re-read", Row(1, 30, "A", 50), 1, 4, ReadingVerdict::kAccept},
          Case{"ten, one well read", tenWeak, 0, 4, ReadingVerdict::kRefuse},
          Case{"ten well read", tenGood, 0, 4, ReadingVerdict::kAccept}})
        EXPECT_EQ(JudgeReading(c.boxes.data(), static_cast<int32_t>(c.boxes.size()), c.reread, c.minChars),
                  c.verdict)
            << c.name;
}

}  // namespace
}  // namespace carglyph
