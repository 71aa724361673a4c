// The character-model trainer, the model file's validator and the glyph renderer they draw with.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "carglyph/engine/char_model.h"
#include "carglyph/engine/engine.h"
#include "tools/charmodel/model_file.h"
#include "tools/charmodel/samples.h"
#include "tools/charmodel/trainer.h"

namespace charmodel {
namespace {

// Trains small models, builds synthetic ones and draws samples to check the trainer, the
// validator, the glyph renderer and the sample maker against each other. One renderer, opened on
// first use, serves the trainer, sample and glyph drawing tests. Trained classes go through
// WriteCharModel and then either to ValidateModel or into the engine, which classifies freshly
// drawn characters. The model file tests need no training: Synthetic builds a valid model, and
// single fields of a copy are then damaged to see which refusal comes back.
const picturemaker::GlyphRenderer& Renderer() {
    static std::unique_ptr<picturemaker::GlyphRenderer> renderer = [] {
        std::string error;
        auto r = picturemaker::GlyphRenderer::OpenPlateFaces(&error);
        EXPECT_TRUE(r) << error;
        return r;
    }();
    return *renderer;
}

TrainConfig Small(int threads) {
    TrainConfig c;
    c.labels = {"1", "A", "H"};
    // Two full stages of ten weak classifiers, which keeps training short and still gives the
    // validator two thresholds to compare.
    c.weakCount = 20;
    c.positives = 40;
    c.nonCharacters = 60;
    c.threads = threads;
    return c;
}

// The expectation comes from the trained classes themselves, so the check covers the file's layout
// and its agreement with those classes, not with the configuration.
std::vector<ExpectedClass> Expected(const std::vector<carglyph::ModelClass>& classes) {
    std::vector<ExpectedClass> out;
    for (const auto& c : classes) out.push_back({c.label, c.weakCount});
    return out;
}

TEST(Trainer, SameBytesOnOneAndFourThreadsAndTheValidatorAcceptsThem) {
    std::vector<uint8_t> bytes[2];
    for (int run = 0; run < 2; ++run) {
        std::vector<carglyph::ModelClass> classes;
        std::string error;
        ASSERT_TRUE(Train(Small(run == 0 ? 1 : 4), Renderer(), classes, &error)) << error;
        ASSERT_EQ(classes.size(), 3u);
        bytes[run] = carglyph::WriteCharModel(classes);
        EXPECT_EQ(ValidateModel(bytes[run], Expected(classes)), "");
    }
    // Compares whole files, so a result that depended on how work was split between threads would
    // show up as a differing byte.
    EXPECT_EQ(bytes[0], bytes[1]);
}

// Characters the trainer never drew read as their own class through the reader, with confidences far
// from the reading limit: a class's own characters must not collect the costs meant for refusals.
TEST(Trainer, HeldOutCharactersReadAsTheirClassWellInsideTheLimit) {
    // More samples than Small gives, since this test judges how well the model reads and not only
    // its form.
    TrainConfig config = Small(2);
    config.positives = 200;
    config.nonCharacters = 600;
    std::vector<carglyph::ModelClass> classes;
    std::string error;
    ASSERT_TRUE(Train(config, Renderer(), classes, &error)) << error;
    const std::vector<uint8_t> bytes = carglyph::WriteCharModel(classes);
    carglyph::CarglyphEngine engine;
    ASSERT_TRUE(engine.Allocate(720, 576, ""));
    ASSERT_EQ(carglyph::CarglyphEngine::LoadModel({bytes.data(), bytes.size()}, engine, &engine.Model), 1);
    engine.SetClassLimitRatio(0.8f);
    SampleMaker maker(Renderer());
    const auto& all = picturemaker::ModelClasses();
    for (const std::string& label : config.labels) {
        // Character takes an index into the full ModelClasses list, not into config.labels. An
        // unknown label would give the list's size, which Character refuses.
        const int k = static_cast<int>(
            std::find_if(all.begin(), all.end(), [&](const auto& c) { return c.label == label; }) -
            all.begin());
        int own = 0;
        std::vector<int> confidences;
        constexpr int kDrawn = 40;
        for (int i = 0; i < kDrawn; ++i) {
            SamplePicture p;
            ASSERT_TRUE(maker.Character(k, SampleSeed(4242, 1 + k, i), p));
            // At least 512 bytes, the 16 x 32 grid, as in ReaderCodes, where the codes are written
            // back into the crop buffer. A 10 x 20 box alone would give only 200.
            std::vector<uint8_t> crop(std::max<size_t>(static_cast<size_t>(p.box.width) * p.box.height, 512));
            uint8_t normalised[16 * 32];
            const carglyph::ClassResults* r = engine.ClassifyChar(normalised, p.gray.data(), crop.data(),
                                                                  crop.size(), p.width, p.height, p.box);
            // Only a single result with the right label counts; a reading that returns several
            // candidates is a miss even when the right one is among them.
            if (r->resultCount == 1 && label == r->results[0].label) {
                ++own;
                confidences.push_back(r->results[0].score);
            }
        }
        // At least 30 of the 40 drawn characters must read as their own class.
        EXPECT_GE(own, kDrawn * 3 / 4) << label;
        ASSERT_FALSE(confidences.empty()) << label;
        std::sort(confidences.begin(), confidences.end());
        // After sorting, the middle element is the median (the upper one for an even count), so a
        // few weak readings do not fail the test. The check above keeps the index valid.
        EXPECT_GE(confidences[confidences.size() / 2], 80) << label;
    }
}

TEST(Trainer, RefusesBadConfigurationsByName) {
    const struct {
        void (*edit)(TrainConfig&);
        const char* field;
    } cases[] = {
        {[](TrainConfig& c) { c.labels = {"O"}; }, "classes"},
        {[](TrainConfig& c) {
             c.labels = {"A", "1"};
         },
         "classes"},
        {[](TrainConfig& c) { c.weakCount = 15; }, "weak"},
        {[](TrainConfig& c) { c.positives = 0; }, "positives"},
        {[](TrainConfig& c) { c.threads = 0; }, "threads"},
        {[](TrainConfig& c) { c.accept = 0.2; }, "accept"},
        {[](TrainConfig& c) { c.nonCharacterShare = 1.5; }, "non-character share"},
        {[](TrainConfig& c) { c.smoothing = 0; }, "smoothing"},
        {[](TrainConfig& c) { c.tieBoost = 0.5; }, "tie boost"},
    };
    for (const auto& k : cases) {
        // Every case starts from a fresh valid configuration, so the one edited field is what
        // Train has to refuse.
        TrainConfig c = Small(1);
        k.edit(c);
        std::vector<carglyph::ModelClass> out;
        std::string error;
        EXPECT_FALSE(Train(c, Renderer(), out, &error));
        // rfind with position 0 can match only at the start, so the error must begin with the
        // field's name.
        EXPECT_EQ(error.rfind(k.field, 0), 0u) << error;
    }
}

// A structurally sound model of the given classes, every weak classifier on cell (1, 1).
std::vector<uint8_t> Synthetic(const std::vector<ExpectedClass>& classes) {
    std::vector<carglyph::ModelClass> out;
    for (const ExpectedClass& e : classes) {
        carglyph::CascadeBuilder b;
        std::array<carglyph::WeakClassifier, 10> weak{};
        // Position 17 is row 1, column 1, the first cell the validator allows, and the cost of 500
        // is positive.
        for (auto& w : weak) w = {17, 500, 1u, 0u};
        // Each stage gets the same threshold, which passes because thresholds may stay level.
        for (int s = 0; s < e.weakCount / 10; ++s) b.AddStage(weak, 108);
        carglyph::ModelClass c;
        c.label = e.label;
        c.weakCount = e.weakCount;
        // The divisor 100 fits the last threshold: 100 x 108 / 100 = 108.
        c.words = b.Words(100);
        out.push_back(std::move(c));
    }
    return carglyph::WriteCharModel(out);
}

TEST(ModelFile, FullLayoutHasTheShippedSize) {
    const auto bytes = Synthetic(FullModelClasses());
    // The sum is 12 header bytes, 52 class headers of 52 bytes, and 4 bytes for each of 118323
    // words: 1171 stages of 101 words and one divisor per class.
    EXPECT_EQ(bytes.size(), 476008u);
    EXPECT_EQ(ValidateModel(bytes, FullModelClasses()), "");
}

TEST(ModelFile, RefusalsNameFieldAndOffset) {
    const auto full = FullModelClasses();
    const auto good = Synthetic(full);
    // Class "0" starts at 12, its words at 64; class "0_UK" at 12 + 52 + 4 x 2021 = 8148.
    const struct {
        size_t offset;
        uint8_t value;
        const char* expected;
    } cases[] = {
        {3, 1, "version at offset 3"},
        {8, 51, "class count at offset 8"},
        {8148, 'X', "class \"0_UK\" label at offset 8148"},
        {14, 0, "class \"0\" label filler at offset 14"},
        {12 + 32, 210, "class \"0\" weak count at offset 44"},
        {12 + 36, 17, "class \"0\" patch width at offset 48"},
        {64, 0, "class \"0\" position at offset 64"},   // cell 0: row 0
        {64, 15, "class \"0\" position at offset 64"},  // column 15
        {69, 0, "class \"0\" cost at offset 68"},       // made negative below
        {64 + 16, 1, "class \"0\" unused word at offset 80"},
        {868, 0, "class \"0\" stage threshold at offset 868"},  // the second stage falls to 0
    };
    for (const auto& k : cases) {
        // A fresh copy for each case keeps the damage to one field; the validator stops at the
        // first fault, so leftovers would hide later ones.
        auto bad = good;
        bad[k.offset] = k.value;
        // Clearing byte 69 alone would turn the cost 500 into 244, still positive. With these
        // bytes the word is 0x80000000, the lowest int32_t.
        if (k.offset == 69) bad[68] = 0, bad[70] = 0, bad[71] = 0x80;  // a negative cost
        const std::string fault = ValidateModel(bad, full);
        EXPECT_EQ(fault.rfind(k.expected, 0), 0u) << k.expected << " / " << fault;
    }
    auto cut = good;
    // One lost byte leaves the last class a whole word short, so its word test fails.
    cut.resize(good.size() - 1);
    EXPECT_NE(ValidateModel(cut, full), "");
    auto longer = good;
    longer.push_back(0);
    // The reported offset is where the last class ends, which is the size of the good model.
    EXPECT_EQ(ValidateModel(longer, full).rfind("end at offset 476008", 0), 0u);
}

TEST(ModelFile, RefusedModelLeavesTheOldFile) {
    // The process id in the name keeps runs at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("charmodel_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "model.bin";
    const auto full = FullModelClasses();
    const auto good = Synthetic(full);
    std::string error;
    ASSERT_TRUE(WriteModelFile(path, good, full, &error)) << error;
    auto bad = good;
    // Changes the class count from 52 to 3, a fault the validator meets before it looks at a
    // class.
    bad[8] = 3;
    EXPECT_FALSE(WriteModelFile(path, bad, full, &error));
    // A search anywhere in the text, because WriteModelFile puts its own words and the path before
    // the fault.
    EXPECT_NE(error.find("class count at offset 8"), std::string::npos) << error;
    std::vector<uint8_t> read;
    ASSERT_TRUE(ReadModelFile(path, read));
    EXPECT_EQ(read, good);
    std::filesystem::remove_all(dir);
}

TEST(Glyphs, MissingFaceIsNamed) {
    std::string error;
    auto r = picturemaker::GlyphRenderer::Open({{"No Such Face", "/nonexistent/face.ttf"}}, &error);
    EXPECT_FALSE(r);
    EXPECT_NE(error.find("No Such Face"), std::string::npos) << error;
}

TEST(Glyphs, EveryClassDrawsInEveryOneOfItsFacesAtTheAskedHeight) {
    // Augmented samples pick any face of a class, and a face that failed to render would make
    // Character return false.
    for (const auto& c : picturemaker::ModelClasses())
        for (int face : c.faces) {
            picturemaker::Glyph g;
            ASSERT_TRUE(Renderer().Render(face, c.character, 40, c.stroke, g)) << c.label << " face " << face;
            EXPECT_NEAR(g.height, 40, 2) << c.label << " face " << face;
        }
}

TEST(Samples, BoxesLieInsideTheirPicturesAndSeedsRepeat) {
    SampleMaker maker(Renderer());
    for (uint64_t seed = 0; seed < 40; ++seed) {
        SamplePicture a, b;
        // Even seeds draw characters and odd ones non-characters, twenty of each; the modulo keeps
        // the class index within the 52 classes.
        const bool character = seed % 2 == 0;
        ASSERT_TRUE(character ? maker.Character(static_cast<int>(seed % 52), seed, a)
                              : maker.NonCharacter(seed, a));
        ASSERT_TRUE(character ? maker.Character(static_cast<int>(seed % 52), seed, b)
                              : maker.NonCharacter(seed, b));
        // Both pictures come from the same seed, so noise and warp must repeat to the byte.
        EXPECT_EQ(a.gray, b.gray);
        EXPECT_GE(a.box.x, 0);
        EXPECT_GE(a.box.y, 0);
        // JitterBox keeps the right and bottom edges at least 2 pixels past the left and top ones,
        // so 3 is the smallest side.
        EXPECT_GE(a.box.width, 3);
        EXPECT_GE(a.box.height, 3);
        // x + width is one past the last column, so equality still lies inside the picture.
        EXPECT_LE(a.box.x + a.box.width, a.width);
        EXPECT_LE(a.box.y + a.box.height, a.height);
    }
}

}  // namespace
}  // namespace charmodel
