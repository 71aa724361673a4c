// The committed character model: the reader loads it from its module resource, the validator accepts
// it, and a clean glyph of every class reads as its character.
#include <gtest/gtest.h>

#include <string>

#include "carglyph/engine/engine.h"
#include "tools/charmodel/model_file.h"
#include "tools/charmodel/samples.h"

namespace charmodel {
namespace {

// Checks the committed model from both ends. The first test compares the file's bytes with the
// module resource, then compares the classes the engine holds, one by one, with the expected
// labels and weak counts. The second draws one picture per class from a fixed seed, has a single
// engine classify each, and compares the label read with the class's character after folding
// look-alikes together.
TEST(CommittedModel, LoadsThroughTheReaderAndValidates) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadModelFile(LPR_COMMITTED_MODEL, bytes));
    EXPECT_EQ(bytes.size(), 476008u);
    EXPECT_EQ(ValidateModel(bytes, FullModelClasses()), "");
    const platform::ResourceData resource =
        platform::FindModuleResource(carglyph::kModelResourceType, carglyph::kModelResourceId);
    ASSERT_TRUE(resource);
    // The four-iterator form also compares lengths, so a truncated or extended resource fails too.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), resource.data, resource.data + resource.size));
    carglyph::CarglyphEngine engine;
    ASSERT_TRUE(engine.Initialize(720, 576, ""));
    ASSERT_NE(engine.Model, nullptr);
    const auto expected = FullModelClasses();
    // Has to stop the test on a mismatch, because the loop indexes the engine's classes by the
    // expected count.
    ASSERT_EQ(engine.Model->classCount, static_cast<int32_t>(expected.size()));
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_STREQ(engine.Model->classes[k].labelText, expected[k].label.c_str());
        EXPECT_EQ(engine.Model->classes[k].weakCount, expected[k].weakCount);
    }
}

// The look-alikes the reader's later checks separate: 0/D, 8/B, 1/I, 2/Z and 5/S.
char Merged(char c) {
    // Applied to both sides of the comparison, so an 8 read as B passes while an 8 read as 3 still
    // fails.
    switch (c) {
        case 'D':
            return '0';
        case 'B':
            return '8';
        case 'I':
            return '1';
        case 'Z':
            return '2';
        case 'S':
            return '5';
        default:
            return c;
    }
}

TEST(CommittedModel, ACleanGlyphOfEveryClassReadsAsItsCharacter) {
    std::string error;
    auto renderer = picturemaker::GlyphRenderer::OpenPlateFaces(&error);
    ASSERT_TRUE(renderer) << error;
    carglyph::CarglyphEngine engine;
    ASSERT_TRUE(engine.Initialize(720, 576, ""));
    ASSERT_NE(engine.Model, nullptr);
    engine.SetClassLimitRatio(0.8f);
    SampleMaker maker(*renderer);
    const auto& classes = picturemaker::ModelClasses();
    for (size_t k = 0; k < classes.size(); ++k) {
        SamplePicture p;
        ASSERT_TRUE(maker.Character(static_cast<int>(k), 1, p, true)) << classes[k].label;
        // A 12 by 30 box needs 360 bytes and gets the floor of 512; a 20 by 40 box gets 800.
        std::vector<uint8_t> crop(std::max<size_t>(static_cast<size_t>(p.box.width) * p.box.height, 512));
        uint8_t normalised[16 * 32];
        const carglyph::ClassResults* r = engine.ClassifyChar(normalised, p.gray.data(), crop.data(),
                                                              crop.size(), p.width, p.height, p.box);
        // Skips the checks below, which read the first result, but lets the remaining classes run.
        if (r->resultCount != 1) {
            ADD_FAILURE() << classes[k].label << " does not read";
            continue;
        }
        EXPECT_EQ(Merged(r->results[0].label[0]), Merged(classes[k].character))
            << classes[k].label << " reads as " << r->results[0].label << " with confidence "
            << r->results[0].score;
        EXPECT_GE(r->results[0].score, 40);
    }
}

}  // namespace
}  // namespace charmodel
