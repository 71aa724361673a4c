// The value classes of the engine interface. Their operations are exported so that callers and the
// library agree on one definition.
#include "inferplate/Quillon.h"
#include "inferplate/frame_copier.h"

namespace Quillon {

LicensePlatePoint::LicensePlatePoint() : x(0), y(0) {}
LicensePlatePoint::LicensePlatePoint(int px, int py) : x(px), y(py) {}
LicensePlatePoint::LicensePlatePoint(const LicensePlatePoint& other) = default;
LicensePlatePoint& LicensePlatePoint::operator=(const LicensePlatePoint& other) = default;

LicenseQuad::LicenseQuad() = default;
LicenseQuad::LicenseQuad(const LicensePlatePoint& upperLeft, const LicensePlatePoint& upperRight,
                         const LicensePlatePoint& lowerRight, const LicensePlatePoint& lowerLeft)
    : upper_left(upperLeft), upper_right(upperRight), lower_right(lowerRight), lower_left(lowerLeft) {}
// For example 0, 0, 2, 0, 2, 1, 0, 1 is a box two wide and one high, starting at the upper left
// corner and passing the upper right, lower right and lower left.
LicenseQuad::LicenseQuad(int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3)
    : upper_left(x0, y0), upper_right(x1, y1), lower_right(x2, y2), lower_left(x3, y3) {}
LicenseQuad::LicenseQuad(const LicenseQuad& other) = default;
LicenseQuad& LicenseQuad::operator=(const LicenseQuad& other) = default;

// An empty image has one channel and no size; clear() returns to the same state.
ImageData::ImageData() : width(0), height(0), channels(1) {}
// Copies the pixels and takes the shape as given, so the caller has to keep the two in step.
ImageData::ImageData(const std::vector<unsigned char>& pixels, std::uint32_t w, std::uint32_t h,
                     std::uint32_t c)
    : data(pixels), width(w), height(h), channels(c) {}
ImageData::ImageData(const ImageData& other) = default;
ImageData& ImageData::operator=(const ImageData& other) = default;
ImageData::~ImageData() = default;

void ImageData::clear() {
    data.clear();
    width = 0;
    height = 0;
    channels = 1;
}

LicensePlateID::LicensePlateID() : score(1.0f) {}
// The text is taken by value and moved in, so a caller passing a temporary avoids a copy.
LicensePlateID::LicensePlateID(std::string t, float s) : text(std::move(t)), score(s) {}
LicensePlateID::LicensePlateID(const LicensePlateID& other) = default;
// Being noexcept lets std::vector move its elements instead of copying them when it grows.
LicensePlateID::LicensePlateID(LicensePlateID&& other) noexcept
    : text(std::move(other.text)), score(other.score) {
    // The standard leaves a moved-from string in an unspecified state; clearing it makes the
    // source reliably empty. Its score stays as it was.
    other.text.clear();
}
LicensePlateID& LicensePlateID::operator=(const LicensePlateID& other) = default;
LicensePlateID& LicensePlateID::operator=(LicensePlateID&& other) noexcept {
    // Without this test, moving an object onto itself would clear its own text.
    if (this != &other) {
        text = std::move(other.text);
        other.text.clear();
        score = other.score;
    }
    return *this;
}
LicensePlateID::~LicensePlateID() = default;

LicensePlateQuality::LicensePlateQuality() : quality(0.0f) {}
LicensePlateQuality::LicensePlateQuality(float q) : quality(q) {}
LicensePlateQuality::LicensePlateQuality(const LicensePlateQuality& other) = default;
LicensePlateQuality& LicensePlateQuality::operator=(const LicensePlateQuality& other) = default;

// The pointer must refer to at least width x height x channels readable bytes, 6 for a 2 x 1 image
// of 3 channels. They are copied, so the caller may release them afterwards. The width is widened
// first, so that the product is not computed in 32 bits.
LicensePlate::LicensePlate(const LicenseQuad& plateBox, float plateScore, const LicenseQuad& idBox,
                           float idScore, const std::vector<LicensePlateID>& top,
                           const std::vector<LicensePlateID>& bottom, const unsigned char* pixels,
                           std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                           LicensePlateQuality quality)
    : oLicensePlateBox(plateBox),
      fLicensePlateScore(plateScore),
      oLicensePlateIDBox(idBox),
      fLicensePlateIDScore(idScore),
      PlateTop(top),
      PlateBottom(bottom),
      oLicensePlateImage(
          std::vector<unsigned char>(pixels, pixels + static_cast<std::size_t>(width) * height * channels),
          width, height, channels),
      oLicensePlateQuality(quality) {}
// Memberwise copying is enough for an independent plate, because the readings and pixels are held
// by value.
LicensePlate::LicensePlate(const LicensePlate& other) = default;
LicensePlate& LicensePlate::operator=(const LicensePlate& other) = default;
LicensePlate::~LicensePlate() = default;

LicensePlateRecogResult::LicensePlateRecogResult() : width(0), height(0), channels(1), timestamp(0) {}
// The timestamp is read through the reference once and stored; later changes to the caller's
// variable have no effect here.
LicensePlateRecogResult::LicensePlateRecogResult(const std::vector<unsigned char>& pixels, std::uint32_t w,
                                                 std::uint32_t h, std::uint32_t c, std::uint64_t& ts)
    : data(pixels), width(w), height(h), channels(c), timestamp(ts) {}
LicensePlateRecogResult::LicensePlateRecogResult(const LicensePlateRecogResult& other) = default;
// Copies the whole frame and all plates; the test for self-assignment avoids doing that for
// nothing.
LicensePlateRecogResult& LicensePlateRecogResult::operator=(const LicensePlateRecogResult& other) {
    if (this != &other) {
        data = other.data;
        width = other.width;
        height = other.height;
        channels = other.channels;
        plates = other.plates;
        timestamp = other.timestamp;
    }
    return *this;
}
LicensePlateRecogResult::~LicensePlateRecogResult() = default;

// Either replaces the image, shape and timestamp together or refuses and changes nothing, because
// every check comes before the first write.
bool LicensePlateRecogResult::setImage(const std::vector<unsigned char>& pixels, std::uint32_t w,
                                       std::uint32_t h, std::uint32_t c, std::uint64_t& ts) {
    // A shape whose byte count does not even fit in 64 bits cannot be covered by any vector.
    unsigned long long need = 0;
    // The builtin returns true on overflow and otherwise stores the product in need, so the order
    // matters: the size is compared only with a valid count. For 10 x 10 x 1, 99 bytes are
    // refused, while 100 or more pass. A shape with a zero side needs no bytes and passes.
    if (__builtin_mul_overflow(static_cast<unsigned long long>(w), h, &need) ||
        __builtin_mul_overflow(need, static_cast<unsigned long long>(c), &need) || pixels.size() < need)
        return false;
    // The plates describe the previous image, so they must not outlive it.
    plates.clear();
    // A whole frame: copied in parallel chunks into the bytes the result already holds.
    FrameCopier::Shared().Assign(data, pixels);
    // The shape is written only after the pixels are in place. Any bytes beyond the shape stay in
    // data, so its size may exceed width x height x channels.
    width = w;
    height = h;
    channels = c;
    timestamp = ts;
    return true;
}

// Returns to the state of the default constructor, with one channel, so that a result object can
// be used again for another image.
void LicensePlateRecogResult::clear() {
    data.clear();
    width = 0;
    height = 0;
    channels = 1;
    plates.clear();
    timestamp = 0;
}

}  // namespace Quillon
