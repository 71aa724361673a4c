// PNG files through libpng: decoded keeping grey as 8 bits and colour as 24-bit BGR (a palette is
// applied, grey below 8 bits widened); alpha and 16-bit samples are reported with their depth and no
// pixels. Written as 8-bit grey, 24-bit colour or 32-bit colour with alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imaging/picture_file.h"

namespace platform::imaging {

bool DecodePng(const uint8_t* data, size_t size, DecodedPicture& out, std::string* error = nullptr);
// `pixels` holds packed rows, top row first, of `channels` bytes a pixel: 1 grey, 3 BGR, 4 BGRA.
bool EncodePng(const uint8_t* pixels, int width, int height, int channels, std::vector<uint8_t>& out);

inline bool IsPngSignature(const uint8_t* data, size_t size) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!data || size < sizeof kSignature) return false;
    for (size_t i = 0; i < sizeof kSignature; ++i)
        if (data[i] != kSignature[i]) return false;
    return true;
}

}  // namespace platform::imaging
