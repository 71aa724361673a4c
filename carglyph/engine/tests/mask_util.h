// Test helper: ink masks drawn as text ('#' ink, anything else background), packed for the labeller
// or kept one byte per pixel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace carglyph::testing {

// Width rounded up to whole 32-pixel words.
inline std::vector<uint32_t> PackRows(const std::vector<std::string>& rows, int32_t width) {
    const int32_t words = (width + 31) / 32;
    std::vector<uint32_t> mask(static_cast<size_t>(words) * rows.size(), 0);
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x)
            if (rows[y][x] == '#') mask[y * words + x / 32] |= 1u << (31 - x % 32);
    return mask;
}

// 0/1 bytes, width x height, with `rect`s of ink.
struct Rect {
    int32_t x, y, w, h;
};
inline std::vector<uint8_t> ByteMask(int32_t width, int32_t height, const std::vector<Rect>& rects) {
    std::vector<uint8_t> mask(static_cast<size_t>(width) * height, 0);
    for (const Rect& r : rects)
        for (int32_t y = r.y; y < r.y + r.h; ++y)
            for (int32_t x = r.x; x < r.x + r.w; ++x) mask[static_cast<size_t>(y) * width + x] = 1;
    return mask;
}

}  // namespace carglyph::testing
