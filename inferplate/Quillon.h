// Public face of Inferplate: the deep-learning plate engine interface, its status codes and the value
// classes that carry frames and results across the library boundary. Library and callers share
// objects of these classes (one side creates, the other fills or destroys), so both must be built
// with the same compiler and standard library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define QUILLON_API __attribute__((visibility("default")))

namespace Quillon {

// Engine statuses: 0 is success; 0x10001xxx request and queue problems, 0x10002xxx recognition
// failures, 0x10003xxx a broken inference network.
inline constexpr std::uint32_t S_SUCCESS = 0;
inline constexpr std::uint32_t E_INVALID_IMAGE = 0x10001001;
inline constexpr std::uint32_t E_RESULT_OTHER_TAG = 0x10001002;
inline constexpr std::uint32_t E_NO_PENDING_FRAME = 0x10001003;
inline constexpr std::uint32_t E_POOL_FULL = 0x10001004;
inline constexpr std::uint32_t E_NO_PENDING_REQUEST = 0x10001005;
inline constexpr std::uint32_t E_NOT_READY = 0x10001008;
inline constexpr std::uint32_t E_RECOG_FAIL = 0x10002000;
inline constexpr std::uint32_t E_ENGINE_BROKEN = 0x10003000;

class QUILLON_API LicensePlatePoint {
  public:
    LicensePlatePoint();
    LicensePlatePoint(int x, int y);
    LicensePlatePoint(const LicensePlatePoint& other);
    LicensePlatePoint& operator=(const LicensePlatePoint& other);

    std::int32_t x;
    std::int32_t y;
};

// Four corners, clockwise from the top left.
class QUILLON_API LicenseQuad {
  public:
    LicenseQuad();
    LicenseQuad(const LicensePlatePoint& upperLeft, const LicensePlatePoint& upperRight,
                const LicensePlatePoint& lowerRight, const LicensePlatePoint& lowerLeft);
    LicenseQuad(int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3);
    LicenseQuad(const LicenseQuad& other);
    LicenseQuad& operator=(const LicenseQuad& other);

    LicensePlatePoint upper_left;
    LicensePlatePoint upper_right;
    LicensePlatePoint lower_right;
    LicensePlatePoint lower_left;
};

// An 8-bit image: rows top to bottom, back to back, channels interleaved.
class QUILLON_API ImageData {
  public:
    ImageData();
    // Copies the whole vector; its size is not checked against the other three.
    ImageData(const std::vector<unsigned char>& data, std::uint32_t width, std::uint32_t height,
              std::uint32_t channels);
    ImageData(const ImageData& other);
    ImageData& operator=(const ImageData& other);
    ~ImageData();
    void clear();

    std::vector<unsigned char> data;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t channels;
};

// One reading of one line of a plate.
class QUILLON_API LicensePlateID {
  public:
    LicensePlateID();
    LicensePlateID(std::string text, float score);
    LicensePlateID(const LicensePlateID& other);
    LicensePlateID(LicensePlateID&& other) noexcept;
    LicensePlateID& operator=(const LicensePlateID& other);
    LicensePlateID& operator=(LicensePlateID&& other) noexcept;
    ~LicensePlateID();

    std::string text;
    float score;
};

class QUILLON_API LicensePlateQuality {
  public:
    LicensePlateQuality();
    LicensePlateQuality(float quality);
    LicensePlateQuality(const LicensePlateQuality& other);
    LicensePlateQuality& operator=(const LicensePlateQuality& other);

    float quality;
};

// One plate found in a frame.
class QUILLON_API LicensePlate {
  public:
    // Copies exactly width x height x channels bytes from pixels into the plate image.
    LicensePlate(const LicenseQuad& plateBox, float plateScore, const LicenseQuad& idBox, float idScore,
                 const std::vector<LicensePlateID>& top, const std::vector<LicensePlateID>& bottom,
                 const unsigned char* pixels, std::uint32_t width, std::uint32_t height,
                 std::uint32_t channels, LicensePlateQuality quality);
    LicensePlate(const LicensePlate& other);
    LicensePlate& operator=(const LicensePlate& other);
    ~LicensePlate();

