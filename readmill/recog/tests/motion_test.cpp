// Motion detector: size rules, levels, the first image, the 50 ms reuse and the watched area.
#include "readmill/recog/process/motion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace readmill {
namespace {

constexpr int kW = 240;
constexpr int kH = 134;

// The clock a test moves by hand. The callable it gives out points back at this object, so a later
// change of now reaches the detector at once; the object must stay in place and outlive the
// detector, hence it is declared first in each test.
struct FakeClock {
    uint32_t now = 10000;
    MotionClock Clock() {
        return [this] { return now; };
    }
};

std::vector<uint8_t> Blank() { return std::vector<uint8_t>(size_t(kW) * kH, 20); }

// The block is 220 on a ground of 20. Nothing is clipped: x + w must stay within 240 and y + h
// within 134, or pixels wrap into the next row or land past the buffer.
std::vector<uint8_t> WithBlock(int x, int y, int w, int h) {
    auto img = Blank();
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c) img[size_t(r) * kW + c] = 220;
    return img;
}

TEST(MotionDetector, RefusesBadSizesAndLevels) {
    MotionDetector odd(318, 134);
    std::vector<uint8_t> img(318 * 134, 0);
    EXPECT_EQ(odd.Process(img.data(), 318, 134, 2), -1);

    FakeClock clock;
    MotionDetector det(kW, kH, clock.Clock());
    auto blank = Blank();
    EXPECT_EQ(det.Process(blank.data(), kW, kH, 10), -1);
    // The buffer holds 134 rows only, so the refusal has to come before any pixel is read.
    EXPECT_EQ(det.Process(blank.data(), kW, kH + 2, 2), -1);
    EXPECT_EQ(det.Process(blank.data(), kW, kH, 2), 0);
}

struct ChangeCase {
    const char* name;
    int blockW, blockH, level;
    int expected;
};

TEST(MotionDetector, ChangeAgainstLevel) {
    // The bracketed number is the extent a change must exceed at that level: 50 passes 44 in
    // either direction and 30 does not, 4 passes 2, and 50 falls short of 56.
    const ChangeCase cases[] = {
        {"identical images", 0, 0, 2, 0},       {"4x4 block, level 2 (44)", 4, 4, 2, 0},
        {"50 wide, level 2 (44)", 50, 6, 2, 1}, {"50 tall, level 2 (44)", 6, 50, 2, 1},
        {"30 wide, level 2 (44)", 30, 6, 2, 0}, {"4x4 block, level 9 (2)", 4, 4, 9, 1},
        {"50 wide, level 0 (56)", 50, 6, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        MotionDetector det(kW, kH, clock.Clock());
        auto first = Blank();
        EXPECT_EQ(det.Process(first.data(), kW, kH, c.level), 0);
        // Past the 50 ms reuse; otherwise the first image's 0 would come back and the cases
        // expecting 1 would fail.
        clock.now += 100;
        auto second = c.blockW ? WithBlock(80, 40, c.blockW, c.blockH) : Blank();
        EXPECT_EQ(det.Process(second.data(), kW, kH, c.level), c.expected);
    }
}

TEST(MotionDetector, FirstImageAndShortIntervals) {
    FakeClock clock;
    MotionDetector det(kW, kH, clock.Clock());
    auto moving = WithBlock(10, 10, 100, 60);
    // Whatever the first image holds, it only becomes the reference.
    EXPECT_EQ(det.Process(moving.data(), kW, kH, 2), 0);
    clock.now += 100;
    auto blank = Blank();
    EXPECT_EQ(det.Process(blank.data(), kW, kH, 2), 1);
    // 30 ms later the last answer is given without looking at the image.
    clock.now += 30;
    // Blank against blank would give 0, so the 1 can only be the kept answer.
    EXPECT_EQ(det.Process(blank.data(), kW, kH, 2), 1);
    clock.now += 50;
    // Now 80 ms after the last comparison, the image is examined again, against the blank one that
    // had become the reference.
    EXPECT_EQ(det.Process(blank.data(), kW, kH, 2), 0);
}

TEST(MotionDetector, RectanglesRestrictTheWatchedArea) {
    FakeClock clock;
    MotionDetector det(kW, kH, clock.Clock());
    const MotionPoint a{0, 0}, b{60, 60};
    EXPECT_EQ(det.AddMotionRect(kW, kH, &a, &b), 1);
    const MotionPoint bad{60, 60};
    EXPECT_EQ(det.AddMotionRect(kW, kH, &bad, &b), -1);
    EXPECT_EQ(det.AddMotionRect(kW + 4, kH, &a, &b), -1);

    auto blank = Blank();
    // Columns 120 to 219 and rows 60 to 119, clear of the watched corner.
    auto outside = WithBlock(120, 60, 100, 60);
    EXPECT_EQ(det.Process(blank.data(), kW, kH, 2), 0);
    clock.now += 100;
    EXPECT_EQ(det.Process(outside.data(), kW, kH, 2), 0);

    // After a reset nothing is watched, even a change over the whole image.
    det.ResetMotionRects();
    EXPECT_EQ(det.RectCount(), 0);
    std::vector<uint8_t> bright(size_t(kW) * kH, 250);
    for (int i = 0; i < 3; ++i) {
        clock.now += 100;
        EXPECT_EQ(det.Process(i % 2 ? blank.data() : bright.data(), kW, kH, 2), 0);
    }
    // A rectangle brings the watch back for its area.
    const MotionPoint c{100, 40}, d{240, 134};
    EXPECT_EQ(det.AddMotionRect(kW, kH, &c, &d), 1);
    clock.now += 100;
    EXPECT_EQ(det.Process(outside.data(), kW, kH, 2), 1);
}

TEST(MotionDetector, SensitivityMapsOntoLevels) {
    // Sensitivity 10 is capped at 9, as Process refuses level 10.
    const int cases[][2] = {{1, 1}, {2, 2}, {5, 5}, {9, 9}, {10, 9}};
    for (const auto& c : cases) EXPECT_EQ(MotionDetector::LevelFromSensitivity(c[0]), c[1]) << c[0];
}

}  // namespace
}  // namespace readmill
