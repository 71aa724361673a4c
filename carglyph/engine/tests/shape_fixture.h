// Test helpers for the character shape tests: an engine whose model is one small class (the shape
// tests only borrow the model's work buffers), characters drawn as text, and glyphs from the system
// fonts prepared as the reader's callers prepare them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "carglyph/engine/engine.h"
#include "carglyph/engine/model_writer.h"
#include "carglyph/engine/raster.h"
#include "platform/base/resources.h"
#include "tools/picturemaker/glyphs.h"

namespace carglyph::testing {

// An engine with buffers for small pictures and a one-class model.
inline std::unique_ptr<CarglyphEngine> ShapeEngine(const char* country = "Global") {
    std::array<WeakClassifier, 10> weak{};
    for (WeakClassifier& w : weak) w = WeakClassifier{5 * 16 + 5, 1, 1u, 0u};
    CascadeBuilder builder;
    builder.AddStage(weak, 100);
    platform::ResourceOverride model(
        kModelResourceType, kModelResourceId,
        WriteCharModel({ModelClass{"0", builder.WeakCount(), 16, 32, 255, builder.Words(10)}}));
    auto engine = std::make_unique<CarglyphEngine>();
    engine->Initialize(64, 48, "");
    CopyLabel(engine->Params.Country, country);
    return engine;
}

// A verdict record holding a number as its label ("0" .. "9"), for the tests that answer a number.
inline CharBox Verdict(int32_t value) {
    CharBox box;
    box.label[0] = static_cast<char>('0' + value);
    return box;
}

// A character drawn as text: '#' is set (`set`), anything else 0. Rows shorter than the first are
// padded with 0.
struct Drawn {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    uint8_t* data() { return pixels.data(); }
};
inline Drawn Draw(const std::vector<std::string>& rows, uint8_t set = 255) {
    Drawn d;
    d.height = static_cast<int32_t>(rows.size());
    d.width = d.height > 0 ? static_cast<int32_t>(rows[0].size()) : 0;
    d.pixels.assign(static_cast<size_t>(d.width) * d.height, 0);
    for (int32_t y = 0; y < d.height; ++y)
        for (int32_t x = 0; x < d.width && x < static_cast<int32_t>(rows[y].size()); ++x)
            if (rows[y][x] == '#') d.pixels[static_cast<size_t>(y) * d.width + x] = set;
    return d;
}

// A width x height picture of one value, with optional filled rectangles of `ink`.
struct Fill {
    int32_t x, y, w, h;
};
inline Drawn Plain(int32_t width, int32_t height, uint8_t value, const std::vector<Fill>& fills = {},
                   uint8_t ink = 255) {
    Drawn d{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, value)};
    for (const Fill& f : fills)
        for (int32_t y = f.y; y < f.y + f.h; ++y)
            for (int32_t x = f.x; x < f.x + f.w; ++x) d.pixels[static_cast<size_t>(y) * width + x] = ink;
    return d;
}

// How a caller prepares a character box: the gray box (dark ink on light ground) resized to
// width x height, then binarised at `percent` (0/255, or 0/1 when `bits`), two-class, or left gray.
enum class Prep { Percent, Bits, TwoClass, Gray };
struct Preparation {
    Prep kind = Prep::Percent;
    int32_t percent = 95;
};

class GlyphSource {
  public:
    GlyphSource() { renderer_ = picturemaker::GlyphRenderer::OpenPlateFaces(&error_); }
    bool ok() const { return renderer_ != nullptr; }
    const std::string& error() const { return error_; }

    // The gray box of `text` (characters side by side) in `face`, ink about `inkHeight` high, with
    // `margin` pixels of ground around the ink.
    Drawn Box(const std::string& text, int face, int inkHeight, int margin = 0) const {
        std::vector<picturemaker::Glyph> glyphs;
        int32_t width = 0, height = 0;
        for (char c : text) {
            picturemaker::Glyph g;
            if (!renderer_->Render(face, c, inkHeight, picturemaker::Stroke::None, g)) return {};
            width += g.width + (glyphs.empty() ? 0 : 2);
            height = std::max<int32_t>(height, g.height);
            glyphs.push_back(std::move(g));
        }
        Drawn box = Plain(width + 2 * margin, height + 2 * margin, 230);
        int32_t left = margin;
        for (const picturemaker::Glyph& g : glyphs) {
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x) {
                    uint8_t& p = box.pixels[static_cast<size_t>(y + margin) * box.width + left + x];
                    p = static_cast<uint8_t>(230 -
                                             g.pixels[static_cast<size_t>(y) * g.width + x] * 200 / 255);
                }
            left += g.width + 2;
        }
        return box;
    }

    // The box resized to width x height (0: the box's own width scaled to the height) and prepared.
    Drawn Prepared(const std::string& text, int face, int inkHeight, int32_t width, int32_t height,
                   Preparation prep, int margin = 0) const {
        const Drawn box = Box(text, face, inkHeight, margin);
        if (box.width == 0) return {};
        if (width == 0) width = std::max(1, box.width * height / box.height);
        Drawn out = Plain(width, height, 0);
        ResizeBilinear(box.pixels.data(), box.width, box.height, out.data(), width, height);
        switch (prep.kind) {
            case Prep::Percent:
                BinarizeMeanPercent(out.data(), width, height, prep.percent);
                break;
            case Prep::Bits:
                BinarizeMeanPercentBits(out.data(), width, height, prep.percent);
                break;
            case Prep::TwoClass: {
                std::vector<uint8_t> scratch(out.pixels.size());
                BinarizeTwoMeans(out.data(), width, height, 255, scratch.data());
                break;
            }
            case Prep::Gray:
                break;
        }
        return out;
    }

  private:
    std::unique_ptr<picturemaker::GlyphRenderer> renderer_;
    std::string error_;
};

}  // namespace carglyph::testing
