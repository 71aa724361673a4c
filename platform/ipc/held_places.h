// The one rule by which every bounded place of the network services (the hand-over daemon's queues,
// the remote-server control's places, log-ons waiting for their answer, the picture services, the
// snapshot server) chooses the connection to end when it holds too many: the peer address that holds
// the most pays, whatever its connections have sent; of addresses holding as many, one with failed
// log-ons first; then the connection that has made the least progress in whole steps, the longest
// waiting of those (of log-ons in line, the newest, so that one already in line is never ended for a
// crowd's newer one). A newcomer whose address holds less than its share is so never the one to go.
// A readiness loop serving such a place takes the steps of addresses that gave a right password lately
// first, then those of addresses without failed log-ons, the addresses holding the fewest first.
// A place whose holder serves only so many at a time also keeps a line of those not handed on yet,
// handed on by address in turn: addresses that gave a right password lately first (as the holder's
// log-on checks take them), then those without failed log-ons, then the one with the fewest handed on,
// its longest waiting first. An address holding places handed on takes another only while fewer than
// half of them are taken, so that a few addresses never hold them all while another's log-on waits.
// A right password lifts an address only while it holds no more in the place than one client does
// (platform::RightLifts): past that its connections rank by what it holds, as everyone's, so that an
// attacker who knows a password lifts no flood sent from its address.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/logon_throttle.h"

namespace platform {

// How far a held connection has come, in whole steps; trickled bytes are no step.
enum class HeldStep : uint8_t {
    None,       // its first message (a TLS ClientHello, a request's first part) is not whole yet
    Hello,      // the first message is whole; its handshake has not finished
    Handshake,  // the handshake has finished (or there is none); its log-on has not come
    LogOn,      // its log-on (a password, a key) has come: it waits for its answer or is served
};

// The connections (or log-ons) one bounded place holds, by an id of the owner's choosing, with their
// peer addresses and steps, and the addresses with recent failed log-ons. Not thread-safe: the place's
// owner guards it. Every operation costs O(log n).
class HeldPlaces {
  public:
    using Id = uint64_t;
    struct Limits {
        // An address's failed log-on counts for this long, for at most this many addresses (the
        // oldest marks go first).
        std::chrono::seconds failedFor{600};
        size_t failedAddresses = 65536;
    };

    HeldPlaces() : HeldPlaces(Limits{}) {}
    explicit HeldPlaces(Limits limits) : limits_(limits) {}
    HeldPlaces(const HeldPlaces&) = delete;
    HeldPlaces& operator=(const HeldPlaces&) = delete;

    // A new connection (an id held already is moved to the new address and step); its wait starts now.
    void Add(Id id, std::string_view address, HeldStep step = HeldStep::None);
    // A whole step: the connection's step rises to `step` (never falls) and its wait starts anew.
    void Stepped(Id id, HeldStep step);
    void Remove(Id id);
    bool Holds(Id id) const { return entries_.count(id) != 0; }
    HeldStep StepOf(Id id) const;
    size_t Size() const { return entries_.size(); }
    // Connections held at one step.
    size_t HeldAt(HeldStep step) const { return atStep_[static_cast<size_t>(step)]; }
    // Connections held by one address.
    size_t HeldBy(std::string_view address) const;

    // Puts what a readiness loop found ready in the order it serves them, one step each, by the rule
    // turned round: the connections of the first tier (addresses that gave a right password lately and
    // hold no more than a client) first, then those of addresses without failed log-ons; within each, the
    // addresses that hold the fewest first, of those the one longest since its last step; what is not held
    // (`idOf` gives 0 or an unknown id) goes first. A loop that serves only the first few of a round and
    // leaves the rest ready for its next one so never keeps a client's step behind more of a crowd's than one
    // round holds, however many of them are ready, nor at all where the client's address logged on lately,
    // however many addresses the crowd has. Such a loop serves at most kStepsPerRound steps a round.
    static constexpr size_t kStepsPerRound = 64;
    template <class T, class IdOf>
    void InServingOrder(std::vector<T>& items, IdOf idOf) const {
        std::vector<std::pair<ServingPlace, size_t>> ranked;
        ranked.reserve(items.size());
        for (size_t i = 0; i < items.size(); ++i) ranked.emplace_back(ServingRank(idOf(items[i])), i);
        std::sort(ranked.begin(), ranked.end());
        std::vector<T> ordered;
        ordered.reserve(items.size());
        for (const auto& r : ranked) ordered.push_back(std::move(items[r.second]));
        items.swap(ordered);
    }

    // A failed log-on of `address` (a refused password or key, a log-on abandoned before its answer,
    // a client its owner ended): for a while the address pays before addresses without one.
    void Failed(std::string_view address);
    bool HasFailed(std::string_view address) const;

    // The connection to end now, over everything held (a newcomer included); 0 when nothing is held.
    // `lookNow`, when given, tells the chosen connection's step as it stands (a step its owner has not
    // seen yet, e.g. a whole first message waiting unread): a higher one is taken and the choice made
    // again, so that only a connection that really is the furthest behind is ended.
    Id ToEnd(const std::function<HeldStep(Id)>& lookNow = {});

