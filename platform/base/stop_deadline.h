// Stops that wait for threads: one time budget shared by the waits of a stop, and how many threads a
// stop left running (past their limit) still run.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace platform {

// One time budget for the steps of a stop, on the real monotonic clock: each step waits no longer than
// its own limit and no longer than what is left of the budget, so that steps that lag one after another
// never add up to more than the budget. A step that comes after the budget is spent still runs, with
// nothing left to wait.
class Deadline {
  public:
    explicit Deadline(uint32_t budgetMs)
        : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs)) {}
    uint32_t Remaining() const {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
    }
    // The wait a step with its own limit `stepLimitMs` may take now.
    uint32_t Limit(uint32_t stepLimitMs) const { return std::min(stepLimitMs, Remaining()); }

  private:
    std::chrono::steady_clock::time_point end_;
};

// Threads that a stop left running past its limit (Thread::Stop) and that have not ended since.
int ThreadsLeftRunning();

}  // namespace platform
