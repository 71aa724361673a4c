// The engine's asynchronous pipeline (frame pool, plate detection, cropping, corner detection, plate
// reading, result filling) and the registry of engines by device and country. Every failure becomes
// a status code; no exception leaves an operation.
#include "inferplate/lpr_engine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <utility>

#include "inferplate/frame_copier.h"
#include "inferplate/plate_image.h"

namespace Quillon::inline inferplate_impl {

LPREngine::LPREngine(COUNTRY country, std::string device, float plateThreshold, float textThreshold,
                     uint32_t poolSize, uint32_t maxPlates)
    : poolSize_(poolSize), maxPlates_(maxPlates) {
    // CreateRecogStrategy hands over a raw pointer that strategy_ owns from here. It may be null,
    // so the operations below test strategy_ before they use it.
    strategy_.reset(CreateRecogStrategy(country, device, plateThreshold, textThreshold, poolSize, maxPlates));
    // Reserving up front spares frames of up to 6,220,800 bytes an allocation while the lock is
    // held. A larger frame still fits: its buffer grows and keeps the larger capacity.
    for (uint32_t i = 0; i < poolSize_; ++i) {
        freeBuffers_.emplace_back();
        freeBuffers_.back().reserve(kFrameBufferReserve);
    }
}

LPREngine::~LPREngine() {
    // The networks go first: their requests may still read the pending frames' buffers.
    strategy_.reset();
}

// Runs both halves for one frame under tag 0. The lock is taken three times rather than held
// throughout, so this call needs an engine with no frame pending and no other thread submitting:
// LPRecogAsync looks at the oldest tag, which has to be this frame's.
uint32_t LPREngine::LPRecog(const std::vector<unsigned char>& pixels, const std::vector<uint32_t>& shape,
                            LicensePlateRecogResult& result, uint64_t timestamp) {
    if (!strategy_) return E_NOT_READY;
    {
        std::lock_guard<std::mutex> guard(lock_);
        strategy_->SetSyncInfer(false);
    }
    const uint32_t status = LPDetectAsync(pixels, shape, timestamp, 0);
    if (status != S_SUCCESS) return status;
    return LPRecogAsync(result, 0);
}

uint32_t LPREngine::LPDetectAsync(const std::vector<unsigned char>& pixels,
                                  const std::vector<uint32_t>& shape, uint64_t timestamp, uint32_t tag) {
    std::lock_guard<std::mutex> guard(lock_);
    try {
        return DetectLocked(pixels, shape, timestamp, tag);
    } catch (...) {
        // Nothing was queued: the frame is refused (for instance when its copy cannot be allocated).
        return E_INVALID_IMAGE;
    }
}

// Needs lock_ held. The checks come first, then the copy, then the detector, and the queues last.
// Until the detector accepts the frame its buffer stays at the front of freeBuffers_, so a refused
// frame leaves the pool as it was.
uint32_t LPREngine::DetectLocked(const std::vector<unsigned char>& pixels, const std::vector<uint32_t>& shape,
                                 uint64_t timestamp, uint32_t tag) {
    if (shape.size() != 3 || !strategy_) return E_INVALID_IMAGE;
    const uint32_t width = shape[0], height = shape[1], channels = shape[2];
    if (channels != 1 && channels != 3) return E_INVALID_IMAGE;
    // cv::Mat takes its rows and columns as int, so larger values would turn negative in the casts
    // below.
    if (width > static_cast<uint32_t>(INT_MAX) || height > static_cast<uint32_t>(INT_MAX))
        return E_INVALID_IMAGE;
    uint64_t bytes = 0;
    // The shape must account for exactly the bytes given: 1920 x 1080 x 3 needs 6,220,800. The
    // overflow checks stop a huge shape from wrapping round to a small product that happens to
    // match.
    if (__builtin_mul_overflow(static_cast<uint64_t>(width), static_cast<uint64_t>(height), &bytes) ||
        __builtin_mul_overflow(bytes, static_cast<uint64_t>(channels), &bytes) || bytes != pixels.size())
        return E_INVALID_IMAGE;
    // One tag stands for one occupied buffer. A pool size of 0 refuses every frame that gets this
    // far.
    if (tags_.size() >= poolSize_ || freeBuffers_.empty()) return E_POOL_FULL;

    std::vector<unsigned char>& buffer = freeBuffers_.front();
    FrameCopier::Shared().Assign(buffer, pixels);  // the buffer keeps the size of its last frame
    // The Mat is a header over the buffer and owns no pixels. Its row step is width x channels
    // because the input rows have no padding, for example 5760 bytes for 1920 pixels of three
    // channels.
    cv::Mat frame(static_cast<int>(height), static_cast<int>(width), channels == 1 ? CV_8UC1 : CV_8UC3,
                  buffer.data(), static_cast<std::size_t>(width) * channels);
    const uint32_t status = strategy_->SubmitLPDetect(frame);
    if (status != S_SUCCESS) return status;

    // tags_, timestamps_, pendingPixels_ and pendingFrames_ describe the same frames in the same
    // order, so a frame must enter all four.
    tags_.push_back(tag);
    timestamps_.push_back(timestamp);
    pendingPixels_.push_back(std::move(buffer));  // the pixels do not move with the vector
    // This pop must follow the move above, since buffer refers to the element being removed.
    freeBuffers_.pop_front();
    pendingFrames_.push_back(frame);
    return S_SUCCESS;
}

// Hands the oldest frame's buffer back to the pool with its size and capacity, ready to be
// overwritten by a later frame. References to the front of pendingPixels_ or pendingFrames_ are
// invalid afterwards.
void LPREngine::ReleaseOldestFrame() {
    freeBuffers_.push_back(std::move(pendingPixels_.front()));
    pendingPixels_.pop_front();
    pendingFrames_.pop_front();
}

// Frames are collected strictly in the order they were submitted. With tags 7 and 8 pending,
// asking for 8 returns E_RESULT_OTHER_TAG and changes no queue; 7 has to be collected first. The
// result is emptied even when the call is refused.
uint32_t LPREngine::LPRecogAsync(LicensePlateRecogResult& result, uint32_t tag) {
    std::lock_guard<std::mutex> guard(lock_);
    try {
        result.clear();
    } catch (...) {
    }
    if (tags_.empty()) return E_NO_PENDING_FRAME;
    if (tags_.front() != tag) return E_RESULT_OTHER_TAG;
    // The size before the call tells the handler below which steps were already done. With 3
    // frames pending, a failure between taking the tag and releasing the buffer leaves 2 tags and
    // 3 buffers, so just the buffer is released there.
    const std::size_t pendingBefore = tags_.size();
    try {
        return RecogLocked(result, tag);
    } catch (...) {
        // Bring the queues back in step: the frame is consumed whatever happened, and every crop
        // handed to the corner detector is collected so later frames meet their own results.
        if (tags_.size() == pendingBefore) {
            tags_.pop_front();
            timestamps_.pop_front();
        }
        if (pendingPixels_.size() == pendingBefore) ReleaseOldestFrame();
        while (!crops_.empty()) {
            if (crops_.front().submitted) {
                // Caught per crop, so that one failing fetch does not leave the results of the
                // remaining crops behind.
                try {
                    strategy_->FetchTextDetect(cornerBoxes_);
                } catch (...) {
                }
            }
            crops_.pop_front();
        }
        try {
            result.clear();
        } catch (...) {
        }
        return E_RECOG_FAIL;
    }
}

// Needs lock_ held and a pending frame whose tag the caller has checked. The frame is consumed on
// success and failure alike. Work goes in two passes: all crops are handed to the corner detector
// first, then their results are collected in the same order.
uint32_t LPREngine::RecogLocked(LicensePlateRecogResult& result, uint32_t) {
    tags_.pop_front();
    uint64_t timestamp = timestamps_.front();
    timestamps_.pop_front();

    // The copy into the result only reads the frame, as the plate detector does: made first, it runs
    // while the detector may still be working on the same pixels.
    const cv::Mat& frame = pendingFrames_.front();
    result.setImage(pendingPixels_.front(), static_cast<uint32_t>(frame.cols),
                    static_cast<uint32_t>(frame.rows), static_cast<uint32_t>(frame.channels()), timestamp);
    const uint32_t status = strategy_->FetchLPDetect(plateBoxes_);
    // The image was already stored in the result, so it is cleared again: a failed detection
    // returns no picture without plates.
    if (status != S_SUCCESS) {
        result.clear();
        ReleaseOldestFrame();
        return status;
    }
    // The limit keeps the first boxes in the order the detector gave them. With 5 boxes and
    // maxPlates_ at 3, boxes 0, 1 and 2 are cropped.
    const std::size_t count = std::min<std::size_t>(plateBoxes_.size(), maxPlates_);
    for (std::size_t i = 0; i < count; ++i) {
        QueuedCrop queued;
        if (!CropPlate(frame, plateBoxes_[i], queued.crop)) continue;
        queued.box = plateBoxes_[i];
        // A crop that finds the detector unavailable is still queued, but with submitted left
        // false, so RunRecogPipeline knows not to fetch a result that belongs to another crop.
        if (strategy_->IsTextDetectAvailable()) {
            strategy_->SubmitTextDetect(queued.crop);
            queued.submitted = true;
        }
        crops_.push_back(std::move(queued));
    }

    ReleaseOldestFrame();  // from here on the frame no longer occupies the pool

    while (!crops_.empty()) {
        // Copied, not referenced: RunRecogPipeline removes this crop from the queue while it still
        // uses the box. That removal comes first in each pass, so the loop ends even if no plate
        // can be read.
        const DetectionBox box = crops_.front().box;
        (void)RunRecogPipeline(box, result.plates);  // a plate that cannot be read is left out
    }
    return S_SUCCESS;
}

// Turns the oldest queued crop into a plate of the result. The plate is appended as the last step,
// so an early return leaves plates unchanged.
uint32_t LPREngine::RunRecogPipeline(const DetectionBox& box, std::vector<LicensePlate>& plates) {
    QueuedCrop queued = std::move(crops_.front());
    crops_.pop_front();
    // A crop the corner detector never took has no result to collect.
    if (!queued.submitted) return E_NO_PENDING_REQUEST;
    // This fetch stands outside the try below: an exception here reaches LPRecogAsync and gives up
    // the whole frame. The crop has already left the queue, so the cleanup there does not fetch
    // for it again.
    uint32_t status = strategy_->FetchTextDetect(cornerBoxes_);
    if (status != S_SUCCESS) return status;
    try {
        std::vector<DetectionBox> corners = cornerBoxes_;
        if (corners.size() < 3) return E_RECOG_FAIL;
        // The order by classId is what the placeholder search further down relies on, as it
        // compares a corner's position with its class.
        std::stable_sort(corners.begin(), corners.end(),
                         [](const DetectionBox& a, const DetectionBox& b) { return a.classId < b.classId; });
        // Each corner keeps its first box, unless a later box of the same corner scores higher.
        std::vector<DetectionBox> kept;
        for (const auto& corner : corners) {
            if (!kept.empty() && corner.classId == kept.back().classId && !(corner.score > kept.back().score))
                continue;
            kept.push_back(corner);
        }
        if (kept.size() != 3 && kept.size() != 4) return E_RECOG_FAIL;

        cv::Mat plateImage;
        std::vector<LicensePlateID> top, bottom;
        status = strategy_->RecognizePlates(queued.crop, kept, plateImage, top, bottom);
        if (status != S_SUCCESS) return status;

        std::vector<cv::Point2f> points;
        bool inserted = false;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            // The first position whose class does not match its index marks the missing corner and
            // gets (-1, -1). With classes 0, 1 and 3, the gap shows at index 2 and corner 3 lands
            // at index 3.
            if (!inserted && kept[i].classId != static_cast<int32_t>(i)) {
                points.emplace_back(-1.0f, -1.0f);
                inserted = true;
            }
            // Takes the centre of the corner's box and moves it from the crop to the frame. A
            // corner at x 10, 4 wide, in a plate at x 100 gives 112.
            points.emplace_back(kept[i].x + kept[i].width * 0.5f + box.x,
                                kept[i].y + kept[i].height * 0.5f + box.y);
        }
        // With classes 0, 1 and 2 no position mismatches, so the missing corner 3 is appended
        // here. The quad below reads points 0 to 3 and needs all four.
        if (kept.size() == 3 && !inserted) points.emplace_back(-1.0f, -1.0f);

        // The weakest corner decides: scores 0.9, 0.7 and 0.8 give 0.7.
        float idScore = 1.0f;
        for (const auto& corner : kept) idScore = std::min(idScore, corner.score);

        float quality = 0.0f;
        EstimatePlateQuality(plateImage, quality);

        // The edges are rounded outwards so the whole box stays inside. With x 10.4 and width 20.3
        // the edges are 10 and 31.
        const int left = static_cast<int>(std::floor(box.x));
        const int topEdge = static_cast<int>(std::floor(box.y));
        const int right = static_cast<int>(std::ceil(box.x + box.width));
        const int bottomEdge = static_cast<int>(std::ceil(box.y + box.height));
        const LicenseQuad plateQuad(left, topEdge, right, topEdge, right, bottomEdge, left, bottomEdge);

        // Negative values are truncated without the added half, which keeps the placeholder at -1;
        // adding 0.5 first would turn it into 0. A value of 12.5 becomes 13.
        const auto round = [](float v) {
            return v >= 0.0f ? static_cast<int>(v + 0.5f) : static_cast<int>(v);
        };
        const auto corner = [&](std::size_t i) {
            return LicensePlatePoint(round(points[i].x), round(points[i].y));
        };
        // Corner classes run counter-clockwise from the upper left, while the quad goes clockwise
        // like plateQuad, hence 0, 3, 2, 1.
        const LicenseQuad idQuad(corner(0), corner(3), corner(2), corner(1));

        // LicensePlate receives a bare pointer and the dimensions but no row step, so the rows
        // must lie next to each other.
        if (!plateImage.isContinuous()) plateImage = plateImage.clone();
        plates.emplace_back(plateQuad, box.score, idQuad, idScore, top, bottom, plateImage.data,
                            static_cast<uint32_t>(plateImage.cols), static_cast<uint32_t>(plateImage.rows),
                            static_cast<uint32_t>(plateImage.channels()), LicensePlateQuality(quality));
        return S_SUCCESS;
    } catch (...) {
        // The corner result is already collected, so dropping this plate does not shift the
        // results of the crops behind it.
        return E_RECOG_FAIL;
    }
}

