// The engine: buffer set-up for a frame size, the character model loaded from the module resource,
// the cascade classifier on hand-built models, and character boxes taken from mask components.
#include "carglyph/engine/engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "carglyph/engine/model_writer.h"
#include "carglyph/engine/tests/mask_util.h"
#include "platform/base/debug.h"
#include "platform/base/resources.h"
#include "platform/base/sandbox.h"

namespace carglyph {
namespace {

// The cell has to be an inner one: ComputeLocalCodes leaves the border cells unwritten, so a
// classifier on the border would read whatever the buffer held before.
constexpr int32_t kCell = 5 * 16 + 5;  // an inner cell of the code grid

// One stage of ten weak classifiers on kCell; each adds `cost` when the cell's code is 0 (as on a
// uniform patch) and `firing` is set.
ModelClass OneStageClass(const std::string& label, int32_t cost, int32_t threshold, int32_t divisor,
                         bool firing = true) {
    std::array<WeakClassifier, 10> weak{};
    // With `firing` the ten classifiers add 10 x `cost` for code 0. Without it both words are 0,
    // nothing is added and the total stays 0, which passes a stage whose threshold is positive.
    for (WeakClassifier& w : weak) w = WeakClassifier{kCell, cost, firing ? 1u : 0u, 0u};
    CascadeBuilder builder;
    builder.AddStage(weak, threshold);
    // The divisor scales the total to a score of total x 100 / divisor, so a class can pass its
    // threshold and still score badly.
    return ModelClass{label, builder.WeakCount(), 16, 32, 255, builder.Words(divisor)};
}

// An engine for small frames whose model comes from `classes`.
std::unique_ptr<CarglyphEngine> EngineWith(const std::vector<ModelClass>& classes, int32_t width = 64,
                                           int32_t height = 48) {
    // The override ends when this function returns, while the tests go on using the engine. That
    // works because the engine keeps its own copy of the model.
    platform::ResourceOverride model(kModelResourceType, kModelResourceId, WriteCharModel(classes));
    auto engine = std::make_unique<CarglyphEngine>();
    // ASSERT_TRUE cannot be used here, since it returns without a value and this function returns
    // an engine.
    EXPECT_TRUE(engine->Initialize(width, height, ""));
    return engine;
}

// Classifies a uniform 16 x 32 patch.
const ClassResults* ClassifyUniform(CarglyphEngine& engine) {
    // A patch of one grey gives code 0 in each inner cell, so the outcome depends on the model
    // alone. Both buffers are gone when the caller reads the result, which therefore must not lie
    // in them.
    std::vector<uint8_t> patch(16 * 32, 90), codes(16 * 32, 0);
    return CarglyphEngine::ClassifyPatch(32, codes.data(), engine, patch.data(), 16);
}

TEST(CarglyphEngine, BuffersForAFrameSize) {
    CarglyphEngine engine;
    EXPECT_FALSE(engine.HasBuffers());
    EXPECT_EQ(engine.Model, nullptr);
    EXPECT_EQ(engine.Regions.count, 0);
    ASSERT_TRUE(engine.Allocate(720, 576, ""));
    // 720 x 576 x 3, three bytes for each pixel; the next size is 720 x 576 with one.
    EXPECT_EQ(engine.FrameCopyBytes, 1244160);
    EXPECT_EQ(engine.ImageBytes, 414720);
    for (const auto& image : engine.Images) EXPECT_NE(image, nullptr);
    // 722 x 578: two more columns and two more rows than the frame.
    EXPECT_EQ(engine.IntegralEntries, 417316);
    // 720 x 576 / 32, one bit for each pixel in words of 32 bits.
    EXPECT_EQ(engine.LabelMaskWords, 12960);
    EXPECT_EQ(engine.LabelBufferSize, 10844996);
    EXPECT_NE(engine.Labeler, nullptr);
    EXPECT_EQ(engine.Components->entries[99].capacity, 3000);
    EXPECT_EQ(engine.PlateChars.count, 0);
    EXPECT_NE(engine.PlateChars.boxes, nullptr);

    const CarglyphEngineParams& p = engine.Params;
    EXPECT_EQ(p.MaxPlateNo, 1);
    EXPECT_EQ(p.MaxCharNo, 10);
    EXPECT_TRUE(p.Enable2Row);
    EXPECT_TRUE(p.EnableColorInverse);
    EXPECT_STREQ(p.Country, "Global");
    EXPECT_EQ(p.MinSlopeAngle, -50);
    EXPECT_EQ(engine.PatchWidth, 16);
    EXPECT_EQ(engine.PatchHeight, 32);
    EXPECT_EQ(engine.MinPlateWidth, 40);
}

TEST(CarglyphEngine, SecondAllocateResetsOnlyFiveFields) {
    CarglyphEngine engine;
    ASSERT_TRUE(engine.Allocate(64, 48, ""));
    // The five settings that the second call resets get values other than their defaults here, or
    // a reset would not show.
    engine.ParseParams(
        "(Country:Ireland)(RuleExtReplaceAll-Q0:1)(EnableColorInverse:0)(Enable2Row:0)(RawGrayScaleInverse:1)"
        "(MaxCharNo:3)(MaxPlateNo:4)(Rule:A)");
    uint8_t* frame = engine.FrameCopy.get();
    // The call returns true although it does not take the new size: the buffers and W remain those
    // of the first call. True therefore does not tell a caller that the engine fits the size just
    // passed.
    ASSERT_TRUE(engine.Allocate(720, 576, ""));
    EXPECT_EQ(engine.FrameCopy.get(), frame);  // the frame size never changes
    EXPECT_EQ(engine.W, 64);
    const CarglyphEngineParams& p = engine.Params;
    EXPECT_STREQ(p.Country, "Global");
    EXPECT_EQ(p.RuleExtReplaceAllQ0, 0);
    EXPECT_TRUE(p.EnableColorInverse);
    EXPECT_TRUE(p.Enable2Row);
    EXPECT_FALSE(p.RawGrayScaleInverse);
    EXPECT_EQ(p.MaxCharNo, 3);
    EXPECT_EQ(p.MaxPlateNo, 4);
    EXPECT_EQ(p.RuleCount, 1);
}

TEST(CarglyphEngine, RefusesSizesTheLabellerCannotTake) {
    // Besides zero and negative sides the list holds sizes at the upper end: a width of 32767 is
    // already refused, and so is a height of 32768.
    const int32_t sizes[][2] = {{0, 576}, {720, 0}, {-5, 10}, {40000, 10}, {32767, 10}, {10, 32768}};
    for (const auto& s : sizes) {
        CarglyphEngine engine;
        EXPECT_FALSE(engine.Allocate(s[0], s[1], "")) << s[0] << " x " << s[1];
        // A refusal must leave nothing half built, since HasBuffers and the labeller pointer are
        // what other code can ask for.
        EXPECT_FALSE(engine.HasBuffers());
        EXPECT_EQ(engine.Labeler, nullptr);
    }
}

TEST(CarglyphEngine, WeightFileIsReadAsFarAsItGoes) {
    const std::string path = platform::RuntimePath("carglyph-weights/short.dat");
    {
        // The inner scope closes the stream, so that all 25 x 4 = 100 bytes are in the file before
        // Allocate reads it.
        std::ofstream out(path, std::ios::binary);
        const float value = 0.5f;
        for (int i = 0; i < 25; ++i) out.write(reinterpret_cast<const char*>(&value), 4);
    }
    CarglyphEngine engine;
    ASSERT_TRUE(engine.Allocate(64, 48, path));
    EXPECT_EQ(engine.WeightValuesRead, 25);
    EXPECT_EQ(engine.Weights[24], 0.5f);
    // Neither a short file nor a missing one makes Allocate fail; only WeightValuesRead tells how
    // many weights came from the file.
    CarglyphEngine missing;
    ASSERT_TRUE(missing.Allocate(64, 48, path + ".none"));
    EXPECT_EQ(missing.WeightValuesRead, 0);
}

TEST(CharModel, LoadsTheResourceIntoTheEnginesOwnCopy) {
    auto engine = EngineWith({OneStageClass("0", 1, 100, 100), OneStageClass("W_Pol", 1, 100, 100)});
    ASSERT_NE(engine->Model, nullptr);
    const CharModel& m = *engine->Model;
    ASSERT_EQ(m.classCount, 2);
    EXPECT_STREQ(m.classes[1].labelText, "W_Pol");
    EXPECT_EQ(m.classes[1].weakCount, 10);
    // Of these 102 words the test of damaged resources patches word 0 and word 10 as cell
    // positions and word 101, the last, as the divisor.
    EXPECT_EQ(m.classes[1].wordCount, 102);
    EXPECT_EQ(m.classes[1].scoreLimit, 100);
    EXPECT_EQ(m.classes[1].limitRatio, 1.0f);
    EXPECT_EQ(m.classes[1].enabled, 1);
    EXPECT_EQ(m.profileLimitLeft, 4);
    EXPECT_EQ(m.profileLimitRight, 4);
    EXPECT_EQ(m.recheckTuning[0], 5);
    EXPECT_EQ(m.recheckTuning[1], 1);
    EXPECT_EQ(m.recheckTuning[2], 2);
    EXPECT_EQ(FreeCharModel(nullptr), -1);
}

TEST(CharModel, DamagedResourcesLeaveNoModel) {
    const std::vector<uint8_t> good = WriteCharModel({OneStageClass("0", 1, 100, 100)});
    // Overwrites four bytes of a fresh copy of `good`, so each case has exactly one fault. memcpy
    // is used because an offset into a byte vector need not suit an int32_t access.
    auto patched = [&](size_t offset, int32_t value) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + offset, &value, 4);
        return bytes;
    };
    // The words start after a header of 12 bytes, with the class count at byte 8, and one class
    // block of 52 bytes, with the word count in its last four. The first word is thus at byte 64
    // and the divisor at 64 + 4 x 101 = 468. The grid has 16 x 32 = 512 cells, so 512 is the first
    // position outside it.
    const size_t words = 12 + 52;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"cut by one byte", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 10)},
        {"no classes", patched(8, 0)},
        {"negative class count", patched(8, -1)},
        {"more classes than blocks", patched(8, 2)},
        {"word count off", patched(12 + 48, 103)},
        {"position off the grid", patched(words, 512)},
        {"negative position", patched(words + 40, -1)},
        {"divisor 0", patched(words + 4 * 101, 0)},
    };
    for (const Case& c : cases) {
        // The capture and the override have to stand before Initialize, which is the call that
        // loads the model and reports its rejection.
        platform::DebugCapture capture;
        platform::ResourceOverride model(kModelResourceType, kModelResourceId, c.bytes);
        CarglyphEngine engine;
        // Initialize succeeds without a usable model, so Model has to be checked on its own.
        // Classifying then gives an empty result list, not a null pointer.
        ASSERT_TRUE(engine.Initialize(64, 48, "")) << c.what;
        EXPECT_EQ(engine.Model, nullptr) << c.what;
        EXPECT_TRUE(capture.Contains("character model rejected")) << c.what;
        EXPECT_EQ(ClassifyUniform(engine)->resultCount, 0) << c.what;
        EXPECT_EQ(engine.EnableClassesByLabel("0"), 0) << c.what;
    }
    // An override without bytes hides the linked resource, which tests a missing model and not a
    // damaged one.
    platform::ResourceOverride hidden(kModelResourceType, kModelResourceId);
    CarglyphEngine engine;
    ASSERT_TRUE(engine.Initialize(64, 48, ""));
    EXPECT_EQ(engine.Model, nullptr);
    std::vector<uint8_t> gray(64 * 48, 90), normalised(512), crop(512);
    CharBox box;
    // A box of ordinary size, so that the empty list comes from the missing model and not from the
    // size limits tested in BoxSizes.
    box.width = box.height = 8;
    EXPECT_EQ(engine.ClassifyChar(normalised.data(), gray.data(), crop.data(), crop.size(), 64, 48, box)
                  ->resultCount,
              0);
}

