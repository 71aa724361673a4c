// Gate-open requests of parking lanes to the access-control manager: one pending request per lane,
// the manager's answers, one re-trigger of a lane whose request stays unanswered, and the records of
// operators' lane operations that wait up to one second for a frame of their lane. Answered requests
// and completed operation records queue in the ready list for the result thread.
//
// Locks: the frame lock may be held while the request lock is taken, never the reverse.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "lanekeeper/core/MainWindow.h"
#include "lanekeeper/stores/RecognitionLog.h"
#include "platform/base/locks.h"
#include "platform/base/time.h"

namespace lanekeeper {

// The message that asks the main window to send a gate-open request (wParam lane, lParam serial).
inline constexpr uint32_t kMsgRequestOpenGate = 27139;
// The user value of a recognition re-triggered for an unanswered request.
inline constexpr int kRetriggerUserParam = 700;

class ParkingLogCtrl {
  public:
    // What the controller asks of the core: whether the access-control manager is connected, and a
    // new recognition on an access lane with a user value.
    struct Host {
        std::function<int()> isManagerConnected;
        std::function<void(int lane, int userParam)> triggerRecog;
        // The engine lane of an access lane and camera slot, -1 when there is none.
        std::function<int(int lane, int localCam)> engineLaneOf;
    };

    ParkingLogCtrl();
    ~ParkingLogCtrl();
    ParkingLogCtrl(const ParkingLogCtrl&) = delete;
    ParkingLogCtrl& operator=(const ParkingLogCtrl&) = delete;

    void SetHost(Host host);

    // Makes the record the lane's pending request and posts kMsgRequestOpenGate to `target`; false when
    // an unanswered request of the lane is at most 10 s old. `picture` holds ImageWidth x ImageHeight
    // x 2 bytes of the record's frame (may be null).
    bool SendRequestToDoorward(const Recognition_Log& log, const uint8_t* picture, CoreMainWindow* target);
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

    // Largest picture (bytes) taken by a waiting operation record.
    int GetMaxImageSize();
    // Serial of the last request.
    int GetRequestCounter();
    // Requests and records waiting for the result thread.
    size_t ReadyCount();

  private:
    platform::CriticalSection m_csFrame;
    platform::CriticalSection m_csRequest;
    Host m_Host;
    std::map<int, std::shared_ptr<ParkingLog>> m_PendingRequests;  // access lane -> latest request
    std::list<std::shared_ptr<ParkingLog>> m_ReadyList;
    std::map<int, std::shared_ptr<ParkingLog>> m_WaitingOperations;  // engine lane -> record
    int32_t m_nRequestCounter = 0;
    int32_t m_nMaxImageSize = 0;
    bool m_bManagerWasConnected = false;
};

}  // namespace lanekeeper
