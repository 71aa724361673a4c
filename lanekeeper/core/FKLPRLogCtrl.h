// The latest frame per lane kept for the access-control manager's picture requests.
#pragma once

#include "platform/base/locks.h"

namespace lanekeeper {

class FKLPRLogCtrl {
  public:
    FKLPRLogCtrl();
    ~FKLPRLogCtrl();
    FKLPRLogCtrl(const FKLPRLogCtrl&) = delete;
    FKLPRLogCtrl& operator=(const FKLPRLogCtrl&) = delete;

  private:
    platform::CriticalSection m_cs;
};

}  // namespace lanekeeper
