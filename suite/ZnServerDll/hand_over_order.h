// The order in which an owner's waiting connections go on, in the daemon (connections waiting while the
// owner holds its cap) and in the library (sockets beyond the messages it may have posted): arrival
// order, but the connections of an address the owner told as having given a right password lately
// (WireType::Prefer) go first while that address has no more of them waiting than one client holds
// (platform::RightLifts). An address with more waits its turn in arrival order, as every address does:
// a right password lifts a client that reconnects, never a flood sent from its address. Keys rise with
// the arrivals. Not thread-safe: its holder guards it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/base/logon_throttle.h"
#include "suite/ZnServerDll/preferred_addresses.h"

namespace znserver {

class HandOverOrder {
  public:
    using Clock = std::chrono::steady_clock;
    using Key = uint64_t;

    // A connection of `address` waits from now on.
    void Add(Key key, const std::string& address, Clock::time_point now) {
        waiting_.emplace(key, address);
        const size_t held = ++held_[address];
        arrivals_.push_back(key);
        if (platform::RightLifts(marks_.Holds(address, now), held)) first_.push_back(key);
    }
    // The connection went on (handed over, announced) or ended.
    void Remove(Key key) {
        auto it = waiting_.find(key);
        if (it == waiting_.end()) return;
        auto held = held_.find(it->second);
        if (--held->second == 0) held_.erase(held);
        waiting_.erase(it);
        ForgetGone();
    }
    // The connection to go on next (it waits until removed); 0 when none waits.
    Key Next(Clock::time_point now) {
        while (!first_.empty()) {
            auto it = waiting_.find(first_.front());
            if (it != waiting_.end() &&
                platform::RightLifts(marks_.Holds(it->second, now), held_.at(it->second)))
                return it->first;
            // Gone, its mark lapsed, or its address has more waiting now: it keeps its place in arrival
            // order.
            first_.pop_front();
        }
        while (!arrivals_.empty()) {
            if (waiting_.count(arrivals_.front())) return arrivals_.front();
            arrivals_.pop_front();
        }
        return 0;
    }

    // The owner's word that the address gave a right password: marked from `now` (PreferredAddresses);
    // a new mark lifts its waiting connections if it holds no more than a client. The time of its mark
    // before, while that held.
    std::optional<Clock::time_point> Mark(const std::string& address, Clock::time_point now) {
        const std::optional<Clock::time_point> before = marks_.Mark(address, now);
        auto held = held_.find(address);
        if (!before && held != held_.end() && platform::RightLifts(true, held->second))
            for (const auto& [key, from] : waiting_)
                if (from == address) first_.push_back(key);
        return before;
    }
    std::optional<Clock::time_point> MarkedAt(const std::string& address, Clock::time_point now) const {
        return marks_.MarkedAt(address, now);
    }
    // True when the address was marked.
    bool Unmark(const std::string& address) { return marks_.Unmark(address); }
    void ClearMarks() { marks_.Clear(); }
    void ClearWaiting() {
        waiting_.clear();
        held_.clear();
        arrivals_.clear();
        first_.clear();
    }
    size_t Waiting() const { return waiting_.size(); }

  private:
    // The arrival orders keep the keys of connections gone meanwhile until their turn; past twice what
    // waits they are dropped at once.
    void ForgetGone() {
        const auto gone = [this](Key key) { return waiting_.count(key) == 0; };
        if (arrivals_.size() > 2 * waiting_.size() + 16) std::erase_if(arrivals_, gone);
        if (first_.size() > 2 * waiting_.size() + 16) std::erase_if(first_, gone);
    }

    PreferredAddresses marks_;
    std::map<Key, std::string> waiting_;  // by key, so in arrival order
    std::unordered_map<std::string, size_t> held_;
    std::deque<Key> arrivals_;
    std::deque<Key> first_;  // those lifted when they came or when their address was marked
};

}  // namespace znserver
