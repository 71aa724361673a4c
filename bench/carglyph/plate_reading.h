// What the reading-loop evaluation and benchmark share: the reader with the committed character
// model and its five buffers, reading one made plate crop into its text, and, where the Debian OCR
// library is installed, the same crop read as one line of plate characters for reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "carglyph/engine/engine.h"
#include "tools/charmodel/model_file.h"
#include "tools/picturemaker/plate_crops.h"
#include "tools/picturemaker/plate_frames.h"

#ifdef LPR_HAVE_TESSERACT
#include <tesseract/baseapi.h>
#endif

namespace lprbench {

class PlateReadingRig {
  public:
    static constexpr int32_t kWidth = 720, kHeight = 576;  // larger than any made crop

    // False when the model file cannot be read or loaded.
    bool Open(const std::string& modelPath) {
        if (!charmodel::ReadModelFile(modelPath, model_) || !engine_.Allocate(kWidth, kHeight, "") ||
            carglyph::CarglyphEngine::LoadModel({model_.data(), model_.size()}, engine_, &engine_.Model) != 1)
            return false;
        for (auto& b : buffers_) b.assign(static_cast<size_t>(kWidth) * kHeight, 0);
        storage_.assign(carglyph::CharBoxList::kCapacity, carglyph::CharBox{});
        list_.boxes = storage_.data();
        list_.count = 0;
        return true;
    }

    // ReadPlate's code on the crop's character band; the text goes to `text`, and `inside` tells
    // whether every box lies inside the plate.
    int32_t Read(const picturemaker::PlateCrop& crop, std::string& text, bool& inside) {
        carglyph::CharBox band;
        band.x = crop.bandX;
        band.y = crop.bandY;
        band.width = crop.bandWidth;
        band.height = crop.bandHeight;
        const int32_t code = engine_.ReadPlate(list_, crop.width, crop.height, crop.gray.data(),
                                               buffers_[0].data(), buffers_[1].data(), buffers_[2].data(),
                                               buffers_[3].data(), buffers_[4].data(), band, 0);
        text.clear();
        inside = true;
        for (int32_t i = 0; i < list_.count; ++i) {
            const carglyph::CharBox& b = list_.boxes[i];
            text += b.label[0];
            inside = inside && b.x >= crop.plateLeft && b.y >= crop.plateTop &&
                     b.x + b.width - 1 <= crop.plateRight && b.y + b.height - 1 <= crop.plateBottom;
        }
        return code;
    }

  private:
    std::vector<uint8_t> model_;
    carglyph::CarglyphEngine engine_;
    std::vector<uint8_t> buffers_[5];
    std::vector<carglyph::CharBox> storage_;
    carglyph::CharBoxList list_;
};

// The whole-frame reader with the committed character model on 720 x 576 frames.
class FrameReadingRig {
  public:
    static constexpr int32_t kWidth = 720, kHeight = 576;

    bool Open(const std::string& modelPath) {
        return charmodel::ReadModelFile(modelPath, model_) && engine_.Allocate(kWidth, kHeight, "") &&
               carglyph::CarglyphEngine::LoadModel({model_.data(), model_.size()}, engine_, &engine_.Model) ==
                   1;
    }

    // ProcessFrame on the frame in mode 0: the first plate's text, and whether its box lies inside the
    // frame's first drawn plate.
    uint8_t Read(const picturemaker::PlateFrame& frame, std::string& text, bool& inside) {
        picturemaker::FrameModeBuffer(frame, 0, buffer_);
        const uint8_t code = engine_.ProcessFrame(buffer_.data(), 0, 0);
        const carglyph::PlateResult& r = engine_.PlateResults[0];
        text = r.Text;
        const picturemaker::TruthBox& plate = frame.plates.front().plate;
        inside = r.Box.left >= plate.left && r.Box.top >= plate.top && r.Box.right <= plate.right &&
                 r.Box.bottom <= plate.bottom;
        return code;
    }
    carglyph::CarglyphEngine& Engine() { return engine_; }
    const std::vector<uint8_t>& Buffer() const { return buffer_; }

  private:
    std::vector<uint8_t> model_;
    carglyph::CarglyphEngine engine_;
    std::vector<uint8_t> buffer_;
};

// A seeded one-plate frame: 5 to 8 of the 34 readings, characters 20 to 40 pixels high, clutter and
// bolts as the frame maker draws them.
inline bool MakeEvalFrame(uint64_t seed, const picturemaker::GlyphRenderer& renderer,
                          picturemaker::PlateFrame& frame, std::string* error) {
    static const char kReadings[] = "0123456789ABCDEFGHIJKLMNPRSTUVWXYZ";
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&state](uint64_t range) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state % range;
    };
    picturemaker::PlateFrameOptions options;
    options.seed = seed;
    options.charHeight = 20 + static_cast<int>(next(21));
    std::string text;
    for (uint64_t n = 5 + next(4); text.size() < n;) text += kReadings[next(sizeof kReadings - 1)];
    options.texts = {text};
    return picturemaker::MakePlateFrame(options, renderer, frame, error);
}

#ifdef LPR_HAVE_TESSERACT
// The Debian OCR library in single-line mode, limited to the plate characters.
class TesseractLine {
  public:
    bool Open() {
        if (api_.Init(nullptr, "eng") != 0) return false;
        api_.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
        api_.SetVariable("tessedit_char_whitelist", "0123456789ABCDEFGHIJKLMNPRSTUVWXYZ");
        api_.SetVariable("debug_file", "/dev/null");
        return true;
    }
    std::string Read(const picturemaker::PlateCrop& crop) {
        api_.SetImage(crop.gray.data(), crop.width, crop.height, 1, crop.width);
        std::unique_ptr<char[]> raw(api_.GetUTF8Text());
        std::string text;
        for (const char* p = raw.get(); p && *p; ++p)
            if ((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'Z')) text += *p;
        return text;
    }
    ~TesseractLine() { api_.End(); }

  private:
    tesseract::TessBaseAPI api_;
};
#endif

}  // namespace lprbench
