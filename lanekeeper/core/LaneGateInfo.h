// One lane's gate: whether it has one, the recorder IO output that opens it, and the message
// triggers (JSON text: message id -> output module and pin). Header only, shared with the gate dialog.
#pragma once

#include <cstdint>
#include <string>

namespace lanekeeper {

inline constexpr int32_t kGateOutputNotMapped = 0xffff;

struct tagLaneGateInfo {
    int32_t EnGate = 0;
    int32_t Sel_Output_Module = kGateOutputNotMapped;  // recorder IO module 0..8
    int32_t Sel_Output_Pin = kGateOutputNotMapped;     // output pin 0..15 of that module
    std::string Msg_Trigger;                           // UTF-8 JSON
};

}  // namespace lanekeeper
