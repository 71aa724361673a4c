// The exported value classes and the engine interface's static functions, through the public header.
#include <gtest/gtest.h>

#include "inferplate/Quillon.h"

namespace {

using namespace Quillon;

TEST(ValueClasses, DefaultsAndClearedStates) {
    EXPECT_EQ(LicensePlateID().score, 1.0f);
    EXPECT_EQ(ImageData().channels, 1u);
    // Three pixels in one row with one channel, so the byte count matches the shape before it is
    // cleared.
    ImageData image({1, 2, 3}, 3, 1, 1);
    image.clear();
    EXPECT_TRUE(image.data.empty());
    EXPECT_EQ(image.width + image.height, 0u);
    EXPECT_EQ(image.channels, 1u);

    // The coordinates are x, y pairs going round from the upper left corner: (1,2), (3,4), (5,6),
    // (7,8).
    const LicenseQuad quad(1, 2, 3, 4, 5, 6, 7, 8);
    EXPECT_EQ(quad.upper_left.x, 1);
    EXPECT_EQ(quad.upper_right.y, 4);
    EXPECT_EQ(quad.lower_right.x, 5);
    EXPECT_EQ(quad.lower_left.y, 8);

    LicensePlateID moved("ABC123", 0.5f);
    LicensePlateID target(std::move(moved));
    EXPECT_EQ(target.text, "ABC123");
    // A moved-from std::string has unspecified content; the class promises an empty one, so
    // reading it here is meaningful.
    EXPECT_TRUE(moved.text.empty());
}

TEST(ValueClasses, SetImageChecksTheByteCountAndKeepsEverything) {
    // The timestamp is taken by non-const reference, so it has to be a named variable and not a
    // literal.
    std::uint64_t ts = 77;
    // 2 x 2 x 3 = 12 bytes, exactly what the shape needs.
    LicensePlateRecogResult result(std::vector<unsigned char>(12, 9), 2, 2, 3, ts);
    const unsigned char pixel[3] = {1, 2, 3};
    result.plates.emplace_back(LicenseQuad(), 0.9f, LicenseQuad(), 0.8f, std::vector<LicensePlateID>{},
                               std::vector<LicensePlateID>{LicensePlateID("X", 0.7f)}, pixel, 1, 1, 3, 2.5f);

    std::uint64_t other = 5;
    // 99 bytes are one short of 10 x 10 x 1. The refusal must leave the earlier pixels, plates and
    // timestamp as they were.
    EXPECT_FALSE(result.setImage(std::vector<unsigned char>(99), 10, 10, 1, other));
    EXPECT_EQ(result.data.size(), 12u);
    EXPECT_EQ(result.plates.size(), 1u);
    EXPECT_EQ(result.timestamp, 77u);
    // A shape whose byte count overflows is refused as well.
    EXPECT_FALSE(
        result.setImage(std::vector<unsigned char>(8), 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, other));

    // More bytes than the shape needs are accepted, and all 150 are kept, not just the first 100.
    // The plates go, since they were found in the previous image.
    EXPECT_TRUE(result.setImage(std::vector<unsigned char>(150, 4), 10, 10, 1, other));
    EXPECT_EQ(result.data.size(), 150u);
    EXPECT_TRUE(result.plates.empty());
    EXPECT_EQ(result.timestamp, 5u);

    // Self-assignment must not lose the pixels.
    result = result;
    EXPECT_EQ(result.data.size(), 150u);
    // Clearing returns to the default state, in which the channel count is 1 and not 0.
    result.clear();
    EXPECT_TRUE(result.data.empty());
    EXPECT_EQ(result.channels, 1u);
    EXPECT_EQ(result.timestamp, 0u);
}

TEST(ValueClasses, CopiesOfAPlateAreDeep) {
    // 2 x 1 pixels of 3 channels: the constructor reads exactly these six bytes through the
    // pointer.
    const unsigned char pixels[6] = {1, 2, 3, 4, 5, 6};
    LicensePlate plate(LicenseQuad(0, 0, 2, 0, 2, 1, 0, 1), 0.9f, LicenseQuad(), 0.5f,
                       {LicensePlateID("TOP", 0.4f)}, {LicensePlateID("BOTTOM", 0.6f)}, pixels, 2, 1, 3,
                       LicensePlateQuality(3.0f));
    EXPECT_EQ(plate.oLicensePlateImage.data, std::vector<unsigned char>(pixels, pixels + 6));
    LicensePlate copy(plate);
    // Changes a text, a list and a pixel of the copy; the checks below would fail if the two
    // plates shared any of these.
    copy.PlateTop[0].text = "CHANGED";
    copy.PlateBottom.clear();
    copy.oLicensePlateImage.data[0] = 99;
    EXPECT_EQ(plate.PlateTop[0].text, "TOP");
    EXPECT_EQ(plate.PlateBottom.size(), 1u);
    EXPECT_EQ(plate.oLicensePlateImage.data[0], 1);
}

TEST(EngineInterface, RefusesUnknownDevicesAndListsTheRuntimeDevices) {
    // Names are compared with their case, so "cpu" and "Gpu" are refused as well as names that are
    // not devices at all.
    for (const char* device : {"cpu", "Gpu", "hddl", "", "MYRIAD"})
        EXPECT_EQ(ILPREngineWithOpenVINO::GetLPREngine(ILPREngineWithOpenVINO::Malaysia, device, 0.5f, 0.5f,
                                                       8, 10, false),
                  nullptr)
            << device;
    // Destroying a null engine, and destroying all engines when this test has obtained none, must
    // simply return.
    ILPREngineWithOpenVINO::DestroyLPREngine(nullptr);
    ILPREngineWithOpenVINO::DestroyAllLPREngine();
    const auto devices = ILPREngineWithOpenVINO::GetAvailableDevices();
    // Stops the test on an empty list, on which front() would be undefined.
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.front(), "CPU");
}

}  // namespace
