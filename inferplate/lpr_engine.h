// The engine: frames in, plates out, in two halves. LPDetectAsync copies a frame into a buffer of the
// pool and starts the plate detector on it; LPRecogAsync, called later with the frame's tag, collects
// the detection, crops each plate, finds the corners of its character area, reads its text through the
// country's strategy and fills the result. One lock per engine guards its queues and its strategy.
// Engines are kept in a process-wide registry, one per (device, country).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "inferplate/Quillon.h"
#include "inferplate/internal.h"
#include "inferplate/recog_strategy.h"

namespace Quillon::inline inferplate_impl {

// Room reserved in each frame buffer: one 1920 x 1080 frame of three channels.
inline constexpr std::size_t kFrameBufferReserve = 1920u * 1080u * 3u;

class LPREngine final : public ILPREngineWithOpenVINO {
  public:
    // Raises what the strategy's construction raises; a country outside 0 to 18 gives an engine
    // without a strategy, which refuses every frame.
    LPREngine(COUNTRY country, std::string device, float plateThreshold, float textThreshold,
              uint32_t poolSize, uint32_t maxPlates);
    ~LPREngine();
    LPREngine(const LPREngine&) = delete;
    LPREngine& operator=(const LPREngine&) = delete;

    uint32_t LPRecog(const std::vector<unsigned char>& pixels, const std::vector<uint32_t>& shape,
                     LicensePlateRecogResult& result, uint64_t timestamp) override;
    uint32_t LPDetectAsync(const std::vector<unsigned char>& pixels, const std::vector<uint32_t>& shape,
                           uint64_t timestamp, uint32_t tag) override;
    uint32_t LPRecogAsync(LicensePlateRecogResult& result, uint32_t tag) override;
    bool IsLPDetectAvailable() override;
    bool IsLPDetectPending() override;
    bool SetLPDThreshold(float threshold) override;
    bool SetTextDetectThreshold(float threshold) override;
    bool SetSearchAlgo(bool candidateSearch) override;
    bool SetInferWaitTimeout(int64_t milliseconds) override;

    // For tests: the strategy, null without one.
    IRecogStrategy* Strategy() { return strategy_.get(); }

  private:
    struct QueuedCrop {
        cv::Mat crop;
        DetectionBox box;
        bool submitted = false;
    };

    uint32_t DetectLocked(const std::vector<unsigned char>& pixels, const std::vector<uint32_t>& shape,
                          uint64_t timestamp, uint32_t tag);
    uint32_t RecogLocked(LicensePlateRecogResult& result, uint32_t tag);
    uint32_t RunRecogPipeline(const DetectionBox& box, std::vector<LicensePlate>& plates);
    void ReleaseOldestFrame();

    std::unique_ptr<IRecogStrategy> strategy_;
    uint32_t poolSize_;
    uint32_t maxPlates_;
    std::deque<uint32_t> tags_;
    std::deque<uint64_t> timestamps_;
    std::deque<std::vector<unsigned char>> freeBuffers_;
    std::deque<std::vector<unsigned char>> pendingPixels_;
    std::deque<cv::Mat> pendingFrames_;
    std::deque<QueuedCrop> crops_;
    std::vector<DetectionBox> plateBoxes_, cornerBoxes_;
    std::mutex lock_;
};

// The registry behind the interface's static functions. A construction that fails is not
// remembered: the next request for the same device and country tries again.
ILPREngineWithOpenVINO* FindOrCreateEngine(ILPREngineWithOpenVINO::COUNTRY country, const std::string& device,
                                           float plateThreshold, float textThreshold, unsigned poolSize,
                                           unsigned maxPlates, bool rebuild);
void DestroyRegisteredEngine(ILPREngineWithOpenVINO* engine);
void DestroyAllRegisteredEngines();

}  // namespace Quillon::inline inferplate_impl