TEST(Classifier, CascadeStagesAndScores) {
    // Ten weak classifiers of cost 10 on a uniform patch: the running total is 100.
    struct Case {
        // The score is 100 x 100 / divisor: 80 for 125, and 33 for 300. The threshold is compared
        // with the undivided total of 100.
        int32_t threshold, divisor, score;
    } cases[] = {
        {100, 100, 100},            // equal to the threshold: passes
        {99, 100, REJECTED_SCORE},  // one unit more than the threshold
        {150, 125, 80},
        {150, 300, 33},  // truncated
    };
    // The zero codes are handed to the cascade directly, so this test does not depend on how codes
    // are computed from a patch.
    std::vector<uint8_t> grid(512, 0);
    for (const Case& c : cases) {
        auto engine = EngineWith({OneStageClass("5", 10, c.threshold, c.divisor)});
        ASSERT_NE(engine->Model, nullptr);
        EXPECT_EQ(CarglyphEngine::EvaluateCascade(0, *engine->Model, grid.data()), c.score) << c.threshold;
    }
}

TEST(Classifier, BestClassLimitAndConfidence) {
    struct Case {
        // With equal scores the first class in model order wins, as the two orders of "0" and
        // "0_UK" show.
        std::vector<ModelClass> classes;
        // The limit on the score is ratio x 100 and still admits a score equal to it. A score is
        // 10 x cost x 100 / divisor: cost 8 with divisor 81 gives 8000 / 81 = 98, and cost 81 with
        // divisor 1000 gives 81, just above the limit of 80.
        float ratio;
        const char* label;  // nullptr: empty list
        // 120 minus the score: 50 gives 70, 80 gives 40, and a score of 0 gives 120, so the value
        // can exceed 100.
        int32_t confidence;
    } cases[] = {
        {{OneStageClass("0", 5, 100, 100), OneStageClass("0_UK", 5, 100, 100)}, 1.0f, "0", 70},  // a tie
        {{OneStageClass("0_UK", 5, 100, 100), OneStageClass("0", 5, 100, 100)}, 1.0f, "0_UK", 70},
        {{OneStageClass("8", 5, 100, 100), OneStageClass("B", 4, 100, 100)}, 1.0f, "B", 80},  // lowest wins
        {{OneStageClass("1", 8, 100, 100)}, 0.8f, "1", 40},                                   // 80 within 80
        {{OneStageClass("1", 8, 100, 81)}, 0.8f, nullptr, 0},                                 // 98 above 80
        {{OneStageClass("7", 81, 1000, 1000)}, 0.8f, nullptr, 0},                             // 81 above 80
        {{OneStageClass("4", 9, 100, 100, false)}, 1.0f, "4", 120},                           // score 0
        {{OneStageClass("2", 20, 100, 100)}, 1.0f, nullptr, 0},                               // rejected
    };
    for (const Case& c : cases) {
        auto engine = EngineWith(c.classes);
        engine->SetClassLimitRatio(c.ratio);
        const ClassResults* r = ClassifyUniform(*engine);
        if (!c.label) {
            EXPECT_EQ(r->resultCount, 0) << c.classes[0].label;
            // An empty list has no first result to compare.
            continue;
        }
        ASSERT_EQ(r->resultCount, 1) << c.classes[0].label;
        EXPECT_STREQ(r->results[0].label, c.label);
        EXPECT_EQ(r->results[0].score, c.confidence) << c.label;
        EXPECT_EQ(r->results[0].width, 16);
        EXPECT_EQ(r->results[0].height, 32);
        EXPECT_EQ(r->results[0].carried1, 1);
    }
    auto engine = EngineWith({OneStageClass("0", 1, 100, 100)});
    engine->SetClassLimitRatio(0.85f);
    EXPECT_EQ(engine->Model->classes[0].scoreLimit, 85);
}

