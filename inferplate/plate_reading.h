// The geometry of plate reading: corner points from the text detector's boxes, rectification of the
// character area from three or four corners, and the preparation of the square image on which the
// two-line checker decides whether a plate carries one line of text or two.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "inferplate/internal.h"

namespace Quillon::inline inferplate_impl {

// Side of the two-line checker's square input.
inline constexpr int kTwoLineInputSize = 224;

// Centres of the detections, in list order. False for a crop without pixels or with other than 1 or
// 3 channels.
bool GetCornerCenters(const cv::Mat& crop, const std::vector<DetectionBox>& corners,
                      std::vector<cv::Point2f>& centres);

// Maps the corners (classes 0 upper left, 1 lower left, 2 lower right, 3 upper right, sorted by class)
// onto (0, 0), (0, H), (W, H), (W, 0): perspective with four corners, affine with three, leaving out
// the missing corner's destination. False for an unusable crop or other than 3 or 4 corners.
bool RectifyPlateByCorners(const cv::Mat& crop, const std::vector<DetectionBox>& corners, cv::Size2f target,
                           cv::Mat& out);

// Height of the strip a plate is rectified to before the two-line check: its height over its width
// times 224, truncated and capped at 224. Four centres measure the mean of the left and right edges
// against the mean of the top and bottom edges; three use the smallest and the middle of their three
// distances. False when the plate has no width or the height comes out below one row: such a plate
// is read as one line.
bool TwoLineStripHeight(const std::vector<cv::Point2f>& centres, int& height);

// Pads a strip of 224 columns with black rows to 224 x 224, the extra row on top when the padding is
// odd; a strip of 224 rows or more is copied as it is.
void PadToTwoLineInput(const cv::Mat& strip, cv::Mat& out);

}  // namespace Quillon::inline inferplate_impl
