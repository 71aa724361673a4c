// Region-grid decoding: output analysis at construction (grid, anchors, classes and flat indexes of
// every output), logistic decoding of the oldest result into image pixels, then non-maximum
// suppression across classes.
#include "inferplate/yolo_detector.h"

#include <algorithm>
#include <cmath>

#include "inferplate/Quillon.h"

namespace Quillon::inline inferplate_impl {

// Builds the network first, because AnalyseOutputs reads the input and output shapes from it. Once
// the result is in ready_, Submit and Fetch work only if it is true. Submit queues the size of an
// image, and Fetch takes the oldest size off the queue, decodes the network's values into boxes at
// that scale and thins them with Suppress.
YoloDetector::YoloDetector(std::string modelPath, std::string weightsPath, float confidenceThreshold,
                           float overlapThreshold, std::string device, uint32_t requestCount,
                           const std::vector<float>& anchors)
    : configuredAnchors_(anchors),
      confidenceThreshold_(confidenceThreshold),
      overlapThreshold_(overlapThreshold) {
    network_ = std::make_unique<OpenVinoCtrl>(std::move(modelPath), std::move(weightsPath), std::move(device),
                                              requestCount);
    ready_ = AnalyseOutputs();
}

YoloDetector::~YoloDetector() = default;

// Works in two passes: the first collects layer and shape of each output, the second turns them
// into index tables. A false from either pass leaves the detector unready.
bool YoloDetector::AnalyseOutputs() {
    const ie::InputInfo::Ptr& input = network_->GetInputInfo();
    if (!input) return false;
    const auto inputDims = input->GetTensorDesc().dims;
    // The input must have four dimensions, with height at index 2 and width at index 3. Zero is
    // refused because both are divided into 1 just below.
    if (inputDims.size() != 4 || inputDims[2] == 0 || inputDims[3] == 0) return false;
    const float inputHeight = static_cast<float>(inputDims[2]);
    const float inputWidth = static_cast<float>(inputDims[3]);
    inverseInputWidth_ = 1.0f / inputWidth;
    inverseInputHeight_ = 1.0f / inputHeight;

    const std::vector<std::string> names = network_->GetOutputNames();
    struct Seen {
        ie::LayerPtr layer;
        uint32_t n = 0, w = 0, h = 0, c = 0;
    };
    std::vector<Seen> seen(names.size());
    for (std::size_t o = 0; o < names.size(); ++o) {
        Seen& s = seen[o];
        try {
            s.layer = network_->GetLayerByName(names[o]);
            network_->GetOutputDims(static_cast<uint32_t>(o), s.n, s.w, s.h, s.c);
        } catch (const std::exception&) {
            return false;
        }
        // The tables keep a single side per output, so only square, non-empty grids are accepted.
        if (s.h != s.w || s.h == 0) return false;
        if (s.layer->type == "RegionYolo") {
            // A missing or malformed parameter raises here and leaves the constructor.
            (void)s.layer->GetParamAsFloats("anchors");
            (void)s.layer->GetParamAsInts("mask");
        }
    }

    tables_.clear();
    for (std::size_t o = 0; o < names.size(); ++o) {
        const Seen& s = seen[o];
        OutputTable t;
        if (s.layer->type == "RegionYolo") {
            const int num = s.layer->GetParamAsInt("num");
            const int coords = s.layer->GetParamAsInt("coords");
            const int classes = s.layer->GetParamAsInt("classes");
            const std::vector<float> anchors = s.layer->GetParamAsFloats("anchors");
            const std::vector<int> mask = s.layer->GetParamAsInts("mask");
            if (num < 0 || coords < 4 || classes < 1) return false;
            anchorsPerCell_ = static_cast<uint32_t>(mask.size());
            coordinates_ = static_cast<uint32_t>(coords);
            classes_ = static_cast<uint32_t>(classes);
            for (int m : mask) {
                if (m < 0 || 2 * static_cast<std::size_t>(m) + 1 >= anchors.size()) return false;
                t.anchors.push_back(anchors[2 * m]);
                t.anchors.push_back(anchors[2 * m + 1]);
            }
            activated_ = true;
        } else {
            // Channels must split evenly into anchors of (coordinates + objectness + at least one class).
            if (anchorsPerCell_ == 0 || s.c % anchorsPerCell_ != 0 ||
                s.c / anchorsPerCell_ < coordinates_ + 2)
                return false;
            // With 18 channels, 3 anchors and 4 coordinates this gives 18 / 3 - 4 - 1 = 1 class.
            classes_ = s.c / anchorsPerCell_ - coordinates_ - 1;
            // The configured anchors are laid out output after output, as width and height pairs.
            // With 3 anchors per cell, output 1 uses values 6 to 11, so the order of the
            // configured list must match the order of the output names.
            const std::size_t first = 2 * static_cast<std::size_t>(anchorsPerCell_) * o;
            const std::size_t count = 2 * static_cast<std::size_t>(anchorsPerCell_);
            if (first + count > configuredAnchors_.size()) return false;
            t.anchors.assign(configuredAnchors_.begin() + first, configuredAnchors_.begin() + first + count);
            activated_ = false;
        }
        const std::size_t perAnchor = coordinates_ + 1 + classes_;
        // Decode relies on this exact match: the indexes built below address every channel of the
        // output and none beyond it.
        if (anchorsPerCell_ == 0 || s.c != anchorsPerCell_ * perAnchor) return false;
        t.side = s.h;
        t.cells = s.h * s.h;
        // Size of a grid cell in network input pixels: an input 416 wide with a side of 13 gives
        // cells 32 wide.
        t.cellWidth = inputWidth * (1.0f / static_cast<float>(t.side));
        t.cellHeight = inputHeight * (1.0f / static_cast<float>(t.side));
        t.needed = anchorsPerCell_ * perAnchor * t.cells;
        for (uint32_t i = 0; i < t.cells; ++i) {
            t.rows.push_back(i / t.side);
            t.columns.push_back(i % t.side);
            for (uint32_t n = 0; n < anchorsPerCell_; ++n) {
                // Values lie channel by channel, each channel holding one value per cell. With 169
                // cells, 4 coordinates and 1 class, perAnchor is 6; cell 5 of anchor 1 then has
                // its box at 6 * 169 + 5 = 1019, its objectness at 10 * 169 + 5 = 1695 and its
                // class score at 11 * 169 + 5 = 1864.
                t.objectnessIndex.push_back((perAnchor * n + coordinates_) * t.cells + i);
                t.boxIndex.push_back(perAnchor * n * t.cells + i);
                for (uint32_t j = 0; j < classes_; ++j)
                    t.classIndex.push_back((j + 1 + perAnchor * n + coordinates_) * t.cells + i);
            }
        }
        tables_.push_back(std::move(t));
    }
    return true;
}

uint32_t YoloDetector::Submit(const cv::Mat& image) {
    if (image.empty() || image.data == nullptr || image.dims == 0 || image.total() == 0)
        return E_INVALID_IMAGE;
    if (!ready_) return E_NOT_READY;
    const uint32_t status = network_->InferAsync(image);
    // The network returns values relative to its own input, so the image size is kept in
    // submission order for Fetch to scale the boxes back.
    sizes_.emplace_back(image.cols, image.rows);
    return status;
}

uint32_t YoloDetector::Fetch(std::vector<DetectionBox>& boxes) {
    if (!ready_) return E_NOT_READY;
    // Clearing before the fetch means a failed one leaves no boxes of an earlier image behind.
    // When the detector is not ready, the caller's vector is left untouched.
    boxes.clear();
    const uint32_t status = network_->FetchResult(fetched_);
    std::pair<int32_t, int32_t> size{0, 0};
    if (!sizes_.empty()) {
        size = sizes_.front();
        sizes_.pop_front();
    }
    if (status != S_SUCCESS) return status;
    Decode(fetched_, size.first, size.second, boxes);
    if (!boxes.empty()) Suppress(boxes);
    return S_SUCCESS;
}

void YoloDetector::Decode(const OutputBlobs& outputs, int width, int height,
                          std::vector<DetectionBox>& boxes) const {
    // Factor from network input pixels to image pixels: an image 1920 wide on an input 416 wide
    // gives about 4.62. If no size was queued, width and height are 0 and each box is dropped by
    // the clamping below.
    const float scaleX = static_cast<float>(width) * inverseInputWidth_;
    const float scaleY = static_cast<float>(height) * inverseInputHeight_;
    const float maxX = static_cast<float>(width - 1);
    const float maxY = static_cast<float>(height - 1);
    const bool activated = activated_;
    // A RegionYolo layer has already applied the logistic function to its centre, objectness and
    // class values, so they pass unchanged; raw outputs get it here.
    const auto sigma = [activated](float v) { return activated ? v : 1.0f / (1.0f + std::exp(-v)); };
    const float threshold = confidenceThreshold_;

    for (std::size_t o = 0; o < tables_.size() && o < outputs.size(); ++o) {
        const OutputTable& t = tables_[o];
        const std::vector<float>& v = outputs[o];
        if (v.size() < t.needed) continue;  // a short output gives no boxes rather than a read past its end
        for (uint32_t i = 0; i < t.cells; ++i) {
            const float column = static_cast<float>(t.columns[i]);
            const float row = static_cast<float>(t.rows[i]);
            for (uint32_t n = 0; n < anchorsPerCell_; ++n) {
                const std::size_t slot = static_cast<std::size_t>(i) * anchorsPerCell_ + n;
                const float objectness = sigma(v[t.objectnessIndex[slot]]);
                // The final score is the class value times the objectness, so with class values of
                // at most 1 no class could reach the threshold either. A NaN passes this test but
                // fails the score test below.
                if (objectness < threshold) continue;
                const std::size_t b = t.boxIndex[slot];
                // The value is an offset inside the cell. In column 6 with cells 32 wide, an
                // offset of 0.5 puts the centre at 6.5 * 32 = 208 input pixels.
                const float centreX = (sigma(v[b]) + column) * t.cellWidth;
                const float centreY = (sigma(v[b + t.cells]) + row) * t.cellHeight;
                // The size is a factor on the anchor, so a raw value of 0 gives exactly the
                // anchor's width.
                const float w = std::exp(v[b + 2 * t.cells]) * t.anchors[2 * n];
                const float h = std::exp(v[b + 3 * t.cells]) * t.anchors[2 * n + 1];
                // Each class that passes adds its own box, so one anchor can give several boxes
                // with the same rectangle; Suppress sorts those out.
                for (uint32_t j = 0; j < classes_; ++j) {
                    const float score = sigma(v[t.classIndex[slot * classes_ + j]]) * objectness;
                    if (!(score >= threshold)) continue;
                    DetectionBox box;
                    box.x = (centreX - w * 0.5f) * scaleX;
                    box.y = (centreY - h * 0.5f) * scaleY;
                    box.width = w * scaleX;
                    box.height = h * scaleY;
                    // The part left of the image is cut off while the right edge stays: x = -10
                    // with width 50 becomes x = 0 with width 40.
                    if (box.x < 0) {
                        box.width += box.x;
                        box.x = 0;
                    }
                    if (box.y < 0) {
                        box.height += box.y;
                        box.y = 0;
                    }
                    // For an image 1920 wide, maxX is 1919, so x = 1900 with width 50 is cut to
                    // 19. A box that starts beyond maxX gets a negative width and is dropped
                    // below.
                    if (box.x + box.width > maxX) box.width = maxX - box.x;
                    if (box.y + box.height > maxY) box.height = maxY - box.y;
                    // A box clamped away to nothing (or computed from non-finite values) has no pixels.
                    if (!(box.width > 0) || !(box.height > 0) || !std::isfinite(box.x) ||
                        !std::isfinite(box.y) || !std::isfinite(box.width) || !std::isfinite(box.height))
                        continue;
                    box.score = score;
                    box.classId = static_cast<int32_t>(j);
                    boxes.push_back(box);
                }
            }
        }
    }
}

// Greedy suppression: the best remaining box removes the lower ranked boxes that overlap it
// enough. Class ids are not compared, so a box can remove one of another class.
void YoloDetector::Suppress(std::vector<DetectionBox>& boxes) const {
    // The loop below needs descending scores, so that a box is only ever removed by one ranked
    // above it. The stable sort keeps decoding order among equal scores, which makes the result
    // repeatable.
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const DetectionBox& a, const DetectionBox& b) { return a.score > b.score; });
    std::vector<bool> suppressed(boxes.size(), false);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (suppressed[i] || boxes[i].score == 0) continue;
        const DetectionBox& a = boxes[i];
        const float rightA = a.x + a.width, bottomA = a.y + a.height;
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const DetectionBox& b = boxes[j];
            const float iw = std::min(rightA, b.x + b.width) - std::max(a.x, b.x);
            const float ih = std::min(bottomA, b.y + b.height) - std::max(a.y, b.y);
            float iou = 0;
            // Both signs are tested because two negative extents would multiply to a positive
            // area. Two 10 by 10 boxes shifted by 5 sideways share 50 of 150, so their overlap is
            // one third.
            if (iw >= 0 && ih >= 0) iou = iw * ih / (a.width * a.height + b.width * b.height - iw * ih);
            if (iou >= overlapThreshold_) {
                boxes[j].score = 0;
                suppressed[j] = true;
            }
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i)
        if (!suppressed[i] && boxes[i].score >= confidenceThreshold_) boxes[kept++] = boxes[i];
    boxes.resize(kept);
}

}  // namespace Quillon::inline inferplate_impl
