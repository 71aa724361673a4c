// The core's view of the maintenance window: where its threads post their messages, the viewer
// senders, the CGI camera library's object and the watchdog registration. The window sets itself on
// the core while it runs; without one the core posts nothing (a message is dropped).
#pragma once

#include <cstdint>

#include "lanekeeper/core/LaneTypes.h"
#include "lanekeeper/stores/RecognitionLog.h"
#include "platform/base/time.h"

namespace lanekeeper {

// Window messages of the core.
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kMsgMainDlgRequest = 26625;  // wParam: 2 show .. 8 user hide
inline constexpr uint32_t kMsgExport232CfgChange = 29956;
inline constexpr uint32_t kMsgExportFileCfgChange = 29957;
inline constexpr uint32_t kMsgActionNotify = 37889;  // wParam 3: serial port failed, lParam = port;
                                                     // wParam 2: lane video status, lParam 1 some invalid
inline constexpr uint32_t kMsgDelayTriggerRecog = 27222;  // wParam timer id (400 + entry), lParam delay in ms
inline constexpr uint32_t kMsgArmDialogTimer = 27217;     // wParam timer entry, lParam delay in ms
inline constexpr uint32_t kMsgCamVideoStatusChange = 34049;  // wParam status, lParam camera id
inline constexpr uint32_t kMsgIOModuleLostUpdate = 34051;
inline constexpr uint32_t kMsgReqVideoFailed = 30209;    // wParam timer id 600, lParam 1000 ms
inline constexpr uint32_t kMsgReqTriggerFailed = 30210;  // wParam timer id 601, lParam 1000 ms

class CoreMainWindow {
  public:
    virtual ~CoreMainWindow() = default;
    // Queues the message for the window's thread; false when it was not queued.
    virtual bool PostMessage(uint32_t /*msg*/, uintptr_t /*wParam*/, intptr_t /*lParam*/) { return false; }
    virtual intptr_t SendMessage(uint32_t /*msg*/, uintptr_t /*wParam*/, intptr_t /*lParam*/) { return 0; }
    // 1 while the viewer program is connected; the senders below do nothing otherwise.
    virtual int IsViewerEnabled() const { return 0; }
    virtual void SendRecogImage(int /*camIndex*/, int /*lane*/, const LaneBitmapInfoHeader& /*bih*/,
                                const uint8_t* /*picture*/, int /*size*/, const int (&/*plateRect*/)[4]) {}
    virtual void SendLiveLog(const Recognition_Log& /*log*/) {}
    // A frame handed to the lane's recognition, with the frame's own header.
    virtual void SendLiveImage(int /*camIndex*/, int /*lane*/, const LaneBitmapInfoHeader& /*bih*/,
                               const uint8_t* /*picture*/, int /*size*/) {}
    // The CGI camera library's object, null when the window holds none.
    virtual void* GetCgiSdkObject() const { return nullptr; }
    // With false removes the program's watchdog registration (group "LPR").
    virtual void UpdateWatchDogRegistration(bool /*registerIt*/) {}
};

}  // namespace lanekeeper
