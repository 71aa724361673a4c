// The scripted backend: pipeline tests give a network (by the name in its description) fixed outputs
// and an optional delay, and every request of a network loaded afterwards returns those outputs
// instead of computing them. The description is still read and checked as usual, so inputs, outputs
// and layers look exactly as they would on OpenCV's DNN module.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform::inference {

struct ScriptedRun {
    // Output name -> its values (FP32, the output's full element count). Outputs not listed are zero.
    std::map<std::string, std::vector<float>> outputs;
    // How long each inference takes.
    std::chrono::milliseconds delay{0};
    // Called at the start of each inference, on the thread that runs it; what it raises makes the
    // inference fail with that message.
    std::function<void()> onRun;
    // The requests' own threads leave every job started in the background to the thread that waits
    // for it (a wait with a limit other than 0 runs it there), so that a test decides where it runs.
    bool runOnlyWhereWaited = false;
};

// Takes effect for networks loaded after the call; an output of the wrong size makes LoadNetwork fail.
void SetScript(const std::string& networkName, ScriptedRun run);
void ClearScript(const std::string& networkName);
void ClearAllScripts();

}  // namespace platform::inference
