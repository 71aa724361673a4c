// Per-lane best record of an IO-triggered repeat recognition, with its picture.
#pragma once

#include "lanekeeper/core/RecogImageBuf.h"
#include "lanekeeper/stores/RecognitionLog.h"
#include "platform/base/locks.h"

namespace lanekeeper {

class IORecogCBBufManager {
  public:
    IORecogCBBufManager();
    ~IORecogCBBufManager();
    IORecogCBBufManager(const IORecogCBBufManager&) = delete;
    IORecogCBBufManager& operator=(const IORecogCBBufManager&) = delete;

    // Sizes the per-lane buffers; n <= 0 changes nothing.
    void SetLaneCount(int n);
    int GetLaneCount();
    void Clear();
    // 0 kept or replaced, 2 no buffer, 3 picture too large, 4 bad lane, 5 no picture, 6 no rate.
    int ReplaceDataToBuf(int lane, const E_RecogCallback_Data& record, const uint8_t* picture,
                         int pictureSize, int firstTrigger);
    // The buffered record's rate, or -1.
    int GetLaneRecogRate(int lane);
    // 0 taken, 1 caller's buffer too small, 2 nothing buffered, 3 no picture, 4 bad lane,
    // 100 stored buffer smaller than the picture.
    int GetDataFromBuf(int lane, E_RecogCallback_Data& record, int bufferSize, uint8_t* buffer);
    // 1 the buffer holds `needed` bytes, 0 failure.
    int IncreaseAllocCBRimgBuff(tagRecogImageBuf& image, int needed);

  private:
    platform::CriticalSection m_cs;
    int m_nLaneCount = 0;
};

}  // namespace lanekeeper