TEST(Classifier, EnableClassesByLabel) {
    auto engine = EngineWith({OneStageClass("V_Bul", 1, 100, 100), OneStageClass("W", 1, 100, 100),
                              OneStageClass("W_Pol", 1, 100, 100), OneStageClass("W_UK", 1, 100, 100),
                              OneStageClass("X", 1, 100, 100)});
    // Despite its name, a call with a text switches classes off. The W takes out "W" and both
    // labels that start with "W_", while the small x leaves "X" enabled. The return value tells
    // whether a class matched.
    EXPECT_EQ(engine->EnableClassesByLabel("Wx"), 1);
    const auto& classes = engine->Model->classes;
    EXPECT_EQ(classes[0].enabled, 1);
    EXPECT_EQ(classes[1].enabled + classes[2].enabled + classes[3].enabled, 0);
    EXPECT_EQ(classes[4].enabled, 1);
    EXPECT_STREQ(ClassifyUniform(*engine)->results[0].label, "V_Bul");
    EXPECT_EQ(engine->EnableClassesByLabel("Q"), 0);
    // The calls add up: the W classes are still off from the first call, so after these two no
    // class is left. Only the call with a null pointer below switches them on again.
    for (const char* text : {"V", "X"}) engine->EnableClassesByLabel(text);
    EXPECT_EQ(ClassifyUniform(*engine)->resultCount, 0);  // every class disabled
    EXPECT_EQ(engine->EnableClassesByLabel(nullptr), 1);
    for (const auto& c : classes) EXPECT_EQ(c.enabled, 1);
}

