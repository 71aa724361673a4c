// Test rig for the stages of one plate reading: an engine whose model reads every box as one label,
// a gray picture to draw into, the reading's five buffers and a result list, tied together in the
// PlateReadState the stages share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "carglyph/engine/reading_loop.h"
#include "carglyph/engine/tests/reader_fixture.h"

namespace carglyph::testing {

struct ReadRig {
    std::unique_ptr<CarglyphEngine> engine;
    Picture picture;
    std::vector<uint8_t> mask, crop, crop2, classifier, saved;
    OwnedList list;
    PlateReadState state;

    ReadRig(const std::string& label, int32_t width, int32_t height, const std::vector<CharBox>& boxes = {})
        : engine(ReadingEngine(label, width, height)),
          picture(width, height),
          mask(Bytes(width, height)),
          crop(Bytes(width, height)),
          crop2(Bytes(width, height)),
          classifier(Bytes(width, height)),
          saved(Bytes(width, height)),
          list(boxes) {
        state.list = &list.list;
        state.picture = picture.data();
        state.width = width;
        state.height = height;
        state.mask = mask.data();
        state.crop = crop.data();
        state.crop2 = crop2.data();
        state.classifierBuffer = classifier.data();
        state.savedMask = saved.data();
        state.plate = Box(0, 0, width, height);
        state.callerPlate = state.plate;
    }
    static std::vector<uint8_t> Bytes(int32_t w, int32_t h) {
        return std::vector<uint8_t>(static_cast<size_t>(w) * h);
    }
    int32_t Count() const { return list.list.count; }
    CharBox& operator[](int32_t i) { return list[i]; }
};

}  // namespace carglyph::testing
