// Slowing password guessers: failed log-ons are counted per source address, and after a few an address
// waits before each further attempt, the wait doubling with each failure up to a ceiling (exponential
// back-off per address). A success clears the address. No account is ever locked, so a guesser cannot
// shut its real user out; an address forgotten after a quiet while starts afresh. Times follow the
// process's clock (platform/base/clock.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace platform {

class LogOnThrottle {
  public:
    struct Limits {
        int freeFailures = 3;         // failures that cost no wait
        uint32_t firstWaitMs = 1000;  // the wait after the first failure beyond those
        uint32_t maxWaitMs = 30000;   // the ceiling of the wait
        uint32_t forgetMs = 900000;   // an address without a failure for this long starts afresh
        size_t maxAddresses = 4096;   // past this the address with the oldest failure is forgotten
    };
    LogOnThrottle() : LogOnThrottle(Limits{}) {}
    explicit LogOnThrottle(Limits limits) : limits_(limits) {}

    // How long an attempt from the address must wait before it is checked (0: at once).
    uint32_t WaitMs(const std::string& address);
    // Whether the address has a failure that still counts.
    bool HasFailed(const std::string& address);
    void Failed(const std::string& address);
    void Succeeded(const std::string& address);

  private:
    struct Entry {
        int failures = 0;
        uint32_t lastFailure = 0;  // tick
    };
    uint32_t WaitAfter(int failures) const;

    Limits limits_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace platform
