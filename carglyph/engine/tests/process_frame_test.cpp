// Whole frames through the engine with the committed character model: the frame modes and the field
// form read alike, inverted plates need the inverted retry, two plates give two results, the region
// list and the plate count limit what is searched, country switches last, and the buffers of a second
// frame are the engine's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <tuple>

#include "carglyph/engine/box_lists.h"
#include "carglyph/engine/tests/frame_rig.h"
#include "carglyph/engine/tests/reader_fixture.h"

namespace {
// Constant-initialised, so it is ready even for allocations made by static constructors before
// main.
std::atomic<long> g_allocations{0};
}  // namespace

// Counts every allocation of the test program, so a test can tell that a call allocated nothing.
[[gnu::noinline]] void* operator new(std::size_t size) {
    // Relaxed order is enough, since the count guards no other data.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may return null for a size of 0, which would be taken for exhausted memory, so at
    // least one byte is requested. The default array and nothrow forms of new also come through
    // here and are counted.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The memory comes from malloc, so both delete forms must hand it to free; replacing new alone
// would pair it with the library's delete.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace carglyph {
namespace {

using picturemaker::PlateFrame;
using picturemaker::PlateFrameOptions;
using testing::Box;
using testing::FrameEngine;
using testing::MadeFrame;
using testing::ModeBuffer;
using testing::PlateText;

// The seed is fixed so that a test sees the same picture on every run. Callers change the returned
// options, for two rows or inversion for example, before the frame is made.
PlateFrameOptions Plate(const char* text, uint64_t seed = 2) {
    PlateFrameOptions o;
    o.texts = {text};
    o.seed = seed;
    o.charHeight = 28;
    return o;
}

// Reads the frame in mode 0 on a fresh engine tuned by `tune`.
template <typename Tune>
std::unique_ptr<CarglyphEngine> ReadFrame(const PlateFrame& frame, Tune tune, int32_t* code = nullptr) {
    auto engine = FrameEngine(frame.width, frame.height);
    // Runs before the frame is processed, so it can set parameters and regions and also plant
    // stale results that the call has to clear.
    tune(*engine);
    const std::vector<uint8_t> buffer = ModeBuffer(frame, 0);
    const int32_t result = engine->ProcessFrame(buffer.data(), 0, 0);
    if (code) *code = result;
    return engine;
}
auto kAsIs = [](CarglyphEngine&) {};

// True when the box covers most of the drawn character.
bool Covers(const PlateRect& box, const picturemaker::TruthBox& truth) {
    // Negative when the boxes do not overlap, which then fails the comparison below.
    const int32_t w = std::min(box.right, truth.right) - std::max(box.left, truth.left);
    const int32_t h = std::min(box.bottom, truth.bottom) - std::max(box.top, truth.top);
    // Whole-number form of 70 percent, asked of width and height separately: a character 20 wide
    // needs 14 shared columns, as 14 * 10 equals 20 * 7. A box larger than the character passes
    // too.
    return w * 10 >= (truth.right - truth.left) * 7 && h * 10 >= (truth.bottom - truth.top) * 7;
}

TEST(ProcessFrame, FrameModesAndTheFieldFormReadAlike) {
    const PlateFrame frame = MadeFrame(Plate("AB12CD"));
    // One engine serves all three modes and the field, so each reading must also come out right on
    // buffers used before.
    auto engine = FrameEngine(frame.width, frame.height);
    for (int mode : {0, 1, 2}) {
        const std::vector<uint8_t> buffer = ModeBuffer(frame, mode);
        EXPECT_EQ(engine->ProcessFrame(buffer.data(), mode, 0), 1) << "mode " << mode;
        EXPECT_EQ(PlateText(*engine, 0), "AB12CD") << "mode " << mode;
        EXPECT_EQ(engine->PlateResultCount, 1);
    }
    // The field has 288 lines but goes to the engine made for the first frame, with 1 as the last
    // argument to mark the field form.
    PlateFrameOptions field = Plate("AB12CD", 3);
    field.halfHeight = true;
    field.height = 288;
    const PlateFrame half = MadeFrame(field);
    const std::vector<uint8_t> buffer = ModeBuffer(half, 0);
    EXPECT_EQ(engine->ProcessFrame(buffer.data(), 0, 1), 1);
    EXPECT_EQ(PlateText(*engine, 0), "AB12CD");
}

TEST(ProcessFrame, InvertedPlatesReadOnlyWithTheInvertedRetry) {
    PlateFrameOptions options = Plate("AB12CD");
    options.inverted = true;
    const PlateFrame frame = MadeFrame(options);
    int32_t code = 0;
    auto with = ReadFrame(frame, kAsIs, &code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(PlateText(*with, 0), "AB12CD");
    // The same frame with only the retry switched off, so the lost reading can be put down to that
    // switch alone.
    auto without = ReadFrame(
        frame, [](CarglyphEngine& e) { e.Params.EnableColorInverse = false; }, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(PlateText(*without, 0), "");
    EXPECT_EQ(without->PlateResultCount, 0);
}

TEST(ProcessFrame, TwoPlatesGiveTwoResultsAndBoxTheirCharacters) {
    PlateFrameOptions options = Plate("AB12CD");
    options.texts.push_back("XY3456");
    const PlateFrame frame = MadeFrame(options);
    auto engine = ReadFrame(frame, [](CarglyphEngine& e) { e.Params.MaxPlateNo = 2; });
    ASSERT_EQ(engine->PlateResultCount, 2);
    for (int32_t i = 0; i < 2; ++i) {
        const std::string text = PlateText(*engine, i);
        // The plates may be found in either order, so the truth is picked by text. A text that
        // fits neither falls to the second plate and fails the next assertion.
        const auto& truth = frame.plates[text == frame.plates[0].text ? 0 : 1];
        ASSERT_EQ(text, truth.text);
        // Must hold before the loop, which indexes the result's boxes by the number of drawn
        // characters.
        ASSERT_EQ(engine->PlateResults[i].CharCount, static_cast<int32_t>(truth.chars.size()));
        for (size_t c = 0; c < truth.chars.size(); ++c)
            EXPECT_TRUE(Covers(engine->PlateResults[i].CharRect[c], truth.chars[c])) << text << " " << c;
    }
}

TEST(ProcessFrame, RegionsAndThePlateCountLimitTheSearch) {
    const PlateFrame frame = MadeFrame(Plate("AB12CD"));
    const picturemaker::TruthBox& plate = frame.plates[0].plate;
    struct Case {
        const char* name;
        int32_t maxPlates;
        std::vector<RegionList::Rect> regions;
        int32_t code, count;
    };
    // The region leaves 20 pixels around the plate on each side.
    const RegionList::Rect around{plate.left - 20, plate.top - 20, plate.right + 20, plate.bottom + 20};
    const RegionList::Rect elsewhere{0, 0, 100, 100};
    const RegionList::Rect pastTheFrame{-500, -500, 5000, 5000};
    // Regions narrow the search together: a plate inside one of two is not read, while a region
    // reaching past the frame takes nothing away from the other. A plate count of 0 gives code 0
    // and no results even though the frame holds a plate.
    for (const Case& c : {Case{"no search", 0, {}, 0, 0}, Case{"inside the region", 1, {around}, 1, 1},
                          Case{"past the frame", 1, {pastTheFrame, around}, 1, 1},
                          Case{"inside only one of two", 1, {around, elsewhere}, 0, 0}}) {
        // Starts at a value that no case expects, so a code that was never written cannot pass for
        // 0.
        int32_t code = -1;
        auto engine = ReadFrame(
            frame,
            [&](CarglyphEngine& e) {
                e.Params.MaxPlateNo = c.maxPlates;
                e.Regions.count = static_cast<int32_t>(c.regions.size());
                for (size_t i = 0; i < c.regions.size(); ++i) e.Regions.rects[i] = c.regions[i];
                // Entry 3 lies beyond the results of every case, so finding it empty afterwards
                // shows that the call clears old texts past the ones it fills, even when nothing
                // is searched.
                CopyLabel(e.PlateResults[3].Text, "OLD");
            },
            &code);
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(engine->PlateResultCount, c.count) << c.name;
        EXPECT_EQ(PlateText(*engine, 0), c.code ? "AB12CD" : "") << c.name;
        EXPECT_EQ(PlateText(*engine, 1), "") << c.name;
        EXPECT_EQ(PlateText(*engine, 3), "") << c.name;
    }
}

TEST(ProcessFrame, TwoRowPlatesReadInReadingOrder) {
    for (const char* text : {"AB1234", "ABC1234"}) {
        PlateFrameOptions options = Plate(text, 3);
        options.twoRows = true;
        const PlateFrame frame = MadeFrame(options);
        // The lower row holds only three characters, fewer than the default minimum of 4.
        auto engine = ReadFrame(frame, [](CarglyphEngine& e) { e.Params.MinCharNo = 3; });
        ASSERT_EQ(PlateText(*engine, 0), text);
        const PlateResult& r = engine->PlateResults[0];
        // The upper row takes the extra character: 6 characters split at 3, and 7 split at 4, as
        // ABC1 over 234. The two checks below compare the first and the last characters of the
        // rows.
        const int32_t split = (r.CharCount + 1) / 2;
        EXPECT_LT(r.CharRect[0].bottom, r.CharRect[split].top) << text;
        EXPECT_LT(r.CharRect[split - 1].bottom, r.CharRect[r.CharCount - 1].top) << text;
    }
}

// A search that fails keeps its entry empty and still counts: a block of stripes is found first and
// refused with one attempt per search; the plate fills the second entry.
TEST(ProcessFrame, AFailedSearchKeepsItsEmptyEntry) {
    PlateFrame frame = MadeFrame(Plate("AB12CD"));
    // Keeps the stripes clear of the plate: they fill rows 40 to 79 when the plate starts below
    // row 200, otherwise rows 400 to 439.
    const int32_t top = frame.plates[0].plate.top > 200 ? 40 : 400;
    // Bars three pixels wide, alternately 250 and 0, in a block 160 wide and 40 high.
    for (int32_t y = top; y < top + 40; ++y)
        for (int32_t x = 300; x < 460; ++x) frame.gray[y * 720 + x] = (x / 3) % 2 ? 250 : 0;
    int32_t code = 0;
    auto engine = ReadFrame(
        frame,
        [](CarglyphEngine& e) {
            e.Params.MaxPlateNo = 2;
            e.Params.RecognitionLoop = 1;
        },
        &code);
    // The code is 1 although two entries count, so callers cannot take the code for the number of
    // entries and must expect an empty one among them.
    EXPECT_EQ(code, 1);
    EXPECT_EQ(engine->PlateResultCount, 2);
    EXPECT_EQ(PlateText(*engine, 0), "");
    EXPECT_EQ(engine->PlateResults[0].CharCount, 0);
    EXPECT_EQ(PlateText(*engine, 1), "AB12CD");
}

// The Irish repairs (here: J read as 1) run on texts longer than seven characters without dashes.
TEST(ProcessFrame, IrishRepairsSkipSevenCharactersWithoutDashes) {
    // The eighth character is what lets the repair run: AB12CDJ stays, while AB12CDJ4 becomes
    // AB12CD14.
    for (const char* text : {"AB12CDJ", "AB12CDJ4"}) {
        const PlateFrame frame = MadeFrame(Plate(text));
        auto engine = ReadFrame(frame, [](CarglyphEngine& e) {
            std::snprintf(e.Params.Country, sizeof e.Params.Country, "%s", "Ireland");
        });
        // With a dash in the reading, the seven-character case would no longer test the length
        // alone.
        ASSERT_EQ(engine->IrelandDashCount, 0);
        EXPECT_EQ(PlateText(*engine, 0), std::string(text) == "AB12CDJ" ? "AB12CDJ" : "AB12CD14");
    }
}

TEST(ProcessFrame, ZeroFrameSizeAndBlankFramesStoreNothing) {
    // This engine has no frame size and the frame is a single byte, so the call has to return
    // before it reads pixels, yet still clear the old text and count.
    CarglyphEngine unallocated;
    CopyLabel(unallocated.PlateResults[0].Text, "OLD");
    unallocated.PlateResultCount = 3;
    const uint8_t pixel = 0;
    EXPECT_EQ(unallocated.ProcessFrame(&pixel, 0, 0), 0);
    EXPECT_EQ(PlateText(unallocated, 0), "");
    EXPECT_EQ(unallocated.PlateResultCount, 0);

    auto engine = FrameEngine(720, 576);
    for (uint8_t level : {0, 128, 255}) {
        // One buffer of three bytes per pixel is used for all three modes.
        const std::vector<uint8_t> blank(720 * 576 * 3, level);
        for (int mode : {0, 1, 2}) EXPECT_EQ(engine->ProcessFrame(blank.data(), mode, 0), 0);
    }
}

TEST(ProcessFrame, MalaysiaKeepsItsInversionAndShortPlates) {
    const PlateFrame frame = MadeFrame(Plate("AB12CD"));
    auto engine = FrameEngine(frame.width, frame.height);
    std::snprintf(engine->Params.Country, sizeof engine->Params.Country, "%s", "Malaysia");
    const std::vector<uint8_t> buffer = ModeBuffer(frame, 0);
    // This frame is run for its effect on the parameters: Malaysia writes a minimum of 3 and the
    // inversion into Params itself.
    engine->ProcessFrame(buffer.data(), 0, 0);
    EXPECT_EQ(engine->Params.MinCharNo, 3);
    EXPECT_TRUE(engine->Params.RawGrayScaleInverse);
    std::snprintf(engine->Params.Country, sizeof engine->Params.Country, "%s", "Global");
    // Changing the country does not undo those settings, so the grey plane of this frame is still
    // inverted: a pixel of 200 is stored as 55.
    engine->ProcessFrame(buffer.data(), 0, 0);
    const uint8_t* gray = engine->Image(CarglyphEngine::kGrayPlane);
    for (int32_t y : {0, 100, 575})
        for (int32_t x : {0, 360, 719})
            EXPECT_EQ(gray[y * 720 + x], 255 - frame.gray[y * 720 + x]) << x << "," << y;
}

TEST(ProcessFrame, FramesOf7200ColumnsRepeatRowFiveAtTheTop) {
    constexpr int32_t kWidth = 7200, kHeight = 16;
    auto engine = FrameEngine(kWidth, kHeight);
    ASSERT_TRUE(engine);
    // Picture row y holds y * 10 plus x % 7, at most 156, so it fits a byte and each value tells
    // its row. Mode 0 takes the rows bottom up, hence the reversed row index when filling.
    std::vector<uint8_t> frame(kWidth * kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            frame[(kHeight - 1 - y) * kWidth + x] = static_cast<uint8_t>(y * 10 + x % 7);
    engine->ProcessFrame(frame.data(), 0, 0);
    const uint8_t* gray = engine->Image(CarglyphEngine::kGrayPlane);
    // Rows 0 to 4 show the 50s of row 5 in place of their own 0 to 40s. Row 6 keeps its 60, which
    // marks where the repetition ends.
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x : {0, 1, 3600, 7199}) EXPECT_EQ(gray[y * kWidth + x], 50 + x % 7) << x << "," << y;
    EXPECT_EQ(gray[6 * kWidth], 60);
}

// Without slope detection the cut is straight: its boxes cover the drawn characters of a turned plate,
// and nothing of that plate's tilt carries into the next frame.
TEST(ProcessFrame, StraightCutsMapStraightAndLeaveNoSlopeBehind) {
    auto straight = [](CarglyphEngine& e) { e.Params.SlopeDetection = 0; };
    const PlateFrame tilted = MadeFrame(Plate("AB12CD", 3));
    const PlateFrame level = MadeFrame(Plate("XY3456", 5));
    auto engine = ReadFrame(tilted, straight);
    ASSERT_EQ(PlateText(*engine, 0), "AB12CD");
    // Compared exactly: the slope must be zero and not merely small, or it would shift the cuts of
    // the next frame.
    EXPECT_EQ(engine->CurrentSlope, 0.0f);
    for (size_t c = 0; c < tilted.plates[0].chars.size(); ++c)
        EXPECT_TRUE(Covers(engine->PlateResults[0].CharRect[c], tilted.plates[0].chars[c])) << c;

    const std::vector<uint8_t> buffer = ModeBuffer(level, 0);
    ASSERT_EQ(engine->ProcessFrame(buffer.data(), 0, 0), 1);
    // A fresh engine gives the reference for the second frame. Its boxes must equal those of the
    // used engine to the pixel, which rules out anything carried over from the tilted plate.
    auto alone = ReadFrame(level, straight);
    ASSERT_EQ(PlateText(*alone, 0), PlateText(*engine, 0));
    for (int32_t c = 0; c < alone->PlateResults[0].CharCount; ++c) {
        const PlateRect a = alone->PlateResults[0].CharRect[c], b = engine->PlateResults[0].CharRect[c];
        EXPECT_EQ(std::tie(a.top, a.bottom, a.left, a.right), std::tie(b.top, b.bottom, b.left, b.right))
            << c;
    }
}

// The tilt re-read on a prepared first reading: the drawn characters of a level plate, the last one's
// bottom raised by `climb`, as read from a cut at the frame's origin with a remembered slope and
// slant. Over a blank frame the re-read finds nothing; over the plate it reads it again.
TEST(ProcessFrame, OneTiltReReadKeepsTheFirstReadingOnlyWhenItReadsFewerAtASmallTilt) {
    const PlateFrame plate = MadeFrame(Plate("AB12CD", 2));
    PlateFrame blank = plate;
    std::fill(blank.gray.begin(), blank.gray.end(), uint8_t{128});
    const auto& truth = plate.plates[0];
    // Truth boxes include their last row, hence the 1; the same holds for the widths and heights
    // set further down.
    const int32_t height = truth.chars.back().bottom - truth.chars.back().top + 1;
    // As the cut is the whole frame at its origin, positions in the cut equal positions in the
    // frame. The size also serves as a marker, since a re-read that is kept replaces this box.
    const CharBox whole = Box(0, 0, plate.width, plate.height);
    enum Outcome { kNoReRead, kFirstKept, kReReadKept };
    struct Case {
        const char* name;
        const PlateFrame* frame;
        int32_t climb;
        Outcome outcome;
    };
    // The climbs sit just beside a tenth and a fifth of the height. For a character 28 high they
    // are 1, 3 and 6: 1 is under a tenth, 3 lies between the two limits and 6 is above a fifth.
    // Adding 1 after the whole-number division puts the climb above the limit for every height.
    for (const Case& c :
         {Case{"level", &blank, 0, kNoReRead}, Case{"below a tenth", &blank, height / 10 - 1, kNoReRead},
          Case{"small tilt, fewer read", &blank, height / 10 + 1, kFirstKept},
          Case{"large tilt, fewer read", &blank, height / 5 + 1, kReReadKept},
          Case{"small tilt, as many read", &plate, height / 10 + 1, kReReadKept}}) {
        auto engine = FrameEngine(plate.width, plate.height);
        const std::vector<uint8_t> buffer = ModeBuffer(*c.frame, 0);
        engine->ProcessFrame(buffer.data(), 0, 0);  // prepares the frame planes
        CharBoxList& chars = engine->CandidateChars;
        // Drops what the preparing call read, so that the list holds only the prepared characters.
        chars.count = 0;
        for (size_t i = 0; i < truth.chars.size(); ++i) {
            const picturemaker::TruthBox& t = truth.chars[i];
            const char label[2] = {truth.text[i], 0};
            AppendCharBox(chars, Box(t.left, t.top, t.right - t.left + 1, t.bottom - t.top + 1, label, 100));
        }
        const CharBox first = chars.boxes[0];
        CharBox& last = chars.boxes[chars.count - 1];
        // Puts the last bottom exactly climb pixels above the first one, whatever the two heights
        // are. A climb of 0 leaves them level.
        last.y = first.y + first.height - last.height - c.climb;
        // A copy, because the re-read works on this same list and may overwrite it.
        const std::vector<CharBox> firstReading(chars.boxes, chars.boxes + chars.count);
        engine->PlateBox = whole;
        // Slope and slant are different and not zero, so a reset to 0 or a swap of the two would
        // be noticed.
        engine->CurrentSlope = 0.01f;
        engine->CurrentSlant = 0.02f;
        engine->PlateChars.count = 0;
        ImageRef crop{0, 0, engine->Image(CarglyphEngine::kCropImage)};
        ImageRef reading{0, 0, engine->Image(CarglyphEngine::kReadImage)};

        // The result tells whether a re-read took place, not which reading was kept: it is true in
        // the small-tilt case where the first reading stays.
        EXPECT_EQ(engine->RereadAlongTilt(crop, reading), c.outcome != kNoReRead) << c.name;
        const bool firstStays = c.outcome != kReReadKept;
        EXPECT_EQ(engine->PlateBox.width == whole.width && engine->PlateBox.height == whole.height,
                  firstStays)
            << c.name;
        // Keeping the first reading means restoring all of it, that is slope, slant, box and
        // characters, since the re-read may have changed each of them.
        if (firstStays) {
            EXPECT_EQ(engine->CurrentSlope, 0.01f) << c.name;
            EXPECT_EQ(engine->CurrentSlant, 0.02f) << c.name;
            ASSERT_EQ(chars.count, static_cast<int32_t>(firstReading.size())) << c.name;
            for (int32_t i = 0; i < chars.count; ++i)
                EXPECT_EQ(std::tie(chars.boxes[i].x, chars.boxes[i].y, chars.boxes[i].label[0]),
                          std::tie(firstReading[i].x, firstReading[i].y, firstReading[i].label[0]))
                    << c.name << " " << i;
        } else if (c.frame == &plate) {
            std::string text;
            for (int32_t i = 0; i < chars.count; ++i) text += chars.boxes[i].label[0];
            EXPECT_EQ(text, "AB12CD") << c.name;
        } else {
            // Above a fifth the re-read is kept even though it found nothing, so the list ends up
            // empty.
            EXPECT_EQ(chars.count, 0) << c.name;
        }
    }
}

TEST(ProcessFrame, ASecondFrameAllocatesNothing) {
    const PlateFrame frame = MadeFrame(Plate("AB12CD"));
    auto engine = FrameEngine(frame.width, frame.height);
    const std::vector<uint8_t> buffer = ModeBuffer(frame, 0);
    // The first frame may still allocate, so it has to be read before counting starts.
    ASSERT_EQ(engine->ProcessFrame(buffer.data(), 0, 0), 1);
    const long before = g_allocations.load();
    // Everything between the two counts is measured, the passing check included, so no other
    // statement that allocates may be put between them.
    EXPECT_EQ(engine->ProcessFrame(buffer.data(), 0, 0), 1);
    EXPECT_EQ(g_allocations.load(), before);
}

}  // namespace
}  // namespace carglyph
