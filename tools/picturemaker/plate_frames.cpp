// Plate frames for the classical reader (see plate_frames.h). The scene is drawn at full height; a
// half-height frame keeps every second line of it. Every random choice comes from one splitmix64
// stream of the seed.
#include "tools/picturemaker/plate_frames.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "tools/common/seeded_random.h"

namespace picturemaker {
namespace {

using tools::kPi;
using Rng = tools::SeededRandom;

// Makes a grey street-like scene with one or two plates and the exact boxes of the plates and
// their characters. MakePlateFrame checks the options, draws clutter, lets DrawPlate build each
// plate upright, then turns, slants and blends it into the scene. The ink mask of each character
// goes through the same warp, and MaskBox measures the truth from the result. FrameModeBuffer,
// RawFrame and FrameBitmap repack the finished grey picture. Random choices share one generator,
// so an added or moved draw changes what follows it for existing seeds.
bool Fail(std::string* error, const std::string& reason) {
    if (error) *error = reason;
    return false;
}

// The ink box of a mask (coverage of at least half).
bool MaskBox(const cv::Mat& mask, TruthBox& box) {
    cv::Mat on = mask >= 128;
    std::vector<cv::Point> points;
    cv::findNonZero(on, points);
    if (points.empty()) return false;
    const cv::Rect r = cv::boundingRect(points);
    // Right and bottom are inclusive: x = 10 with a width of 5 ends at 14. An empty mask returns
    // earlier and leaves the box as it was.
    box = {r.x, r.y, r.x + r.width - 1, r.y + r.height - 1};
    return true;
}

// Plate lettering draws its widest letters, M and W, narrower than they are high (about four fifths
// of the height); the text faces draw them as wide as high or wider, so they are condensed to that.
void NarrowToPlateCell(char c, Glyph& g) {
    // At a glyph height of 32 the cell is 32 * 8 / 10 = 25, so an M 34 pixels wide shrinks to 25
    // while its height stays.
    const int cell = g.height * 8 / 10;
    if ((c != 'M' && c != 'W') || g.width <= cell || cell <= 0) return;
    cv::Mat narrow;
    cv::resize(cv::Mat(g.height, g.width, CV_8U, g.pixels.data()), narrow, cv::Size(cell, g.height), 0, 0,
               cv::INTER_AREA);
    g.width = cell;
    // The resized matrix has its own unpadded memory, so the whole range can replace the pixels
    // that the source matrix was still pointing to.
    g.pixels.assign(narrow.datastart, narrow.dataend);
}

// One plate drawn upright: its grey picture, its own mask, and one ink mask per character.
struct FlatPlate {
    // The pictures have the same size, so one warp matrix fits them all.
    cv::Mat gray, mask;
    std::vector<cv::Mat> chars;
};

// Sizes the plate from its glyphs, then paints paper, border, bolts and characters in that order.
// Returns false as soon as the face cannot supply a character.
bool DrawPlate(const std::string& text, const PlateFrameOptions& o, const GlyphRenderer& renderer, int face,
               Rng& rng, FlatPlate& plate) {
    std::vector<Glyph> glyphs(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (!renderer.Render(face, text[i], o.charHeight, Stroke::None, glyphs[i])) return false;
        NarrowToPlateCell(text[i], glyphs[i]);
    }
    const int gap = std::max(2, o.charHeight / 6), margin = o.charHeight / 2;
    // With two rows the upper one takes the odd character: seven split into four and three. A
    // single character stays on one row, since nothing is left for the second.
    const size_t split = o.twoRows ? (text.size() + 1) / 2 : text.size();
    auto rowWidth = [&](size_t from, size_t to) {
        int w = 0;
        for (size_t i = from; i < to; ++i) w += glyphs[i].width + (i + 1 < to ? gap : 0);
        return w;
    };
    const int width = std::max(rowWidth(0, split), rowWidth(split, text.size())) + 2 * margin;
    const int rows = o.twoRows && split < text.size() ? 2 : 1;
    const int rowPitch = o.charHeight + o.charHeight / 3;
    // With a character height of 32 the row pitch is 42, and a plate is 42 + 16 + 10 = 68 pixels
    // high with one row or 110 with two.
    const int height = rows * rowPitch + 2 * (o.charHeight / 4) + o.charHeight / 3;
    // The two ranges keep paper and ink at least 130 grey levels apart, in either polarity.
    const int paper = o.inverted ? rng.Int(20, 60) : rng.Int(190, 240);
    const int ink = o.inverted ? rng.Int(190, 240) : rng.Int(10, 60);
    plate.gray = cv::Mat(height, width, CV_8U, cv::Scalar(paper));
    plate.mask = cv::Mat(height, width, CV_8U, cv::Scalar(255));
    const int border = std::max(2, o.charHeight / 12);
    cv::rectangle(plate.gray, cv::Rect(0, 0, width, height), cv::Scalar(ink), border);
    // Bolts sit in the side margins, 60 levels from the ink towards the paper: ink 30 gives 90,
    // and light ink 200 gives 140. They enter no character mask, so the truth leaves them out.
    if (o.bolts) {
        const int r = std::max(2, o.charHeight / 10);
        for (int side = 0; side < 2; ++side)
            cv::circle(
                plate.gray,
                cv::Point(side == 0 ? margin / 2 + border : width - 1 - margin / 2 - border, height / 2), r,
                cv::Scalar(std::clamp(ink + (paper > ink ? 60 : -60), 0, 255)), cv::FILLED, cv::LINE_AA);
    }
    for (size_t row = 0; row < static_cast<size_t>(rows); ++row) {
        const size_t from = row == 0 ? 0 : split, to = row == 0 ? split : text.size();
        int x = (width - rowWidth(from, to)) / 2;
        const int top =
            (height - rows * rowPitch) / 2 + static_cast<int>(row) * rowPitch + (rowPitch - o.charHeight) / 2;
        for (size_t i = from; i < to; ++i) {
            const Glyph& g = glyphs[i];
            // A full-size mask for this character alone, so that neighbours do not widen its box.
            cv::Mat own = cv::Mat::zeros(height, width, CV_8U);
            const int y = top + (o.charHeight - g.height) / 2;
            for (int gy = 0; gy < g.height; ++gy)
                for (int gx = 0; gx < g.width; ++gx) {
                    // Full coverage gives exactly the ink and zero leaves the paper; values
                    // between soften the edge.
                    const int cov = g.pixels[gy * g.width + gx];
                    uint8_t& p = plate.gray.at<uint8_t>(y + gy, x + gx);
                    p = static_cast<uint8_t>(p + (ink - p) * cov / 255);
                    own.at<uint8_t>(y + gy, x + gx) = static_cast<uint8_t>(cov);
                }
            plate.chars.push_back(own);
            x += g.width + gap;
        }
    }
    return true;
}

}  // namespace

// Accepts 1 to 12 characters; lower-case letters are refused, not converted.
bool IsPlateText(const std::string& text) {
    if (text.empty() || text.size() > 12) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z' && c != 'O' && c != 'Q');
    });
}