TEST(Classifier, LocalCodes) {
    // Dark left column of a 4 x 3 patch: the cell (1, 1) sees ink at its left in all three rows.
    uint8_t patch[12] = {10, 200, 200, 200, 10, 200, 200, 200, 10, 200, 200, 200};
    uint8_t grid[12];
    // The filler value shows which cells the function writes. In a 4 x 3 patch only row 1, columns
    // 1 and 2 are inner cells, at indices 5 and 6.
    std::memset(grid, 0xEE, sizeof grid);
    ComputeLocalCodes(patch, 4, 3, grid);
    // The patch is changed in place to 1 for ink and 0 for ground, so a caller that still needs
    // the grey values must keep a copy.
    EXPECT_EQ(patch[0], 1);
    EXPECT_EQ(patch[1], 0);
    // The inked neighbour at the left sets bit 0, 2 or 4, depending on its row. The cell to the
    // right has only ground around it and gets 0.
    EXPECT_EQ(grid[1 * 4 + 1], 1 + 4 + 16);
    EXPECT_EQ(grid[1 * 4 + 2], 0);
    EXPECT_EQ(grid[0], 0xEE);  // border cells are not written
    uint8_t uniform[12];
    std::memset(uniform, 50, sizeof uniform);
    ComputeLocalCodes(uniform, 4, 3, grid);
    EXPECT_EQ(grid[5], 0);
    EXPECT_EQ(grid[6], 0);
}

