// What the recognition commands leave behind beside the recognition process: the per-lane runners of
// the vehicle-detection process with their close events, and the link to a separate engine process.
// The commands themselves are CRecogProc::RecogProcCmd (recog_commands.cpp).
//
// The recognition process calls CreatePvdCloseEvents when a lane is first opened and StopPvdRunners in
// its destructor before it deletes the lane clients: a runner hands frames to its lane's client.
#pragma once

#include <cstdint>

namespace readmill {

class CThread;

// Opens or creates "CPVDKeyLive_ThreadClose%02d" and its "_re" answer for the lane (manual reset).
void CreatePvdCloseEvents(int lane);

// Starts, replaces or stops the lane's runner for camera `camera` (0..63) of the vehicle-detection
// process and sets the client's vehicle-detection mode.
void StartPvdRunner(int lane, CThread* client, bool isPvd, int camera);

// Stops every runner and waits for them; after it no runner touches a lane client.
void StopPvdRunners();

// Runner threads that have not ended; every stop waits for its runner's end.
int LivePvdRunnersForTesting();
// The camera a lane's runner serves, or -1 without a runner.
int PvdRunnerCamera(int lane);

// The separate engine process of the parameter window is never attached in this system: the lane
// parameters are not sent (false) and a group's parameters are not applied.
bool SendLaneParamsToEngineWindow();
void ApplyGroupEngineParam(int group);

}  // namespace readmill
