// Plate image utilities: cutting a plate box out of a frame, mapping three or four corner points of
// the character area onto an upright rectangle, and rating the sharpness of a plate image. Images
// have 1 or 3 channels (colour is R, G, B); every function returns false, and leaves its output as it
// was, for an image without pixels or with another channel count.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "inferplate/internal.h"

namespace Quillon::inline inferplate_impl {

struct PointPair {
    cv::Point2f source;       // in the input image
    cv::Point2f destination;  // in the output image
};

// Cuts the box, widened to whole pixels and clamped to the frame, as a deep copy. A box that reaches
// past the right or bottom edge ends one pixel short of it. False when no pixel of the box is inside.
bool CropPlate(const cv::Mat& image, const DetectionBox& box, cv::Mat& out);

// Exactly 3 pairs (affine) or 4 pairs (perspective); size is (width, height), each rounded to the
// nearest integer with halves to even, and must give at least one pixel each way. Bicubic, black
// outside the source.
bool WarpAffinePlate(const cv::Mat& image, std::vector<PointPair> pairs, cv::Size2f size, cv::Mat& out);
bool RectifyPlate(const cv::Mat& image, std::vector<PointPair> pairs, cv::Size2f size, cv::Mat& out);

// Variance of the Laplacian of the grey image: higher is sharper, not normalised.
bool EstimatePlateQuality(const cv::Mat& plate, float& quality);

// True when the image has pixels and 1 or 3 channels.
bool IsUsablePlateImage(const cv::Mat& image);

}  // namespace Quillon::inline inferplate_impl
