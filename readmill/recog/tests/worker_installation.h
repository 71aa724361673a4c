// The installation that the tests of the real worker lay out in a folder of their own: the library, its
// country files and the worker with the deep-learning engine library on generated models, from the
// build's folder, without a host program.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "readmill/include/Readmill.h"
#include "readmill/params/readmill_app.h"
#include "readmill/recog/lane/worker_limits.h"
#include "tools/lanehost/installation.h"

namespace readmill::testing {

inline bool LayOutWorkerInstallation(const std::filesystem::path& folder, std::string* error) {
    lanehost::InstallOptions install;
    install.builtFolder = WORKER_RESTART_BUILT_FOLDER;
    install.folder = folder;
    install.hostProgram.clear();
    return lanehost::LayOutInstallation(install, error);
}

// Starts the library on the installation in `folder` and opens `lane` as a trigger lane that reads
// plates, its results to `onResult`. The waits on the worker are caps that only a lost worker reaches,
// ended by its answers, so that a slow start on a loaded machine is not taken for a lost worker.
inline void StartTriggerLane(const std::filesystem::path& folder, int lane, int width, int height,
                             ::LPRResultCallback onResult) {
    SetWorkerLimitsForTesting({.keepAliveWaitMs = 5000,
                               .restartAnswerWaitMs = WorkerLimits{}.restartAnswerWaitMs,
                               .handshakeTimeoutMs = 60000,
                               .frameTakeTimeoutMs = 10000});
    ASSERT_TRUE(StartReadmillApp(folder, folder));
    ASSERT_EQ(LPRInitialize(nullptr, nullptr, nullptr), 0);
    LPRAddResultCallback(onResult);
    ASSERT_EQ(LPROpenLane(lane, width, height, 0), 0);
    ASSERT_EQ(LPRSetTriggerMode(lane, 0, 0), 0);
    ASSERT_EQ(LPRSetRecogFlag(lane, 1, 0), 0);
}

// Ends what StartTriggerLane started, the worker's limits back to their own.
inline void EndTriggerLane() {
    LPRRecogEnd();
    LPRTerminate();
    StopReadmillApp();
    SetWorkerLimitsForTesting(WorkerLimits{});
}

}  // namespace readmill::testing
