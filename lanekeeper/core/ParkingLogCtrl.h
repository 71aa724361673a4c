// Gate-open requests of parking lanes to the access-control manager: the pending request per lane with
// its record, the answers, and the latest frame per lane kept for the requests.
#pragma once

#include <cstdint>
#include <string>

#include "lanekeeper/core/RecogImageBuf.h"
#include "lanekeeper/stores/RecognitionLog.h"
#include "platform/base/locks.h"
#include "platform/base/time.h"

namespace lanekeeper {

class ParkingLogCtrl {
  public:
    ParkingLogCtrl();
    ~ParkingLogCtrl();
    ParkingLogCtrl(const ParkingLogCtrl&) = delete;
    ParkingLogCtrl& operator=(const ParkingLogCtrl&) = delete;

    // True when the request was made.
    bool SendRequestToDoorward(const Recognition_Log& log, const tagRecogImageBuf& picture, void* target);
    // 1 when the lane's pending request has that serial (the record is copied), else 0.
    int FindLog(int lane, int serial, Recognition_Log& out);
    void SetResponse(int lane, int serial, int msgId, const std::wstring& regPlate, int openGate,
                     const platform::SystemTime& utc, const platform::SystemTime& local);
    // True when an item was taken from the ready list.
    bool ProcPendingRequests(ParkingLog& out);
    void ReleasePendingRequests();
    void AddLog(const Recognition_Log& log);
    void SetLaneFrame(int engineLane, int width, int height, const uint8_t* frame,
                      const platform::SystemTime& utc);
    void CheckTimeout();

  private:
    platform::CriticalSection m_csFrame;
    platform::CriticalSection m_csRequest;
};

}  // namespace lanekeeper