    // The line of held connections waiting to be handed on (log-ons to their check, say). `Wait` puts
    // one in line, the newest of its address; `HandedOn` takes it out as handed on (one not in line is
    // so counted at once): it stays held, and counts for its address until removed.
    void Wait(Id id);
    void HandedOn(Id id);
    // The places of the holder the line hands on to (0, the default: as many as it asks for). An address
    // that holds one handed on may be handed another only while fewer than half of them are: the others
    // are kept for addresses that hold none. Those beyond their first place are then never more than
    // half of them, less one, so that a connection of an address that holds none finds one free unless
    // more than half as many addresses as there are places hold one each.
    void SetHandOnPlaces(size_t places) { handOnPlaces_ = places; }
    // Whether a connection of the address may be handed on now by that rule.
    bool MayHandOnTo(std::string_view address) const;
    // The one to hand on next: of the addresses the rule lets take one more, of the first tier (lifted:
    // holding no more than a client) if any wait, else of those without a failed log-on if any wait, the one
    // with the fewest handed on, its longest waiting; 0 when none waits that may be handed on.
    Id NextToHandOn();
    size_t Waiting() const { return waiting_; }
    // Connections handed on (and not removed), of all addresses and of one.
    size_t HandedOnCount() const { return handedOn_; }
    size_t HandedOnBy(std::string_view address) const;
    // The first tier: the addresses for which `right` answers true (those that gave a right password
    // lately, by the rule of platform/base/logon_throttle.h) go before all others, in the line and in a
    // round's serving order, while they hold no more than one client does (RightLifts). An address is asked
    // when one of its connections is added or put in line and when `Recheck` says its answer may have
    // changed, and again at the head of the line before one of its connections is handed on, so that a mark
    // that lapsed meanwhile counts no more there. None (the default): no address is of the first tier.
    void SetFirstTier(std::function<bool(const std::string&)> right);
    void Recheck(std::string_view address);

  private:
    struct Address;
    // Orders a connection within the rule: less progress first, then the longest waiting (for log-ons,
    // the newest).
    struct Rank {
        uint8_t step = 0;
        int64_t wait = 0;  // smaller goes first
        Id id = 0;
        bool operator<(const Rank& o) const {
            if (step != o.step) return step < o.step;
            if (wait != o.wait) return wait < o.wait;
            return id < o.id;
        }
    };
    struct Entry {
        Address* address = nullptr;
        Rank rank;
        uint64_t waits = 0;  // its place in the line to be handed on; 0 when not in it
        bool handedOn = false;
    };
    struct Address {
        std::string name;
        std::set<Rank> held;                     // its connections, the first to go first
        std::set<std::pair<uint64_t, Id>> line;  // those waiting to be handed on, the longest waiting first
        size_t handedOn = 0;
        bool failed = false;
        bool right = false;  // its password was right lately, as last asked
        std::chrono::steady_clock::time_point failedUntil{};
        bool queued = false;  // among the addresses ordered for the choice (and for the line)
    };
    // The order of addresses for the choice: the most held first, then failed log-ons, then the rank
    // of the address's first connection to go.
    struct Order {
        size_t count = 0;
        bool failed = false;
        Rank first;
        const Address* address = nullptr;
        bool operator<(const Order& o) const {
            if (count != o.count) return count > o.count;
            if (failed != o.failed) return failed;
            return first < o.first;
        }
    };
    // The order of addresses with connections in line: the first tier first, then (of the others) those
    // without failed log-ons, then the fewest handed on, then the longest waiting.
    struct LineOrder {
        bool right = false;  // of the first tier (Lifted)
        bool failed = false;
        size_t handedOn = 0;
        uint64_t first = 0;
        const Address* address = nullptr;
        bool operator<(const LineOrder& o) const {
            if (right != o.right) return right;
            // The first tier is one, failed log-ons or not, as the checks' own line takes it.
            if (!right && failed != o.failed) return !failed;
            if (handedOn != o.handedOn) return handedOn < o.handedOn;
            return first < o.first;
        }
    };

    Rank RankOf(Id id, HeldStep step);
    // Where a connection comes in a round's serving order: its address's tier (0 the first tier, 1
    // without failed log-ons, 2 with), its count, then when it last stepped; all 0 for one not held.
    using ServingPlace = std::tuple<uint8_t, size_t, uint64_t>;
    ServingPlace ServingRank(Id id) const;
    Address& AddressNamed(std::string_view name);
    // Takes the address out of the orders before a change and puts it back after.
    void Unqueue(Address& a);
    void Requeue(Address& a);
    void DropIfUnused(Address& a);
    void ExpireFailures();

    // Whether the address's password was right lately, asked now.
    bool AskRight(const Address& a) const { return firstTier_ && firstTier_(a.name); }
    // Whether it is of the first tier: marked as last asked, and holding no more than a client.
    static bool Lifted(const Address& a) { return RightLifts(a.right, a.held.size()); }
    // Whether an address holding `handedOn` places may be handed another.
    bool MayTakeAnother(size_t handedOn) const {
        return handOnPlaces_ == 0 || handedOn == 0 || handedOn_ < handOnPlaces_ / 2;
    }

    Limits limits_;
    std::function<bool(const std::string&)> firstTier_;
    uint64_t sequence_ = 0;
    std::unordered_map<Id, Entry> entries_;
    std::unordered_map<std::string, Address> addresses_;  // nodes stay put: Entry and Order point at them
    std::set<Order> order_;
    std::set<LineOrder> line_;
    size_t waiting_ = 0;
    size_t handedOn_ = 0;
    std::array<size_t, 4> atStep_{};
    size_t handOnPlaces_ = 0;
    // Addresses marked failed, the oldest mark first.
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> failures_;
};

}  // namespace platform
