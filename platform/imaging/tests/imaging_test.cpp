// Frame conversion levels, odd widths and padded rows, and JPEG files that decode to what was saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>

#include "platform/imaging/bitmap.h"
#include "platform/imaging/jpeg.h"
#include "platform/imaging/yuv.h"
#include "platform/imaging/yuv_dispatch.h"
#include "platform/testing/guarded_buffer.h"

namespace fs = std::filesystem;
using namespace platform::imaging;

namespace {

fs::path TempDir() {
    fs::path dir = fs::path(std::getenv("LPR_SANDBOX_ROOT")) / "imaging";
    fs::create_directories(dir);
    return dir;
}

// A frame of one colour: every pair is Y U Y V.
std::vector<uint8_t> Frame(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 2);
    for (size_t i = 0; i + 3 < f.size(); i += 4) {
        f[i] = y;
        f[i + 1] = u;
        f[i + 2] = y;
        f[i + 3] = v;
    }
    return f;
}

}  // namespace

TEST(Yuv422, KnownLevelsGiveKnownColours) {
    struct Case {
        uint8_t y, u, v;
        int b, g, r;
    } cases[] = {
        {16, 128, 128, 0, 0, 0},         // black
        {235, 128, 128, 255, 255, 255},  // white
        {126, 128, 128, 128, 128, 128},  // mid grey
        {81, 90, 240, 0, 0, 255},        // red
        {145, 54, 34, 0, 255, 0},        // green
        {41, 240, 110, 255, 0, 0},       // blue
    };
    for (const Case& c : cases) {
        auto frame = Frame(2, 1, c.y, c.u, c.v);
        uint8_t bgr[6] = {};
        ASSERT_TRUE(Yuv422ToBgr24(frame.data(), 4, bgr, 6, 2, 1));
        for (int px = 0; px < 2; ++px) {
            EXPECT_NEAR(bgr[px * 3 + 0], c.b, 2) << int(c.y);
            EXPECT_NEAR(bgr[px * 3 + 1], c.g, 2) << int(c.y);
            EXPECT_NEAR(bgr[px * 3 + 2], c.r, 2) << int(c.y);
        }
    }
}

TEST(Yuv422, RoundTripKeepsColoursOfPaddedAndOddRows) {
    for (int w : {6, 7}) {
        const int h = 3;
        Bitmap24 src;
        ASSERT_TRUE(src.Create(w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Pairs share chroma, so each pair gets one colour; the odd last pixel has no V and is grey.
                const int pair = x / 2;
                uint8_t* p = src.Row(y) + x * 3;
                const bool lone = (w & 1) && x == w - 1;
                p[0] = lone ? 90 : static_cast<uint8_t>(40 + 30 * pair);
                p[1] = lone ? 90 : static_cast<uint8_t>(200 - 20 * y);
                p[2] = lone ? 90 : static_cast<uint8_t>(60 + 50 * y);
            }
        const size_t frameStride = static_cast<size_t>(w) * 2 + 6;  // padded rows
        std::vector<uint8_t> frame(frameStride * h, 0xEE);
        ASSERT_TRUE(Bgr24ToYuv422(src.Bits(), src.Stride(), frame.data(), frameStride, w, h));
        EXPECT_EQ(frame[w * 2], 0xEE) << "row padding untouched";
        Bitmap24 back;
        ASSERT_TRUE(back.Create(w, h));
        ASSERT_TRUE(Yuv422ToBgr24(frame.data(), frameStride, back.Bits(), back.Stride(), w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 3; ++x)
                EXPECT_NEAR(back.Row(y)[x], src.Row(y)[x], 4) << w << " " << y << " " << x;
    }
}

TEST(Yuv422, EveryWidthAndStrideGivesOpenCvsBytes) {
    // Vector blocks, the last block before a row's end, scalar tails, odd last pixels and padded rows:
    // each must give exactly the bytes of OpenCV's converter over the whole frame, padding untouched,
    // also for the extremes of every level.
    // An odd last pixel is compared with OpenCV's reading of it beside a neutral V.
    const struct {
        int width, padIn, padOut;
    } cases[] = {{1, 0, 0},  {2, 8, 5},  {3, 2, 1},  {30, 0, 0},  {31, 6, 3},
                 {32, 8, 5}, {33, 0, 7}, {34, 2, 0}, {63, 4, 4},  {64, 0, 0},
                 {65, 2, 9}, {66, 8, 5}, {97, 0, 1}, {640, 0, 0}, {641, 6, 2}};
    for (const auto& c : cases) {
        const int w = c.width, h = 4, even = (w + 1) & ~1;
        const size_t stride = static_cast<size_t>(w) * 2 + c.padIn,
                     outStride = static_cast<size_t>(w) * 3 + c.padOut;
        std::vector<uint8_t> frame(stride * h);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 73 + i / 3);
        const uint8_t extremes[][4] = {
            {0, 0, 0, 0}, {255, 255, 255, 255}, {255, 0, 255, 0}, {0, 255, 0, 255}};
        for (size_t k = 0; k < 4 && k * 4 + 4 <= static_cast<size_t>(w) * 2; ++k)
            std::copy(extremes[k], extremes[k] + 4, frame.begin() + static_cast<long>(k * 4));
        // Both end at a page that faults, so no read or write may pass the last row's last byte.
        platform::testing::GuardedBuffer guardedIn(frame.size()), ours(outStride * h);
        ASSERT_TRUE(guardedIn.data() && ours.data());
        std::copy(frame.begin(), frame.end(), guardedIn.data());
        std::fill_n(ours.data(), outStride * h, 0xEE);
        ASSERT_TRUE(Yuv422ToBgr24(guardedIn.data(), stride, ours.data(), outStride, w, h));
        // OpenCV's frame: the same rows, an odd width filled up to a whole pair with V = 128.
        cv::Mat in(h, even, CV_8UC2, cv::Scalar(77, 128)), out;
        for (int y = 0; y < h; ++y) std::copy_n(frame.data() + y * stride, w * 2, in.ptr<uint8_t>(y));
        cv::cvtColor(in, out, cv::COLOR_YUV2BGR_YUY2);
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = ours.data() + y * outStride;
            for (int x = 0; x < w * 3; ++x)
                ASSERT_EQ(row[x], out.ptr<uint8_t>(y)[x]) << "width " << w << " row " << y << " byte " << x;
            for (size_t x = static_cast<size_t>(w) * 3; x < outStride; ++x)
                ASSERT_EQ(row[x], 0xEE) << "width " << w << " row " << y << " wrote into the padding";
        }
    }
}

