// The callback list between the recognition library's result callback and the core's result thread:
// callback records with their pictures, oldest first, under one lock.
#pragma once

#include "platform/base/locks.h"

namespace lanekeeper {

class CRecogCBDataList {
  public:
    CRecogCBDataList();
    ~CRecogCBDataList();
    CRecogCBDataList(const CRecogCBDataList&) = delete;
    CRecogCBDataList& operator=(const CRecogCBDataList&) = delete;

  private:
    platform::CriticalSection m_cs;
};

}  // namespace lanekeeper