    LicenseQuad oLicensePlateBox;
    float fLicensePlateScore;
    LicenseQuad oLicensePlateIDBox;
    float fLicensePlateIDScore;
    std::vector<LicensePlateID> PlateTop;
    std::vector<LicensePlateID> PlateBottom;
    ImageData oLicensePlateImage;
    LicensePlateQuality oLicensePlateQuality;
};

// The answer for one frame. The first four fields match ImageData.
class QUILLON_API LicensePlateRecogResult {
  public:
    LicensePlateRecogResult();
    LicensePlateRecogResult(const std::vector<unsigned char>& pixels, std::uint32_t width,
                            std::uint32_t height, std::uint32_t channels, std::uint64_t& timestamp);
    LicensePlateRecogResult(const LicensePlateRecogResult& other);
    LicensePlateRecogResult& operator=(const LicensePlateRecogResult& other);
    ~LicensePlateRecogResult();

    // False, and nothing changes, when pixels holds fewer than width x height x channels bytes.
    // Otherwise drops the plates, copies the whole vector and the sizes and timestamp.
    bool setImage(const std::vector<unsigned char>& pixels, std::uint32_t width, std::uint32_t height,
                  std::uint32_t channels, std::uint64_t& timestamp);
    void clear();

    std::vector<unsigned char> data;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t channels;
    std::vector<LicensePlate> plates;
    std::uint64_t timestamp;
};

// The engine. One per (device, country), made and released only through the static functions.
// Frames are 8-bit, 1 channel (grey) or 3 channels in R, G, B order; shape = {width, height, channels}.
class QUILLON_API ILPREngineWithOpenVINO {
  public:
    // A 32-bit integer: values outside 0 to 18 (negative ones too) are valid and name no strategy.
    enum COUNTRY : std::int32_t {
        Taiwan = 0,
        Myanmar = 1,
        YRK = 2,
        France = 3,
        German = 4,
        California = 5,
        Vietnam = 6,
        UK = 7,
        Taiwan_Large = 8,
        Georgia = 9,
        Israel = 10,
        Italy = 11,
        Malaysia = 12,
        Romania = 13,
        German_Border = 14,
        Columbia = 15,
        Massachusetts = 16,
        Philippines = 17,
        Indonesia = 18,
    };

    // The order of these operations is part of the interface.
    virtual std::uint32_t LPRecog(const std::vector<unsigned char>& pixels,
                                  const std::vector<std::uint32_t>& shape, LicensePlateRecogResult& result,
                                  std::uint64_t timestamp) = 0;
    virtual std::uint32_t LPDetectAsync(const std::vector<unsigned char>& pixels,
                                        const std::vector<std::uint32_t>& shape, std::uint64_t timestamp,
                                        std::uint32_t tag) = 0;
    virtual std::uint32_t LPRecogAsync(LicensePlateRecogResult& result, std::uint32_t tag) = 0;
    virtual bool IsLPDetectAvailable() = 0;
    virtual bool IsLPDetectPending() = 0;
    virtual bool SetLPDThreshold(float threshold) = 0;
    virtual bool SetTextDetectThreshold(float threshold) = 0;
    virtual bool SetSearchAlgo(bool candidateSearch) = 0;
    virtual bool SetInferWaitTimeout(std::int64_t milliseconds) = 0;

    // The engine for (device, country), made on first use; null for a device other than "CPU", "GPU"
    // or "HDDL" (exact) or when the engine could not be built.
    static ILPREngineWithOpenVINO* GetLPREngine(COUNTRY country, std::string device, float plateThreshold,
                                                float textThreshold, unsigned poolSize, unsigned maxPlates,
                                                bool rebuild);
    static void DestroyLPREngine(ILPREngineWithOpenVINO* engine);
    static void DestroyAllLPREngine();
    static std::vector<std::string> GetAvailableDevices();
};

}  // namespace Quillon
