// Ratio reporting for benchmarks: a subject and its baseline are registered under one group name
// ("<group>/subject", "<group>/baseline"); after the run the program prints, per group, the ratio of
// their mean real times against the target that the group declares.
#pragma once

#include <string>

namespace lprbench {

// Declares the target ratio (subject time / baseline time) of a group. Call before the run, e.g. from
// a static initialiser: static const bool kTarget = lprbench::DeclareTarget("handover", 3.0);
bool DeclareTarget(const std::string& group, double maxRatio);

}  // namespace lprbench
