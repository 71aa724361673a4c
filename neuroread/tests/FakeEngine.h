// A plate engine for tests behind the engine interface: it queues frames like the real engine (oldest
// first, tagged by slot, a limited pool) and "reads" plates that the frame itself spells out: the red
// channel of the first row holds ASCII text, plates separated by '|', an upper line before a '/'. A
// text of "!FAIL" makes recognition fail; "~HANG<ms>" makes the detection call take that long; "~LATE<ms>"
// makes the result of that frame ready only that long after its submission (until then it holds the head of
// the queue). Plate k's box is 20 + 10 x (text length) wide, 10 high.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "neuroread/OcrEngineSet.h"

namespace neuroread::fake {

class FakeEngine : public Quillon::ILPREngineWithOpenVINO {
  public:
    FakeEngine(std::string device, int country, unsigned poolSize);

    uint32_t LPRecog(const std::vector<unsigned char>& pixels, const std::vector<uint32_t>& shape,
                     Quillon::LicensePlateRecogResult& result, uint64_t timestamp) override;
    uint32_t LPDetectAsync(const std::vector<unsigned char>& pixels, const std::vector<uint32_t>& shape,
                           uint64_t timestamp, uint32_t tag) override;
    uint32_t LPRecogAsync(Quillon::LicensePlateRecogResult& result, uint32_t tag) override;
    bool IsLPDetectAvailable() override;
    bool IsLPDetectPending() override;
    bool SetLPDThreshold(float threshold) override;
    bool SetTextDetectThreshold(float threshold) override;
    bool SetSearchAlgo(bool on) override;
    bool SetInferWaitTimeout(int64_t milliseconds) override;

    const std::string& Device() const { return device_; }
    int Country() const { return country_; }
    float LpdThreshold();
    float TextThreshold();
    int Submitted();

  private:
    struct Frame {
        uint32_t tag;
        std::vector<unsigned char> rgb;
        uint32_t width, height;
        uint64_t timestamp;
        std::chrono::steady_clock::time_point readyAt;
    };
    uint32_t Read(const Frame& frame, Quillon::LicensePlateRecogResult& result);

    std::string device_;
    int country_;
    unsigned poolSize_;
    std::mutex lock_;
    std::deque<Frame> pending_;
    float lpd_ = 0, text_ = 0;
    int submitted_ = 0;
};

// The text a frame spells (red channel of the first row, in RGB order, up to the first 0).
std::string FrameText(const std::vector<unsigned char>& rgb, uint32_t width);

// Engines per device, made on first use for the devices listed (e.g. {"CPU"}); others fail.
EngineFactory MakeFactory(std::vector<std::string> devices);

}  // namespace neuroread::fake
