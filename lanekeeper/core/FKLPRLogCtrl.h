// The latest frame and callback record per lane, kept for the remote lane operations and handed to
// the result thread.
#pragma once

#include <cstdint>

#include "lanekeeper/stores/RecognitionLog.h"
#include "platform/base/locks.h"
#include "platform/base/time.h"

namespace lanekeeper {

class FKLPRLogCtrl {
  public:
    FKLPRLogCtrl();
    ~FKLPRLogCtrl();
    FKLPRLogCtrl(const FKLPRLogCtrl&) = delete;
    FKLPRLogCtrl& operator=(const FKLPRLogCtrl&) = delete;

    void SetLaneRecord(const E_RecogCallback_Data& record);
    void SetLaneFrame(int engineLane, int width, int height, const uint8_t* frame,
                      const platform::SystemTime& utc);
    // True when an entry was taken.
    bool PopLaneRecord(FKLPRLog& out);

  private:
    platform::CriticalSection m_cs;
};

}  // namespace lanekeeper
