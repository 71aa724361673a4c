// Plate crops (see plate_crops.h): the plate is drawn in a frame of its own and cut out with a margin
// of a quarter character height; texts and heights come from the seed.
#include "tools/picturemaker/plate_crops.h"

#include <algorithm>

#include "tools/picturemaker/plate_frames.h"

namespace picturemaker {
namespace {

// Makes a single-plate crop in two stages. MakePlateCrop derives a text, a character height and a
// further seed from one number; MakePlateCropOf draws that plate in a frame through
// MakePlateFrame, cuts it out and shifts the truth boxes into the crop's coordinates.
constexpr char kReadings[] = "0123456789ABCDEFGHIJKLMNPRSTUVWXYZ";  // 34: A-Z without O and Q

// The splitmix64 step: unsigned wrap-around is intended, and different inputs give different
// outputs. Feeding each result back in makes the chain of draws below.
uint64_t Mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

bool MakePlateCrop(uint64_t seed, const GlyphRenderer& renderer, PlateCrop& out, std::string* error) {
    // The order of draws is part of a seed's meaning: length 5..8, height 20..60, then one draw
    // per character. An extra or moved draw changes the crops of existing seeds.
    uint64_t state = Mix(seed ^ 0x5EEDC409ull);
    const int length = 5 + static_cast<int>(state % 4);
    state = Mix(state);
    const int charHeight = 20 + static_cast<int>(state % 41);
    std::string text;
    for (int i = 0; i < length; ++i) {
        state = Mix(state);
        // The 1 taken off is the terminating zero, which leaves 34 characters.
        text += kReadings[state % (sizeof kReadings - 1)];
    }
    return MakePlateCropOf(text, charHeight, Mix(state), renderer, out, error);
}

bool MakePlateCropOf(const std::string& text, int charHeight, uint64_t seed, const GlyphRenderer& renderer,
                     PlateCrop& out, std::string* error) {
    PlateFrameOptions options;
    options.width = 720;
    // For the character heights MakePlateFrame accepts, up to 60, this gives 240 rows.
    options.height = std::min(1080, std::max(240, 4 * charHeight));
    options.texts = {text};
    options.charHeight = charHeight;
    options.bolts = false;
    options.seed = seed;
    PlateFrame frame;
    if (!MakePlateFrame(options, renderer, frame, error)) return false;
    const PlateTruth& truth = frame.plates.at(0);
    // A height of 32 gives a margin of 8. Near the frame's edge the margin shrinks, as the cut is
    // clamped to the frame.
    const int margin = charHeight / 4;
    const int left = std::max(truth.plate.left - margin, 0), top = std::max(truth.plate.top - margin, 0);
    const int right = std::min(truth.plate.right + margin, frame.width - 1);
    const int bottom = std::min(truth.plate.bottom + margin, frame.height - 1);
    out = {};
    // The edges are inclusive, hence the 1.
    out.width = right - left + 1;
    out.height = bottom - top + 1;
    out.text = text;
    out.gray.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        std::copy_n(frame.gray.begin() + static_cast<ptrdiff_t>(y + top) * frame.width + left, out.width,
                    out.gray.begin() + static_cast<ptrdiff_t>(y) * out.width);
    // Starts with an inside-out box, so the first character replaces all four edges.
    int cl = out.width, ct = out.height, cr = 0, cb = 0;
    for (const TruthBox& c : truth.chars) {
        cl = std::min(cl, c.left - left);
        ct = std::min(ct, c.top - top);
        cr = std::max(cr, c.right - left);
        cb = std::max(cb, c.bottom - top);
    }
    // Columns 12..200 of ink give bandX 8 and a width of 205 - 8 = 197, which covers 8..204: four
    // more columns on either side. Rows get three more, and the crop's edge limits both.
    out.bandX = std::max(cl - 4, 0);
    out.bandY = std::max(ct - 3, 0);
    out.bandWidth = std::min(cr + 5, out.width - 1) - out.bandX;
    out.bandHeight = std::min(cb + 4, out.height - 1) - out.bandY;
    out.plateLeft = truth.plate.left - left;
    out.plateTop = truth.plate.top - top;
    out.plateRight = truth.plate.right - left;
    out.plateBottom = truth.plate.bottom - top;
    return true;
}

}  // namespace picturemaker
