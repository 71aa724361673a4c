// Builds an executable cv::dnn network from a checked IR description through OpenCV's programmatic
// API (one addLayer per IR layer, one connect per edge), and the names its outputs are read under.
#pragma once

#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "platform/inference/ir_model.h"

namespace platform::inference {

struct BuiltNet {
    cv::dnn::Net net;
    std::vector<std::string> inputNames;   // IR input layer names, in setInputsNames order
    std::vector<std::string> outputNames;  // model.outputs order
    std::vector<cv::String> outputPins;    // what forward() is asked for, same order
};

// Raises Error when OpenCV refuses the network.
BuiltNet BuildNet(const IrModel& model);

}  // namespace platform::inference
