// Plate-reading geometry: which corner pairs drive the rectification, the two-line strip height and
// padding, and the private temporary files that decoded models go to.
#include "inferplate/plate_reading.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "inferplate/plate_image.h"
#include "inferplate/private_temp.h"

namespace {

using namespace Quillon;
namespace fs = std::filesystem;

// Checks how corner boxes become a rectified plate, how a two-line strip is sized and padded, and
// how temporary files are kept private and removed. The helper builds a 4 by 6 box around a given
// centre, because the reading works from box centres and the tests state their points that way.
// Rectification by corners is compared with a direct call to the warp it should have chosen, using
// pairs written out by hand.
DetectionBox Corner(float cx, float cy, int cls) {
    return DetectionBox{cx - 2.0f, cy - 3.0f, 4.0f, 6.0f, 0.9f, cls};
}

TEST(PlateReading, CornersPairWithTheirDestinations) {
    cv::Mat crop(40, 100, CV_8UC3);
    cv::randu(crop, 0, 256);
    const cv::Size2f target(94.0f, 24.0f);
    const cv::Point2f ul(5, 6), ll(4, 33), lr(95, 35), ur(96, 5);
    // Classes 0 to 3 stand for upper left, lower left, lower right and upper right, and each goes
    // to the matching corner of the 94 by 24 target.
    const cv::Point2f dUL(0, 0), dLL(0, 24), dLR(94, 24), dUR(94, 0);
    struct Case {
        const char* name;
        std::vector<DetectionBox> corners;
        std::vector<PointPair> pairs;
    } cases[] = {
        {"four corners",
         {Corner(ul.x, ul.y, 0), Corner(ll.x, ll.y, 1), Corner(lr.x, lr.y, 2), Corner(ur.x, ur.y, 3)},
         {{ul, dUL}, {ll, dLL}, {lr, dLR}, {ur, dUR}}},
        {"classes 0 1 3",
         {Corner(ul.x, ul.y, 0), Corner(ll.x, ll.y, 1), Corner(ur.x, ur.y, 3)},
         {{ul, dUL}, {ll, dLL}, {ur, dUR}}},
        {"classes 0 1 2",
         {Corner(ul.x, ul.y, 0), Corner(ll.x, ll.y, 1), Corner(lr.x, lr.y, 2)},
         {{ul, dUL}, {ll, dLL}, {lr, dLR}}},
        {"classes 1 2 3",
         {Corner(ll.x, ll.y, 1), Corner(lr.x, lr.y, 2), Corner(ur.x, ur.y, 3)},
         {{ll, dLL}, {lr, dLR}, {ur, dUR}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat got, want;
        ASSERT_TRUE(RectifyPlateByCorners(crop, c.corners, target, got));
        // Four pairs need the perspective warp and three the affine one; the results must match
        // exactly, so a wrong pairing or the wrong warp shows up as a pixel difference.
        ASSERT_TRUE(c.pairs.size() == 4 ? RectifyPlate(crop, c.pairs, target, want)
                                        : WarpAffinePlate(crop, c.pairs, target, want));
        EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
    }
    cv::Mat out;
    // Two corners, five corners and a two-channel crop are all refused.
    EXPECT_FALSE(RectifyPlateByCorners(crop, {Corner(1, 1, 0), Corner(1, 9, 1)}, target, out));
    EXPECT_FALSE(RectifyPlateByCorners(crop, std::vector<DetectionBox>(5, Corner(1, 1, 0)), target, out));
    EXPECT_FALSE(RectifyPlateByCorners(cv::Mat(10, 10, CV_8UC2), cases[0].corners, target, out));
}

// The strip is 224 wide and its height follows the plate's proportions: 224 * 30 / 120 = 56,
// leaving 84 rows of padding on each side. A height of 57.9 is cut to 57, and the odd row of the
// remaining 167 goes on top. A plate taller than wide would give 504 and is capped at 224. Zero
// width, or a height that comes to 0 rows, is refused.
TEST(PlateReading, TwoLineStripHeightAndPadding) {
    struct Case {
        const char* name;
        std::vector<cv::Point2f> centres;
        bool ok;
        int rows, top, bottom;
    } cases[] = {
        {"h 30, w 120", {{0, 0}, {0, 30}, {120, 30}, {120, 0}}, true, 56, 84, 84},
        {"57.9 rows", {{0, 0}, {0, 31.0179f}, {120, 31.0179f}, {120, 0}}, true, 57, 84, 83},
        {"three corners", {{0, 0}, {0, 30}, {120, 0}}, true, 56, 84, 84},
        {"taller than wide", {{0, 0}, {0, 90}, {40, 90}, {40, 0}}, true, 224, 0, 0},
        {"all in one point", {{5, 5}, {5, 5}, {5, 5}, {5, 5}}, false, 0, 0, 0},
        {"flat line", {{0, 0}, {0, 0.1f}, {300, 0.1f}, {300, 0}}, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int rows = -1;
        ASSERT_EQ(TwoLineStripHeight(c.centres, rows), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(rows, c.rows);
        cv::Mat strip(rows, kTwoLineInputSize, CV_8UC3, cv::Scalar(200, 200, 200)), padded;
        PadToTwoLineInput(strip, padded);
        ASSERT_EQ(padded.size(), cv::Size(224, 224));
        // Viewed as one channel, column 0 holds the first channel of the leftmost pixels: 200 in
        // the strip and 0 in the padding, so the count is the strip's height.
        EXPECT_EQ(cv::countNonZero(padded.reshape(1).col(0)), rows);
        // Without top padding, row top - 1 would lie outside the image.
        if (c.top > 0) {
            EXPECT_EQ(padded.at<cv::Vec3b>(c.top - 1, 0)[0], 0);
        }
        EXPECT_EQ(padded.at<cv::Vec3b>(c.top, 0)[0], 200);
        // 223 - bottom is the strip's last row: 223 - 84 = 139, which is 84 + 56 - 1.
        EXPECT_EQ(padded.at<cv::Vec3b>(223 - c.bottom, 0)[0], 200);
    }
}

TEST(PrivateTempFiles, FilesLiveInAPrivateFolderAndGoAwayWithIt) {
    // Declared outside the block so that the paths can still be checked once the object is gone.
    std::string folder, first;
    {
        PrivateTempFiles temp;
        folder = temp.Folder();
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permissions: the owner alone may enter
        // the folder.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        first = temp.NewFile();
        const std::string second = temp.NewFile();
        EXPECT_NE(first, second);
        EXPECT_EQ(fs::path(first).parent_path(), fs::path(folder));
        // NewFile has already created the file, so its permissions can be read before anything is
        // written to it.
        ASSERT_EQ(stat(first.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // A second object, alive at the same time, must get a folder of its own, or destroying one
        // would remove the other's files.
        PrivateTempFiles other;
        EXPECT_NE(other.Folder(), folder);
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
