// What the tests of the remote commands on the in-process control stand-in share: a core with its
// remote side in a fresh program folder, and linked clients.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "platform/com/unknown.h"
#include "suite/ZnServer/zn_fake_control.h"

namespace lanekeeper::remote {

class FakeControlCoreTest : public ::testing::Test {
  protected:
    // A started core with its remote side, its program folder `folder` below the runtime root (with its
    // "LPR" folder); the lane settings are read from it when asked.
    void MakeCore(const std::string& folder, bool loadLaneSettings);
    // Connects a client to the control and gives it a kind; a manager also takes the log delivery.
    bool Link(int client, int kind);
    // Ends the core and forgets the program folder and picture path.
    void DropCore();

    std::string exeDir_;
    std::unique_ptr<CVCoreProc> core_;
    RemoteClientSide* side_ = nullptr;
    platform::com::ComPtr<zncontrol::FakeControl> fake_;
};

}  // namespace lanekeeper::remote
