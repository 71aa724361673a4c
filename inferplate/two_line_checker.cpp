// The two-line checker's decision from the first two values of its network's output.
#include "inferplate/two_line_checker.h"

#include "inferplate/Quillon.h"

namespace Quillon::inline inferplate_impl {

TwoLineChecker::TwoLineChecker(std::string modelPath, std::string weightsPath, std::string device) {
    network_ =
        std::make_unique<OpenVinoCtrl>(std::move(modelPath), std::move(weightsPath), std::move(device), 1);
}

TwoLineChecker::~TwoLineChecker() = default;

uint32_t TwoLineChecker::Check(int32_t& result) {
    // Fetches the result of an image submitted earlier through Network(); this method submits
    // nothing itself.
    const uint32_t status = network_->FetchResult(fetched_);
    if (status != S_SUCCESS) return status;
    // Too short an output is an answer of its own and not an error, so the status stays a success.
    if (fetched_.empty() || fetched_[0].size() < 2) {
        result = kUndecided;
        return S_SUCCESS;
    }
    const float oneLine = fetched_[0][0], twoLines = fetched_[0][1];
    // Two strict comparisons send a NaN to the undecided branch as well, since both are then
    // false.
    if (oneLine > twoLines)
        result = kOneLine;
    else if (twoLines > oneLine)
        result = kTwoLines;
    else
        result = kUndecided;
    return S_SUCCESS;
}

}  // namespace Quillon::inline inferplate_impl
