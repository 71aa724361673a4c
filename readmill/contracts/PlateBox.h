// What the blocks shared with the vehicle-detection process and with outside recognisers have in common:
// the box of a plate and the room for one picture in the host's 16-bit frame format.
#pragma once

#include <cstddef>
#include <cstdint>

namespace readmill::contracts {

// A plate box in frame pixels: left, top, right, bottom.
struct PlateBox {
    int32_t left, top, right, bottom;
};
static_assert(sizeof(PlateBox) == 16);

// One 1920 x 1080 picture of two bytes per pixel.
inline constexpr size_t kHostPictureBytes = 1920 * 1080 * 2;

}  // namespace readmill::contracts
