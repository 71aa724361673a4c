// JPEG encoder and decoder over libjpeg's classic interface. libjpeg reports fatal errors through a
// callback that must not return, so the coding steps run in small C-style functions that catch the
// error with setjmp and hold no C++ objects of their own; the wrappers own every buffer.
#include "platform/imaging/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <system_error>

// jpeglib.h expects size_t and FILE to be declared first.
#include <jpeglib.h>

namespace platform::imaging {
namespace {

// Compresses BGR rows to JPEG bytes and decompresses them again, in memory or through files. The
// public functions check arguments, own the buffers and clear the result on failure; the inner
// ones drive libjpeg. A fatal libjpeg error calls the exit callback, which jumps back to the
// setjmp in Compress or ReadJpeg, where the codec object is destroyed and false returned. Both
// decoders share ReadJpeg for setup, header checks and cleanup, and differ in the body they pass
// to it.
struct ErrorTrap {
    // Must stay the first member: libjpeg only knows the address of mgr, and ErrorExit casts that
    // address back to the whole ErrorTrap.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorTrap*>(info->err)->jump, 1);
}
// Warnings and traces stay quiet: a service has no console to print them on.
void OutputMessage(j_common_ptr) {}

// Filled by jpeg_mem_dest. The null start makes libjpeg allocate the buffer itself with malloc,
// hence the std::free in EncodeJpeg.
struct MemoryOut {
    unsigned char* data = nullptr;
    unsigned long size = 0;
};

bool Compress(const uint8_t* bgr, size_t stride, int width, int height, int quality, MemoryOut* out) {
    jpeg_compress_struct info;
    ErrorTrap trap;
    // jpeg_std_error fills in the whole manager with defaults, so the two callbacks have to be
    // replaced after it.
    info.err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = ErrorExit;
    trap.mgr.output_message = OutputMessage;
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out->data, &out->size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    // The colour space must be set before jpeg_set_defaults, which derives the other settings from
    // it. The BGR layout is a libjpeg-turbo extension that spares swapping the bytes.
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // libjpeg advances next_scanline itself as rows are written, so the loop has no counter of its
    // own.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bgr + static_cast<size_t>(info.next_scanline) * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Writes out the remaining data and stores the final pointer and length in out, so it has to
    // run before the destroy call.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// Opens a decompressor over the bytes, reads and checks the header, then runs `body` on it. Every
// libjpeg error, in the header or inside `body`, lands back here and reads as a failure.
template <typename Body>
bool ReadJpeg(const uint8_t* data, size_t size, Body&& body) {
    jpeg_decompress_struct info;
    ErrorTrap trap;
    info.err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = ErrorExit;
    trap.mgr.output_message = OutputMessage;
    // A jump to here skips the rest of body without running destructors, so bodies may only keep
    // plain values as locals; pictures and vectors belong to the callers.
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    // The size limit is applied on the header alone, before body allocates any pixels.
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width < 1 || info.image_height < 1 ||
        info.image_width > Bitmap24::kMaxSide || info.image_height > Bitmap24::kMaxSide) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool ok = body(info, trap);
    jpeg_destroy_decompress(&info);
    return ok;
}

bool Decompress(const uint8_t* data, size_t size, Bitmap24* out) {
    return ReadJpeg(data, size, [out](jpeg_decompress_struct& info, ErrorTrap&) {
        // Set between header and start: jpeg_read_header picks a default output colour space, and
        // jpeg_start_decompress fixes the one in force.
        info.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&info);
        if (info.output_components != 3 ||
            !out->Create(static_cast<int>(info.output_width), static_cast<int>(info.output_height)))
            return false;
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = out->Row(static_cast<int>(info.output_scanline));
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        return true;
    });
}

bool DecompressKeepGrey(const uint8_t* data, size_t size, DecodedPicture* out) {
    return ReadJpeg(data, size, [out](jpeg_decompress_struct& info, ErrorTrap& trap) {
        out->width = static_cast<int>(info.image_width);
        out->height = static_cast<int>(info.image_height);
        // Succeeds with size and depth only. The depth of 32 makes HasPixels() false, which is how
        // a caller tells this from a decoded picture.
        if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
            out->bitsPerPixel = 32;
            return true;
        }
        const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
        info.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
        jpeg_start_decompress(&info);
        const size_t stride = static_cast<size_t>(info.output_width) * (grey ? 1 : 3);
        if (info.output_components != (grey ? 1 : 3)) return false;
        out->bitsPerPixel = grey ? 8 : 24;
        // Rows are packed without padding: 5 x 3 pixels take 45 bytes in colour and 15 in grey.
        out->pixels.assign(stride * info.output_height, 0);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = out->pixels.data() + stride * info.output_scanline;
            jpeg_read_scanlines(&info, &row, 1);
        }
        // A file that ends early decodes with a warning and made-up rows: that is a damaged file.
        const bool complete = trap.mgr.num_warnings == 0;
        // The warning count was taken before this call, so a warning raised here no longer
        // matters; a fatal error still jumps back to ReadJpeg and fails the decode.
        jpeg_finish_decompress(&info);
        return complete;
    });
}

}  // namespace

bool DecodeJpegKeepGrey(const uint8_t* data, size_t size, DecodedPicture& out) {
    out = DecodedPicture{};
    if (!data || size == 0 || !DecompressKeepGrey(data, size, &out)) {
        // Size, depth and some rows may already be filled in when decoding fails, so everything is
        // reset.
        out = DecodedPicture{};
        return false;
    }
    return true;
}

bool EncodeJpeg(const uint8_t* bgr, size_t stride, int width, int height, int quality,
                std::vector<uint8_t>& out) {
    out.clear();
    // The stride may include padding but must cover the pixels: a width of 5 needs at least 15
    // bytes.
    if (!bgr || width < 1 || height < 1 || width > Bitmap24::kMaxSide || height > Bitmap24::kMaxSide ||
        stride < static_cast<size_t>(width) * 3)
        return false;
    quality = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
    MemoryOut mem;
    const bool ok = Compress(bgr, stride, width, height, quality, &mem);
    if (ok && mem.data) out.assign(mem.data, mem.data + mem.size);
    std::free(mem.data);
    return ok && !out.empty();
}

bool EncodeJpeg(const Bitmap24& picture, int quality, std::vector<uint8_t>& out) {
    return EncodeJpeg(picture.Bits(), picture.Stride(), picture.Width(), picture.Height(), quality, out);
}

bool SaveJpeg(const Bitmap24& picture, const std::filesystem::path& file, int quality) {
    std::vector<uint8_t> bytes;
    // Encoding first means that a coder error leaves an existing file alone, since fopen with "wb"
    // empties it.
    if (!EncodeJpeg(picture, quality, bytes)) return false;
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // ok stands last in these conditions so that the flush and the close still run after a failed
    // write.
    ok = (std::fflush(f) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        // The error_code overload does not throw; a removal that fails is ignored, as false is
        // returned anyway.
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
    return ok;
}

bool DecodeJpeg(const uint8_t* data, size_t size, Bitmap24& out) {
    out.Destroy();
    if (!data || size == 0) return false;
    if (!Decompress(data, size, &out)) {
        out.Destroy();
        return false;
    }
    return true;
}

bool LoadJpeg(const std::filesystem::path& file, Bitmap24& out) {
    out.Destroy();
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    // fread returns 0 both at the end and on an error, so the stream is asked which it was before
    // it is closed.
    const bool readOk = !std::ferror(f);
    std::fclose(f);
    return readOk && DecodeJpeg(bytes.data(), bytes.size(), out);
}

}  // namespace platform::imaging
