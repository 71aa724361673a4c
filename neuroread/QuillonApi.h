// The worker's view of the plate engine's interface: the engine library's header plus the status codes
// the worker acts on.
#pragma once

#include <cstdint>

#ifndef NEUROREAD_PROVISIONAL_QUILLON
#include "inferplate/Quillon.h"
#else
// Provisional declaration of the engine interface, used only while the engine library is not part of
// the build; the layout and order of operations are those of the library.
#include <string>
#include <vector>

namespace Quillon {

struct LicensePlatePoint {
    int32_t x = 0;
    int32_t y = 0;
    LicensePlatePoint() = default;
    LicensePlatePoint(int px, int py) : x(px), y(py) {}
};

struct LicenseQuad {
    LicensePlatePoint upper_left, upper_right, lower_right, lower_left;
    LicenseQuad() = default;
    LicenseQuad(int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3)
        : upper_left(x0, y0), upper_right(x1, y1), lower_right(x2, y2), lower_left(x3, y3) {}
};

struct ImageData {
    std::vector<unsigned char> data;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 1;
};

struct LicensePlateID {
    std::string text;
    float score = 1.0f;
    LicensePlateID() = default;
    LicensePlateID(std::string t, float s) : text(std::move(t)), score(s) {}
};

struct LicensePlateQuality {
    float quality = 0;
    LicensePlateQuality() = default;
    explicit LicensePlateQuality(float q) : quality(q) {}
};

struct LicensePlate {
    LicenseQuad oLicensePlateBox;
    float fLicensePlateScore = 0;
    LicenseQuad oLicensePlateIDBox;
    float fLicensePlateIDScore = 0;
    std::vector<LicensePlateID> PlateTop;
    std::vector<LicensePlateID> PlateBottom;
    ImageData oLicensePlateImage;
    LicensePlateQuality oLicensePlateQuality;
    LicensePlate(const LicenseQuad& box, float score, const LicenseQuad& idBox, float idScore,
                 const std::vector<LicensePlateID>& top, const std::vector<LicensePlateID>& bottom,
                 const unsigned char* pixels, uint32_t width, uint32_t height, uint32_t channels,
                 LicensePlateQuality quality)
        : oLicensePlateBox(box),
          fLicensePlateScore(score),
          oLicensePlateIDBox(idBox),
          fLicensePlateIDScore(idScore),
          PlateTop(top),
          PlateBottom(bottom),
          oLicensePlateQuality(quality) {
        if (pixels) oLicensePlateImage.data.assign(pixels, pixels + size_t(width) * height * channels);
        oLicensePlateImage.width = width;
        oLicensePlateImage.height = height;
        oLicensePlateImage.channels = channels;
    }
};

struct LicensePlateRecogResult {
    std::vector<unsigned char> data;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 1;
    std::vector<LicensePlate> plates;
    uint64_t timestamp = 0;
    void clear() {
        data.clear();
        width = height = 0;
        channels = 1;
        plates.clear();
        timestamp = 0;
    }
};

class ILPREngineWithOpenVINO {
  public:
    enum COUNTRY : int32_t { Taiwan = 0 };
    virtual uint32_t LPRecog(const std::vector<unsigned char>& pixels, const std::vector<uint32_t>& shape,
                             LicensePlateRecogResult& result, uint64_t timestamp) = 0;
    virtual uint32_t LPDetectAsync(const std::vector<unsigned char>& pixels,
                                   const std::vector<uint32_t>& shape, uint64_t timestamp, uint32_t tag) = 0;
    virtual uint32_t LPRecogAsync(LicensePlateRecogResult& result, uint32_t tag) = 0;
    virtual bool IsLPDetectAvailable() = 0;
    virtual bool IsLPDetectPending() = 0;
    virtual bool SetLPDThreshold(float threshold) = 0;
    virtual bool SetTextDetectThreshold(float threshold) = 0;
    virtual bool SetSearchAlgo(bool on) = 0;
    virtual bool SetInferWaitTimeout(int64_t milliseconds) = 0;

  protected:
    ~ILPREngineWithOpenVINO() = default;
};

}  // namespace Quillon
#endif

namespace neuroread {

// Engine status codes the worker tells apart.
inline constexpr uint32_t kStatusSuccess = 0;
inline constexpr uint32_t kStatusInvalidImage = 0x10001001;
inline constexpr uint32_t kStatusOtherTag = 0x10001002;
inline constexpr uint32_t kStatusNoPendingFrame = 0x10001003;
inline constexpr uint32_t kStatusPoolFull = 0x10001004;
inline constexpr uint32_t kStatusRecogFail = 0x10002000;
inline constexpr uint32_t kStatusEngineBroken = 0x10003000;

}  // namespace neuroread
