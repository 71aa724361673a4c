// Plate frames for the classical reader: a cluttered grey scene holding one or two light plates with a
// dark border (or inverted), optional bolts and a known text in the training faces, a little turned
// and sheared, with the truth of where the plate and each character lie. The frame comes out in the
// reader's frame modes, as 8- or 24-bit bitmap files, or as a 16-bit raw frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/imaging/bmp.h"
#include "tools/picturemaker/glyphs.h"
#include "tools/picturemaker/picture_maker.h"

namespace picturemaker {

struct PlateFrameOptions {
    int width = 720;
    int height = 576;                // of the stored frame (a field's height with halfHeight)
    std::vector<std::string> texts;  // one or two plates; characters of the 34 readings (0-9, A-Z but O, Q)
    int charHeight = 32;             // ink height in pixels, 20..60
    bool inverted = false;           // light characters on a dark plate
    bool twoRows = false;            // each text split over two rows
    bool bolts = true;
    bool halfHeight = false;  // the frame is one field: every second line of a picture twice as high
    uint64_t seed = 1;
};

struct TruthBox {
    int left = 0, top = 0, right = 0, bottom = 0;  // inclusive, in the stored frame
};

struct PlateTruth {
    std::string text;
    TruthBox plate;
    std::vector<TruthBox> chars;  // in the order of the text
};

struct PlateFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> gray;  // top row first
    std::vector<PlateTruth> plates;
};

// Draws the frame; false with the option named in `error` ("texts: ...", "char-height: ...").
bool MakePlateFrame(const PlateFrameOptions& options, const GlyphRenderer& renderer, PlateFrame& out,
                    std::string* error = nullptr);

// The frame buffer of a reader's frame mode: 0 grey rows bottom row first (Gray8), 1 colour rows
// bottom row first, 2 colour rows top row first (Bgr24, each pixel's three bytes the grey level).
// False for another mode.
bool FrameModeBuffer(const PlateFrame& frame, int mode, std::vector<uint8_t>& out);
// A 16-bit raw frame (Raw16): width x height x 2 bytes whose first width x height bytes are the grey
// rows as mode 0 holds them, the rest zero.
std::vector<uint8_t> RawFrame(const PlateFrame& frame);
// A bottom-up bitmap of 8 bits (grey palette) or 24 bits.
platform::imaging::BmpImage FrameBitmap(const PlateFrame& frame, int bitCount);

// True when every character of `text` is one of the 34 readings.
bool IsPlateText(const std::string& text);

}  // namespace picturemaker
