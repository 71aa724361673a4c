// A ring of finished recognition records kept for the live-log sender and the stored-log requests
// of the access-control manager; the core holds two.
#pragma once

#include "platform/base/locks.h"

namespace lanekeeper {

class CRecogLogBufManager {
  public:
    CRecogLogBufManager();
    ~CRecogLogBufManager();
    CRecogLogBufManager(const CRecogLogBufManager&) = delete;
    CRecogLogBufManager& operator=(const CRecogLogBufManager&) = delete;

  private:
    platform::CriticalSection m_cs;
};

}  // namespace lanekeeper
