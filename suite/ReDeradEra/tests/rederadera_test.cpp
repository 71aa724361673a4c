// The suite's decompressor: what begin accepts, a JPEG frame decoded into bottom-up YUV 4:2:2 close to
// its picture, and frames that fail without touching the caller's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/imaging/bitmap.h"
#include "platform/imaging/jpeg.h"
#include "platform/imaging/yuv.h"
#include "suite/ReDeradEra/ReDeradEra.h"

namespace {

using platform::imaging::BitmapInfoHeader;
using platform::imaging::kBitmapCompressionMjpg;

// A picture whose rows differ, so that a flipped or shifted row shows.
platform::imaging::Bitmap24 Picture(int w, int h) {
    platform::imaging::Bitmap24 p;
    p.Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p.Bits() + size_t(y) * p.Stride() + size_t(x) * 3;
            // Blue grows down the rows and green falls along them, while red stays fixed. For 64
            // by 33, blue runs from 40 to 195 and green from 200 to 102, so all values fit a byte.
            px[0] = uint8_t(40 + y * 160 / h);
            px[1] = uint8_t(200 - x * 100 / w);
            px[2] = uint8_t(90);
        }
    return p;
}

// The image size is not set here; the decoding test fills it in on its own copy once the JPEG's
// length is known.
ZnBitmapInfo Source(int w, int h, uint32_t codec = kBitmapCompressionMjpg) {
    ZnBitmapInfo in;
    in.bmiHeader.width = w;
    in.bmiHeader.height = h;
    in.bmiHeader.bitCount = 24;
    in.bmiHeader.compression = codec;
    return in;
}

// Owns one handle and closes it in the destructor, so it is freed even when an ASSERT leaves the
// test early. Begin opens a new handle each time and is meant to be called once per session.
struct Session {
    ZnIcHandle h = nullptr;
    ZnBitmapInfo in, out;
    int32_t Begin(int w, int h2, uint32_t codec, int32_t marker) {
        in = Source(w, h2, codec);
        h = Zn_ICOpen(kZnIcTypeVideo, codec, kZnIcModeDecompress);
        EXPECT_EQ(Zn_ICDecompressGetFormat(h, &in, &out), kZnIcOk);
        // Written after GetFormat, which resets the whole output format and would wipe the marker.
        out.bmiHeader.xPelsPerMeter = marker;
        return Zn_ICDecompressBegin(h, &in, &out);
    }
    ~Session() {
        if (h) Zn_ICClose(h);
    }
};

TEST(ReDeradEra, BeginAcceptsOnlyJpegWithTheMarker) {
    struct Case {
        const char* what;
        uint32_t codec;
        int32_t marker;
        int32_t result;
    } cases[] = {
        {"jpeg with the marker", kBitmapCompressionMjpg, kZnIcBeginMarker, kZnIcOk},
        {"an address-like value", kBitmapCompressionMjpg, 0x12345678, kZnIcBadFormat},
        {"no marker", kBitmapCompressionMjpg, 0, kZnIcBadFormat},
        {"another codec", 0x34363248u /* H264 */, kZnIcBeginMarker, kZnIcBadFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        // The codec serves both as the code given at open and as the input's compression, so the
        // H264 case differs from an accepted one in both places.
        EXPECT_EQ(s.Begin(32, 16, c.codec, c.marker), c.result);
        // GetFormat does not look at the codec, so the output format is filled in even where Begin
        // refuses.
        EXPECT_EQ(s.out.bmiHeader.clrImportant, kZnIcOutputYuv422);
        EXPECT_EQ(s.out.bmiHeader.sizeImage, 32u * 16 * 2);
    }
}

TEST(ReDeradEra, DecodesIntoBottomUpYuvAndFailsWithoutWriting) {
    // The height is odd and not a multiple of the JPEG block size, so the flip is also tried on a
    // picture whose last blocks are only partly used.
    const int w = 64, h = 33;
    const auto picture = Picture(w, h);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(platform::imaging::EncodeJpeg(picture, 95, jpeg));
    Session s;
    ASSERT_EQ(s.Begin(w, h, kBitmapCompressionMjpg, kZnIcBeginMarker), kZnIcOk);

    BitmapInfoHeader frame = s.in.bmiHeader;
    // The decoder takes the length of the JPEG data from this field and refuses a frame where it
    // is 0.
    frame.sizeImage = uint32_t(jpeg.size());
    std::vector<uint8_t> out(size_t(w) * h * 2, 0);
    ASSERT_EQ(Zn_ICDecompress(s.h, kZnIcDecompressHurryUp, &frame, jpeg.data(), &s.out.bmiHeader, out.data()),
              0);
    // Row k of the output is picture row h-1-k, within JPEG error.
    std::vector<uint8_t> expected(out.size());
    // The reference is made from the original picture in top-down order, so the comparison below
    // pairs its row y with output row h-1-y.
    ASSERT_TRUE(platform::imaging::Bgr24ToYuv422(picture.Bits(), picture.Stride(), expected.data(),
                                                 size_t(w) * 2, w, h));
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 2; ++x)
            worst = std::max(worst, std::abs(int(out[size_t(h - 1 - y) * w * 2 + x]) -
                                             int(expected[size_t(y) * w * 2 + x])));
    // JPEG is lossy, so a small difference is allowed at each byte; the worst one is checked
    // rather than an average, which could hide a single misplaced row.
    EXPECT_LE(worst, 12);

    // Failures leave the buffer as it was.
    std::vector<uint8_t> corrupt(jpeg.begin(), jpeg.begin() + jpeg.size() / 3);
    BitmapInfoHeader corruptFrame = frame;
    // The length must shrink with the data, or the decoder would be told to read past the end of
    // the cut vector.
    corruptFrame.sizeImage = uint32_t(corrupt.size());
    BitmapInfoHeader smaller = frame;
    // A width of 48 against the 64 agreed in Begin is refused by the header check, before the
    // intact JPEG is decoded.
    smaller.width = w - 16;
    struct Case {
        const char* what;
        const BitmapInfoHeader* frame;
        const uint8_t* data;
    } failures[] = {{"a cut JPEG", &corruptFrame, corrupt.data()}, {"another size", &smaller, jpeg.data()}};
    for (const auto& c : failures) {
        SCOPED_TRACE(c.what);
        // A fresh buffer filled with a known pattern for each case, so that a stray write shows up
        // as a changed byte.
        std::vector<uint8_t> untouched(out.size(), 0xA5);
        EXPECT_NE(Zn_ICDecompress(s.h, 0, c.frame, c.data, &s.out.bmiHeader, untouched.data()), 0);
        EXPECT_EQ(untouched, std::vector<uint8_t>(out.size(), 0xA5));
    }
    EXPECT_EQ(Zn_ICDecompressEnd(s.h), 0);
    // The arguments are those of a valid frame, so the refusal can come only from the End call
    // before it.
    EXPECT_NE(Zn_ICDecompress(s.h, 0, &frame, jpeg.data(), &s.out.bmiHeader, out.data()), 0) << "ended";
}

}  // namespace
