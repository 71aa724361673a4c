// The final checks of a plate reading: frame strokes read as a first character, broken 1 and I
// strokes, Malaysian ones, far last boxes, German umlauts, Irish dashes and the height floor.
#include "carglyph/engine/final_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "carglyph/engine/tests/reader_fixture.h"

namespace carglyph {
namespace {

using testing::Box;
using testing::OwnedList;
using testing::Picture;

// A reading's state over a picture, with its five buffers.
struct FinalReading {
    Picture picture;
    OwnedList boxes;
    std::vector<uint8_t> mask, crop, crop2, classifier, saved;
    PlateReadState state;

    FinalReading(int32_t w, int32_t h) : picture(w, h) {
        const size_t n = static_cast<size_t>(w) * h;
        for (auto* b : {&mask, &crop, &crop2, &classifier, &saved}) b->assign(n, 0);
        state.list = &boxes.list;
        state.picture = picture.data();
        state.width = w;
        state.height = h;
        state.mask = mask.data();
        state.crop = crop.data();
        state.crop2 = crop2.data();
        state.classifierBuffer = classifier.data();
        state.savedMask = saved.data();
        state.callerPlate = Box(0, 0, w, h);
        state.plate = state.callerPlate;
    }
    CharBox& Add(const CharBox& b) {
        boxes.list.boxes[boxes.list.count++] = b;
        return boxes.list.boxes[boxes.list.count - 1];
    }
    std::string Text() const {
        std::string s;
        for (int32_t i = 0; i < boxes.list.count; ++i) s += boxes.list.boxes[i].label[0];
        return s;
    }
};

TEST(FinalChecks, HeightFloorEmptiesSixOrMoreSmallCharacters) {
    for (int32_t h : {10, 11}) {
        FinalReading r(200, 40);
        for (int32_t i = 0; i < 8; ++i) {
            r.picture.Fill(10 + 20 * i, 10, 6, h);
            r.Add(Box(10 + 20 * i, 10, 6, h, "A", 90));
        }
        auto e = testing::ReadingEngine("A", 200, 40);
        e->ApplyFinalChecks(r.state);
        EXPECT_EQ(r.boxes.list.count, h == 10 ? 0 : 8) << h;
    }
}

}  // namespace
}  // namespace carglyph
