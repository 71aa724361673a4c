// Plate image utilities on OpenCV: crop, the two warps and the sharpness measure.
#include "inferplate/plate_image.h"

#include <cmath>
#include <opencv2/imgproc.hpp>

namespace Quillon::inline inferplate_impl {

// Prepares plate pixels for reading: a box is cut out of the frame, corner pairs give a matrix
// that lays the character area flat, and the Laplacian yields a sharpness figure. The crop, the
// warps and the rating all start with the check here, so OpenCV only gets images with pixels and 1
// or 3 channels. No state is kept between calls.
bool IsUsablePlateImage(const cv::Mat& image) {
    return image.data != nullptr && image.dims > 0 && image.total() > 0 &&
           (image.channels() == 1 || image.channels() == 3);
}

// Floor on the near edges and ceil on the far ones keep partly covered pixels: x 10.4 with width
// 20.2 gives columns 10 to 30. In a frame of 640 columns a box ending at 650 gets endX 639, so its
// last column is 638.
bool CropPlate(const cv::Mat& image, const DetectionBox& box, cv::Mat& out) {
    if (!IsUsablePlateImage(image)) return false;
    int left = static_cast<int>(std::floor(box.x));
    int top = static_cast<int>(std::floor(box.y));
    const int right = static_cast<int>(std::ceil(box.x + box.width));
    const int bottom = static_cast<int>(std::ceil(box.y + box.height));
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    const int endX = right < image.cols ? right : image.cols - 1;
    const int endY = bottom < image.rows ? bottom : image.rows - 1;
    if (endX - left <= 0 || endY - top <= 0) return false;
    image(cv::Rect(left, top, endX - left, endY - top)).copyTo(out);
    return true;
}

namespace {

// In the default rounding mode 94.5 becomes 94 and 95.5 becomes 96, while 0.5 becomes 0 and is
// refused. pixels is written on success only.
bool OutputSize(cv::Size2f size, cv::Size& pixels) {
    const long w = std::lrint(size.width), h = std::lrint(size.height);
    if (!(size.width * size.height != 0.0f) || w < 1 || h < 1) return false;
    pixels = cv::Size(static_cast<int>(w), static_cast<int>(h));
    return true;
}

void Split(const std::vector<PointPair>& pairs, std::vector<cv::Point2f>& src,
           std::vector<cv::Point2f>& dst) {
    for (const auto& p : pairs) {
        src.push_back(p.source);
        dst.push_back(p.destination);
    }
}

}  // namespace

bool WarpAffinePlate(const cv::Mat& image, std::vector<PointPair> pairs, cv::Size2f size, cv::Mat& out) {
    cv::Size pixels;
    if (!IsUsablePlateImage(image) || pairs.size() != 3 || !OutputSize(size, pixels)) return false;
    std::vector<cv::Point2f> src, dst;
    Split(pairs, src, dst);
    // The matrix leads from input to output points; warpAffine inverts it itself because
    // WARP_INVERSE_MAP is not set, so src has to stay the first argument.
    const cv::Mat m = cv::getAffineTransform(src, dst);
    cv::warpAffine(image, out, m, pixels, cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return true;
}

bool RectifyPlate(const cv::Mat& image, std::vector<PointPair> pairs, cv::Size2f size, cv::Mat& out) {
    cv::Size pixels;
    if (!IsUsablePlateImage(image) || pairs.size() != 4 || !OutputSize(size, pixels)) return false;
    std::vector<cv::Point2f> src, dst;
    Split(pairs, src, dst);
    const cv::Mat m = cv::getPerspectiveTransform(src, dst, cv::DECOMP_LU);
    cv::warpPerspective(image, out, m, pixels, cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return true;
}

bool EstimatePlateQuality(const cv::Mat& plate, float& quality) {
    if (!IsUsablePlateImage(plate)) return false;
    cv::Mat gray;
    if (plate.channels() == 1)
        gray = plate.clone();
    else
        cv::cvtColor(plate, gray, cv::COLOR_RGB2GRAY);
    cv::Mat laplacian;
    // The CV_64F result keeps negative responses, which an 8-bit one would clip to 0.
    cv::Laplacian(gray, laplacian, CV_64F, 1, 1.0, 0.0, cv::BORDER_DEFAULT);
    cv::Scalar mean, deviation;
    cv::meanStdDev(laplacian, mean, deviation);
    // meanStdDev gives the standard deviation, hence the square: a deviation of 20 rates 400, a
    // flat image 0.
    quality = static_cast<float>(deviation[0] * deviation[0]);
    return true;
}

}  // namespace Quillon::inline inferplate_impl
