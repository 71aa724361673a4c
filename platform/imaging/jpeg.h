// JPEG coding of 24-bit pictures through libjpeg-turbo: in memory (for pictures sent over the wire)
// and as files (picture backups). A file is either written whole or removed, never left half written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/imaging/bitmap.h"
#include "platform/imaging/picture_file.h"

namespace platform::imaging {

// Quality 1..100 (values outside are clamped). False, with `out` empty, for bad arguments or a coder error.
bool EncodeJpeg(const uint8_t* bgr, size_t stride, int width, int height, int quality,
                std::vector<uint8_t>& out);
bool EncodeJpeg(const Bitmap24& picture, int quality, std::vector<uint8_t>& out);
// Replaces an existing file.
bool SaveJpeg(const Bitmap24& picture, const std::filesystem::path& file, int quality);

// Decodes into a new BGR picture (colour or grey sources); false, with `out` empty, on any error.
bool DecodeJpeg(const uint8_t* data, size_t size, Bitmap24& out);
bool LoadJpeg(const std::filesystem::path& file, Bitmap24& out);
// Decodes keeping a grey source grey: 8-bit grey or 24-bit BGR packed rows, top row first. A CMYK
// source is reported as 32 bits without pixels.
bool DecodeJpegKeepGrey(const uint8_t* data, size_t size, DecodedPicture& out);

}  // namespace platform::imaging
