// Quality figures of evaluation programs: one line "figure <name>: x (target at least y)" per figure,
// or without a target for figures that are only kept. The programs never judge the figures; the
// README keeps the latest ones.
#pragma once

#include <cstdio>
#include <string>

namespace lprbench {

inline void PrintFigure(const std::string& name, double value, double atLeast) {
    std::printf("figure %s: %.2f (target at least %.2f)\n", name.c_str(), value, atLeast);
}

inline void PrintFigure(const std::string& name, double value) {
    std::printf("figure %s: %.2f\n", name.c_str(), value);
}

}  // namespace lprbench