TEST(Classifier, BoxSizes) {
    // A class that does not fire scores 0 and accepts whatever patch it gets, so the number of
    // results depends on the box and buffer sizes alone.
    auto engine = EngineWith({OneStageClass("4", 9, 100, 100, false)});
    // The crop buffer really holds a full frame. The size passed in the cases below is often
    // smaller, which tests the check on it without any risk of overrunning memory.
    std::vector<uint8_t> gray(64 * 48, 120), normalised(512), crop(64 * 48);
    struct Case {
        // Both sides must be at least 3. An area of 63 x 48 = 3024 passes, while 64 x 48 = 3072
        // equals the frame and is refused. The 20 x 20 box would fit in 400 bytes and is still
        // refused.
        int32_t width, height;
        size_t cropSize;
        int32_t results;
    } cases[] = {
        {3, 3, 512, 1},       {2, 12, 512, 0},  {12, 2, 512, 0}, {64, 48, 64 * 48, 0},  // the frame's area
        {63, 48, 64 * 48, 1}, {20, 20, 400, 0},  // the crop buffer is also the 512-cell code grid
        {20, 20, 511, 0},
    };
    for (const Case& c : cases) {
        CharBox box;
        box.x = 0;
        box.y = 0;
        box.width = c.width;
        box.height = c.height;
        const ClassResults* r =
            engine->ClassifyChar(normalised.data(), gray.data(), crop.data(), c.cropSize, 64, 48, box);
        EXPECT_EQ(r->resultCount, c.results) << c.width << " x " << c.height << " / " << c.cropSize;
    }
}

