// What the core does when the recorder link, the IO-module library and the IO manager call it on
// their threads: frames, IO inputs, module and camera changes, restarts, failed requests, card events
// and IO-triggered decisions. Until frame routing is wired every callback is taken and ignored.
#include "lanekeeper/core/VCoreProc.h"

namespace lanekeeper {

void CVCoreProc::OnForwardRpyVideo(int /*localCam*/, int /*videoStatus*/, void* /*record*/, void* /*data*/,
                                   int /*recordKind*/) {}
void CVCoreProc::InputIOStatusChange(int /*moduleId*/, int /*pinId*/, int /*pinStatus*/) {}
void CVCoreProc::OnDVRIOModuleLostUpdate(uint32_t /*lostMask*/, platform::SystemTime* /*first*/,
                                         platform::SystemTime* /*second*/, int /*fromList*/) {}
void CVCoreProc::RpyCameraInfoChange() {}
void CVCoreProc::OnVideoStatusChange(int /*dvrCamId*/, int /*videoStatus*/) {}
void CVCoreProc::OnDVRRestart() {}
void CVCoreProc::OnGetFailReqNonSyncVideoProcess() {}
void CVCoreProc::OnGetFailReqTriggerProcess() {}
int CVCoreProc::OnZnCmdCallback(ZN_CMD* /*command*/) { return 0; }
void CVCoreProc::LaneIORecogStatusChange(int /*lane*/, int /*recogStatus*/, int /*delayMs*/) {}

}  // namespace lanekeeper
