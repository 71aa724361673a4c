// Callback records of operators' lane operations waiting for the next frame of their engine lane;
// completed with that frame they enter the result list as if the recognition library had reported
// them. A waiting record has no time-out: a newer one of its lane replaces it.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>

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
    // True when an entry was taken: its record, and its picture when it has one.
    bool PopLaneRecord(FKLPRLog& out);

  private:
    std::list<std::shared_ptr<FKLPRLog>> m_Completed;
    std::map<int, std::shared_ptr<FKLPRLog>> m_Waiting;  // engine lane -> entry
    platform::CriticalSection m_cs;
};

}  // namespace lanekeeper
