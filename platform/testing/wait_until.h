// Waiting in tests for something another thread or process does: poll the condition until it holds,
// bounded by a limit that only ends a test whose awaited event never comes. A test waits for the event
// itself, never for a stretch of time that usually suffices, so it passes on a loaded machine. And a
// crowd a test runs beside its clients lasts as long as they may wait.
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

// How long a crowd (guessers, a flood) that a test runs beside its clients goes on at most: the wait
// for its start and, one after the other, the longest each of `clients` may wait. The test stops its
// crowd once its clients are done; a crowd that ended sooner by its own clock would let a client kept
// behind it pass for the crowd's having gone, and the test would no longer test what it says.
constexpr std::chrono::milliseconds CrowdSpan(std::chrono::milliseconds start, int clients,
                                              std::chrono::milliseconds eachClient) {
    return start + clients * eachClient;
}

}  // namespace platform::testing
