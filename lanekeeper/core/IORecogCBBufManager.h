// Per-lane best record of an IO-triggered repeat recognition, with its picture.
#pragma once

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

  private:
    platform::CriticalSection m_cs;
    int m_nLaneCount = 0;
};

}  // namespace lanekeeper
