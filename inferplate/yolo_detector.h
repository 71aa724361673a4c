// Region-grid detector: one network whose outputs hold, per grid cell and anchor box, four box
// coordinates, an objectness and one score per class. Submit starts an inference on an image; Fetch
// decodes the oldest result into boxes in that image's pixels, filtered by the confidence threshold
// and thinned by non-maximum suppression. Used for plates in a frame and for the corners of the
// character area in a plate crop. No lock: the engine serialises every call.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "inferplate/internal.h"
#include "inferplate/openvino_ctrl.h"

namespace Quillon::inline inferplate_impl {

class YoloDetector {
  public:
    // Builds the network (raising what OpenVinoCtrl raises) and analyses its outputs; a network whose
    // outputs do not have the region layout leaves the detector unready.
    YoloDetector(std::string modelPath, std::string weightsPath, float confidenceThreshold,
                 float overlapThreshold, std::string device, uint32_t requestCount,
                 const std::vector<float>& anchors);
    virtual ~YoloDetector();
    YoloDetector(const YoloDetector&) = delete;
    YoloDetector& operator=(const YoloDetector&) = delete;

    uint32_t Submit(const cv::Mat& image);
    uint32_t Fetch(std::vector<DetectionBox>& boxes);

    bool IsReady() const { return ready_; }
    OpenVinoCtrl& Network() { return *network_; }
    const OpenVinoCtrl& Network() const { return *network_; }
    float GetConfidenceThreshold() const { return confidenceThreshold_; }
    void SetConfidenceThreshold(float value) { confidenceThreshold_ = value; }
    float GetOverlapThreshold() const { return overlapThreshold_; }

  private:
    struct OutputTable {
        std::vector<float> anchors;  // (width, height) per anchor
        uint32_t cells = 0;
        uint32_t side = 0;
        float cellWidth = 0, cellHeight = 0;
        std::size_t needed = 0;  // values the indexes below address
        std::vector<uint32_t> rows, columns;
        std::vector<std::size_t> objectnessIndex;  // [cell * anchors + n]
        std::vector<std::size_t> boxIndex;         // [cell * anchors + n]
        std::vector<std::size_t> classIndex;       // [(cell * anchors + n) * classes + j]
    };

    bool AnalyseOutputs();
    void Decode(const OutputBlobs& outputs, int width, int height, std::vector<DetectionBox>& boxes) const;
    void Suppress(std::vector<DetectionBox>& boxes) const;

    std::unique_ptr<OpenVinoCtrl> network_;
    std::vector<float> configuredAnchors_;
    uint32_t anchorsPerCell_ = 3;
    uint32_t coordinates_ = 4;
    float confidenceThreshold_;
    float overlapThreshold_;
    bool ready_ = false;
    std::deque<std::pair<int32_t, int32_t>> sizes_;
    bool activated_ = false;
    float inverseInputWidth_ = 0, inverseInputHeight_ = 0;
    uint32_t classes_ = 0;
    std::vector<OutputTable> tables_;
    OutputBlobs fetched_;
};

}  // namespace Quillon::inline inferplate_impl
