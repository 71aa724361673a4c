// PNG through libpng's classic interface. libpng reports fatal errors by longjmp, so the coding steps
// run in C-style functions that hold no C++ objects of their own between setjmp and the calls.
#include "platform/imaging/png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace platform::imaging {
namespace {

// Decodes PNG bytes into packed grey or BGR rows and encodes such rows back, both in memory. The
// public functions check their input, own the vectors and clear the result on failure, while
// ReadPng and WritePng drive libpng and return to their setjmp on a fatal error. libpng fetches
// and delivers its bytes through small callbacks that work on a cursor or an output vector. The
// side limit also sets the length of the row pointer table.
constexpr png_uint_32 kMaxPngSide = 32768;

// Borrows the input bytes, which must outlive the decode; at never passes size.
struct ReadCursor {
    const uint8_t* data;
    size_t size;
    size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* cursor = static_cast<ReadCursor*>(png_get_io_ptr(png));
    // Comparing with the remaining bytes avoids the overflow that at + length could have.
    // png_error does not return, so the copy below runs only when enough bytes are left.
    if (cursor->size - cursor->at < length) png_error(png, "truncated");
    std::memcpy(out, cursor->data + cursor->at, length);
    cursor->at += length;
}

void WriteToMemory(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void FlushNothing(png_structp) {}
void QuietWarning(png_structp, png_const_charp) {}

// Header first: the size and depth are known even for pixels that are refused. Rows go into `rows`
// (sized here) only for 8-bit grey or colour.
bool ReadPng(ReadCursor* cursor, DecodedPicture* out, png_bytep* rowPointers, const char** reason) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, QuietWarning);
    // reason is not set here, so DecodePng reports its default text.
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // Covers both a missing info struct and every later libpng error. It has to precede the first
    // call that may fail, because the jump needs a live target.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        *reason = "damaged or truncated PNG";
        return false;
    }
    png_set_read_fn(png, cursor, ReadFromMemory);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int colour = png_get_color_type(png, info);
    if (width < 1 || height < 1 || width > kMaxPngSide || height > kMaxPngSide) {
        png_destroy_read_struct(&png, &info, nullptr);
        *reason = "PNG size out of range";
        return false;
    }
    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
    // A tRNS chunk makes colours transparent without an alpha channel in the colour type, so both
    // are tested. The chunk comes before the pixel data and is known by now.
    const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
    const int channels = png_get_channels(png, info);
    // The extra channel accounts for tRNS: 8-bit colour with it gives 8 x (3 + 1) = 32, while
    // 16-bit colour without it gives 16 x 3 = 48.
    if (alpha || depth == 16) {
        // Reported as stored (grey and alpha of 8 bits: 16; colour with alpha: 32; 16-bit samples: 16 a
        // channel), without pixels.
        out->bitsPerPixel = depth * (alpha && !(colour & PNG_COLOR_MASK_ALPHA) ? channels + 1 : channels);
        // The formula counts a palette index as one channel, 8 x 2 = 16 for 8-bit indices, so
        // transparent palette pictures are set to their expanded depth instead.
        if (colour == PNG_COLOR_TYPE_PALETTE) out->bitsPerPixel = 32;
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    const bool grey = colour == PNG_COLOR_TYPE_GRAY;
    if (grey && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (!grey) png_set_bgr(png);
    png_set_interlace_handling(png);
    // Applies the conversions requested above to info; without it png_get_rowbytes would still
    // describe the stored rows.
    png_read_update_info(png, info);
    out->bitsPerPixel = grey ? 8 : 24;
    const size_t stride = static_cast<size_t>(width) * (grey ? 1 : 3);
    // The buffer is sized from stride, so libpng must agree before it writes: a colour row of 5
    // pixels has to be exactly 15 bytes.
    if (png_get_rowbytes(png, info) != stride) {
        png_destroy_read_struct(&png, &info, nullptr);
        *reason = "unexpected PNG row layout";
        return false;
    }
    out->pixels.assign(stride * height, 0);
    // The pointers refer into pixels, which must not be resized until the image is read. The
    // height limit keeps y within the table.
    for (png_uint_32 y = 0; y < height; ++y) rowPointers[y] = out->pixels.data() + stride * y;
    png_read_image(png, rowPointers);
    // Reads on to the end chunk, so a file cut off after its last pixel row still fails.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool WritePng(const uint8_t* pixels, int width, int height, int channels, std::vector<uint8_t>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, QuietWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, WriteToMemory, FlushNothing);
    const int type =
        channels == 1 ? PNG_COLOR_TYPE_GRAY : (channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Swaps the caller's BGR or BGRA to the order PNG stores; it must be set before the first row
    // is written.
    if (channels > 1) png_set_bgr(png);
    const size_t stride = static_cast<size_t>(width) * channels;
    for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(pixels + stride * y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, DecodedPicture& out, std::string* error) {
    out = DecodedPicture{};
    if (!IsPngSignature(data, size)) {
        if (error) *error = "not a PNG file";
        return false;
    }
    ReadCursor cursor{data, size, 0};
    // Allocated here at full length, before the height is known, so that an error jump inside
    // ReadPng skips no vector destructor.
    std::vector<png_bytep> rows(kMaxPngSide);
    const char* reason = "PNG decoder failed";
    if (!ReadPng(&cursor, &out, rows.data(), &reason)) {
        out = DecodedPicture{};
        if (error) *error = reason;
        return false;
    }
    return true;
}

bool EncodePng(const uint8_t* pixels, int width, int height, int channels, std::vector<uint8_t>& out) {
    out.clear();
    if (!pixels || width < 1 || height < 1 || width > static_cast<int>(kMaxPngSide) ||
        height > static_cast<int>(kMaxPngSide) || (channels != 1 && channels != 3 && channels != 4))
        return false;
    if (!WritePng(pixels, width, height, channels, &out)) {
        // The write callback may have appended part of a file before the error, so it is dropped.
        out.clear();
        return false;
    }
    return true;
}

}  // namespace platform::imaging
