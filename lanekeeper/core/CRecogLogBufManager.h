// A ring of finished recognition records waiting to be sent to the access-control manager; the core
// holds two (the live buffer and the back-log send buffer). It starts with 100 slots and grows by 100
// whenever a push finds it full, up to 40,000; records are copied in and out under its own lock, so
// no caller ever holds a reference into the ring.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lanekeeper/stores/RecognitionLog.h"
#include "platform/base/locks.h"
#include "platform/base/time.h"

namespace lanekeeper {

class CRecogLogBufManager {
  public:
    static constexpr int kInitialCapacity = 100;
    static constexpr int kGrowStep = 100;
    static constexpr int kMaxCapacity = 40000;

    CRecogLogBufManager();
    ~CRecogLogBufManager();
    CRecogLogBufManager(const CRecogLogBufManager&) = delete;
    CRecogLogBufManager& operator=(const CRecogLogBufManager&) = delete;

    int GetCount();
    // 0 stored, 1 dropped (the ring is full and cannot grow).
    int PushLog(const Recognition_Log& log);
    // 0 popped, 2 empty (the out record is left as it was).
    int PopLog(Recognition_Log& log);
    // 1 when the oldest record's UTC event time lies in the window (it stays for PopLog); 0 otherwise.
    // An oldest record before the start, or after the end when `endFlag` is set, is dropped.
    int PopLogByTime(const platform::SystemTime& start, const platform::SystemTime& end, int endFlag);
    // Drops the oldest records while their RecogID is below `recogId`.
    void DiscardBefore(int recogId);
    // Empties the ring; its capacity stays.
    void Clear();
    // 1 grown by 100 slots, 0 not (40,000 reached or no memory).
    int ResizeLogBuffer();

    // Number of slots.
    int GetCapacity();

  private:
    int CountLocked() const;
    int ResizeLocked();
    void DropTailLocked();

    platform::CriticalSection m_cs;
    int32_t nHead = 0;
    int32_t nTail = 0;
    int32_t nCapacity = 0;
    // The slots: preconstructed records in blocks of 100 that never move, reached through one pointer
    // per slot, so growing moves pointers instead of whole records.
    std::vector<std::unique_ptr<Recognition_Log[]>> m_Blocks;
    std::unique_ptr<Recognition_Log*[]> pSlots;
    std::unique_ptr<int32_t[]> pUsed;
};

}  // namespace lanekeeper