bool MakePlateFrame(const PlateFrameOptions& o, const GlyphRenderer& renderer, PlateFrame& out,
                    std::string* error) {
    if (o.width < kMinWidth || o.width > kMaxWidth) return Fail(error, "width: outside 64..1920");
    // For a field the height counts stored lines, so the lower limit is halved. The scene drawn
    // for it has twice as many.
    if (o.height < kMinHeight / (o.halfHeight ? 2 : 1) || o.height > kMaxHeight)
        return Fail(error, "height: outside 64..1080 (32..1080 for a field)");
    if (o.texts.empty() || o.texts.size() > 2) return Fail(error, "texts: one or two plates");
    for (const std::string& t : o.texts)
        if (!IsPlateText(t))
            return Fail(error, "texts: \"" + t + "\" is not 1 to 12 of 0-9 and A-Z without O and Q");
    if (o.charHeight < 20 || o.charHeight > 60) return Fail(error, "char-height: outside 20..60");
    Rng rng(o.seed);
    const int sceneHeight = o.halfHeight ? 2 * o.height : o.height;
    cv::Mat scene(sceneHeight, o.width, CV_8U);
    // Clutter: a shaded ground with boxes and lines of random grey.
    const int base = rng.Int(60, 160);
    for (int y = 0; y < sceneHeight; ++y)
        scene.row(y).setTo(std::clamp(base + (y * 40) / sceneHeight - 20, 0, 255));
    // The count runs down and its parity picks the shape, so boxes and lines alternate. Plates are
    // drawn afterwards and cover the clutter.
    for (int i = rng.Int(6, 16); i > 0; --i) {
        const cv::Point a(rng.Int(0, o.width - 1), rng.Int(0, sceneHeight - 1));
        const cv::Point b(a.x + rng.Int(-o.width / 4, o.width / 4),
                          a.y + rng.Int(-sceneHeight / 4, sceneHeight / 4));
        if (i % 2)
            cv::rectangle(scene, a, b, cv::Scalar(rng.Int(0, 255)), rng.Int(1, 5));
        else
            cv::line(scene, a, b, cv::Scalar(rng.Int(0, 255)), rng.Int(1, 4), cv::LINE_AA);
    }
    // From here on a failure can leave a partly filled result, so callers must go by the return
    // value.
    out = {};
    out.width = o.width;
    out.height = o.height;
    // These indices refer to PlateFaces(), so the renderer must have been opened with the faces in
    // that order.
    const auto& plain = ModelClasses()[0].faces;
    for (size_t k = 0; k < o.texts.size(); ++k) {
        FlatPlate flat;
        const int chosen = plain[rng.Int(0, static_cast<int>(plain.size()) - 1)];  // a plain face
        if (!DrawPlate(o.texts[k], o, renderer, chosen, rng, flat))
            return Fail(error, "texts: a character cannot be drawn");
        // Each plate gets its own share of the width; it must fit there with room to turn.
        const int share = o.width / static_cast<int>(o.texts.size());
        const double angle = rng.Range(-3.0, 3.0) * kPi / 180.0,
                     shear = std::tan(rng.Range(-5.0, 5.0) * kPi / 180.0);
        // Room for the largest turn and slant: a flat plate of 300 x 68 needs 326 x 102. Wider
        // angle ranges above would need larger allowances here.
        const int reachX = flat.gray.cols + flat.gray.rows / 3 + 4,
                  reachY = flat.gray.rows + flat.gray.cols / 10 + 4;
        if (reachX > share || reachY > sceneHeight)
            return Fail(error,
                        "texts: plate \"" + o.texts[k] + "\" does not fit the frame at this char-height");
        // Keeps the plate inside its own share, so two plates cannot overlap. With a share of 360
        // and a reach of 326, the second plate's centre falls between 523 and 557.
        const double cx = share * static_cast<double>(k) + rng.Range(reachX / 2.0, share - reachX / 2.0);
        const double cy = rng.Range(reachY / 2.0, sceneHeight - reachY / 2.0);
        const double ca = std::cos(angle), sa = std::sin(angle);
        // The slant is applied first and the rotation after it; a, b, d and e are the product of
        // the two matrices.
        const double a = ca, b = ca * shear - sa, d = sa, e = sa * shear + ca;
        const double px = flat.gray.cols / 2.0, py = flat.gray.rows / 2.0;
        // The last column is chosen so that the centre of the flat plate lands on (cx, cy).
        cv::Mat m = (cv::Mat_<double>(2, 3) << a, b, cx - a * px - b * py, d, e, cy - d * px - e * py);
        const cv::Size size(o.width, sceneHeight);
        cv::Mat gray, mask;
        cv::warpAffine(flat.gray, gray, m, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
        cv::warpAffine(flat.mask, mask, m, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
        for (int y = 0; y < sceneHeight; ++y)
            for (int x = 0; x < o.width; ++x) {
                // Scene 100 under a plate grey of 200 at coverage 128: the warped grey is already
                // about 100, so the result is (100 * 127 + 100 * 255) / 255 = 149. Weighting the
                // plate by coverage again would darken its rim.
                const int cov = mask.at<uint8_t>(y, x);
                uint8_t& p = scene.at<uint8_t>(y, x);
                // The warped plate is premultiplied by its own coverage at the edge.
                p = static_cast<uint8_t>(
                    std::clamp((p * (255 - cov) + gray.at<uint8_t>(y, x) * 255) / 255, 0, 255));
            }
        PlateTruth truth;
        truth.text = o.texts[k];
        // A field keeps the even scene lines, so rows are halved and columns stay: scene row 101
        // becomes stored row 50.
        auto toStored = [&](TruthBox box) {
            if (o.halfHeight) box.top /= 2, box.bottom /= 2;
            return box;
        };
        MaskBox(mask, truth.plate);
        truth.plate = toStored(truth.plate);
        for (const cv::Mat& c : flat.chars) {
            cv::Mat warped;
            cv::warpAffine(c, warped, m, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
            TruthBox box;
            // A character without a pixel of at least half coverage fails the frame, which keeps
            // the boxes in step with the text.
            if (!MaskBox(warped, box)) return Fail(error, "texts: a character vanished");
            truth.chars.push_back(toStored(box));
        }
        out.plates.push_back(std::move(truth));
    }
    out.gray.resize(static_cast<size_t>(o.width) * o.height);
    for (int y = 0; y < o.height; ++y)
        std::copy_n(scene.ptr<uint8_t>(o.halfHeight ? 2 * y : y), o.width,
                    out.gray.data() + static_cast<size_t>(y) * o.width);
    return true;
}

// Modes 0 and 1 store the lowest row first, mode 2 the top row. In a frame of 576 rows the top one
// goes to row 575 in the first two. BGR repeats the grey in its three channels.
bool FrameModeBuffer(const PlateFrame& f, int mode, std::vector<uint8_t>& out) {
    if (mode < 0 || mode > 2) return false;
    const Format format = mode == 0 ? Format::Gray8 : Format::Bgr24;
    const size_t bpp = mode == 0 ? 1 : 3;
    out.assign(FrameBytes(format, f.width, f.height), 0);
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* src = f.gray.data() + static_cast<size_t>(y) * f.width;
        uint8_t* dst = out.data() + static_cast<size_t>(mode == 2 ? y : f.height - 1 - y) * f.width * bpp;
        for (int x = 0; x < f.width; ++x)
            for (size_t c = 0; c < bpp; ++c) dst[x * bpp + c] = src[x];
    }
    return true;
}

// The grey half comes from mode 0 and is therefore bottom-up as well; the second half stays zero.
// At 720 x 576 that is 414720 bytes each.
std::vector<uint8_t> RawFrame(const PlateFrame& f) {
    std::vector<uint8_t> gray, out(FrameBytes(Format::Raw16, f.width, f.height), 0);
    FrameModeBuffer(f, 0, gray);
    std::copy(gray.begin(), gray.end(), out.begin());
    return out;
}

// A bit count other than 8 is treated as 24. Rows are reached through Row, which leaves their
// layout to the bitmap type.
platform::imaging::BmpImage FrameBitmap(const PlateFrame& f, int bitCount) {
    auto b = platform::imaging::BmpImage::Make(f.width, f.height, bitCount == 8 ? 8 : 24, true);
    const int bpp = bitCount == 8 ? 1 : 3;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            for (int c = 0; c < bpp; ++c)
                b.Row(y)[x * bpp + c] = f.gray[static_cast<size_t>(y) * f.width + x];
    return b;
}

}  // namespace picturemaker