// This query and the calls below share the engine's lock, so they wait while another thread
// submits or collects a frame. Without a strategy they return false.
bool LPREngine::IsLPDetectAvailable() {
    std::lock_guard<std::mutex> guard(lock_);
    return strategy_ && strategy_->IsLPDetectAvailable();
}

bool LPREngine::IsLPDetectPending() {
    std::lock_guard<std::mutex> guard(lock_);
    return strategy_ && strategy_->IsLPDetectPending();
}

bool LPREngine::SetLPDThreshold(float threshold) {
    std::lock_guard<std::mutex> guard(lock_);
    return strategy_ && strategy_->SetLPDThreshold(threshold);
}

bool LPREngine::SetTextDetectThreshold(float threshold) {
    std::lock_guard<std::mutex> guard(lock_);
    return strategy_ && strategy_->SetTextDetectThreshold(threshold);
}

bool LPREngine::SetSearchAlgo(bool candidateSearch) {
    std::lock_guard<std::mutex> guard(lock_);
    return strategy_ && strategy_->SetSearchAlgo(candidateSearch);
}

bool LPREngine::SetInferWaitTimeout(int64_t milliseconds) {
    std::lock_guard<std::mutex> guard(lock_);
    return strategy_ && strategy_->SetInferWaitTimeout(milliseconds);
}

