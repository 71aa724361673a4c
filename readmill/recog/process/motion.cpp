// Motion detection on the small grey images of a lane: box-filter smoothing, difference against a
// reference image, 8-connected regions of changed pixels and the size thresholds of the levels.
#include "readmill/recog/process/motion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/base/debug.h"
#include "platform/base/time.h"

namespace readmill {
namespace {

// 3-tap box filter of one line: out = (a + b + c) / 3 in fixed point, ends copied from their inner
// neighbour.
void BoxFilter(const uint8_t* in, uint8_t* out, int count, size_t step) {
    // With fewer than three samples there is no inner one to filter or to copy to the ends, so the
    // line passes unchanged.
    if (count < 3) {
        for (int i = 0; i < count; ++i) out[i * step] = in[i * step];
        return;
    }
    for (int i = 1; i < count - 1; ++i) {
        const uint32_t sum = uint32_t(in[(i - 1) * step]) + in[i * step] + in[(i + 1) * step];
        // 21846 is 65536 / 3 rounded up, so exact multiples of three survive the shift: a sum of
        // 300 gives 100, where 21845 would give 99. The largest sum, 765, gives 255 and still fits
        // a byte.
        out[i * step] = static_cast<uint8_t>((sum * 21846u) >> 16);
    }
    // The ends are copied after the loop because they take the filtered neighbours, not the input.
    out[0] = out[step];
    out[(count - 1) * step] = out[(count - 2) * step];
}

// A root is its own parent. Each step also links the label to its grandparent, which shortens
// later searches: with 7 -> 5 -> 2, looking up 7 links it straight to 2.
int32_t FindRoot(std::vector<int32_t>& parent, int32_t label) {
    while (parent[label] != label) {
        parent[label] = parent[parent[label]];
        label = parent[label];
    }
    return label;
}

}  // namespace

MotionTracker::MotionTracker(int width, int height, MotionClock clock)
    : minExtent_(0), width_(width), height_(height), clock_(std::move(clock)) {
    // A higher level has a smaller threshold and so reports smaller regions: level 0 needs an
    // extent above 56, level 4 above 32, level 5 above 26.
    for (int k = 0; k < kLevels; ++k) sizeThresholds_[k] = 56 - 6 * k;
    // The last threshold is the smallest, so FindMovingRegion can drop a region that no level
    // would accept before it looks at the level map.
    minExtent_ = sizeThresholds_[kLevels - 1];
    const size_t n = size_t(width) * size_t(height);
    work_.assign(n, 0);
    filter_.assign(n, 0);
    reference_.assign(n, 0);
    diff_.assign(n, 0);
    // Until a rectangle is marked the whole image is watched.
    inclusion_.assign(n, 1);
    levelMap_.assign(n, 5);
    pixelLabels_.assign(n, 0);
}

// The right and bottom edges are exclusive, and the bounds must already lie within the image, as
// AddMotionRect checks. The first rectangle ends the watching of the whole image; later ones add
// to the marked area and may overlap.
void MotionTracker::MarkRect(int x0, int y0, int x1, int y1) {
    if (firstRect) {
        std::fill(inclusion_.begin(), inclusion_.end(), 0);
        firstRect = false;
    }
    for (int y = y0; y < y1; ++y) {
        const size_t row = size_t(y) * width_;
        std::fill(inclusion_.begin() + row + x0, inclusion_.begin() + row + x1, 1);
        // Any value but 0 would do here: AddMotionRect marks the level map dirty, so the next
        // accepted Process call replaces it with the level in force.
        std::fill(levelMap_.begin() + row + x0, levelMap_.begin() + row + x1, 4);
    }
}

// Leaves nothing watched, unlike a new tracker, which watches everything.
void MotionTracker::ClearRect() {
    std::fill(inclusion_.begin(), inclusion_.end(), 0);
    std::fill(levelMap_.begin(), levelMap_.end(), 0);
}

void MotionTracker::SetLevel(int level) {
    for (auto& cell : levelMap_)
        if (cell != 0) cell = static_cast<uint8_t>(level);
}

// Rows go from work_ to filter_ and columns back to work_, so the result ends where Detect reads
// it. Two passes of three taps let a pixel influence others up to two away in each direction.
void MotionTracker::Smooth() {
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < height_; ++y)
            BoxFilter(&work_[size_t(y) * width_], &filter_[size_t(y) * width_], width_, 1);
        for (int x = 0; x < width_; ++x) BoxFilter(&filter_[x], &work_[x], height_, size_t(width_));
    }
}

