// Frames for the OCR worker's test engine, which reads the plate text that the red channel of a
// frame's first row spells: a packed YUV 4:2:2 frame whose first row converts to those red values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace readmill::testing {

inline int RedOfLuma(int y, int e) {
    const int v = ((y - 16) * 298 + 128 + 409 * e) >> 8;
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Black frame; the first row's red values spell the text, then 0.
inline std::vector<uint8_t> SpellFrame(int width, int height, const std::string& text) {
    std::vector<uint8_t> frame(size_t(width) * height * 2);
    for (size_t i = 0; i < frame.size(); i += 2) {
        frame[i] = 16;
        frame[i + 1] = 128;
    }
    std::vector<int> reds(size_t(width), 0);
    for (size_t k = 0; k < text.size() && k < reds.size(); ++k) reds[k] = static_cast<unsigned char>(text[k]);
    for (int x = 0; x + 1 < width; x += 2) {
        // One chroma pair serves two pixels: find a V with which both red values can be had.
        for (int e = 0; e <= 40; e = e > 0 ? -e : 1 - e) {
            int y0 = -1, y1 = -1;
            for (int y = 0; y < 256; ++y) {
                if (y0 < 0 && RedOfLuma(y, e) == reds[x]) y0 = y;
                if (y1 < 0 && RedOfLuma(y, e) == reds[x + 1]) y1 = y;
            }
            if (y0 < 0 || y1 < 0) continue;
            frame[size_t(x) * 2] = uint8_t(y0);
            frame[size_t(x) * 2 + 1] = 128;
            frame[size_t(x) * 2 + 2] = uint8_t(y1);
            frame[size_t(x) * 2 + 3] = uint8_t(128 + e);
            break;
        }
    }
    return frame;
}

}  // namespace readmill::testing
