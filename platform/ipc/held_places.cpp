// The choice of the connection to end in a bounded place: addresses kept in the order of the rule,
// each with its connections in the order they would go, so that a flood costs each arrival O(log n);
// and, in a second order, the addresses whose connections wait to be handed on.
#include "platform/ipc/held_places.h"

namespace platform {

HeldPlaces::Rank HeldPlaces::RankOf(Id id, HeldStep step) {
    Rank r;
    r.step = static_cast<uint8_t>(step);
    const int64_t order = static_cast<int64_t>(++sequence_);
    // Connections still on their way go longest waiting first; log-ons in line go newest first.
    r.wait = step == HeldStep::LogOn ? -order : order;
    r.id = id;
    return r;
}

HeldPlaces::Address& HeldPlaces::AddressNamed(std::string_view name) {
    auto it = addresses_.find(std::string(name));
    if (it == addresses_.end()) it = addresses_.emplace(std::string(name), Address{}).first;
    it->second.name = it->first;
    return it->second;
}

void HeldPlaces::Unqueue(Address& a) {
    if (!a.queued) return;
    order_.erase(Order{a.held.size(), a.failed, *a.held.begin(), &a});
    if (!a.line.empty()) line_.erase(LineOrder{Lifted(a), a.failed, a.handedOn, a.line.begin()->first, &a});
    a.queued = false;
}

void HeldPlaces::Requeue(Address& a) {
    if (a.queued || a.held.empty()) return;
    order_.insert(Order{a.held.size(), a.failed, *a.held.begin(), &a});
    if (!a.line.empty()) line_.insert(LineOrder{Lifted(a), a.failed, a.handedOn, a.line.begin()->first, &a});
    a.queued = true;
}

void HeldPlaces::DropIfUnused(Address& a) {
    if (!a.held.empty() || a.failed) return;
    const std::string name = a.name;  // the key must outlive the node it names
    addresses_.erase(name);
}

void HeldPlaces::Add(Id id, std::string_view address, HeldStep step) {
    ExpireFailures();
    Remove(id);
    Address& a = AddressNamed(address);
    Unqueue(a);
    a.right = AskRight(a);
    Entry e;
    e.address = &a;
    e.rank = RankOf(id, step);
    ++atStep_[e.rank.step];
    a.held.insert(e.rank);
    entries_[id] = e;
    Requeue(a);
}

void HeldPlaces::Stepped(Id id, HeldStep step) {
    auto it = entries_.find(id);
    if (it == entries_.end() || static_cast<uint8_t>(step) <= it->second.rank.step) return;
    Address& a = *it->second.address;
    Unqueue(a);
    a.held.erase(it->second.rank);
    --atStep_[it->second.rank.step];
    it->second.rank = RankOf(id, step);
    ++atStep_[it->second.rank.step];
    a.held.insert(it->second.rank);
    Requeue(a);
}

void HeldPlaces::Remove(Id id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    Address& a = *it->second.address;
    Unqueue(a);
    a.held.erase(it->second.rank);
    --atStep_[it->second.rank.step];
    if (it->second.waits != 0) {
        a.line.erase({it->second.waits, id});
        --waiting_;
    }
    if (it->second.handedOn) {
        --a.handedOn;
        --handedOn_;
    }
    entries_.erase(it);
    Requeue(a);
    DropIfUnused(a);
}

void HeldPlaces::Wait(Id id) {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.waits != 0 || it->second.handedOn) return;
    Address& a = *it->second.address;
    Unqueue(a);
    a.right = AskRight(a);
    it->second.waits = ++sequence_;
    a.line.emplace(it->second.waits, id);
    ++waiting_;
    Requeue(a);
}

void HeldPlaces::HandedOn(Id id) {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.handedOn) return;
    Address& a = *it->second.address;
    Unqueue(a);
    if (it->second.waits != 0) {
        a.line.erase({it->second.waits, id});
        it->second.waits = 0;
        --waiting_;
    }
    it->second.handedOn = true;
    ++a.handedOn;
    ++handedOn_;
    Requeue(a);
}

bool HeldPlaces::MayHandOnTo(std::string_view address) const { return MayTakeAnother(HandedOnBy(address)); }

size_t HeldPlaces::HandedOnBy(std::string_view address) const {
    auto it = addresses_.find(std::string(address));
    return it == addresses_.end() ? 0 : it->second.handedOn;
}

