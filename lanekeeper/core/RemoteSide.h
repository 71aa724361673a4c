// The core's remote side: the access-control manager's link, the remote clients, the remote-server
// control and the recognition-picture service. This base is what the core has while no remote client
// support is installed: the manager is never connected, nothing is sent, and the remote worker
// threads only wait for their stop events. The remote-client code derives from it and installs its
// object on the core with CVCoreProc::SetRemoteSide.
#pragma once

#include <string>

#include "lanekeeper/stores/RecognitionLog.h"
#include "platform/base/locks.h"
#include "platform/kobj/kobj.h"

namespace lanekeeper {

// A switch shared between threads, read and written under its own lock.
struct LockedFlag {
    platform::CriticalSection lock;
    int value = 0;

    int Get() {
        platform::ScopedLock<platform::CriticalSection> hold(lock);
        return value;
    }
    void Set(int v) {
        platform::ScopedLock<platform::CriticalSection> hold(lock);
        value = v;
    }
    // Reads under the lock, leaves it, then stores the negated value under it again.
    void Toggle() { Set(!Get()); }
};

class CoreRemoteSide {
  public:
    virtual ~CoreRemoteSide() = default;

    // Access-control manager link.
    virtual int IsLMConnected() { return 0; }
    virtual void SetLMConnectStatus(int /*connected*/, int /*clientId*/) {}

    // Worker threads of the remote side; each runs until its stop event is signalled.
    virtual void ThFunc2_LMBKLogReqProc(const platform::NamedEvent& stop) {
        stop.Wait(platform::kWaitInfinite);
    }
    virtual void ThFunc2_GeneralClientLogReqProc(const platform::NamedEvent& stop) {
        stop.Wait(platform::kWaitInfinite);
    }
    virtual void ThFunc2_PostSendLog2LMProc(const platform::NamedEvent& stop) {
        stop.Wait(platform::kWaitInfinite);
    }
    // The general-server thread: runs the hidden service dialog until it closes; nothing to run here.
    virtual void ThFunc2_GeneralSvrProc() {}

    virtual void UnRegZNServer() {}
    virtual void DisconnectZNClient() {}

    // Notices to the manager and the remote clients.
    virtual void FireRequestOpenGate(int /*lane*/, int /*serial*/) {}
    virtual void FireAuthModeChanged(int /*lane*/, int /*mode*/) {}
    virtual void FirePlateCount(int /*count*/) {}
    virtual void FireVideoStatus(int /*status*/, int /*dvrCamId*/) {}
    virtual void FireNotifyStatusToManager() {}
    virtual void FireLaneRecogCamera(int /*lane*/, int /*camera*/) {}
    virtual void AssingnRecogLogToZnSvrOcx(const Recognition_Log& /*log*/) {}

    // Switches of the recognition-picture service, flipped by the core's event thread.
    LockedFlag m_AcceptFKReqRecogImg;
    LockedFlag m_DebugFKReqRecogImg;
};

}  // namespace lanekeeper
