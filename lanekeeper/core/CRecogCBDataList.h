// The callback list between the recognition library's result callback and the core's result thread:
// callback records with their pictures, oldest first, under one lock.
#pragma once

#include <deque>

#include "lanekeeper/core/RecogImageBuf.h"
#include "lanekeeper/stores/RecognitionLog.h"
#include "platform/base/locks.h"

namespace lanekeeper {

class CRecogCBDataList {
  public:
    // More queued pictures than this and a push first drops the oldest ones.
    static constexpr int kMaxQueued = 200;
    // How many of the oldest pairs one drop removes.
    static constexpr int kDropCount = 10;

    CRecogCBDataList();
    ~CRecogCBDataList();
    CRecogCBDataList(const CRecogCBDataList&) = delete;
    CRecogCBDataList& operator=(const CRecogCBDataList&) = delete;

    // Queues a copy of the record and of its picture (width x height x 2 bytes, which `pictureSize`
    // must cover). 0 queued; 2 no picture buffer could be allocated (the oldest ten were dropped);
    // 3 no picture, or a picture size of 0 or less (nothing queued).
    int PushCBDataToList(const E_RecogCallback_Data& record, const uint8_t* picture, int pictureSize);
    // 0 popped and copied; 1 the caller's buffer is too small (the record is copied out but stays
    // queued); 2 the list is empty (or was out of step and has been emptied); 3 the oldest had a
    // negative picture size (dropped); 100 the stored picture is smaller than its record's size.
    int PopCBDataFromList(E_RecogCallback_Data& record, int bufferSize, uint8_t* buffer);
    // 1 allocated, 0 failed.
    int AllocNewCBImgBuff(tagRecogImageBuf& image, int size);
    void DropOldestCBData();
    void ClearAll();

    // Largest picture ever queued, in bytes (the result thread sizes its buffer with it).
    int GetMaxCBYuvImageSize();
    int GetQueuedCount();

  private:
    platform::CriticalSection m_cs;  // the two lists and m_MaxCBYuvImageSize
    std::deque<E_RecogCallback_Data> m_Records;
    std::deque<tagRecogImageBuf> m_Images;
    int m_MaxCBYuvImageSize = 0;
    platform::CriticalSection m_csCounter;  // m_nAllocFailCnt
    int m_nAllocFailCnt = 0;
};

}  // namespace lanekeeper
