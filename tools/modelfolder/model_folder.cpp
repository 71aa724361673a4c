// The tiny networks of the model folder, the dictionary, the folder writer and the picture maker.
// The geometry here (plate boxes, corner cells, character stripes) is the one the networks encode.
#include "tools/modelfolder/model_folder.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>

#include "netcloak/DLModelProtect.h"

namespace modelfolder {

namespace fs = std::filesystem;
using testgen::ConvSpec;
using testgen::IrBuilder;
using testgen::PoolSpec;
using testgen::WeightPrecision;

namespace {

// Plate detector: objectness logit = kPlateGain x (mean grey of the quarter - kPlateLevel).
constexpr float kPlateGain = 0.05f;
// With input on the 0 to 255 scale, a black quarter gives 0.05 x (0 - 40) = -2. A plate of
// brightness 255 covers 14/32 x 6/32 of the frame, about 0.328 of its quarter, so before stripes
// and dots the mean is about 84 and the logit about 2.2.
constexpr float kPlateLevel = 40.0f;
// Plate anchor in 1/32 of the input side.
constexpr float kPlateAnchorW = 14.0f, kPlateAnchorH = 6.0f;
// Corner detector: objectness logit = kCornerGain x (mean red - mean green of the quarter - kCornerLevel).
constexpr float kCornerGain = 0.5f;
// Greys have equal red and green, so they cancel and a quarter without a dot gives 0.5 x (0 - 6) =
// -3. A pure red dot fills about 1/16 of its quarter, which lifts the difference to about 16 and
// the logit to about 5.
constexpr float kCornerLevel = 6.0f;
constexpr float kCornerBoxSize = 4.0f;
// Recogniser: logit of class c = kRecogScale x (2 mu_c g - mu_c^2), i.e. nearest grey level wins.
constexpr float kRecogScale = 0.02f;
// Two-line checker: the "one line" score, which the lower half must outshine.
constexpr float kTwoLineMargin = 5.0f;
constexpr float kOff = -30.0f;  // logit of an anchor that never fires

// Stride equals kernel, so the windows tile the input without overlap and each output value is the
// plain mean of one tile: a 16 x 16 kernel turns 32 x 32 pixels into a 2 x 2 grid.
PoolSpec AveragePool(std::size_t kh, std::size_t kw) {
    PoolSpec p;
    p.max = false;
    p.kernelH = kh;
    p.kernelW = kw;
    p.strideH = kh;
    p.strideW = kw;
    return p;
}

// Padding of k / 2 keeps the size for an odd kernel at stride 1 and adds nothing for a 1 x 1
// kernel. A 3 x 3 kernel at stride 2 halves an even side, 32 to 16.
ConvSpec Conv(std::size_t out, std::size_t k, std::size_t stride) {
    ConvSpec c;
    c.outChannels = out;
    c.kernelH = c.kernelW = k;
    c.strideH = c.strideW = stride;
    c.padTop = c.padLeft = c.padBottom = c.padRight = k / 2;
    return c;
}

// Repeatable filler for the heavy branch, bounded to +-0.2. The values must stay finite: the
// branch ends in a multiplication by zero, and zero times infinity would put NaN into the answers.
std::vector<float> SomeWeights(std::size_t count, float seed) {
    std::vector<float> w(count);
    for (std::size_t i = 0; i < count; ++i) w[i] = 0.2f * std::sin(seed + 0.37f * static_cast<float>(i));
    return w;
}

bool WriteAtomically(const fs::path& target, const std::string& bytes, std::string* error) {
    static std::atomic<unsigned> counter{0};
    // The temporary file sits beside the target so that the rename stays within one file system.
    // The process id separates processes, the counter separates calls within one process.
    const fs::path temp =
        target.string() + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so the stream state has to be tested after it; a full disk
        // may show up no earlier than here.
        out.close();
        if (!out) {
            if (error) *error = "cannot write " + temp.string();
            std::error_code ec;
            fs::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        if (error) *error = "cannot rename " + temp.string() + ": " + ec.message();
        // The message above is built first because this call overwrites ec.
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

// An empty result stands for failure, whether no codec was created or the encoding was refused, so
// callers can test the string alone.
std::string Encoded(const std::string& plain) {
    IDLModelProtect* codec = IDLModelProtect::CreateDLModelProtect(ENCODE_MULTI_PRIME_INV);
    std::string out;
    const bool ok = codec && codec->EncodeBuffer(out, plain);
    IDLModelProtect::ReleaseDLModelProtect(codec);
    return ok ? out : std::string();
}

std::string WeightBytes(const IrBuilder& net) {
    const std::vector<std::uint8_t> w = net.Weights();
    return std::string(w.begin(), w.end());
}

}  // namespace

// The network is one linear formula per quarter: pooling gives the channel means, a 1 x 1
// convolution turns them into the anchor values, and the region layer decodes those. Outputs left
// at zero decode to the centre of the cell and the exact anchor size, which is what PlateBox
// computes.
IrBuilder PlateDetectorNetwork(const Options& options) {
    const std::size_t side = static_cast<std::size_t>(options.plateInput);
    IrBuilder b(kPlateNetwork, WeightPrecision::FP16);
    const std::string in = b.Input("data", {1, 3, side, side});
    // Half the side as kernel leaves a 2 x 2 grid, one cell per quarter of the frame.
    const std::string pooled = b.Pooling("lpd_quarters", in, AveragePool(side / 2, side / 2));
    // 3 anchors x (x, y, w, h, objectness, plate).
    std::vector<float> weights(18 * 3, 0.0f), biases(18, 0.0f);
    // Weights are laid out [output][channel]. Output 4 is the objectness of the first anchor, and
    // the division by 3 makes the sum over the channels a mean grey.
    for (int ch = 0; ch < 3; ++ch) weights[4 * 3 + ch] = kPlateGain / 3.0f;
    biases[4] = -kPlateGain * kPlateLevel;
    // A constant class logit of 10 is a probability of about 0.99995, so the score of a box is
    // practically its objectness.
    biases[5] = 10.0f;
    // Outputs 10 and 16 are the objectness of the second and third anchor; switching them off
    // leaves at most one box per quarter.
    biases[6 + 4] = kOff;
    biases[12 + 4] = kOff;
    std::string head = b.Convolution("lpd_head", pooled, Conv(18, 1, 1), weights, biases);
    if (options.heavy) {
        std::string x =
            b.Relu("lpd_r1", b.Convolution("lpd_c1", in, Conv(16, 3, 1), SomeWeights(16 * 3 * 9, 1)));
        x = b.Relu("lpd_r2", b.Convolution("lpd_c2", x, Conv(32, 3, 2), SomeWeights(32 * 16 * 9, 2)));
        x = b.Relu("lpd_r3", b.Convolution("lpd_c3", x, Conv(64, 3, 2), SomeWeights(64 * 32 * 9, 3)));
        x = b.Relu("lpd_r4", b.Convolution("lpd_c4", x, Conv(64, 3, 2), SomeWeights(64 * 64 * 9, 4)));
        x = b.Relu("lpd_r5", b.Convolution("lpd_c5", x, Conv(64, 3, 2), SomeWeights(64 * 64 * 9, 5)));
        // The four strides of 2 have divided the side by 16, so a kernel of side / 32 yields the
        // same 2 x 2 grid as the head, as Add needs. For side 64 the map is 4 x 4 and the kernel 2
        // x 2.
        x = b.Pooling("lpd_p5", x, AveragePool(side / 32, side / 32));
        // All-zero weights and no bias make this output zero, so the sum below equals the plain
        // head.
        x = b.Convolution("lpd_mute", x, Conv(18, 1, 1), std::vector<float>(18 * 64, 0.0f));
        head = b.Add("lpd_sum", head, x);
    }
    testgen::RegionSpec region;
    region.coords = 4;
    region.classes = 1;
    region.num = 3;
    region.mask = {0, 1, 2};
    // Anchors are given in input pixels, so they grow with the input and the box keeps its share
    // of the frame: side 32 gives 14 x 6, side 64 gives 28 x 12.
    const float unit = static_cast<float>(side) / 32.0f;
    region.anchors = {kPlateAnchorW * unit, kPlateAnchorH * unit, 1, 1, 1, 1};
    b.RegionYolo("lpd_region", head, region);
    return b;
}

IrBuilder CornerDetectorNetwork() {
    IrBuilder b(kCornerNetwork, WeightPrecision::FP16);
    const std::string in = b.Input("data", {1, 3, kCornerInput, kCornerInput});
    const std::string pooled = b.Pooling("td_quarters", in, AveragePool(kCornerInput / 2, kCornerInput / 2));
    // 3 anchors x (x, y, w, h, objectness, 4 corner classes), no region layer: logits come out raw.
    std::vector<float> weights(27 * 3, 0.0f);
    // Channel 0 is red and channel 1 green, so frames must arrive in RGB order, as DrawFrame makes
    // them. Blue keeps weight zero.
    weights[4 * 3 + 0] = kCornerGain;
    weights[4 * 3 + 1] = -kCornerGain;
    const std::string head = b.Convolution("td_head", pooled, Conv(27, 1, 1), weights);
    // Per-cell constants: box size, objectness level, and the corner class of each quarter.
    std::vector<float> constants(27 * 4, 0.0f);
    // The layout is [channel][cell], matching the {1, 27, 2, 2} shape of the constant below.
    const auto at = [&](int channel, int cell) -> float& { return constants[channel * 4 + cell]; };
    // Classes run upper left, lower left, lower right, upper right, as in PlateSpec::corners and
    // CornerPoints, while cells run row by row. Hence the upper right cell 1 holds class 3.
    const int classOfCell[4] = {0, 3, 1, 2};  // cells in row order: UL, UR, LL, LR
    for (int cell = 0; cell < 4; ++cell) {
        // Box sizes are decoded as exp(value) times the anchor, so with an anchor of 22 this gives
        // back 4. Channels 0 and 1 stay zero, which puts the point at the centre of the cell.
        at(2, cell) = std::log(kCornerBoxSize / 22.0f);
        at(3, cell) = std::log(kCornerBoxSize / 22.0f);
        at(4, cell) = -kCornerGain * kCornerLevel;
        for (int j = 0; j < 4; ++j) at(5 + j, cell) = j == classOfCell[cell] ? 8.0f : -8.0f;
        at(9 + 4, cell) = kOff;
        at(18 + 4, cell) = kOff;
    }
    // A convolution bias is the same in all cells, but the corner class depends on the cell, so
    // the offsets come from a constant added to the head.
    const std::string bias = b.Const("td_bias", {1, 27, 2, 2}, constants);
    b.Add("td_out", head, bias);
    return b;
}

// The position here is the class index in the network, in both dictionaries and in the drawing
// code. Adding an entry also moves the greys towards the blank: an eighth would get 225, just 15
// below kBlankGrey.
const std::vector<std::string>& Characters() {
    static const std::vector<std::string> chars = {"1", "2", "3", "4", "5", "6", "7"};
    return chars;
}

// Gives 15, 45, ... 195 for the seven characters. Neighbours are 30 apart, so a mean may be off by
// less than 15 and still read correctly.
int CharacterGrey(std::size_t index) { return 15 + 30 * static_cast<int>(index); }

IrBuilder RecogniserNetwork() {
    IrBuilder b(kRecogNetwork, WeightPrecision::FP16);
    const std::string in = b.Input("data", {1, 3, kRecogHeight, kRecogWidth});
    const std::size_t steps = kRecogSteps;
    const std::string pooled =
        b.Pooling("lpr_steps", in, AveragePool(kRecogHeight, static_cast<std::size_t>(kRecogWidth) / steps));
    const std::size_t classes = Characters().size() + 1;
    std::vector<float> weights(classes * 3), biases(classes);
    for (std::size_t c = 0; c < classes; ++c) {
        // The last class is the blank; the ones before it follow Characters().
        const float mu = static_cast<float>(c + 1 == classes ? kBlankGrey : CharacterGrey(c));
        // The squared distance (g - mu)^2 without its g^2 term, which is common to all classes,
        // and with the sign turned. For grey 45, class 1 scores 0.02 x 45 x 45 = 40.5, while its
        // neighbours at 15 and 75 both score 22.5.
        for (int ch = 0; ch < 3; ++ch) weights[c * 3 + ch] = 2.0f * kRecogScale * mu / 3.0f;
        biases[c] = -kRecogScale * mu * mu;
    }
    const std::string scores = b.Convolution("lpr_scores", pooled, Conv(classes, 1, 1), weights, biases);
    // The pooled map is 1 high and 4 wide; the reshape moves the steps to the third axis without
    // reordering any value.
    b.Reshape("lpr_out", scores, {1, static_cast<int>(classes), static_cast<int>(steps), 1});
    return b;
}

// Output 0 is the constant margin and output 1 the mean of the lower half minus that of the upper
// half. With means 100 and 104 the difference 4 loses to 5, so the answer is one line.
IrBuilder TwoLineCheckerNetwork() {
    IrBuilder b(kTwoLineNetwork, WeightPrecision::FP16);
    const std::string in = b.Input("data", {1, 3, kTwoLineInput, kTwoLineInput});
    const std::string halves = b.Pooling("tlc_halves", in, AveragePool(kTwoLineInput / 2, kTwoLineInput));
    ConvSpec desc;
    desc.outChannels = 2;
    desc.kernelH = 2;
    desc.kernelW = 1;
    std::vector<float> weights(2 * 3 * 2, 0.0f);  // [out][channel][row]
    for (int ch = 0; ch < 3; ++ch) {
        weights[(1 * 3 + ch) * 2 + 0] = -1.0f / 3.0f;
        weights[(1 * 3 + ch) * 2 + 1] = 1.0f / 3.0f;
    }
    b.Convolution("tlc_out", halves, desc, weights, {kTwoLineMargin, 0.0f});
    return b;
}

// The dictionaries work as a chain: OrdMapJson leads from class index to key, this one from key to
// character, so class 0 goes through "key0" to "1". Characters are written unescaped, so a quote
// or backslash among them would break the JSON.
std::string CharDictJson() {
    std::ostringstream s;
    s << "{";
    for (std::size_t i = 0; i < Characters().size(); ++i)
        s << (i ? ", " : "") << "\"key" << i << "\": \"" << Characters()[i] << "\"";
    s << "}";
    return s.str();
}

std::string OrdMapJson() {
    // Listed backwards on purpose: the engine orders by class index, not by member order.
    std::ostringstream s;
    s << "{";
    // The test comes before the decrement, so the body sees size - 1 down to 0 and the unsigned
    // counter does not wrap inside it. Entry 0 comes last and gets no comma.
    for (std::size_t n = Characters().size(); n-- > 0;)
        s << "\"" << n << "\": \"key" << n << "\"" << (n ? ", " : "");
    s << "}";
    return s.str();
}

bool WriteCountryFolder(const fs::path& programFolder, const std::string& country, const Options& options,
                        std::string* error) {
    // The heavy branch pools by side / 32, which must be a whole number of at least 1. Testing
    // first means that bad options leave no folder behind.
    if (options.plateInput < 32 || options.plateInput % 32 != 0) {
        if (error) *error = "the plate detector's input must be a multiple of 32";
        return false;
    }
    const fs::path folder = programFolder / "Model" / "OpenVINO" / country;
    std::error_code ec;
    fs::create_directories(folder / "char_dict", ec);
    if (ec) {
        if (error) *error = "cannot create " + folder.string() + ": " + ec.message();
        return false;
    }
    struct Net {
        IrBuilder builder;
        const char* model;
        const char* weights;
    };
    std::vector<Net> nets = {{PlateDetectorNetwork(options), "LPDModelFP16.bin", "LPDParamFP16.bin"},
                             {CornerDetectorNetwork(), "TDModelFP16.bin", "TDParamFP16.bin"},
                             {RecogniserNetwork(), "LPRModelFP16.bin", "LPRParamFP16.bin"}};
    if (country == "Malaysia")
        nets.push_back({TwoLineCheckerNetwork(), "TLCModelFP16.bin", "TLCParamFP16.bin"});
    for (const Net& net : nets) {
        // Encoding comes before either write, so a refusal leaves this network's existing pair of
        // files as it was. Files replaced earlier in the loop stay replaced.
        const std::string encoded = Encoded(net.builder.Xml());
        if (encoded.empty()) {
            if (error) *error = "the model-file codec refused a description";
            return false;
        }
        if (!WriteAtomically(folder / net.model, encoded, error) ||
            !WriteAtomically(folder / net.weights, WeightBytes(net.builder), error))
            return false;
    }
    return WriteAtomically(folder / "char_dict" / "char_dict.bin", Encoded(CharDictJson()), error) &&
           WriteAtomically(folder / "char_dict" / "ord_map.bin", Encoded(OrdMapJson()), error);
}

// The input side cancels out, so the options don't matter. Quarter 3 of a 640 x 480 frame has its
// centre at (480, 360) and a size of 280 x 90, so the box starts at (340, 315).
cv::Rect2f PlateBox(int quarter, cv::Size frame, const Options&) {
    const float w = static_cast<float>(frame.width), h = static_cast<float>(frame.height);
    const int column = quarter % 2, row = quarter / 2;
    const float width = kPlateAnchorW / 32.0f * w, height = kPlateAnchorH / 32.0f * h;
    const float centreX = (0.5f + static_cast<float>(column)) * w / 2.0f;
    const float centreY = (0.5f + static_cast<float>(row)) * h / 2.0f;
    return {centreX - width / 2.0f, centreY - height / 2.0f, width, height};
}

cv::Rect PlateCrop(int quarter, cv::Size frame, const Options& options) {
    const cv::Rect2f box = PlateBox(quarter, frame, options);
    // Rounding goes outwards so that the crop covers the whole box: in a 100 x 100 frame, quarter
    // 0 spans 3.125 to 46.875 across and becomes 3 to 47.
    const int left = std::max(0, static_cast<int>(std::floor(box.x)));
    const int top = std::max(0, static_cast<int>(std::floor(box.y)));
    int right = static_cast<int>(std::ceil(box.x + box.width));
    int bottom = static_cast<int>(std::ceil(box.y + box.height));
    // The right edge of a box lies at 31/32 of the width at most, so this takes effect just for
    // frames narrower than 32 pixels: at width 20 the edge 19.375 rounds up to 20 and becomes 19.
    if (right >= frame.width) right = frame.width - 1;
    if (bottom >= frame.height) bottom = frame.height - 1;
    return {left, top, right - left, bottom - top};
}

// These are the centres of the crop's quarters, where the corner detector puts its points, and not
// the places of the red dots. A dot merely switches its corner on.
std::array<cv::Point2f, 4> CornerPoints(int quarter, cv::Size frame, const Options& options) {
    const cv::Rect crop = PlateCrop(quarter, frame, options);
    const float x0 = static_cast<float>(crop.x), y0 = static_cast<float>(crop.y);
    const float w = static_cast<float>(crop.width), h = static_cast<float>(crop.height);
    return {cv::Point2f(x0 + w / 4, y0 + h / 4), cv::Point2f(x0 + w / 4, y0 + 3 * h / 4),
            cv::Point2f(x0 + 3 * w / 4, y0 + 3 * h / 4), cv::Point2f(x0 + 3 * w / 4, y0 + h / 4)};
}

namespace {

// Anything outside Characters(), a space included, gets the blank grey and so reads as no
// character.
int GreyOfCharacter(char c) {
    const auto& chars = Characters();
    for (std::size_t i = 0; i < chars.size(); ++i)
        if (chars[i].size() == 1 && chars[i][0] == c) return CharacterGrey(i);
    return kBlankGrey;
}

// Draws one line of up to four characters as grey stripes across [x0, x1) x [y0, y1).
void DrawLine(cv::Mat& plate, const std::string& text, float x0, float x1, float y0, float y1, float margin) {
    const float step = (x1 - x0) / kRecogSteps;
    for (int t = 0; t < kRecogSteps; ++t) {
        // Short text is filled up with blanks; characters after the fourth are not drawn.
        const char c = t < static_cast<int>(text.size()) ? text[t] : ' ';
        const int grey = GreyOfCharacter(c);
        float left = x0 + step * t, right = left + step;
        // The outer stripes reach past the line by the margin, so sampling slightly outside it
        // still meets the right grey.
        if (t == 0) left -= margin;
        if (t == kRecogSteps - 1) right += margin;
        const cv::Point a(static_cast<int>(std::lround(left)), static_cast<int>(std::lround(y0)));
        // cv::rectangle includes both corner points; the - 1 makes the stripe end right before the
        // next one begins.
        const cv::Point b(static_cast<int>(std::lround(right)) - 1, static_cast<int>(std::lround(y1)) - 1);
        cv::rectangle(plate, a, b, cv::Scalar(grey, grey, grey), cv::FILLED);
    }
}

}  // namespace

cv::Mat DrawFrame(cv::Size size, const std::vector<PlateSpec>& plates, const Options& options) {
    cv::Mat frame(size, CV_8UC3, cv::Scalar::all(0));
    for (const PlateSpec& desc : plates) {
        const cv::Rect crop = PlateCrop(desc.quarter, size, options);
        // A view into the frame, not a copy: drawing on it changes the frame, and coordinates
        // below count from the crop's corner.
        cv::Mat plate = frame(crop);
        // The detector needs a quarter mean above 40 for a positive logit, so before stripes and
        // dots a plate needs a brightness of about 122 or more (40 / 0.328).
        plate.setTo(cv::Scalar::all(desc.brightness));
        const float w = static_cast<float>(crop.width), h = static_cast<float>(crop.height);
        const float mx = w / 32.0f, my = h / 32.0f;
        if (desc.top.empty()) {
            // Stripes over the full height give both halves the same mean, so the checker's
            // difference is 0 and the margin wins.
            DrawLine(plate, desc.bottom, w / 4, 3 * w / 4, h / 4 - my, 3 * h / 4 + my, mx);
        } else {
            // The checker compares brightness alone, so the texts decide whether this reads as two
            // lines: "1234" over "4567" has means 60 and 150 and passes, the reverse does not.
            DrawLine(plate, desc.top, w / 4, 3 * w / 4, h / 4 - my, h / 2, mx);
            DrawLine(plate, desc.bottom, w / 4, 3 * w / 4, h / 2, 3 * h / 4 + my, mx);
        }
        // Red dots in the outer corner of each quarter of the plate (R, G, B order).
        const float left[4] = {w / 16, w / 16, 13 * w / 16, 13 * w / 16};
        // Dots span 1/16 to 3/16 and 13/16 to 15/16 of the crop, while the stripes with their
        // margin stay within 7/32 to 25/32, so the two don't overlap.
        const float top[4] = {h / 16, 13 * h / 16, 13 * h / 16, h / 16};
        for (int k = 0; k < 4; ++k) {
            if (!desc.corners[k]) continue;
            const cv::Point a(static_cast<int>(left[k]), static_cast<int>(top[k]));
            const cv::Point b(static_cast<int>(left[k] + w / 8), static_cast<int>(top[k] + h / 8));
            cv::rectangle(plate, a, b, cv::Scalar(255, 0, 0), cv::FILLED);
        }
    }
    return frame;
}

}  // namespace modelfolder