bool MotionTracker::Detect(const uint8_t* image) {
    const uint32_t now = clock_();
    // The signed difference survives a wrap of the tick counter: from 0xFFFFFFFB to 5 counts as 10
    // ms. A call that comes too soon repeats the last answer without looking at the image.
    if (uint32_t(std::abs(int32_t(now - lastDetectTick_))) < kMinIntervalMs) return lastResult;
    lastDetectTick_ = now;

    const size_t n = work_.size();
    // The mask is 0 or 1, so pixels outside the watched area become 0 in image and reference alike
    // and show no difference of their own.
    for (size_t i = 0; i < n; ++i) work_[i] = static_cast<uint8_t>(image[i] * inclusion_[i]);
    if (smoothing) Smooth();

    lastResult = false;
    // There is nothing to compare the first image with; it only becomes the reference.
    if (firstImage) {
        reference_ = work_;
        firstImage = false;
        return false;
    }
    // The difference is taken before the reference may be replaced below; the other way round the
    // image would be compared with itself.
    for (size_t i = 0; i < n; ++i)
        diff_[i] = std::abs(int(work_[i]) - int(reference_[i])) > kDifferenceThreshold;
    if (now - lastReferenceTick_ > kReferenceMs) {
        reference_ = work_;
        lastReferenceTick_ = now;
    }
    lastResult = FindMovingRegion();
    return lastResult;
}

bool MotionTracker::FindMovingRegion() {
    // Two-pass labelling with union-find over the left, upper-left, upper and upper-right neighbours;
    // the last column takes no part. Labels never run out, so distinct regions are never merged.
    labels_.assign(1, 0);
    // Unchanged pixels are skipped in the loop below, so a label left from the image before would
    // otherwise count as part of a region.
    std::fill(pixelLabels_.begin(), pixelLabels_.end(), 0);
    const int cols = width_ - 1;
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < cols; ++x) {
            const size_t i = size_t(y) * width_ + x;
            if (!diff_[i]) continue;
            int32_t chosen = 0;
            int32_t seen[4];
            int count = 0;
            auto look = [&](int nx, int ny) {
                // Without this test, x - 1 in the first column would index the last pixel of the
                // row before.
                if (nx < 0 || ny < 0 || nx >= cols) return;
                const int32_t l = pixelLabels_[size_t(ny) * width_ + nx];
                if (l > 0) seen[count++] = l;
            };
            look(x - 1, y);
            look(x - 1, y - 1);
            look(x, y - 1);
            look(x + 1, y - 1);
            if (count == 0) {
                chosen = static_cast<int32_t>(labels_.size());
                labels_.push_back(chosen);
            } else {
                chosen = FindRoot(labels_, seen[0]);
                for (int k = 1; k < count; ++k) {
                    const int32_t other = FindRoot(labels_, seen[k]);
                    if (other == chosen) continue;
                    // The larger root is always linked to the smaller, so parents never exceed
                    // their labels and FindRoot ends. When roots 5 and 2 meet, 5 gets parent 2 and
                    // the pixel is labelled 2.
                    labels_[std::max(other, chosen)] = std::min(other, chosen);
                    chosen = std::min(other, chosen);
                }
            }
            pixelLabels_[i] = chosen;
        }
    }
    const size_t regions = labels_.size();
    // Entry 0 stands for the background; if it is alone, no pixel changed.
    if (regions <= 1) return false;

    struct Box {
        int minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
    };
    std::vector<Box> boxes(regions);
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < cols; ++x) {
            const int32_t l = pixelLabels_[size_t(y) * width_ + x];
            if (l == 0) continue;
            // Labels that were merged share the box of their root. The boxes of the others stay
            // empty, with maxX at -1, and are passed over below.
            Box& b = boxes[FindRoot(labels_, l)];
            b.minX = std::min(b.minX, x);
            b.maxX = std::max(b.maxX, x);
            b.minY = std::min(b.minY, y);
            b.maxY = std::max(b.maxY, y);
        }
    }
    for (const Box& b : boxes) {
        if (b.maxX < 0) continue;
        // An extent is the distance between the outermost pixels: columns 10 to 40 give 30. That
        // is too small for level 4 (32) but enough for level 5 (26), and one direction suffices.
        const int extentX = b.maxX - b.minX;
        const int extentY = b.maxY - b.minY;
        if (extentX <= minExtent_ && extentY <= minExtent_) continue;
        // The level that applies where the region lies; 0 marks a pixel that is not watched.
        for (int y = b.minY; y < b.maxY; ++y) {
            for (int x = b.minX; x < b.maxX; ++x) {
                const int level = levelMap_[size_t(y) * width_ + x];
                if (level == 0 || level >= kLevels) continue;
                const int threshold = sizeThresholds_[level];
                if (extentX > threshold || extentY > threshold) return true;
            }
        }
    }
    return false;
}

