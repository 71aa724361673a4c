// Test helpers for the reader's list, check and localisation stages: an engine whose model reads
// every box as one chosen label (so each branch that depends on a reading can be forced), box lists
// with their full room of 80 records, and gray pictures with dark rectangles drawn in.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "carglyph/engine/engine.h"
#include "carglyph/engine/model_writer.h"
#include "carglyph/engine/raster.h"
#include "platform/base/resources.h"

namespace carglyph::testing {

// One class that reads any patch as `label` (every weak classifier fires on every code).
inline ModelClass ReadsEverything(const std::string& label) {
    std::array<WeakClassifier, 10> weak{};
    for (WeakClassifier& w : weak) w = WeakClassifier{5 * 16 + 5, 1, 0xFFFFFFFFu, 0xFFFFFFFFu};
    CascadeBuilder builder;
    builder.AddStage(weak, 100);
    return ModelClass{label, builder.WeakCount(), 16, 32, 255, builder.Words(100)};
}

// An engine for W x H pictures whose model reads every box as `label`.
inline std::unique_ptr<CarglyphEngine> ReadingEngine(const std::string& label, int32_t width,
                                                     int32_t height) {
    platform::ResourceOverride model(kModelResourceType, kModelResourceId,
                                     WriteCharModel({ReadsEverything(label)}));
    auto engine = std::make_unique<CarglyphEngine>();
    engine->Initialize(width, height, "");
    return engine;
}

inline CharBox Box(int32_t x, int32_t y, int32_t w, int32_t h, const char* label = "*", int32_t score = 0) {
    CharBox b;
    b.x = x;
    b.y = y;
    b.width = w;
    b.height = h;
    b.score = score;
    CopyLabel(b.label, label);
    return b;
}

// A list with its own room of 80 records.
struct OwnedList {
    std::vector<CharBox> storage = std::vector<CharBox>(CharBoxList::kCapacity);
    CharBoxList list;
    explicit OwnedList(const std::vector<CharBox>& boxes = {}) {
        list.boxes = storage.data();
        list.count = static_cast<int32_t>(boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i) storage[i] = boxes[i];
    }
    CharBox& operator[](int32_t i) { return list.boxes[i]; }
};

// A gray picture of one value with filled rectangles; work buffers beside it.
struct Picture {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> workA, workB;
    Picture(int32_t w, int32_t h, uint8_t background = 200)
        : width(w),
          height(h),
          pixels(static_cast<size_t>(w) * h, background),
          workA(std::max<size_t>(static_cast<size_t>(w) * h, 1024)),
          workB(std::max<size_t>(static_cast<size_t>(w) * h, 1024)) {}
    // Fills the part of the rectangle inside the picture.
    Picture& Fill(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t value = 20) {
        for (int32_t r = std::max(y, 0); r < y + h && r < height; ++r)
            for (int32_t c = std::max(x, 0); c < x + w && c < width; ++c)
                pixels[static_cast<size_t>(r) * width + c] = value;
        return *this;
    }
    const uint8_t* data() const { return pixels.data(); }
};

}  // namespace carglyph::testing
