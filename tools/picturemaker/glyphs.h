// Characters drawn from the Debian system fonts through FreeType: the one renderer behind the
// character-model trainer, the plate frames of the picture maker and the reader's tests. Each class of
// the character model names the faces (and, for some variants, the extra stroke) its glyphs are drawn
// in; a face whose file is missing is an error that names it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace picturemaker {

// One face: a font file, an extra emboldening (in 1/64 pixel per pixel of height) and a horizontal
// scale (below 1 condenses).
struct FaceSpec {
    std::string name;
    std::string file;
    int embolden = 0;
    double xScale = 1.0;
};

// The faces plates are drawn in, in a fixed order (indices are part of every seed's meaning).
const std::vector<FaceSpec>& PlateFaces();

// Extra strokes that make a variant glyph.
enum class Stroke { None, CrossBar };

// How the glyphs of one character-model class are drawn.
struct GlyphClass {
    std::string label;       // the model's label, e.g. "7_FR"
    char character = 0;      // what it reads
    int weakCount = 0;       // 200, 250 or 270
    std::vector<int> faces;  // indices into PlateFaces()
    Stroke stroke = Stroke::None;
};

// The 52 classes in model order.
const std::vector<GlyphClass>& ModelClasses();

// An 8-bit coverage bitmap (ink 255 on 0), cut to the ink.
struct Glyph {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

class GlyphRenderer {
  public:
    ~GlyphRenderer();
    GlyphRenderer(const GlyphRenderer&) = delete;
    GlyphRenderer& operator=(const GlyphRenderer&) = delete;

    // Opens every face of `faces`; null with the missing or unreadable face named in `error`.
    static std::unique_ptr<GlyphRenderer> Open(const std::vector<FaceSpec>& faces, std::string* error);
    // Opens PlateFaces().
    static std::unique_ptr<GlyphRenderer> OpenPlateFaces(std::string* error);

    // Draws `c` in face `face` with its ink about `inkHeight` pixels high, plus `stroke`. False for an
    // unknown face or a character the face lacks.
    bool Render(int face, char c, int inkHeight, Stroke stroke, Glyph& out) const;
    int FaceCount() const { return static_cast<int>(faces_.size()); }

  private:
    GlyphRenderer() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<FaceSpec> faces_;
};

}  // namespace picturemaker
