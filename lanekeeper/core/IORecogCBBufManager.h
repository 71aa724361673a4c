// Per-lane best record of an IO-triggered repeat recognition, with its picture: of the results that a
// repeat recognition reports, the lane keeps the one with the best mean per-character value.
#pragma once

#include <string>
#include <vector>

#include "lanekeeper/core/RecogImageBuf.h"
#include "lanekeeper/stores/RecognitionLog.h"
#include "platform/base/locks.h"

namespace lanekeeper {

class IORecogCBBufManager {
  public:
    // Pictures above this many bytes are refused.
    static constexpr int kMaxPictureBytes = 20000000;

    IORecogCBBufManager();
    ~IORecogCBBufManager();
    IORecogCBBufManager(const IORecogCBBufManager&) = delete;
    IORecogCBBufManager& operator=(const IORecogCBBufManager&) = delete;

    // Sizes the per-lane buffers (all empty); n <= 0 changes nothing.
    void SetLaneCount(int n);
    int GetLaneCount();
    void Clear();
    // 0 kept or replaced, 2 no buffer, 3 picture too large, 4 bad lane, 5 no picture, 6 no rate.
    // A first trigger always replaces what the lane held; otherwise only a better rate does.
    int ReplaceDataToBuf(int lane, const E_RecogCallback_Data& record, const uint8_t* picture,
                         int pictureSize, int firstTrigger);
    // The buffered record's rate, or -1.
    int GetLaneRecogRate(int lane);
    // 0 taken, 1 caller's buffer too small or negative, 2 nothing buffered, 3 no picture, 4 bad lane,
    // 100 stored buffer smaller than the picture.
    int GetDataFromBuf(int lane, E_RecogCallback_Data& record, int bufferSize, uint8_t* buffer);
    // 1 the buffer holds `needed` bytes (grown when smaller, never shrunk), 0 failure.
    int IncreaseAllocCBRimgBuff(tagRecogImageBuf& image, int needed);
    // The largest picture buffer any lane holds.
    int GetMaxYUVImageBufSize();

    // Mean of the record's first nPlateLen per-character values, or -1 without characters.
    static int RecogRate(const E_RecogCallback_Data& record);

  private:
    platform::CriticalSection m_cs;
    int m_nLaneCount = 0;
    int m_nMaxYUVImageBufSize = 0;
    std::vector<E_RecogCallback_Data> m_Records;
    std::vector<tagRecogImageBuf> m_Images;
};

}  // namespace lanekeeper