using testing::ByteMask;
using testing::Rect;

class ComponentBoxes : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(engine_.Allocate(256, 96, "")); }
    int32_t Find(const std::vector<uint8_t>& mask, int32_t width, int32_t height) {
        // Forty is the most that a search returns. Clearing the boxes each time keeps those of an
        // earlier search from passing for new ones.
        boxes_.assign(40, CharBox{});
        // Starting at -1 shows that the count is written on a refusal too, where 0 is expected.
        int32_t count = -1;
        engine_.FindComponentBoxes(boxes_.data(), mask.data(), work_.data(), width, height, &count);
        return count;
    }
    CarglyphEngine engine_;
    std::vector<CharBox> boxes_;
    std::vector<uint8_t> work_ = std::vector<uint8_t>(256 * 96);
};

TEST_F(ComponentBoxes, SizesOfTheMask) {
    const Rect glyph{10, 5, 4, 14};
    EXPECT_EQ(Find(ByteMask(31, 30, {glyph}), 31, 30), 0);
    ASSERT_EQ(Find(ByteMask(33, 30, {glyph}), 33, 30), 1);  // padded to 64
    EXPECT_EQ(boxes_[0].x, 10);
    EXPECT_EQ(boxes_[0].width, 4);
    EXPECT_EQ(boxes_[0].height, 14);
    EXPECT_EQ(Find(ByteMask(100, 6, {{10, 0, 4, 6}}), 100, 6), 0);
    EXPECT_EQ(Find(ByteMask(257, 30, {glyph}), 257, 30), 0);  // wider than the frame
    const Rect tall{10, 5, 5, 20};                            // more than 16 high in a mask above 40
    EXPECT_EQ(Find(ByteMask(240, 96, {tall}), 240, 96), 1);
    CarglyphEngine narrow;  // 240 pads to 256: more than a 250 x 96 frame holds
    ASSERT_TRUE(narrow.Allocate(250, 96, ""));
    int32_t narrowCount = -1;
    const auto wide = ByteMask(240, 96, {tall});
    narrow.FindComponentBoxes(boxes_.data(), wide.data(), work_.data(), 240, 96, &narrowCount);
    EXPECT_EQ(narrowCount, 0);
    CarglyphEngine bare;
    int32_t count = -1;
    const auto mask = ByteMask(64, 30, {glyph});
    bare.FindComponentBoxes(boxes_.data(), mask.data(), work_.data(), 64, 30, &count);
    EXPECT_EQ(count, 0);  // no labeller
}