// ---- Registry ----

namespace {

using EngineKey = std::pair<std::string, int32_t>;  // device, country

// A local static is built on first use, so the registry also works when called during the start-up
// of other static objects.
std::mutex& RegistryLock() {
    static std::mutex m;
    return m;
}

// Use it with RegistryLock held. The map holds plain pointers, so erasing an entry does not delete
// its engine.
std::map<EngineKey, LPREngine*>& Registry() {
    static std::map<EngineKey, LPREngine*> registry;
    return registry;
}

}  // namespace

// Returns the engine registered for this device and country, or builds one. Thresholds, pool size
// and plate limit count just at construction: an existing engine is returned unchanged unless
// rebuild is set. A rebuild deletes the old engine first, so pointers to it become invalid even if
// the new construction fails.
ILPREngineWithOpenVINO* FindOrCreateEngine(ILPREngineWithOpenVINO::COUNTRY country, const std::string& device,
                                           float plateThreshold, float textThreshold, unsigned poolSize,
                                           unsigned maxPlates, bool rebuild) {
    // The comparison is exact, so "cpu" is refused.
    if (device != "CPU" && device != "GPU" && device != "HDDL") return nullptr;
    try {
        // Held during the construction too, so two threads asking for the same key get one engine.
        std::lock_guard<std::mutex> guard(RegistryLock());
        auto& registry = Registry();
        const EngineKey key(device, static_cast<int32_t>(country));
        try {
            auto it = registry.find(key);
            if (it != registry.end()) {
                if (it->second && !rebuild) return it->second;
                delete it->second;
                registry.erase(it);
            }
            auto engine = std::make_unique<LPREngine>(country, device, plateThreshold, textThreshold,
                                                      poolSize, maxPlates);
            // Registered before release(): if the map cannot allocate its entry, the unique_ptr
            // still frees the engine.
            registry[key] = engine.get();
            return engine.release();
        } catch (...) {
            // Not remembered: asking again for this device and country tries the construction again.
            registry.erase(key);
            return nullptr;
        }
    } catch (...) {
        return nullptr;
    }
}

// Takes the engine out of the registry before deleting it, all under the lock, so
// FindOrCreateEngine cannot hand out a pointer to an engine being destroyed. No thread may still
// be using the engine.
void DestroyRegisteredEngine(ILPREngineWithOpenVINO* engine) {
    if (!engine) return;
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto& registry = Registry();
    for (auto it = registry.begin(); it != registry.end(); ++it) {
        if (it->second && static_cast<ILPREngineWithOpenVINO*>(it->second) == engine) {
            registry.erase(it);
            break;
        }
    }
    // Every engine is an LPREngine: it is the only implementation the library hands out.
    delete static_cast<LPREngine*>(engine);
}

// Deletes the engines and empties the map under one lock, so no lookup sees a deleted pointer.
// Engine pointers handed out earlier and still registered are invalid afterwards.
void DestroyAllRegisteredEngines() {
    std::lock_guard<std::mutex> guard(RegistryLock());
    for (auto& [key, engine] : Registry()) delete engine;
    Registry().clear();
}

}  // namespace Quillon::inline inferplate_impl
