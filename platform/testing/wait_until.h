// Waiting in tests for something another thread or process does: poll the condition until it holds,
// bounded by a limit that only ends a test whose awaited event never comes. A test waits for the event
// itself, never for a stretch of time that usually suffices, so it passes on a loaded machine.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace platform::testing {

// True as soon as `condition` holds; false when it still does not after `limitMs`.
inline bool WaitUntil(const std::function<bool()>& condition, int limitMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace platform::testing
