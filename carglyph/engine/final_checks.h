// Measures of the reading loop's final checks that a test or a later stage may want on its own: the
// two class means of a box and the two dots of a German umlaut above an "O" or a "U".
#pragma once

#include <cstdint>

#include "carglyph/engine/types.h"

namespace carglyph {

// Mean grays of a box's ink and of its other pixels (each 0 when the class is empty).
struct ClassMeanPair {
    int32_t ink = 0;
    int32_t other = 0;
};

// Cuts `box` out of the W x H picture into `gray`, binarises a copy in `ink` at 100 % of its mean
// (ink 255) and returns the means of both classes. Both buffers hold the box's area; a box with
// nothing inside the picture gives 0 and 0.
ClassMeanPair MaskMeans(const uint8_t* picture, int32_t W, int32_t H, const CharBox& box, uint8_t* gray,
                        uint8_t* ink);

// 1 when two dots stand above the character of a w x h box picture binarised to 255 (ink), else 0.
int32_t HasTopDots(const uint8_t* image, int32_t width, int32_t height);

}  // namespace carglyph