HeldPlaces::Id HeldPlaces::NextToHandOn() {
    ExpireFailures();
    for (;;) {
        // While any address may take another place, the head of the line goes; else the first of each
        // tier that holds none handed on (each tier keeps those with the fewest first).
        auto next = line_.begin();
        if (next != line_.end() && !MayTakeAnother(next->handedOn)) {
            next = line_.end();
            for (const auto& [right, failed] : {std::pair{true, false}, {false, false}, {false, true}}) {
                auto first = line_.lower_bound(LineOrder{right, failed, 0, 0, nullptr});
                if (first != line_.end() && first->right == right && (right || first->failed == failed) &&
                    first->handedOn == 0) {
                    next = first;
                    break;
                }
            }
        }
        if (next == line_.end()) return 0;
        Address& a = addresses_.at(next->address->name);
        // A first-tier mark is asked again where it decides: one that lapsed puts the address back.
        if (Lifted(a) && !AskRight(a)) {
            Unqueue(a);
            a.right = false;
            Requeue(a);
            continue;
        }
        return a.line.begin()->second;
    }
}

void HeldPlaces::SetFirstTier(std::function<bool(const std::string&)> right) {
    firstTier_ = std::move(right);
    for (auto& [name, a] : addresses_) Recheck(name);
}

void HeldPlaces::Recheck(std::string_view address) {
    auto it = addresses_.find(std::string(address));
    if (it == addresses_.end()) return;
    Address& a = it->second;
    Unqueue(a);
    a.right = AskRight(a);
    Requeue(a);
}

HeldStep HeldPlaces::StepOf(Id id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? HeldStep::None : static_cast<HeldStep>(it->second.rank.step);
}

HeldPlaces::ServingPlace HeldPlaces::ServingRank(Id id) const {
    auto it = entries_.find(id);
    if (it == entries_.end()) return {0, 0, 0};
    const Address& a = *it->second.address;
    // The first-tier mark as last asked (on an arrival, a line entry or a recheck): asking it for every
    // ready connection of a round would cost a throttle look each. It lifts an address that holds no
    // more than a client; one holding more ranks by its count, as every address does.
    const uint8_t tier = Lifted(a) ? 0 : a.failed ? 2 : 1;
    // Log-ons keep their order negated (the newest goes first when one must end): its size is the time.
    const int64_t wait = it->second.rank.wait;
    return {tier, a.held.size(), static_cast<uint64_t>(wait < 0 ? -wait : wait)};
}

size_t HeldPlaces::HeldBy(std::string_view address) const {
    auto it = addresses_.find(std::string(address));
    return it == addresses_.end() ? 0 : it->second.held.size();
}

void HeldPlaces::Failed(std::string_view address) {
    ExpireFailures();
    Address& a = AddressNamed(address);
    a.failedUntil = std::chrono::steady_clock::now() + limits_.failedFor;
    if (a.failed) return;  // its mark is queued already; it is looked at again when it comes due
    Unqueue(a);
    a.failed = true;
    Requeue(a);
    failures_.emplace_back(a.failedUntil, a.name);
    // Beyond the cap the oldest mark goes, whatever its time.
    while (failures_.size() > limits_.failedAddresses) {
        auto found = addresses_.find(failures_.front().second);
        failures_.pop_front();
        if (found == addresses_.end()) continue;
        Address& oldest = found->second;
        Unqueue(oldest);
        oldest.failed = false;
        Requeue(oldest);
        DropIfUnused(oldest);
    }
}

bool HeldPlaces::HasFailed(std::string_view address) const {
    auto it = addresses_.find(std::string(address));
    return it != addresses_.end() && it->second.failed;
}

void HeldPlaces::ExpireFailures() {
    const auto now = std::chrono::steady_clock::now();
    while (!failures_.empty() && failures_.front().first <= now) {
        const std::string name = std::move(failures_.front().second);
        failures_.pop_front();
        auto found = addresses_.find(name);
        if (found == addresses_.end()) continue;
        Address& a = found->second;
        if (a.failedUntil > now) {  // marked again meanwhile: due later
            failures_.emplace_back(a.failedUntil, name);
            continue;
        }
        Unqueue(a);
        a.failed = false;
        Requeue(a);
        DropIfUnused(a);
    }
}

HeldPlaces::Id HeldPlaces::ToEnd(const std::function<HeldStep(Id)>& lookNow) {
    ExpireFailures();
    // Each look can only raise a step, so this ends after at most three looks per connection.
    for (;;) {
        if (order_.empty()) return 0;
        const Id chosen = order_.begin()->first.id;
        if (!lookNow) return chosen;
        const HeldStep now = lookNow(chosen);
        if (static_cast<uint8_t>(now) <= entries_.at(chosen).rank.step) return chosen;
        Stepped(chosen, now);
    }
}

}  // namespace platform
