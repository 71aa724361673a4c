// The callback list between the recognition library's result callback and the core's result thread:
// callback records with their pictures, oldest first, under one lock.
#pragma once

#include "lanekeeper/core/RecogImageBuf.h"
#include "lanekeeper/stores/RecognitionLog.h"
#include "platform/base/locks.h"

namespace lanekeeper {

class CRecogCBDataList {
  public:
    CRecogCBDataList();
    ~CRecogCBDataList();
    CRecogCBDataList(const CRecogCBDataList&) = delete;
    CRecogCBDataList& operator=(const CRecogCBDataList&) = delete;

    // 0 queued; 2 no picture buffer could be allocated; 3 no picture (nothing queued).
    int PushCBDataToList(const E_RecogCallback_Data& record, const uint8_t* picture, int pictureSize);
    // 0 popped; 1 the caller's buffer is too small; 2 the list is empty; 3 the oldest has no picture.
    int PopCBDataFromList(E_RecogCallback_Data& record, int bufferSize, uint8_t* buffer);
    // 1 allocated, 0 failed.
    int AllocNewCBImgBuff(tagRecogImageBuf& image, int size);
    void DropOldestCBData();
    void ClearAll();

  private:
    platform::CriticalSection m_cs;
};

}  // namespace lanekeeper
