// Motion detection of a lane in motion mode: each small grey image of the lane's frame is compared
// with a reference renewed every second; pixels that changed by more than 15 are grouped into
// 8-connected regions, and motion is reported when a region's box is wider or taller than the size
// threshold of the sensitivity level that applies where it lies. Motion rectangles restrict the
// watched area.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace readmill {

struct MotionPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// The millisecond clock the detector reads; tests hand in their own.
using MotionClock = std::function<uint32_t()>;

// The working object behind a MotionDetector: the images, masks and the region search.
class MotionTracker {
  public:
    static constexpr int kLevels = 10;
    static constexpr int kDifferenceThreshold = 15;
    static constexpr uint32_t kMinIntervalMs = 50;
    static constexpr uint32_t kReferenceMs = 1000;

    MotionTracker(int width, int height, MotionClock clock);

    // Marks rows y0..y1-1, columns x0..x1-1 as watched with level-map value 4. The first rectangle
    // after construction first clears the whole inclusion mask.
    void MarkRect(int x0, int y0, int x1, int y1);
    // Clears the inclusion mask and the level map over the whole image: nothing is watched.
    void ClearRect();
    // Sets every watched level-map byte to `level`.
    void SetLevel(int level);
    // True when something of at least the size threshold moved (see the file comment).
    bool Detect(const uint8_t* image);

    bool lastResult = false;
    bool firstImage = true;
    bool firstRect = true;
    bool smoothing = true;

  private:
    void Smooth();
    // Labels the 8-connected regions of the difference mask and decides on their boxes.
    bool FindMovingRegion();

    int sizeThresholds_[kLevels];
    int minExtent_;
    uint32_t lastDetectTick_ = 0;
    uint32_t lastReferenceTick_ = 0;
    int width_;
    int height_;
    MotionClock clock_;
    std::vector<uint8_t> work_, filter_, reference_, diff_, inclusion_, levelMap_;
    std::vector<int32_t> labels_;  // union-find parents of the region labels (0 = unlabelled)
    std::vector<int32_t> pixelLabels_;
};

class MotionDetector {
  public:
    // The size is accepted when width > 0, height > 0, width is a multiple of 4 and width x height a
    // multiple of 8; otherwise every Process call fails.
    MotionDetector(int width, int height, MotionClock clock = {});
    ~MotionDetector();
    MotionDetector(const MotionDetector&) = delete;
    MotionDetector& operator=(const MotionDetector&) = delete;

    // 1 motion, 0 no motion, -1 error (logged as "Morvel Process error 1/2/3"). Level 0..9.
    int Process(const uint8_t* image, int width, int height, int level);
    // Adds a watched rectangle (image coordinates, corners x0 < x1, y0 < y1); returns the new
    // rectangle count, or -1 when refused.
    int AddMotionRect(int width, int height, const MotionPoint* topLeft, const MotionPoint* bottomRight);
    // Removes all rectangles; nothing is watched until a rectangle is added.
    void ResetMotionRects();

    // The lane's motion sensitivity (1..10, as the lanes accept it) as a detector level (0..9):
    // 1..9 keep their level and 10, which the detector has no level for, becomes 9, the most sensitive.
    static int LevelFromSensitivity(int sensitivity);

    bool Valid() const { return valid_ != 0; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int RectCount() const { return rectCount_; }

  private:
    int32_t valid_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t rectCount_ = 0;
    int32_t lastLevel_ = -1;
    int32_t levelMapDirty_ = 1;
    std::unique_ptr<MotionTracker> tracker_;
};

}  // namespace readmill
