// The addresses an owner told as having given a right password lately (WireType::Prefer): the daemon
// and the owner's library hand their connections over before the others that wait, as many as one
// client holds (hand_over_order.h), so that a client that logged on a moment ago never waits behind a
// crowd's connections queued before it. Marks last
// kPreferredForSeconds from their last telling, at most kMaxPreferred of them (the oldest goes). Not
// thread-safe: its holder guards it.
#pragma once

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "suite/ZnServerDll/handover_wire.h"

namespace znserver {

// The dotted IPv4 address as it travels in a message's value (network byte order); none for anything
// else.
inline std::optional<uint32_t> WireAddress(const std::string& dotted) {
    in_addr a{};
    if (::inet_pton(AF_INET, dotted.c_str(), &a) != 1) return std::nullopt;
    return a.s_addr;
}
inline std::string DottedAddress(uint32_t wire) {
    in_addr a{};
    a.s_addr = wire;
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &a, text, sizeof text) ? std::string(text) : std::string();
}

class PreferredAddresses {
  public:
    using Clock = std::chrono::steady_clock;

    // Marks the address from `now` on; the time of its last mark before (none: it was not marked).
    std::optional<Clock::time_point> Mark(const std::string& address, Clock::time_point now) {
        std::optional<Clock::time_point> before;
        auto it = marked_.find(address);
        if (it != marked_.end() && it->second + kFor > now) before = it->second;
        marked_[address] = now;
        if (marked_.size() > kMaxPreferred) Trim(now);
        return before;
    }
    // When the address was marked, while its mark holds.
    std::optional<Clock::time_point> MarkedAt(const std::string& address, Clock::time_point now) const {
        auto it = marked_.find(address);
        if (it == marked_.end() || it->second + kFor <= now) return std::nullopt;
        return it->second;
    }
    // True when the address was marked.
    bool Unmark(const std::string& address) { return marked_.erase(address) != 0; }
    bool Holds(const std::string& address, Clock::time_point now) const {
        auto it = marked_.find(address);
        return it != marked_.end() && it->second + kFor > now;
    }
    void Clear() { marked_.clear(); }

  private:
    static constexpr auto kFor = std::chrono::seconds(kPreferredForSeconds);

    // Lapsed marks go; while still too many, the oldest.
    void Trim(Clock::time_point now) {
        std::erase_if(marked_, [&](const auto& m) { return m.second + kFor <= now; });
        while (marked_.size() > kMaxPreferred)
            marked_.erase(std::min_element(marked_.begin(), marked_.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            }));
    }

    std::unordered_map<std::string, Clock::time_point> marked_;  // the time of each address's last mark
};

}  // namespace znserver