TEST(Yuv422, WideRowsEncodeEveryPairAsAPairAlone) {
    // Long rows go sixteen pixels at a time, their tails and two-pixel rows pair by pair: every pair of
    // a long row, including those of its tail and its odd last pixel, must give the bytes it gives alone.
    for (const int w : {16, 35, 70}) {
        const int h = 3;
        const size_t stride = static_cast<size_t>(w) * 3 + 5;  // padded rows
        std::vector<uint8_t> bgr(stride * h);
        for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<uint8_t>(i * 131 + i / 7);
        // Extremes of every channel, where an overflow would show.
        for (int k = 0; k < 3; ++k) {
            bgr[static_cast<size_t>(k)] = 255;
            bgr[stride + static_cast<size_t>(k)] = 0;
        }
        std::vector<uint8_t> whole(static_cast<size_t>(w) * 2 * h);
        ASSERT_TRUE(Bgr24ToYuv422(bgr.data(), stride, whole.data(), static_cast<size_t>(w) * 2, w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 2) {
                const int n = std::min(2, w - x);
                uint8_t alone[4] = {};
                ASSERT_TRUE(Bgr24ToYuv422(bgr.data() + y * stride + x * 3, stride, alone, 4, n, 1));
                for (int b = 0; b < n * 2; ++b)
                    ASSERT_EQ(whole[static_cast<size_t>(y * w * 2 + x * 2 + b)], alone[b])
                        << "width " << w << " row " << y << " pixel " << x << " byte " << b;
            }
    }
}

TEST(SwapRedBlue, SwapsEveryPixelOfVectorBlocksAndTails) {
    for (const size_t pixels : {size_t(1), size_t(16), size_t(37)}) {
        std::vector<uint8_t> src(pixels * 3), dst(pixels * 3 + 1, 0xEE);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 3);
        SwapRedBlue24(src.data(), dst.data(), pixels);
        for (size_t p = 0; p < pixels; ++p)
            for (size_t c = 0; c < 3; ++c)
                ASSERT_EQ(dst[p * 3 + c], src[p * 3 + 2 - c]) << pixels << " " << p;
        EXPECT_EQ(dst.back(), 0xEE) << "wrote past the last pixel";
    }
}

namespace {

// Every build of the vector bodies this processor runs: it takes one, the others must give the same
// bytes wherever they run.
struct VectorBuild {
    const char* name;
    int (*encode)(const uint8_t*, uint8_t*, int);
    int (*decode)(const uint8_t*, uint8_t*, int);
};

std::vector<VectorBuild> BuildsThisProcessorRuns() {
    std::vector<VectorBuild> builds{
        {"baseline", &detail::Bgr24ToYuv422PairsBaseline, &detail::Yuv422ToBgr24PairsBaseline}};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        builds.push_back({"avx2", &detail::Bgr24ToYuv422PairsAvx2, &detail::Yuv422ToBgr24PairsAvx2});
    return builds;
}

}  // namespace

TEST(Yuv422, EveryBuildOfTheVectorBodyGivesTheScalarBytes) {
    const int w = 200;
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * 3);
    for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<uint8_t>(i * 151 + i / 11);
    std::fill(bgr.begin(), bgr.begin() + 6, 255);
    std::vector<uint8_t> whole(static_cast<size_t>(w) * 2);
    ASSERT_TRUE(Bgr24ToYuv422(bgr.data(), bgr.size(), whole.data(), whole.size(), w, 1));
    for (const VectorBuild& b : BuildsThisProcessorRuns()) {
        std::vector<uint8_t> part(whole.size(), 0);
        const int done = b.encode(bgr.data(), part.data(), w / 2);
        ASSERT_GT(done, 0) << b.name;
        for (size_t i = 0; i < static_cast<size_t>(done) * 4; ++i)
            ASSERT_EQ(part[i], whole[i]) << b.name << " byte " << i;
    }
}

