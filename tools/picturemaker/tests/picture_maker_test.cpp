// The picture maker: what it refuses, and that a YUV 4:2:2 frame turned back into BGR (as the
// recognition library does before the worker sees it) keeps every character's grey nearer to its own
// level than to any other, and the corner marks red.
#include "tools/picturemaker/picture_maker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/imaging/yuv.h"
#include "tools/modelfolder/model_folder.h"

namespace {

using picturemaker::Format;
using picturemaker::MakeFrame;
using picturemaker::Plate;

// Each refused case departs from a good request in one thing, so the rules for size, text and
// quarter are met separately. The calls after the loop take accepted edges, so a check made too
// strict fails here as well.
TEST(PictureMaker, RefusesWhatTheNetworksCannotRead) {
    struct Case {
        const char* why;
        int width, height;
        std::vector<Plate> plates;
    } cases[] = {
        {"too wide", 1922, 1080, {{"1234", 0}}},
        {"too tall", 1920, 1082, {{"1234", 0}}},
        {"too small", 32, 32, {{"1234", 0}}},
        {"letter outside the alphabet", 640, 480, {{"12A4", 0}}},
        {"digit outside the alphabet", 640, 480, {{"1289", 0}}},
        {"empty text", 640, 480, {{"", 0}}},
        {"nine characters", 640, 480, {{"123456712", 0}}},
        {"quarter 4", 640, 480, {{"1234", 4}}},
        {"two plates in one quarter", 640, 480, {{"1234", 1}, {"4321", 1}}},
    };
    // A request refused in one format must be refused in the other. The error string is new in
    // each round, so a message left by an earlier refusal cannot satisfy the check.
    for (const Case& c : cases) {
        for (Format f : {Format::Yuv422, Format::Bgr24}) {
            std::vector<uint8_t> out;
            std::string error;
            EXPECT_FALSE(MakeFrame(f, c.width, c.height, c.plates, out, &error)) << c.why;
            EXPECT_FALSE(error.empty()) << c.why;
        }
    }
    std::vector<uint8_t> out;
    std::string error;
    // The accepted side of the limits above: 1920 x 1080, quarter 3 and eight characters pass
    // where 1922, 1082, quarter 4 and nine characters do not.
    EXPECT_TRUE(MakeFrame(Format::Yuv422, 1920, 1080, {{"7777", 3}, {"12345671", 0}}, out, &error)) << error;
    EXPECT_EQ(out.size(), 1920u * 1080u * 2u);
    // An empty plate list and odd sizes are accepted for BGR. Rows are packed: 1919 * 3 = 5757
    // bytes, not padded to a multiple of four.
    EXPECT_TRUE(MakeFrame(Format::Bgr24, 1919, 1079, {}, out));
    EXPECT_EQ(out.size(), 1919u * 1079u * 3u);
}

TEST(PictureMaker, YuvFramesKeepTheGreysAndMarksTheNetworksRead) {
    const std::string text = "7351";
    // The odd width 641 leaves the last pixel of a row without a partner to share its colour
    // samples with.
    for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{641, 480}}) {
        SCOPED_TRACE(width);
        std::vector<uint8_t> yuv, bgr, topDown, bottomUp;
        ASSERT_TRUE(MakeFrame(Format::Yuv422, width, height, {{text, 2}}, yuv));
        ASSERT_TRUE(MakeFrame(Format::Bgr24, width, height, {{text, 2}}, topDown));
        ASSERT_TRUE(MakeFrame(Format::Bgr24, width, height, {{text, 2}}, bottomUp, nullptr, true));
        bgr.resize(topDown.size());
        ASSERT_TRUE(platform::imaging::Yuv422ToBgr24(yuv.data(), size_t(width) * 2, bgr.data(),
                                                     size_t(width) * 3, width, height));
        const size_t row = size_t(width) * 3;
        // The last row of the top-down frame must come first in the bottom-up one.
        EXPECT_EQ(0, std::memcmp(bottomUp.data(), topDown.data() + row * (height - 1), row));

        // The middle of each character's stripe, on the middle row of the plate.
        const auto box = picturemaker::PlateBox(2, width, height);
        const int w = box.right - box.left, y = (box.top + box.bottom) / 2;
        for (size_t k = 0; k < text.size(); ++k) {
            // Four characters fill the middle half of the box in stripes of w/8, and the odd
            // sixteenths are their centres: with w = 160 the offsets are 50, 70, 90 and 110. A
            // text of another length would need another start than w/4.
            const int x = box.left + w / 4 + (2 * int(k) + 1) * w / 16;
            const uint8_t* px = bgr.data() + row * y + size_t(x) * 3;
            // The grey level goes by the character's place in the alphabet, counted from 0: '7'
            // asks for level 6, '1' for level 0.
            const int want = modelfolder::CharacterGrey(std::string("1234567").find(text[k]));
            for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(px[c] - want), 4) << "character " << k;
        }
        // The upper-left corner mark.
        const int h = box.bottom - box.top;
        // Bytes run blue, green, red, so index 2 is the red one.
        const uint8_t* mark = bgr.data() + row * size_t(box.top + h / 8) + size_t(box.left + w / 8) * 3;
        EXPECT_GT(mark[2], 200);
        EXPECT_LT(mark[1], 60);
    }
}

}  // namespace
