// Plate image utilities: crop clamping, warp refusals and placement, sharpness.
#include "inferplate/plate_image.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

using namespace Quillon;

// Runs the plate image helpers on small synthetic images whose results can be worked out by hand.
// Crops are compared with the same rectangle of a random frame, warps are checked by output size
// and brightness, and sharpness is checked against a computed variance. Refused calls are given
// outputs with recognisable contents, so a write before the refusal would show.
TEST(PlateImage, CropWidensToWholePixelsAndClampsToTheFrame) {
    cv::Mat frame(100, 100, CV_8UC3);
    cv::randu(frame, 0, 256);
    // Edges round outwards: x from 10.2 to 40.3 becomes 10 to 41, width 31, and y from 20.7 to
    // 35.7 becomes 20 to 36, height 16. The oversized box is cut to 99 by 99 on the 100-pixel
    // frame. A box starting right of the frame or having no width is refused.
    struct Case {
        DetectionBox box;
        bool ok;
        cv::Rect expected;
    } cases[] = {
        {{10.2f, 20.7f, 30.1f, 15.0f}, true, {10, 20, 31, 16}},
        {{-5.0f, -5.0f, 200.0f, 200.0f}, true, {0, 0, 99, 99}},
        {{150.0f, 10.0f, 20.0f, 20.0f}, false, {}},
        {{10.0f, 10.0f, 0.0f, 5.0f}, false, {}},
    };
    for (const auto& c : cases) {
        cv::Mat out;
        ASSERT_EQ(CropPlate(frame, c.box, out), c.ok) << c.box.x << "," << c.box.y;
        if (!c.ok) continue;
        // Sizes must agree first, since cv::norm throws on images of different sizes.
        ASSERT_EQ(cv::Rect(0, 0, out.cols, out.rows), cv::Rect(0, 0, c.expected.width, c.expected.height));
        EXPECT_EQ(cv::norm(out, frame(c.expected), cv::NORM_INF), 0.0);
        EXPECT_NE(out.data, frame(c.expected).data);  // a copy, not a view
    }
}

TEST(PlateImage, WarpsRefuseBadInputAndLeaveTheOutput) {
    const cv::Mat plate(20, 40, CV_8UC1, cv::Scalar(7));
    const std::vector<PointPair> three = {{{0, 0}, {0, 0}}, {{0, 19}, {0, 32}}, {{39, 0}, {64, 0}}};
    std::vector<PointPair> four = three;
    four.push_back({{39, 19}, {64, 32}});
    // No call below asks for a 3 by 3 result, so the size shows whether a refused warp touched it.
    cv::Mat out(3, 3, CV_8UC1, cv::Scalar(1));
    // The refusals are, in order: a target without width, four pairs for the affine warp, three
    // for the perspective one, a two-channel image and an empty image.
    EXPECT_FALSE(WarpAffinePlate(plate, three, {0.0f, 32.0f}, out));
    EXPECT_FALSE(WarpAffinePlate(plate, four, {64.0f, 32.0f}, out));
    EXPECT_FALSE(RectifyPlate(plate, three, {64.0f, 32.0f}, out));
    EXPECT_FALSE(RectifyPlate(cv::Mat(20, 40, CV_8UC2), four, {64.0f, 32.0f}, out));
    EXPECT_FALSE(RectifyPlate(cv::Mat(), four, {64.0f, 32.0f}, out));
    EXPECT_EQ(out.rows, 3);
    EXPECT_TRUE(WarpAffinePlate(plate, three, {64.4f, 32.5f}, out));  // rounded, halves to even
    EXPECT_EQ(out.size(), cv::Size(64, 32));
}

TEST(PlateImage, RectifyMovesTheCornersToTheTarget) {
    // A bright square in the middle of a tilted quadrilateral ends up in the middle of the output.
    cv::Mat crop(60, 80, CV_8UC1, cv::Scalar(0));
    // Corners run upper left, lower left, lower right, upper right, and dst must keep the same
    // order because the loop pairs them by index.
    const std::vector<cv::Point> quad = {{10, 12}, {8, 50}, {70, 46}, {72, 8}};
    cv::fillConvexPoly(crop, quad, cv::Scalar(255));
    std::vector<PointPair> pairs;
    const cv::Point2f dst[4] = {{0, 0}, {0, 24}, {96, 24}, {96, 0}};
    for (int i = 0; i < 4; ++i) pairs.push_back({cv::Point2f(quad[i]), dst[i]});
    cv::Mat out;
    ASSERT_TRUE(RectifyPlate(crop, pairs, {96.0f, 24.0f}, out));
    EXPECT_EQ(out.size(), cv::Size(96, 24));
    // Leaving out a 4-pixel margin keeps edge pixels, blended with the black surroundings, out of
    // the mean.
    EXPECT_GT(cv::mean(out(cv::Rect(4, 4, 88, 16)))[0], 250.0);
}

TEST(PlateImage, QualityIsTheVarianceOfTheLaplacian) {
    // Starting at -1 proves that the 0 expected for a flat image was really written.
    float quality = -1.0f;
    EXPECT_TRUE(EstimatePlateQuality(cv::Mat(16, 48, CV_8UC3, cv::Scalar(128, 128, 128)), quality));
    EXPECT_EQ(quality, 0.0f);
    // One bright pixel on black: the Laplacian is -4 there and 1 at its four neighbours.
    cv::Mat dot(5, 5, CV_8UC1, cv::Scalar(0));
    dot.at<unsigned char>(2, 2) = 1;
    ASSERT_TRUE(EstimatePlateQuality(dot, quality));
    // The responses sum to -4 + 4 = 0, so the mean is 0 and the variance is the mean square, 20 /
    // 25 = 0.8.
    const double mean = 0.0, meanSquare = (16.0 + 4.0) / 25.0;
    EXPECT_NEAR(quality, meanSquare - mean * mean, 1e-6);
    quality = 3.0f;
    EXPECT_FALSE(EstimatePlateQuality(cv::Mat(), quality));
    EXPECT_EQ(quality, 3.0f);
}

}  // namespace
