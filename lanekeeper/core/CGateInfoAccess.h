// Gate settings of the lanes: per lane whether it has a gate, the recorder output that opens it, the
// default schedules and the message triggers, loaded from and saved to the core settings file.
#pragma once

#include "platform/base/locks.h"

namespace lanekeeper {

class CGateInfoAccess {
  public:
    CGateInfoAccess();
    ~CGateInfoAccess();
    CGateInfoAccess(const CGateInfoAccess&) = delete;
    CGateInfoAccess& operator=(const CGateInfoAccess&) = delete;

    // Sizes the gate tables for n lanes and reads the gate settings; n <= 0 changes nothing.
    void LoadAllSetting(int n);
    int GetLaneCount();

  private:
    platform::CriticalSection m_cs;
    int m_nLaneCount = 0;
};

}  // namespace lanekeeper
