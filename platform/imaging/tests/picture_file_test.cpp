// Picture files by kind: grey stays 8 bits and colour becomes 24-bit BGR, rows top first; pixels of
// other kinds are reported by size and depth only; damaged files are refused.
#include "platform/imaging/picture_file.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "platform/imaging/bmp.h"
#include "platform/imaging/jpeg.h"
#include "platform/imaging/png.h"

namespace platform::imaging {
namespace {

// The odd width gives rows that are no multiple of four bytes: 7 for grey and 21 for colour. BMP
// pads those to 8 and 24, so padding that slipped into the pixels would shift the rows after the
// first.
constexpr int kW = 7, kH = 5;

// 37 and 251 share no factor, so a value comes back only after 251 bytes. The longest buffer, 7 x
// 5 x 4 = 140, holds no value twice, and a swapped channel or row cannot pass a comparison.
std::vector<uint8_t> Pattern(int channels) {
    std::vector<uint8_t> p(static_cast<size_t>(kW) * kH * channels);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i * 37 + 11) % 251);
    return p;
}

// `top` holds its rows packed and top first. They are copied one by one through Row(y) because
// rows in the image may be longer than the 7 or 21 bytes of pixels.
std::vector<uint8_t> Bmp(const std::vector<uint8_t>& top, int bits) {
    BmpImage b = BmpImage::Make(kW, kH, bits, true);
    const size_t row = static_cast<size_t>(kW) * bits / 8;
    for (int y = 0; y < kH; ++y) std::copy_n(top.begin() + y * row, row, b.Row(y));
    std::vector<uint8_t> out;
    EncodeBmp(b, out);
    return out;
}

// A grey JPEG straight from libjpeg (the project's encoder writes colour only).
std::vector<uint8_t> GreyJpeg(const std::vector<uint8_t>& grey) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    // The error manager must be in place before jpeg_create_compress, which already reports
    // through it.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // Given a null buffer of size 0, libjpeg allocates and grows the memory itself. Pointer and
    // size are final after jpeg_finish_compress, and the memory is then the caller's to free.
    jpeg_mem_dest(&info, &data, &size);
    info.image_width = kW;
    info.image_height = kH;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on in_color_space, so that is set first; they also reset the quality, so
    // that is set afterwards.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(grey.data() + info.next_scanline * kW);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> out(data, data + size);
    std::free(data);
    return out;
}

TEST(PictureFile, DecodesEachKindToGreyOrBgr) {
    const std::vector<uint8_t> grey = Pattern(1), bgr = Pattern(3), bgra = Pattern(4);
    std::vector<uint8_t> png8, png24, png32, jpeg24;
    ASSERT_TRUE(EncodePng(grey.data(), kW, kH, 1, png8));
    ASSERT_TRUE(EncodePng(bgr.data(), kW, kH, 3, png24));
    ASSERT_TRUE(EncodePng(bgra.data(), kW, kH, 4, png32));
    ASSERT_TRUE(EncodeJpeg(bgr.data(), kW * 3, kW, kH, 100, jpeg24));
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int bits;
        const std::vector<uint8_t>* exact;  // lossless kinds
    };
    // `exact` is null where bytes cannot be compared: JPEG changes them, and the 32-bit PNG is
    // checked by size and depth.
    const Case cases[] = {
        {"png grey", png8, 8, &grey},
        {"png colour", png24, 24, &bgr},
        {"png alpha", png32, 32, nullptr},
        {"bmp 8", Bmp(grey, 8), 8, &grey},
        {"bmp 24", Bmp(bgr, 24), 24, &bgr},
        {"jpeg colour", jpeg24, 24, nullptr},
        {"jpeg grey", GreyJpeg(grey), 8, nullptr},
    };
    for (const Case& c : cases) {
        DecodedPicture p;
        std::string error;
        ASSERT_TRUE(DecodePictureFile(c.file.data(), c.file.size(), p, &error)) << c.what << ": " << error;
        EXPECT_EQ(p.width, kW) << c.what;
        EXPECT_EQ(p.height, kH) << c.what;
        EXPECT_EQ(p.bitsPerPixel, c.bits) << c.what;
        // 35 bytes for grey and 105 for colour, or an empty vector when the picture comes without
        // pixels.
        EXPECT_EQ(p.pixels.size(), p.HasPixels() ? static_cast<size_t>(kW) * kH * c.bits / 8 : 0u) << c.what;
        if (c.exact) {
            EXPECT_EQ(p.pixels, *c.exact) << c.what;
        }
    }
}

TEST(PictureFile, RefusesDamagedAndUnknownFiles) {
    const std::vector<uint8_t> bgr = Pattern(3);
    std::vector<uint8_t> png, jpeg;
    ASSERT_TRUE(EncodePng(bgr.data(), kW, kH, 3, png));
    ASSERT_TRUE(EncodeJpeg(bgr.data(), kW * 3, kW, kH, 90, jpeg));
    const std::vector<uint8_t> bmp = Bmp(bgr, 24);
    // Losing its last 10 bytes leaves the BMP's headers whole, so the refusal has to come from the
    // missing pixel data.
    const std::vector<uint8_t> cases[] = {
        {png.begin(), png.begin() + png.size() / 2},
        {jpeg.begin(), jpeg.begin() + jpeg.size() / 2},
        {bmp.begin(), bmp.end() - 10},
        {'G', 'I', 'F', '8', '9', 'a'},
        {},
    };
    for (const auto& bytes : cases) {
        DecodedPicture p;
        std::string error;
        EXPECT_FALSE(DecodePictureFile(bytes.data(), bytes.size(), p, &error)) << bytes.size();
        EXPECT_FALSE(error.empty());
        // A refused file must not leave behind a size already read from its header.
        EXPECT_EQ(p.width, 0);
    }
}

}  // namespace
}  // namespace platform::imaging
