// Device-independent bitmap files (".bmp") of 8 bits with a palette or 24 bits BGR, read and written
// as stored: rows in the file's order (bottom-up or top-down) with their padding to 4 bytes, and the
// palette kept entry for entry. Other depths and compressed files are refused with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/imaging/bitmap_info.h"

namespace platform::imaging {

struct BmpImage {
    int width = 0;
    int height = 0;                // always positive; the order is in bottomUp
    int bitCount = 24;             // 8 or 24
    bool bottomUp = true;          // the first stored row is the bottom row
    std::vector<uint8_t> palette;  // 8-bit: 4 bytes (blue, green, red, 0) per entry, 1 to 256 entries
    std::vector<uint8_t> rows;     // stride x height bytes, in stored order

    static size_t StrideFor(int width, int bitCount) {
        return (static_cast<size_t>(width) * (bitCount / 8) + 3) & ~size_t{3};
    }
    size_t Stride() const { return StrideFor(width, bitCount); }
    // Row y counted from the top of the picture.
    uint8_t* Row(int y) {
        return rows.data() + static_cast<size_t>(bottomUp ? height - 1 - y : y) * Stride();
    }
    const uint8_t* Row(int y) const {
        return rows.data() + static_cast<size_t>(bottomUp ? height - 1 - y : y) * Stride();
    }
    // A zeroed picture; an 8-bit one gets the 256 grey levels as its palette.
    static BmpImage Make(int width, int height, int bitCount, bool bottomUp);
};

// The file's bytes; false with a reason for a depth other than 8 or 24, a side outside 1..32768, rows
// that do not match the size or an 8-bit picture without a palette of 1 to 256 entries.
bool EncodeBmp(const BmpImage& image, std::vector<uint8_t>& out, std::string* error = nullptr);
// Reads a file of 8 or 24 bits without compression; false with a reason otherwise (a truncated file,
// another depth, a compressed file, a bad header).
bool DecodeBmp(const uint8_t* data, size_t size, BmpImage& image, std::string* error = nullptr);

// The two headers at the start of a bitmap file, field by field as stored (no check of their values).
struct BmpHeaders {
    static constexpr size_t kBytes = 54;  // 14-byte file header and 40-byte information header
    uint16_t type = 0;                    // "BM"
    uint32_t fileSize = 0;
    uint16_t reserved1 = 0;
    uint16_t reserved2 = 0;
    uint32_t pixelOffset = 0;
    BitmapInfoHeader info;
};
// False when fewer than kBytes bytes are given.
bool ParseBmpHeaders(const uint8_t* data, size_t size, BmpHeaders& headers);

bool SaveBmp(const std::filesystem::path& path, const BmpImage& image, std::string* error = nullptr);
bool LoadBmp(const std::filesystem::path& path, BmpImage& image, std::string* error = nullptr);

}  // namespace platform::imaging
