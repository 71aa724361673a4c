// Training and test samples of the character model: a character (or a thing that is not one) drawn on
// a small gray picture with the box the reader's segmentation would cut around it, and the code grid
// the reader builds from that box with its own crop, resize and local codes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "carglyph/engine/types.h"
#include "tools/picturemaker/glyphs.h"

namespace charmodel {

// The 16 x 32 grid exactly as the reader classifies it (border cells hold crop bytes).
using CodeGrid = std::array<uint8_t, 16 * 32>;

struct SamplePicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> gray;  // rows top to bottom
    carglyph::CharBox box;      // where the reader would cut
};

// A 64-bit mix of a seed and two indices; every sample is drawn from its own stream, so the samples
// do not depend on the order or the threads that make them.
uint64_t SampleSeed(uint64_t seed, uint64_t a, uint64_t b);

// The reader's code grid of `box` in the picture: crop, bilinear resize to 16 x 32, local codes.
void ReaderCodes(const SamplePicture& picture, CodeGrid& grid);

// What NonCharacter draws, by kind number.
inline constexpr const char* kNonCharacterKinds[] = {
    "half characters", "joined characters", "frame edges", "bolts", "blank patches", "textured patches"};

class SampleMaker {
  public:
    explicit SampleMaker(const picturemaker::GlyphRenderer& renderer) : renderer_(renderer) {}

    // A character of model class `classIndex` (ModelClasses()), augmented from `seed`: turned, sheared,
    // scaled and stretched a little, blurred, noisy, with bits of neighbours and of the plate frame,
    // and its box cut up to 2 pixels off the ink. `clean` draws it plain and upright in the class's
    // first face, its box one pixel of ground around the ink.
    bool Character(int classIndex, uint64_t seed, SamplePicture& out, bool clean = false) const;
    // Something the reader must refuse: a half or a pair of joined characters, a frame edge, a bolt,
    // a blank or a textured patch. `kind` (optional) gets which of the kNonCharacterKinds it is.
    bool NonCharacter(uint64_t seed, SamplePicture& out, int* kind = nullptr) const;

  private:
    const picturemaker::GlyphRenderer& renderer_;
};

}  // namespace charmodel