TEST(Yuv422, EveryBuildOfTheDecodeBodyGivesOpenCvsBytesForEveryLevel) {
    // Every (Y, U, V), with each Y as the first and as the second pixel of its pair: one frame per U,
    // a row per V, pair k holding Y = k and Y = 255 - k.
    constexpr int kPairs = 256;
    cv::Mat frame(256, kPairs * 2, CV_8UC2), reference;
    std::vector<uint8_t> row(static_cast<size_t>(kPairs) * 6);
    for (int u = 0; u < 256; ++u) {
        for (int v = 0; v < 256; ++v) {
            uint8_t* p = frame.ptr<uint8_t>(v);
            for (int k = 0; k < kPairs; ++k, p += 4) {
                p[0] = static_cast<uint8_t>(k);
                p[1] = static_cast<uint8_t>(u);
                p[2] = static_cast<uint8_t>(255 - k);
                p[3] = static_cast<uint8_t>(v);
            }
        }
        cv::cvtColor(frame, reference, cv::COLOR_YUV2BGR_YUY2);
        for (const VectorBuild& b : BuildsThisProcessorRuns()) {
            for (int v = 0; v < 256; ++v) {
                ASSERT_EQ(b.decode(frame.ptr<uint8_t>(v), row.data(), kPairs), kPairs) << b.name;
                const uint8_t* want = reference.ptr<uint8_t>(v);
                const auto diff = std::mismatch(row.begin(), row.end(), want);
                ASSERT_TRUE(diff.first == row.end())
                    << b.name << " U " << u << " V " << v << " byte " << (diff.first - row.begin());
            }
        }
    }
}

TEST(Yuv422, RefusesBadArguments) {
    uint8_t buf[64] = {};
    EXPECT_FALSE(Yuv422ToBgr24(nullptr, 8, buf, 12, 4, 1));
    EXPECT_FALSE(Yuv422ToBgr24(buf, 8, nullptr, 12, 4, 1));
    EXPECT_FALSE(Yuv422ToBgr24(buf, 8, buf + 16, 12, 0, 1));
    EXPECT_FALSE(Yuv422ToBgr24(buf, 7, buf + 16, 12, 4, 1));  // source row too short
    EXPECT_FALSE(Bgr24ToYuv422(buf, 11, buf + 16, 8, 4, 1));  // picture row too short
    Bitmap24 b;
    EXPECT_FALSE(b.Create(0, 10));
    EXPECT_FALSE(b.Create(10, Bitmap24::kMaxSide + 1));
    EXPECT_TRUE(b.Empty());
}

TEST(Jpeg, SavedFileDecodesToItsSizeAndColour) {
    const int w = 322, h = 242;  // odd stride padding: 322 x 3 = 966, padded to 968
    Bitmap24 pic;
    ASSERT_TRUE(pic.Create(w, h));
    EXPECT_EQ(pic.Stride(), 968u);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = pic.Row(y) + x * 3;
            p[0] = 200, p[1] = 80, p[2] = 30;  // B G R
        }
    const fs::path file = TempDir() / "pic.jpg";
    ASSERT_TRUE(SaveJpeg(pic, file, 90));
    Bitmap24 back;
    ASSERT_TRUE(LoadJpeg(file, back));
    EXPECT_EQ(back.Width(), w);
    EXPECT_EQ(back.Height(), h);
    const uint8_t* mid = back.Row(h / 2) + (w / 2) * 3;
    EXPECT_NEAR(mid[0], 200, 4);
    EXPECT_NEAR(mid[1], 80, 4);
    EXPECT_NEAR(mid[2], 30, 4);
}

TEST(Jpeg, FailuresLeaveNothingBehind) {
    Bitmap24 pic, out;
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(EncodeJpeg(pic, 90, bytes)) << "empty picture";
    ASSERT_TRUE(pic.Create(16, 16));
    const fs::path missingFolder = TempDir() / "no-such-folder" / "x.jpg";
    EXPECT_FALSE(SaveJpeg(pic, missingFolder, 90));
    EXPECT_FALSE(fs::exists(missingFolder));

    ASSERT_TRUE(EncodeJpeg(pic, 90, bytes));
    EXPECT_TRUE(DecodeJpeg(bytes.data(), bytes.size(), out));
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 20);
    EXPECT_FALSE(DecodeJpeg(cut.data(), cut.size(), out));
    EXPECT_TRUE(out.Empty());
    const uint8_t garbage[] = "not a picture at all";
    EXPECT_FALSE(DecodeJpeg(garbage, sizeof garbage, out));
    EXPECT_FALSE(LoadJpeg(TempDir() / "absent.jpg", out));
}
