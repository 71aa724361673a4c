// The picture maker: plates are drawn by the model-folder maker's drawing (which knows the geometry
// its networks encode) and the picture is then turned into the frame format asked for; YUV 4:2:2
// goes through the platform's converter, whose video-range levels map each grey back to itself.
#include "tools/picturemaker/picture_maker.h"

#include <opencv2/imgproc.hpp>

#include "platform/imaging/yuv.h"
#include "tools/modelfolder/model_folder.h"

namespace picturemaker {
namespace {

// Draws licence plates for the networks and delivers them as tightly packed bytes. MakeFrame
// checks the format, the size and each plate, turns the plates into drawing orders for the
// model-folder maker, and converts the red-green-blue picture it gets back to BGR or on to YUV
// 4:2:2. Alphabet and IsDrawable decide which texts pass, and FrameBytes sets the size of the
// output. Refusals go through Fail, which stores the reason if the caller wants one and returns
// false.
bool Fail(std::string* error, const std::string& reason) {
    if (error) *error = reason;
    return false;
}

}  // namespace

// Joins the model-folder maker's character list in its own order, so the accepted texts follow
// that list without a second copy here.
std::string Alphabet() {
    std::string out;
    for (const std::string& c : modelfolder::Characters()) out += c;
    return out;
}

// The length limit is two full lines, 2 * 4 = 8 characters. An empty text is refused too, so
// MakeFrame can split a text without further checks.
bool IsDrawable(std::string_view text) {
    if (text.empty() || text.size() > 2 * kMaxLineChars) return false;
    const std::string alphabet = Alphabet();
    for (char c : text)
        if (alphabet.find(c) == std::string::npos) return false;
    return true;
}

// The far edges are added up as floats before the fraction is cut off. With x = 10.6 and a width
// of 20.6 the right edge is 31, where cutting each part first would give 30.
Box PlateBox(int quarter, int width, int height) {
    const cv::Rect2f b = modelfolder::PlateBox(quarter, cv::Size(width, height));
    return Box{static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.x + b.width),
               static_cast<int>(b.y + b.height)};
}

// A size without area takes 0 bytes. The factors are widened before multiplying; 1920 x 1080 in
// BGR gives 6220800. Yuv422 and Raw16 share the last case, two bytes a pixel.
std::size_t FrameBytes(Format format, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
           (format == Format::Gray8   ? 1
            : format == Format::Bgr24 ? 3
                                      : 2);
}

bool MakeFrame(Format format, int width, int height, const std::vector<Plate>& plates,
               std::vector<uint8_t>& out, std::string* error, bool bottomUp) {
    if (format != Format::Yuv422 && format != Format::Bgr24)
        return Fail(error, "network plates are made in YUV 4:2:2 or BGR only");
    if (width < kMinWidth || height < kMinHeight || width > kMaxWidth || height > kMaxHeight)
        return Fail(error, "frame size " + std::to_string(width) + "x" + std::to_string(height) +
                               " is outside " + std::to_string(kMinWidth) + "x" + std::to_string(kMinHeight) +
                               ".." + std::to_string(kMaxWidth) + "x" + std::to_string(kMaxHeight));
    std::vector<modelfolder::PlateSpec> setups;
    bool taken[4] = {false, false, false, false};
    for (const Plate& p : plates) {
        if (!IsDrawable(p.text))
            return Fail(error, "\"" + p.text + "\" is not 1 to 8 characters of " + Alphabet());
        // The range test has to come before the lookup in taken, which has four entries.
        if (p.quarter < 0 || p.quarter > 3)
            return Fail(error, "quarter " + std::to_string(p.quarter) + " is not 0..3");
        if (taken[p.quarter]) return Fail(error, "two plates in quarter " + std::to_string(p.quarter));
        taken[p.quarter] = true;
        modelfolder::PlateSpec desc;
        desc.quarter = p.quarter;
        // "1234567" becomes "1234" on top and "567" at the bottom. A text of up to four characters
        // goes on the bottom line and leaves the top one unset.
        if (p.text.size() > kMaxLineChars) {
            desc.top = p.text.substr(0, kMaxLineChars);
            desc.bottom = p.text.substr(kMaxLineChars);
        } else {
            desc.bottom = p.text;
        }
        setups.push_back(desc);
    }
    // The drawing is red-green-blue.
    const cv::Mat rgb = modelfolder::DrawFrame(cv::Size(width, height), setups);
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    // The flip applies to BGR only; a YUV frame ignores bottomUp and stays top-down.
    if (bottomUp && format == Format::Bgr24) cv::flip(bgr, bgr, 0);

    out.resize(FrameBytes(format, width, height));
    const std::size_t bgrRow = static_cast<std::size_t>(width) * 3;
    if (format == Format::Bgr24) {
        // Copies row by row through ptr, so that the output has no padding whatever the row step
        // of the matrix is.
        for (int y = 0; y < height; ++y) std::copy_n(bgr.ptr<uint8_t>(y), bgrRow, out.data() + bgrRow * y);
        return true;
    }
    if (!platform::imaging::Bgr24ToYuv422(bgr.data, bgr.step, out.data(), static_cast<std::size_t>(width) * 2,
                                          width, height))
        return Fail(error, "the YUV converter refused the picture");
    return true;
}

}  // namespace picturemaker
