// Corner centres, rectification from corners, and the two-line checker's input.
#include "inferplate/plate_reading.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

#include "inferplate/plate_image.h"

namespace Quillon::inline inferplate_impl {

// Works from the centres of the corner boxes, not from their edges. Rectification pairs centres
// and target corners by list position, which is why the list has to be sorted by class. The
// two-line check takes its strip height from the same centres, has the plate rectified to that
// height and pads the strip to a square.
bool GetCornerCenters(const cv::Mat& crop, const std::vector<DetectionBox>& corners,
                      std::vector<cv::Point2f>& centres) {
    if (!IsUsablePlateImage(crop)) return false;
    centres.clear();
    for (const auto& box : corners) centres.emplace_back(box.x + box.width * 0.5f, box.y + box.height * 0.5f);
    return true;
}

bool RectifyPlateByCorners(const cv::Mat& crop, const std::vector<DetectionBox>& corners, cv::Size2f target,
                           cv::Mat& out) {
    if (!IsUsablePlateImage(crop) || (corners.size() != 3 && corners.size() != 4)) return false;
    // The missing corner: the first position whose class differs from it (3 when the first three match).
    std::size_t missing = 3;
    // Classes 0, 2, 3 stop at position 1, so (0, H) is dropped below; classes 0, 1, 2 match
    // throughout and leave 3, which drops (W, 0). With four corners the value is not used.
    for (std::size_t i = 0; i < corners.size() && missing == 3; ++i)
        if (corners[i].classId != static_cast<std::int32_t>(i)) missing = i;
    std::vector<cv::Point2f> centres;
    if (!GetCornerCenters(crop, corners, centres)) return false;
    std::vector<cv::Point2f> destinations = {
        {0.0f, 0.0f}, {0.0f, target.height}, {target.width, target.height}, {target.width, 0.0f}};
    if (centres.size() == 3) destinations.erase(destinations.begin() + static_cast<std::ptrdiff_t>(missing));
    std::vector<PointPair> pairs;
    for (std::size_t i = 0; i < centres.size(); ++i) pairs.push_back({centres[i], destinations[i]});
    if (pairs.size() == 3)
        WarpAffinePlate(crop, pairs, target, out);
    else
        RectifyPlate(crop, pairs, target, out);
    return true;
}

// Left and right edges of 50 against top and bottom edges of 100 give 50 / 100 * 224 = 112 rows.
bool TwoLineStripHeight(const std::vector<cv::Point2f>& centres, int& height) {
    if (centres.size() < 3) return false;
    const auto distance = [](cv::Point2f a, cv::Point2f b) {
        return static_cast<float>(std::hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y));
    };
    float h = 0.0f, w = 0.0f;
    if (centres.size() == 4) {
        h = (distance(centres[0], centres[1]) + distance(centres[2], centres[3])) * 0.5f;
        w = (distance(centres[1], centres[2]) + distance(centres[3], centres[0])) * 0.5f;
    } else {
        float d[3] = {distance(centres[0], centres[1]), distance(centres[1], centres[2]),
                      distance(centres[0], centres[2])};
        // Of three corners the longest distance is taken as the diagonal and ignored: 50, 100 and
        // about 112 give h = 50 and w = 100, whichever corner is missing.
        std::sort(d, d + 3);
        h = d[0];
        w = d[1];
    }
    // Written as a negation so that a NaN width is refused as well.
    if (!(w > 0.0f)) return false;
    const double scaled = static_cast<double>(h) / w * kTwoLineInputSize;
    // The cap is tested before the cast, because converting a double too large for int is
    // undefined.
    const int rows = scaled >= kTwoLineInputSize ? kTwoLineInputSize : static_cast<int>(scaled);
    if (rows < 1) return false;
    height = rows;
    return true;
}

// A strip of 101 rows lacks 123: 62 go on top and 61 below. The max keeps the border widths from
// going negative for taller strips.
void PadToTwoLineInput(const cv::Mat& strip, cv::Mat& out) {
    const int missing = std::max(0, kTwoLineInputSize - strip.rows);
    const int top = (missing + 1) / 2;
    cv::copyMakeBorder(strip, out, top, missing - top, 0, 0, cv::BORDER_CONSTANT, cv::Scalar::all(0));
}

}  // namespace Quillon::inline inferplate_impl
