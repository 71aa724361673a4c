// Recognition strategies: everything needed to read the plates of one country on one inference
// device. A strategy loads its networks from the country's model folder below the program's folder
// ("Model/OpenVINO/<country>/"), decoding the protected descriptions and dictionaries into private
// temporary files that exist only while the networks are built, and offers the engine its submit,
// fetch and plate-reading operations. No lock: the engine serialises every call.
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "inferplate/Quillon.h"
#include "inferplate/internal.h"
#include "inferplate/text_recoger.h"
#include "inferplate/two_line_checker.h"
#include "inferplate/yolo_detector.h"

namespace Quillon::inline inferplate_impl {

// Thresholds that replace values outside [0, 1] (NaN included) handed in at construction: the
// library settings' defaults.
inline constexpr float kDefaultPlateThreshold = 0.45f;
inline constexpr float kDefaultTextThreshold = 0.1f;
inline constexpr float kOverlapThreshold = 0.45f;

// The message of every construction failure.
inline constexpr const char* kStrategyBuildFailed =
    "RecogStrategy Constructor - One or more object(s) is(are) nullptr(s)";

class IRecogStrategy {
  public:
    virtual bool SetSyncInfer(bool on) = 0;
    virtual bool SetSearchAlgo(bool candidateSearch) = 0;
    // Reads one plate crop from its corner detections (3 or 4, sorted by class) into the rectified
    // plate image and the top- and bottom-line readings. The Malaysian variant swaps the crop's
    // first and third channels in place.
    virtual uint32_t RecognizePlates(cv::Mat& crop, const std::vector<DetectionBox>& corners,
                                     cv::Mat& plateImage, std::vector<LicensePlateID>& top,
                                     std::vector<LicensePlateID>& bottom) = 0;
    virtual bool IsLPDetectAvailable() = 0;
    virtual bool IsTextDetectAvailable() = 0;
    virtual bool IsLPDetectPending() = 0;
    virtual bool IsTextDetectPending() = 0;
    virtual uint32_t SubmitLPDetect(const cv::Mat& frame) = 0;
    virtual uint32_t SubmitTextDetect(const cv::Mat& crop) = 0;
    virtual uint32_t FetchLPDetect(std::vector<DetectionBox>& boxes) = 0;
    virtual uint32_t FetchTextDetect(std::vector<DetectionBox>& boxes) = 0;
    virtual bool SetLPDThreshold(float threshold) = 0;
    virtual bool SetTextDetectThreshold(float threshold) = 0;
    virtual bool SetInferWaitTimeout(int64_t milliseconds) = 0;
    virtual ~IRecogStrategy() = default;
};

class RecogStrategy : public IRecogStrategy {
  public:
    // Builds every network of the country or raises std::runtime_error with kStrategyBuildFailed.
    RecogStrategy(const std::string& countryFolder, const std::string& device, float plateThreshold,
                  float textThreshold, uint32_t plateRequests, uint32_t textRequests);
    ~RecogStrategy() override;

    bool SetSyncInfer(bool on) override;
    bool SetSearchAlgo(bool candidateSearch) override;
    uint32_t RecognizePlates(cv::Mat& crop, const std::vector<DetectionBox>& corners, cv::Mat& plateImage,
                             std::vector<LicensePlateID>& top, std::vector<LicensePlateID>& bottom) override;
    bool IsLPDetectAvailable() override;
    bool IsTextDetectAvailable() override;
    bool IsLPDetectPending() override;
    bool IsTextDetectPending() override;
    uint32_t SubmitLPDetect(const cv::Mat& frame) override;
    uint32_t SubmitTextDetect(const cv::Mat& crop) override;
    uint32_t FetchLPDetect(std::vector<DetectionBox>& boxes) override;
    uint32_t FetchTextDetect(std::vector<DetectionBox>& boxes) override;
    bool SetLPDThreshold(float threshold) override;
    bool SetTextDetectThreshold(float threshold) override;
    bool SetInferWaitTimeout(int64_t milliseconds) override;

    // Swaps the crop's first and third channels in place, then asks the two-line checker about the
    // character area; true only for a clear two-line answer.
    bool IsTwoLinePlate(cv::Mat& crop, const std::vector<DetectionBox>& corners);

    // For tests and the engine's own checks.
    bool IsTwoLineCountry() const { return twoLine_; }
    YoloDetector* PlateDetector() { return plateDetector_.get(); }
    YoloDetector* TextDetector() { return textDetector_.get(); }
    TextRecoger* Recogniser() { return recogniser_.get(); }
    TwoLineChecker* Checker() { return twoLineChecker_.get(); }
    // The recogniser's input width and height.
    bool RecogniserInputSize(int& width, int& height) const;

  private:
    void ReleaseNetworks();

    bool twoLine_ = false;
    std::unique_ptr<TextRecoger> recogniser_;
    std::unique_ptr<TwoLineChecker> twoLineChecker_;
    std::unique_ptr<YoloDetector> plateDetector_;
    std::unique_ptr<YoloDetector> textDetector_;
};

class RecogStrategyMalaysia : public RecogStrategy {
  public:
    RecogStrategyMalaysia(const std::string& device, float plateThreshold, float textThreshold,
                          uint32_t plateRequests, uint32_t textRequests);
    uint32_t RecognizePlates(cv::Mat& crop, const std::vector<DetectionBox>& corners, cv::Mat& plateImage,
                             std::vector<LicensePlateID>& top, std::vector<LicensePlateID>& bottom) override;
};

// The model folder name of a country ("Taiwan" ... "Indonesia"), or null for a value outside 0 to 18.
const char* CountryFolderName(uint32_t country);

// The full path of a country's model folder, ending in '/'.
std::string CountryModelFolder(const std::string& countryFolder);

// A new strategy for the country, or null for a value outside 0 to 18 (nothing is touched then).
// Raises what the strategy's constructor raises.
IRecogStrategy* CreateRecogStrategy(ILPREngineWithOpenVINO::COUNTRY country, const std::string& device,
                                    float plateThreshold, float textThreshold, uint32_t plateRequests,
                                    uint32_t textRequests);

}  // namespace Quillon::inline inferplate_impl
