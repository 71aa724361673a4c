// Per-address back-off of failed log-ons, and the addresses that gave a right password lately.
#include "platform/base/logon_throttle.h"

#include <algorithm>

#include "platform/base/clock.h"

namespace platform {

// With the default limits, 3 failures give 0, the 4th gives 1000 ms, the 5th 2000 and the 8th
// 16000; the 9th doubles to 32000 and is cut to 30000.
uint32_t LogOnThrottle::WaitAfter(int failures) const {
    const int beyond = failures - limits_.freeFailures;
    if (beyond <= 0) return 0;
    uint64_t wait = limits_.firstWaitMs;
    // Doubling stops at the ceiling, so a high failure count cannot overflow the 64-bit value.
    for (int i = 1; i < beyond && wait < limits_.maxWaitMs; ++i) wait *= 2;
    return static_cast<uint32_t>(std::min<uint64_t>(wait, limits_.maxWaitMs));
}

uint32_t LogOnThrottle::WaitMs(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(address);
    if (it == entries_.end()) return 0;
    // Unsigned subtraction still gives the time passed when the tick has wrapped past zero since
    // the failure.
    const uint32_t since = ClockTick() - it->second.lastFailure;
    if (since >= limits_.forgetMs) {
        entries_.erase(it);
        return 0;
    }
    const uint32_t wait = WaitAfter(it->second.failures);
    return since >= wait ? 0 : wait - since;
}

// Changes nothing: an expired entry stays in the map until WaitMs erases it, or Failed resets or
// evicts it.
bool LogOnThrottle::HasFailed(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(address);
    return it != entries_.end() && ClockTick() - it->second.lastFailure < limits_.forgetMs;
}

void LogOnThrottle::Failed(const std::string& address) {
    std::lock_guard lock(mutex_);
    const uint32_t now = ClockTick();
    auto it = entries_.find(address);
    // An expired entry starts over in place, so this failure counts as the first even if WaitMs
    // was not called before.
    if (it != entries_.end() && now - it->second.lastFailure >= limits_.forgetMs) it->second = Entry{};
    if (it == entries_.end()) {
        if (entries_.size() >= limits_.maxAddresses) {
            auto oldest = entries_.begin();
            // Ages are compared, not raw ticks, which would pick the wrong entry after a wrap.
            for (auto e = entries_.begin(); e != entries_.end(); ++e)
                if (now - e->second.lastFailure > now - oldest->second.lastFailure) oldest = e;
            entries_.erase(oldest);
        }
        it = entries_.emplace(address, Entry{}).first;
    }
    ++it->second.failures;
    it->second.lastFailure = now;
}

void LogOnThrottle::Succeeded(const std::string& address) {
    std::lock_guard lock(mutex_);
    entries_.erase(address);
    const uint32_t now = ClockTick();
    // An address already marked only has its tick renewed, so it pushes out no other mark even
    // when the map is full.
    if (right_.count(address) == 0 && right_.size() >= limits_.maxRight) {
        auto oldest = right_.begin();
        for (auto r = right_.begin(); r != right_.end(); ++r)
            if (now - r->second > now - oldest->second) oldest = r;
        right_.erase(oldest);
    }
    right_[address] = now;
}

void LogOnThrottle::Refused(const std::string& address) {
    std::lock_guard lock(mutex_);
    right_.erase(address);
}

bool LogOnThrottle::HasSucceeded(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto it = right_.find(address);
    if (it == right_.end()) return false;
    if (ClockTick() - it->second < limits_.rightForMs) return true;
    // Expired marks are dropped only here, when asked for; otherwise they hold their place until
    // evicted, refused or renewed.
    right_.erase(it);
    return false;
}

}  // namespace platform
