// One network on one inference device with a fixed pool of inference requests, used first in, first
// out: InferAsync starts an idle request on an image, FetchResult waits for the oldest started request
// and hands back its outputs as floats. A network that fails once (a wait without a result, an error
// while starting or reading a request) is marked broken and refuses everything until it is destroyed.
// No lock: the engine that owns the network serialises every call.
#pragma once

#include <cstdint>
#include <deque>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "platform/inference/inference.h"

namespace Quillon::inline inferplate_impl {

namespace ie = platform::inference;

// One float vector per network output, in output-name order.
using OutputBlobs = std::vector<std::vector<float>>;

class OpenVinoCtrl {
  public:
    // Raises ie::Error (or another standard exception) when the network cannot be built: a request
    // count of 0, unreadable files, an unknown device.
    OpenVinoCtrl(std::string topologyPath, std::string weightsPath, std::string device,
                 uint32_t requestCount);
    virtual ~OpenVinoCtrl();
    OpenVinoCtrl(const OpenVinoCtrl&) = delete;
    OpenVinoCtrl& operator=(const OpenVinoCtrl&) = delete;

    uint32_t InferAsync(const cv::Mat& image);
    uint32_t FetchResult(OutputBlobs& outputs);

    // Dimensions of an output as N, C, H, W; missing trailing dimensions read as 1. Raises
    // std::out_of_range for an index past the outputs.
    bool GetOutputDims(uint32_t index, uint32_t& n, uint32_t& w, uint32_t& h, uint32_t& c) const;
    std::vector<std::string> GetOutputNames() const { return outputNames_; }
    ie::LayerPtr GetLayerByName(std::string name) const;
    // The network's first input (dimensions N, C, H, W); empty when the network has no input.
    const ie::InputInfo::Ptr& GetInputInfo() const { return inputInfo_; }

    void SetSyncInfer(bool on) { sync_ = on; }
    bool GetSyncInfer() const { return sync_; }
    void SetInferWaitTimeout(int64_t ms) { waitTime_ = ms; }
    int64_t GetInferWaitTimeout() const { return waitTime_; }
    bool IsAvailable() const { return !idle_.empty(); }
    bool IsPending() const { return !started_.empty(); }
    bool IsBroken() const { return broken_; }

  private:
    struct Request {
        ie::InferRequest::Ptr request;
        ie::Blob::Ptr ownInput;  // the request's own input blob, for images that need converting
    };

    static void CopyImageToBlob(const cv::Mat& image, ie::Blob& blob);

    ie::Network network_;
    ie::InputInfo::Ptr inputInfo_;
    std::string inputName_;
    std::vector<std::string> outputNames_;
    std::deque<Request> idle_;
    std::deque<Request> started_;
    bool sync_ = false;
    int64_t waitTime_ = 100;
    bool broken_ = false;
    cv::Mat converted_, resized_;
};

}  // namespace Quillon::inline inferplate_impl
