// Picture files as a control takes them in: BMP, PNG or JPEG, told apart by their first bytes, decoded
// to packed rows (top row first, no padding) of 8-bit grey or 24-bit blue, green, red. A file of
// another kind of pixel (alpha, 16 bits a sample, CMYK, fewer than 8 bits of grey are widened) still
// tells its size and depth, so a caller can size itself for it before it refuses the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::imaging {

struct DecodedPicture {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;         // 8 grey, 24 BGR; anything else has no pixels
    std::vector<uint8_t> pixels;  // width x height x bitsPerPixel / 8, top row first

    bool HasPixels() const { return bitsPerPixel == 8 || bitsPerPixel == 24; }
};

// Decodes a whole file; false with a reason when it is no picture of the three kinds, is damaged or
// truncated, or cannot be read. A side above 32768 is refused.
bool LoadPictureFile(const std::filesystem::path& file, DecodedPicture& out, std::string* error = nullptr);
bool DecodePictureFile(const uint8_t* data, size_t size, DecodedPicture& out, std::string* error = nullptr);

}  // namespace platform::imaging