MotionDetector::MotionDetector(int width, int height, MotionClock clock) {
    if (!clock) clock = [] { return platform::TickCount(); };
    // A size that fails the test is not stored, and Process then refuses images of that size. 320
    // x 240 passes, as 76800 divides by 8; a width of 322 does not, as it leaves 2 when divided by
    // 4.
    if (width > 0 && height > 0 && width % 4 == 0 && (int64_t(width) * height) % 8 == 0) {
        width_ = width;
        height_ = height;
    }
    tracker_ = std::make_unique<MotionTracker>(width_, height_, std::move(clock));
    valid_ = 1;
}

MotionDetector::~MotionDetector() = default;

// Returns 1 for motion, 0 for none and -1 for refused input; LPRVideoInput tests for 1, so a
// refusal counts there as no motion.
int MotionDetector::Process(const uint8_t* image, int width, int height, int level) {
    // The image must have the detector's size: anything else would be read past its end.
    if (height != height_ || width != width_ || width_ == 0 || !image) {
        platform::DebugOutput(std::string_view("Morvel Process error 1"));
        return -1;
    }
    if (width % 4 != 0 || (int64_t(width) * height) % 8 != 0) {
        platform::DebugOutput(std::string_view("Morvel Process error 2"));
        return -1;
    }
    if (level > 9 || level < 0) {
        platform::DebugOutput(std::string_view("Morvel Process error 3"));
        return -1;
    }
    // The level map is rewritten only after a change of level or rectangles, and before Detect,
    // which reads it.
    if (levelMapDirty_ || level != lastLevel_) {
        levelMapDirty_ = 0;
        lastLevel_ = level;
        tracker_->SetLevel(level);
    }
    return tracker_->Detect(image) ? 1 : 0;
}

// Returns the number of rectangles now marked, or -1 with nothing changed. The bottom right point
// is exclusive, so in a detector 320 wide x may be 320 there.
int MotionDetector::AddMotionRect(int width, int height, const MotionPoint* topLeft,
                                  const MotionPoint* bottomRight) {
    if (!topLeft || !bottomRight || width != width_ || height != height_ || width_ == 0) return -1;
    const int x0 = topLeft->x, y0 = topLeft->y, x1 = bottomRight->x, y1 = bottomRight->y;
    if (x0 < 0 || x0 >= x1 || x1 > width_ || y0 < 0 || y0 >= y1 || y1 > height_) return -1;
    levelMapDirty_ = 1;
    tracker_->MarkRect(x0, y0, x1, y1);
    return ++rectCount_;
}

void MotionDetector::ResetMotionRects() {
    levelMapDirty_ = 1;
    tracker_->ClearRect();
    // The next rectangle accepted is number 1 again.
    rectCount_ = 0;
}

int MotionDetector::LevelFromSensitivity(int sensitivity) {
    return std::clamp(sensitivity, 0, MotionTracker::kLevels - 1);
}

}  // namespace readmill