TEST_F(ComponentBoxes, ShapesOfAComponent) {
    struct Case {
        // The tests work with dx = w - 1 and dy = h - 1, and the aspect is dx x 100 / dy: a
        // rectangle of 3 x 12 gives 2 x 100 / 11 = 18, one of 20 x 12 gives 19 x 100 / 11 = 172.
        Rect rect;
        // The least height depends on the mask: dy 11 is enough in one 30 high, while one 60 high
        // needs 16.
        int32_t height;
        bool kept;
    } cases[] = {
        {{10, 5, 3, 12}, 30, true},    // dx 2, dy 11, aspect 18, m = 7
        {{10, 5, 2, 12}, 30, false},   // dx 1
        {{10, 5, 12, 11}, 30, false},  // dy 10
        {{10, 5, 14, 12}, 30, true},   // aspect 118 (dx 13, dy 11)
        {{10, 5, 20, 12}, 30, false},  // aspect 172
        {{10, 5, 5, 16}, 60, false},   // dy 15 in a 60-high mask
        {{10, 5, 5, 17}, 60, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Find(ByteMask(64, c.height, {c.rect}), 64, c.height), c.kept ? 1 : 0)
            << c.rect.w << " x " << c.rect.h << " in " << c.height;
}

TEST_F(ComponentBoxes, AtMostFortyBoxesInLabellerOrder) {
    std::vector<Rect> glyphs;
    // Each glyph is 3 wide with 3 columns of ground after it, so none touch. The last starts at 2
    // + 6 x 40 = 242 and still fits the mask; it is the one left out.
    for (int32_t i = 0; i < 41; ++i) glyphs.push_back({2 + 6 * i, 5, 3, 12});
    ASSERT_EQ(Find(ByteMask(256, 30, glyphs), 256, 30), 40);
    EXPECT_EQ(boxes_[0].x, 2);
    EXPECT_EQ(boxes_[39].x, 2 + 6 * 39);
}

TEST_F(ComponentBoxes, ARefusedLabellingGivesNoBoxes) {
    // This first search has to succeed, or there would be no earlier result that could wrongly
    // come back.
    ASSERT_EQ(Find(ByteMask(64, 30, {{10, 5, 4, 14}}), 64, 30), 1);
    // A labeller whose buffer cannot hold the next mask's row boundaries refuses it and keeps the
    // previous result, which must not come back as boxes of the new mask.
    LabelArena& arena = engine_.Labeler->arena;
    // Size, remainder and end are changed together so that the arena stays consistent. The
    // reference reaches into the engine's own labeller, so the next search runs with the smaller
    // buffer.
    arena.size = arena.remaining = 1000;
    arena.end = arena.start + 1000;
    // The glyph has moved to x 40; a count of 1 here would be the box at x 10 from the search
    // before.
    EXPECT_EQ(Find(ByteMask(64, 30, {{40, 5, 4, 14}}), 64, 30), 0);
}

TEST(ModuleResources, LinkedOverriddenAndHidden) {
    const platform::ResourceData probe = platform::FindModuleResource("Probe", 7);
    ASSERT_TRUE(probe);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(probe.data), probe.size), "probe bytes\n");
    EXPECT_FALSE(platform::FindModuleResource("Probe", 8));
    {
        // Overrides nest. The inner one, given no bytes, hides the resource; when its scope ends
        // the three bytes of the outer one are back, and after that the linked twelve. Each must
        // therefore end before the one it covers.
        platform::ResourceOverride replaced("Probe", 7, {1, 2, 3});
        EXPECT_EQ(platform::FindModuleResource("Probe", 7).size, 3u);
        {
            platform::ResourceOverride hidden("Probe", 7);
            EXPECT_FALSE(platform::FindModuleResource("Probe", 7));
        }
        EXPECT_EQ(platform::FindModuleResource("Probe", 7).data[2], 3);
    }
    EXPECT_EQ(platform::FindModuleResource("Probe", 7).size, 12u);
}

}  // namespace
}  // namespace carglyph
