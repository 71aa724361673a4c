// Two-line checker: tells a one-line plate from a two-line plate with a network whose first two
// output values score the two answers, one line first. Only the Malaysian strategy builds one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "inferplate/openvino_ctrl.h"

namespace Quillon::inline inferplate_impl {

// One-line or two-line plate: the network's first two output values score the two answers.
class TwoLineChecker {
  public:
    enum : int32_t { kOneLine = 0, kTwoLines = 1, kUndecided = 3 };

    TwoLineChecker(std::string modelPath, std::string weightsPath, std::string device);
    virtual ~TwoLineChecker();
    TwoLineChecker(const TwoLineChecker&) = delete;
    TwoLineChecker& operator=(const TwoLineChecker&) = delete;

    // The caller submits the prepared image straight to Network(). On success result is 0 (first value
    // higher), 1 (second higher) or 3 (equal, not comparable, or fewer than two values); on a failed
    // fetch its status comes back and result keeps the caller's value.
    uint32_t Check(int32_t& result);
    OpenVinoCtrl& Network() { return *network_; }

  private:
    std::unique_ptr<OpenVinoCtrl> network_;
    OutputBlobs fetched_;
};

}  // namespace Quillon::inline inferplate_impl
