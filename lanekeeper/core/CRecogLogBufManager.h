// A ring of finished recognition records kept for the live-log sender and the stored-log requests of
// the access-control manager; the core holds two.
#pragma once

#include "lanekeeper/stores/RecognitionLog.h"
#include "platform/base/locks.h"
#include "platform/base/time.h"

namespace lanekeeper {

class CRecogLogBufManager {
  public:
    CRecogLogBufManager();
    ~CRecogLogBufManager();
    CRecogLogBufManager(const CRecogLogBufManager&) = delete;
    CRecogLogBufManager& operator=(const CRecogLogBufManager&) = delete;

    int GetCount();
    // 0 stored, 1 dropped.
    int PushLog(const Recognition_Log& log);
    // 0 popped, 2 empty.
    int PopLog(Recognition_Log& log);
    // Tests the oldest record against a UTC window; 1 or 0.
    int PopLogByTime(const platform::SystemTime& start, const platform::SystemTime& end, int& endReached);
    void DiscardBefore(int recogId);
    void Clear();
    // 1 grown, 0 not.
    int ResizeLogBuffer();

  private:
    platform::CriticalSection m_cs;
};

}  // namespace lanekeeper
