// Sample pictures of the character model (see samples.h). Every random choice comes from one
// splitmix64 stream per sample with our own uniform and normal draws, so a seed means the same
// picture with any standard library and any number of threads.
#include "tools/charmodel/samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "carglyph/engine/char_model.h"
#include "carglyph/engine/raster.h"
#include "tools/common/seeded_random.h"

namespace charmodel {
namespace {

using tools::kPi;
using Rng = tools::SeededRandom;

struct Canvas {
    int width = 0, height = 0;
    cv::Mat gray, mask;  // CV_8U; mask: the ink of the character the box belongs to
    Canvas(int w, int h, int background) : width(w), height(h) {
        gray = cv::Mat(h, w, CV_8U, cv::Scalar(background));
        mask = cv::Mat::zeros(h, w, CV_8U);
    }
    // Blends the glyph's coverage in `ink` at (x, y); into the mask too when `own`.
    void Draw(const picturemaker::Glyph& g, int x, int y, int ink, bool own) {
        for (int gy = 0; gy < g.height; ++gy)
            for (int gx = 0; gx < g.width; ++gx) {
                const int cx = x + gx, cy = y + gy;
                if (cx < 0 || cy < 0 || cx >= width || cy >= height) continue;
                const int cov = g.pixels[gy * g.width + gx];
                uint8_t& p = gray.at<uint8_t>(cy, cx);
                p = static_cast<uint8_t>(p + (ink - p) * cov / 255);
                if (own)
                    mask.at<uint8_t>(cy, cx) =
                        std::max<uint8_t>(mask.at<uint8_t>(cy, cx), static_cast<uint8_t>(cov));
            }
    }
    void Fill(int x0, int y0, int x1, int y1, int level) {
        x0 = std::clamp(x0, 0, width), x1 = std::clamp(x1, 0, width);
        y0 = std::clamp(y0, 0, height), y1 = std::clamp(y1, 0, height);
        if (x1 > x0 && y1 > y0) gray(cv::Rect(x0, y0, x1 - x0, y1 - y0)).setTo(level);
    }
};

// The small turn, shear, scale and stretch of a plate seen by a lane camera.
void Warp(Canvas& c, Rng& rng) {
    const double angle = rng.Range(-5.0, 5.0) * kPi / 180.0;
    const double shear = std::tan(rng.Range(-8.0, 8.0) * kPi / 180.0);
    const double scale = rng.Range(0.9, 1.1), aspect = rng.Range(0.85, 1.15);
    const double sx = scale * aspect, sy = scale;
    const double ca = std::cos(angle), sa = std::sin(angle);
    // R * Sh * S, about the centre.
    const double a = ca * sx, b = (ca * shear - sa) * sy, d = sa * sx, e = (sa * shear + ca) * sy;
    const double cx = c.width / 2.0, cy = c.height / 2.0;
    cv::Mat m = (cv::Mat_<double>(2, 3) << a, b, cx - a * cx - b * cy, d, e, cy - d * cx - e * cy);
    cv::Mat g, k;
    cv::warpAffine(c.gray, g, m, c.gray.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::warpAffine(c.mask, k, m, c.mask.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    c.gray = g, c.mask = k;
}

void BlurAndNoise(Canvas& c, Rng& rng) {
    if (rng.Chance(0.6)) {
        const double sigma = rng.Range(0.4, 1.2);
        cv::GaussianBlur(c.gray, c.gray, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    }
    const double sd = rng.Range(0.0, 8.0);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            uint8_t& p = c.gray.at<uint8_t>(y, x);
            p = static_cast<uint8_t>(
                std::clamp(static_cast<int>(std::lround(p + sd * rng.Normal())), 0, 255));
        }
}

// The box of the mask's ink (coverage of at least half), or false when there is none.
bool InkBox(const Canvas& c, carglyph::CharBox& box) {
    int top = c.height, bottom = -1, left = c.width, right = -1;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            if (c.mask.at<uint8_t>(y, x) >= 128) {
                top = std::min(top, y), bottom = std::max(bottom, y);
                left = std::min(left, x), right = std::max(right, x);
            }
    if (bottom < 0) return false;
    box.x = left, box.y = top, box.width = right - left + 1, box.height = bottom - top + 1;
    return true;
}

// Moves every edge of the box by up to `jitter` pixels either way, kept inside the canvas and at
// least 3 x 3.
void JitterBox(carglyph::CharBox& box, Rng& rng, int jitter, int width, int height) {
    int l = box.x + rng.Int(-jitter, jitter), t = box.y + rng.Int(-jitter, jitter);
    int r = box.x + box.width - 1 + rng.Int(-jitter, jitter),
        b = box.y + box.height - 1 + rng.Int(-jitter, jitter);
    l = std::clamp(l, 0, width - 3), t = std::clamp(t, 0, height - 3);
    r = std::clamp(r, l + 2, width - 1), b = std::clamp(b, t + 2, height - 1);
    box.x = l, box.y = t, box.width = r - l + 1, box.height = b - t + 1;
}

void Finish(Canvas& c, const carglyph::CharBox& box, SamplePicture& out) {
    out.width = c.width, out.height = c.height;
    out.gray.assign(c.gray.datastart, c.gray.dataend);
    out.box = box;
}

// A character with optional neighbours and frame bits; `joinRight` puts a touching neighbour on its
// right whose ink joins the mask (two characters in one box).
bool DrawCharacter(const picturemaker::GlyphRenderer& renderer, int classIndex, Rng& rng, bool clean,
                   bool joinRight, Canvas** made, picturemaker::Glyph& glyph) {
    const auto& classes = picturemaker::ModelClasses();
    const picturemaker::GlyphClass& gc = classes[classIndex];
    const int face = clean ? gc.faces[0] : gc.faces[rng.Int(0, static_cast<int>(gc.faces.size()) - 1)];
    const int inkHeight = clean ? 40 : rng.Int(20, 60);
    if (!renderer.Render(face, gc.character, inkHeight, gc.stroke, glyph)) return false;
    const int background = clean ? 220 : rng.Int(140, 245);
    const int ink = clean ? 30 : rng.Int(0, background - 70);
    const int w = glyph.width + 2 * inkHeight, h = glyph.height + inkHeight;
    auto* c = new Canvas(w, h, background);
    *made = c;
    const int gx = (w - glyph.width) / 2, gy = (h - glyph.height) / 2;
    if (!clean) {
        for (int side = 0; side < 2; ++side) {
            const bool joined = side == 1 && joinRight;
            if (!joined && !rng.Chance(0.6)) continue;
            const auto& other = classes[rng.Int(0, static_cast<int>(classes.size()) - 1)];
            picturemaker::Glyph n;
            if (!renderer.Render(face, other.character, inkHeight, picturemaker::Stroke::None, n)) continue;
            const int gap = joined ? rng.Int(-1, 1) : rng.Int(2, std::max(2, inkHeight / 5));
            const int nx = side == 0 ? gx - gap - n.width : gx + glyph.width + gap;
            c->Draw(n, nx, gy + rng.Int(-1, 1), ink, joined);
        }
        if (rng.Chance(0.35)) {  // the plate's frame above or below
            const int thick = rng.Int(2, 4), gapY = rng.Int(2, std::max(2, inkHeight / 4));
            const int y = rng.Chance(0.5) ? gy - gapY - thick : gy + glyph.height + gapY;
            c->Fill(0, y, w, y + thick, ink);
        }
    }
    c->Draw(glyph, gx, gy, ink, true);
    if (!clean) {
        Warp(*c, rng);
        BlurAndNoise(*c, rng);
    }
    return true;
}

}  // namespace

uint64_t SampleSeed(uint64_t seed, uint64_t a, uint64_t b) {
    Rng r(seed ^ (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full));
    r.Next();
    return r.Next();
}

void ReaderCodes(const SamplePicture& picture, CodeGrid& grid) {
    const carglyph::CharBox& box = picture.box;
    std::vector<uint8_t> crop(std::max<size_t>(static_cast<size_t>(box.width) * box.height, grid.size()));
    uint8_t normalised[16 * 32];
    carglyph::CropRect(picture.gray.data(), picture.width, picture.height, box, crop.data());
    carglyph::ResizeBilinear(crop.data(), box.width, box.height, normalised, 16, 32);
    carglyph::ComputeLocalCodes(normalised, 16, 32, crop.data());
    std::memcpy(grid.data(), crop.data(), grid.size());
}

bool SampleMaker::Character(int classIndex, uint64_t seed, SamplePicture& out, bool clean) const {
    if (classIndex < 0 || classIndex >= static_cast<int>(picturemaker::ModelClasses().size())) return false;
    Rng rng(seed);
    Canvas* raw = nullptr;
    picturemaker::Glyph glyph;
    const bool ok = DrawCharacter(renderer_, classIndex, rng, clean, false, &raw, glyph);
    std::unique_ptr<Canvas> c(raw);
    carglyph::CharBox box;
    if (!ok || !InkBox(*c, box)) return false;
    if (clean) {  // one pixel of ground around the ink, as a segmentation box leaves it
        box.x -= 1, box.y -= 1, box.width += 2, box.height += 2;
    } else {
        JitterBox(box, rng, 2, c->width, c->height);
    }
    Finish(*c, box, out);
    return true;
}

bool SampleMaker::NonCharacter(uint64_t seed, SamplePicture& out, int* kindOut) const {
    Rng rng(seed);
    const int classCount = static_cast<int>(picturemaker::ModelClasses().size());
    const int kind = rng.Int(0, 5);
    if (kindOut) *kindOut = kind;
    carglyph::CharBox box;
    if (kind <= 1) {  // half a character, or two joined ones
        Canvas* raw = nullptr;
        picturemaker::Glyph glyph;
        const bool ok =
            DrawCharacter(renderer_, rng.Int(0, classCount - 1), rng, false, kind == 1, &raw, glyph);
        std::unique_ptr<Canvas> c(raw);
        if (!ok || !InkBox(*c, box)) return false;
        if (kind == 0) {
            switch (rng.Int(0, 3)) {
                case 0:
                    box.width = std::max(3, box.width / 2);
                    break;
                case 1:
                    box.x += box.width / 2, box.width = std::max(3, box.width - box.width / 2);
                    break;
                case 2:
                    box.height = std::max(3, box.height / 2);
                    break;
                default:
                    box.y += box.height / 2, box.height = std::max(3, box.height - box.height / 2);
                    break;
            }
        }
        JitterBox(box, rng, 2, c->width, c->height);
        Finish(*c, box, out);
        return true;
    }
    const int h = rng.Int(20, 60), w = std::max(3, static_cast<int>(h * rng.Range(0.3, 0.9)));
    const int background = rng.Int(140, 245), ink = rng.Int(0, background - 70);
    Canvas c(w + 2 * h, 2 * h, background);
    const int x0 = h, y0 = h / 2;
    if (kind == 2) {  // the plate's frame: an edge and a corner
        const int thick = rng.Int(2, 6);
        const int vx = rng.Chance(0.5) ? x0 + rng.Int(0, w / 3) : x0 + w - 1 - rng.Int(0, w / 3) - thick;
        c.Fill(vx, 0, vx + thick, c.height, ink);
        if (rng.Chance(0.6)) {
            const int hy = rng.Chance(0.5) ? y0 + rng.Int(0, h / 4) : y0 + h - 1 - rng.Int(0, h / 4) - thick;
            c.Fill(0, hy, c.width, hy + thick, ink);
        }
    } else if (kind == 3) {  // a bolt: a round head, dark or bright, with its rim
        const int r = std::max(2, static_cast<int>(h * rng.Range(0.12, 0.3)));
        const cv::Point centre(x0 + w / 2 + rng.Int(-2, 2), y0 + rng.Int(r, std::max(r, h - r)));
        const int head = rng.Chance(0.7) ? ink : std::min(255, background + 40);
        cv::circle(c.gray, centre, r, cv::Scalar(head), cv::FILLED, cv::LINE_AA);
        cv::circle(c.gray, centre, r, cv::Scalar(ink), std::max(1, r / 4), cv::LINE_AA);
    } else if (kind == 5) {  // texture: strokes and blotches of random grey
        const int marks = rng.Int(3, 12);
        for (int i = 0; i < marks; ++i) {
            const cv::Point a(x0 + rng.Int(-w / 2, w + w / 2), y0 + rng.Int(-h / 4, h + h / 4));
            const cv::Point b(a.x + rng.Int(-w, w), a.y + rng.Int(-h / 2, h / 2));
            cv::line(c.gray, a, b, cv::Scalar(rng.Int(0, 255)), rng.Int(1, std::max(1, h / 8)), cv::LINE_AA);
        }
    }  // kind 4: a blank patch
    box.x = x0, box.y = y0, box.width = w, box.height = h;
    Warp(c, rng);
    BlurAndNoise(c, rng);
    JitterBox(box, rng, 2, c.width, c.height);
    Finish(c, box, out);
    return true;
}

}  // namespace charmodel
