// Slowing password guessers: failed log-ons are counted per source address, and after a few an address
// waits before each further attempt, the wait doubling with each failure up to a ceiling (exponential
// back-off per address). A success clears the address and marks it as one that gave a right password,
// until a later refused one or a while without a success; a guesser never earns that mark, and the
// mark lifts no more of the address than one client holds (RightLifts). No account is ever locked, so a
// guesser cannot shut its real user out; an address forgotten after a quiet while starts afresh. Times
// follow the process's clock (platform/base/clock.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace platform {

// What one client holds at a time in any place of the network services (a connection on its way, a
// log-on in line or in its check): a right password of its address lifts that much of the address's
// before the others, never more. An address that holds more ranks by what it holds, as every address
// does, so that a password known to an attacker lifts no flood sent from its address.
inline constexpr size_t kClientHolds = 1;
// Whether an address's right password lately (`right`) lifts it where it holds `held`.
constexpr bool RightLifts(bool right, size_t held) { return right && held <= kClientHolds; }

class LogOnThrottle {
  public:
    struct Limits {
        int freeFailures = 3;          // failures that cost no wait
        uint32_t firstWaitMs = 1000;   // the wait after the first failure beyond those
        uint32_t maxWaitMs = 30000;    // the ceiling of the wait
        uint32_t forgetMs = 900000;    // an address without a failure for this long starts afresh
        size_t maxAddresses = 4096;    // past this the address with the oldest failure is forgotten
        uint32_t rightForMs = 600000;  // a right password marks its address for this long
        size_t maxRight = 4096;        // addresses so marked; past this the oldest mark is forgotten
    };
    LogOnThrottle() : LogOnThrottle(Limits{}) {}
    explicit LogOnThrottle(Limits limits) : limits_(limits) {}

    // How long an attempt from the address must wait before it is checked (0: at once).
    uint32_t WaitMs(const std::string& address);
    // Whether the address has a failure that still counts.
    bool HasFailed(const std::string& address);
    void Failed(const std::string& address);
    // A right password: clears the address's failures and marks it.
    void Succeeded(const std::string& address);
    // A password checked and refused: the address loses its mark. (Its failure is counted by Failed.)
    void Refused(const std::string& address);
    // Whether the address gave a right password lately and none refused since.
    bool HasSucceeded(const std::string& address);

  private:
    struct Entry {
        int failures = 0;
        uint32_t lastFailure = 0;  // tick
    };
    uint32_t WaitAfter(int failures) const;

    Limits limits_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::map<std::string, uint32_t> right_;  // tick of each marked address's last right password
};

}  // namespace platform
