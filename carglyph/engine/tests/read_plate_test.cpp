// The reading loop of one plate candidate from end to end: the boxes it refuses before segmenting,
// and clean made plate crops read to their exact text with the committed character model.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "carglyph/engine/tests/read_rig.h"
#include "tools/picturemaker/plate_crops.h"

namespace carglyph {
namespace {

using testing::Box;
using testing::ReadRig;

int32_t Read(ReadRig& rig, CharBox plate, uint8_t whole = 0) {
    return rig.engine->ReadPlate(rig.list.list, rig.state.width, rig.state.height, rig.picture.data(),
                                 rig.mask.data(), rig.crop.data(), rig.crop2.data(), rig.classifier.data(),
                                 rig.saved.data(), plate, whole);
}

// Too narrow, too low or too high a plate box is refused with an empty list; a box reaching past the
// right edge is cut to the picture before the width is judged.
TEST(ReadPlate, RefusesBoxesOutsideTheLimits) {
    struct Case {
        CharBox plate;
        int32_t code;
    };
    for (const Case& c :
         {Case{Box(20, 20, 40, 40), 2}, Case{Box(20, 20, 41, 12), 2}, Case{Box(20, 20, 100, 201), 2},
          Case{Box(270, 20, 100, 40), 2}, Case{Box(250, 20, 100, 40), 0}, Case{Box(20, 20, 41, 13), 0}}) {
        ReadRig rig("A", 300, 240, {Box(1, 1, 5, 5, "A", 50)});
        rig.picture.Fill(c.plate.x + 5, c.plate.y + 2, 8, c.plate.height - 4);
        EXPECT_EQ(Read(rig, c.plate), c.code) << c.plate.x << " " << c.plate.width << "x" << c.plate.height;
        if (c.code == 2) {
            EXPECT_EQ(rig.Count(), 0);
        }
    }
}

// A picture larger than the engine's frames would overrun its integral buffers: refused.
TEST(ReadPlate, RefusesPicturesLargerThanTheEngine) {
    ReadRig rig("A", 300, 240, {Box(1, 1, 5, 5, "A", 50)});
    rig.engine = testing::ReadingEngine("A", 100, 80);
    EXPECT_EQ(Read(rig, Box(20, 20, 100, 40)), 2);
    EXPECT_EQ(rig.Count(), 0);
}

// The committed character model, as the control's resource holds it.
std::vector<uint8_t> CommittedModel() {
    std::ifstream file(LPR_COMMITTED_MODEL, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Reads a made crop with the committed model; the boxes must lie on the plate.
std::string ReadCrop(const std::vector<uint8_t>& model, const picturemaker::PlateCrop& crop) {
    platform::ResourceOverride resource(kModelResourceType, kModelResourceId, model);
    CarglyphEngine engine;
    EXPECT_TRUE(engine.Initialize(crop.width, crop.height, ""));
    const size_t area = static_cast<size_t>(crop.width) * crop.height;
    std::vector<uint8_t> buffers[5];
    for (auto& b : buffers) b.assign(area, 0);
    testing::OwnedList list;
    const CharBox band = Box(crop.bandX, crop.bandY, crop.bandWidth, crop.bandHeight);
    EXPECT_EQ(
        engine.ReadPlate(list.list, crop.width, crop.height, crop.gray.data(), buffers[0].data(),
                         buffers[1].data(), buffers[2].data(), buffers[3].data(), buffers[4].data(), band, 0),
        0);
    std::string text;
    for (int32_t i = 0; i < list.list.count; ++i) {
        text += list[i].label[0];
        EXPECT_GE(list[i].x, crop.plateLeft);
        EXPECT_LE(list[i].x + list[i].width - 1, crop.plateRight);
    }
    return text;
}

// Clean made crops read their exact text with the committed character model.
TEST(ReadPlate, CommittedModelReadsMadeCrops) {
    const std::vector<uint8_t> model = CommittedModel();
    ASSERT_FALSE(model.empty());
    std::string error;
    auto renderer = picturemaker::GlyphRenderer::OpenPlateFaces(&error);
    ASSERT_TRUE(renderer) << error;
    for (uint64_t seed : {47002u, 47004u, 47006u}) {
        picturemaker::PlateCrop crop;
        ASSERT_TRUE(picturemaker::MakePlateCrop(seed, *renderer, crop, &error)) << error;
        EXPECT_EQ(ReadCrop(model, crop), crop.text) << "seed " << seed;
    }
}

// Plates of only "1" and "I" have no other character to measure the ink by: their strokes are judged
// against their own ink, so they read whatever their ink, as plates with another character always did.
TEST(ReadPlate, PlatesOfOnesAndIsReadWhateverTheirInk) {
    const std::vector<uint8_t> model = CommittedModel();
    ASSERT_FALSE(model.empty());
    std::string error;
    auto renderer = picturemaker::GlyphRenderer::OpenPlateFaces(&error);
    ASSERT_TRUE(renderer) << error;
    for (const char* text : {"1111", "11111", "I1I1I", "1I", "1114", "11141"}) {
        picturemaker::PlateCrop made;
        ASSERT_TRUE(picturemaker::MakePlateCropOf(text, 32, 4711, *renderer, made, &error)) << error;
        const auto [darkest, lightest] = std::minmax_element(made.gray.begin(), made.gray.end());
        for (int ink : {0, 40, 80}) {
            // The same plate with its darkest level moved to `ink`, its lightest kept (210 and more).
            picturemaker::PlateCrop crop = made;
            ASSERT_GE(*lightest, 200);
            for (uint8_t& p : crop.gray)
                p = static_cast<uint8_t>(ink + (p - *darkest) * (*lightest - ink) / (*lightest - *darkest));
            EXPECT_EQ(ReadCrop(model, crop), text) << "ink " << ink;
        }
    }
}

}  // namespace
}  // namespace carglyph
