// Picture files by kind (see picture_file.h): BMP through bmp.h, PNG through png.h, JPEG through
// jpeg.h; every kind ends as packed rows, top row first.
#include "platform/imaging/picture_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/imaging/bmp.h"
#include "platform/imaging/jpeg.h"
#include "platform/imaging/png.h"

namespace platform::imaging {
namespace {

// Takes the bytes of a picture file, picks the decoder by its leading signature and delivers one
// common form, packed rows from the top. PNG and JPEG decoders fill that form directly, while
// bitmaps go through BmpImage and are repacked row by row. The file loader only reads the bytes
// and hands them on.
bool FromBmp(const uint8_t* data, size_t size, DecodedPicture& out, std::string* error) {
    BmpImage image;
    if (!DecodeBmp(data, size, image, error)) return false;
    out.width = image.width;
    out.height = image.height;
    out.bitsPerPixel = image.bitCount;
    const size_t rowBytes = static_cast<size_t>(image.width) * (image.bitCount / 8);
    out.pixels.resize(rowBytes * static_cast<size_t>(image.height));
    // Row(y) counts from the top for either stored order, and copying rowBytes drops the padding:
    // an 8-bit row 5 pixels wide is stored as 8 bytes, of which 5 are taken.
    for (int y = 0; y < image.height; ++y)
        std::memcpy(out.pixels.data() + rowBytes * static_cast<size_t>(y), image.Row(y), rowBytes);
    return true;
}

}  // namespace

bool DecodePictureFile(const uint8_t* data, size_t size, DecodedPicture& out, std::string* error) {
    out = DecodedPicture{};
    bool ok = false;
    if (IsPngSignature(data, size)) {
        ok = DecodePng(data, size, out, error);
    } else if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
        ok = FromBmp(data, size, out, error);
    } else if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        ok = DecodeJpegKeepGrey(data, size, out);
        // The JPEG decoder returns no reason of its own, so one is supplied here; the other two
        // write theirs into error.
        if (!ok && error) *error = "damaged or truncated JPEG";
    } else if (error) {
        *error = "not a BMP, PNG or JPEG file";
    }
    // A decoder may fail after setting some fields, so the result is reset and callers find an
    // empty picture.
    if (!ok) out = DecodedPicture{};
    return ok;
}

bool LoadPictureFile(const std::filesystem::path& file, DecodedPicture& out, std::string* error) {
    out = DecodedPicture{};
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open the file";
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        if (error) *error = "cannot read the file";
        return false;
    }
    return DecodePictureFile(bytes.data(), bytes.size(), out, error);
}

}  // namespace platform::imaging
