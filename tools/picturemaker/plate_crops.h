// Plate crops for the classical reader's reading loop: one made plate (one row, dark characters on a
// light plate, no bolts) cut out of its frame with a margin of scene around it, as the per-candidate
// processing hands a candidate to the reader, with the box of its characters' band and its text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/picturemaker/glyphs.h"

namespace picturemaker {

struct PlateCrop {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> gray;  // top row first, stride = width
    std::string text;
    int bandX = 0, bandY = 0, bandWidth = 0,
        bandHeight = 0;  // the characters' rows and columns, a little wider
    int plateLeft = 0, plateTop = 0, plateRight = 0, plateBottom = 0;  // the plate itself, inclusive
};

// A seeded crop: 5 to 8 characters of the 34 readings, 20 to 60 pixels high. False with the reason in
// `error` when the plate cannot be drawn.
bool MakePlateCrop(uint64_t seed, const GlyphRenderer& renderer, PlateCrop& out,
                   std::string* error = nullptr);
// The same for a given text and character height.
bool MakePlateCropOf(const std::string& text, int charHeight, uint64_t seed, const GlyphRenderer& renderer,
                     PlateCrop& out, std::string* error = nullptr);

}  // namespace picturemaker
