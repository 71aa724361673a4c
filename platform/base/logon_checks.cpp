// Password checks in line per address, on a fixed set of threads: a few at the normal priority, the
// others at the idle scheduling class.
#include "platform/base/logon_checks.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/base/clock.h"

namespace platform {

namespace {

constexpr size_t kMostThreads = 64;

size_t CoresToUse() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
}

// Puts the calling thread in the idle scheduling class, else at the lowest priority: false when
// neither is allowed.
bool ToIdleClass() {
    sched_param param{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0) return true;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19) == 0;
}

}  // namespace

LogOnChecks::LogOnChecks(Limits limits)
    : limits_(limits), throttle_(limits.backOff), wake_(std::make_shared<Wake>()) {
    limits_.threads = std::max<size_t>(1, limits_.threads);
    if (limits_.idleThreads == kCoresLeft) {
        const size_t cores = CoresToUse();
        limits_.idleThreads = cores > limits_.threads ? cores - limits_.threads : 0;
    }
    limits_.idleThreads =
        std::min(limits_.idleThreads, kMostThreads > limits_.threads ? kMostThreads - limits_.threads : 0);
    // A clock moved by hand (tests) changes the waits of the lines.
    std::weak_ptr<Wake> weak = wake_;
    clockListener_ = AddClockListener([weak] {
        if (std::shared_ptr<Wake> wake = weak.lock()) {
            std::lock_guard hold(wake->mutex);
            wake->changed.notify_all();
        }
    });
    for (size_t i = 0; i < limits_.threads; ++i) threads_.emplace_back([this] { Work(false); });
    for (size_t i = 0; i < limits_.idleThreads; ++i) threads_.emplace_back([this] { Work(true); });
}

LogOnChecks::~LogOnChecks() {
    RemoveClockListener(clockListener_);
    {
        std::lock_guard hold(wake_->mutex);
        stop_ = true;
        wake_->changed.notify_all();
    }
    for (std::thread& t : threads_) t.join();
}

uint64_t LogOnChecks::Displaced(const std::string& address) const {
    size_t own = 0;
    size_t addresses = 0;
    const Line* busiest = nullptr;
    for (const auto& [lineAddress, line] : lines_) {
        if (line.tickets.empty()) continue;
        ++addresses;
        if (lineAddress == address) own = line.tickets.size();
        // Of lines holding as many, the one with the newest attempt.
        if (!busiest || line.tickets.size() > busiest->tickets.size() ||
            (line.tickets.size() == busiest->tickets.size() && line.tickets.back() > busiest->tickets.back()))
            busiest = &line;
    }
    if (own == 0) ++addresses;
    const size_t share = limits_.waiting / std::max<size_t>(1, addresses);
    if (!busiest || own >= share || own + 1 >= busiest->tickets.size()) return 0;
    return busiest->tickets.back();
}

uint64_t LogOnChecks::Submit(const std::string& address, Wanted wanted, Check check, Done done) {
    Attempt dropped;  // its functions run outside the lock
    uint64_t ticket = 0;
    {
        std::lock_guard hold(wake_->mutex);
        if (stop_) return 0;
        auto own = lines_.find(address);
        if (own != lines_.end() && own->second.tickets.size() >= limits_.waitingPerAddress) return 0;
        if (attempts_.size() >= limits_.waiting) {
            const uint64_t displaced = Displaced(address);
            if (displaced == 0) return 0;
            auto node = attempts_.extract(displaced);
            dropped = std::move(node.mapped());
            Line& line = lines_[dropped.address];
            line.tickets.pop_back();
            if (line.tickets.empty() && !line.checking) lines_.erase(dropped.address);
        }
        ticket = nextTicket_++;
        attempts_.emplace(ticket, Attempt{address, std::move(wanted), std::move(check), std::move(done)});
        Line& line = lines_[address];
        line.tickets.push_back(ticket);
        line.most = std::max(line.most, line.tickets.size() + (line.checking ? 1 : 0));
    }
    // All: an idle thread that wakes leaves the attempt to a normal one that waits.
    wake_->changed.notify_all();
    if (dropped.done) {
        try {
            dropped.done(Outcome::Dropped);
        } catch (...) {
        }
    }
    return ticket;
}

uint64_t LogOnChecks::LeftByIdleThreads() const {
    std::lock_guard hold(wake_->mutex);
    return idleLeft_;
}

bool LogOnChecks::Withdraw(uint64_t ticket) {
    Attempt gone;  // its functions end outside the lock
    {
        std::lock_guard hold(wake_->mutex);
        auto it = attempts_.find(ticket);
        if (it == attempts_.end()) return false;
        gone = std::move(it->second);
        attempts_.erase(it);
        auto line = lines_.find(gone.address);
        if (line != lines_.end()) {
            std::erase(line->second.tickets, ticket);
            if (line->second.tickets.empty() && !line->second.checking) lines_.erase(line);
        }
        // The line's next attempt may now be the first to go.
        wake_->changed.notify_all();
    }
    return true;
}

uint64_t LogOnChecks::Next(uint32_t& waitMs) {
    waitMs = 0;
    // Round robin within three tiers, the first that has an address that may go now: addresses that
    // gave a right password lately (and none refused since) while they have held no more than one
    // client holds since their last check began, then those without a failed log-on that still counts,
    // then the others. So a crowd of guessers, once each of its addresses has had a try, no longer
    // stands before a client of another address; a client that has logged on before, as clients that
    // reconnect have, goes before even a crowd's first wave, which no guess can join; and an address
    // that sends more log-ons than a client, whatever password it knows, takes its turns as all do.
    enum Tier { Right, Clean, Failed, None };
    Tier bestTier = None;
    std::map<std::string, Line>::iterator best;
    const auto after = lines_.upper_bound(lastTurn_);
    for (const bool wrapped : {false, true}) {
        const auto from = wrapped ? lines_.begin() : after;
        const auto to = wrapped ? after : lines_.end();
        for (auto it = from; it != to && bestTier != Right; ++it) {
            const auto& [address, line] = *it;
            if (line.checking || line.tickets.empty()) continue;
            const uint32_t wait = throttle_.WaitMs(address);
            if (wait > 0) {
                waitMs = waitMs == 0 ? wait : std::min(waitMs, wait);
                continue;
            }
            const Tier tier = RightLifts(throttle_.HasSucceeded(address), line.most) ? Right
                              : throttle_.HasFailed(address)                         ? Failed
                                                                                     : Clean;
            if (tier < bestTier) {
                bestTier = tier;
                best = it;
            }
        }
    }
    if (bestTier == None) return 0;
    lastTurn_ = best->first;
    return best->second.tickets.front();
}

void LogOnChecks::Work(bool idle) {
    // An extra thread never competes with the lanes at their priority.
    if (idle && !ToIdleClass()) return;
    std::unique_lock lock(wake_->mutex);
    while (!stop_) {
        uint32_t waitMs = 0;
        // An idle thread takes an attempt only while no normal thread waits for one and the line holds
        // more than the normal threads work off in two checks each: an attempt it takes waits for what
        // idle time comes, which a machine whose lanes are busy may not leave for minutes, so a few
        // log-ons at once wait for a normal thread as they would without it, and only a crowd's line
        // is worked off on the idle cores as well.
        const bool idleMayTake = normalWaiting_ == 0 && attempts_.size() > 2 * limits_.threads;
        const uint64_t ticket = idle && !idleMayTake ? 0 : Next(waitMs);
        if (ticket == 0) {
            if (idle && !attempts_.empty()) ++idleLeft_;
            if (!idle) ++normalWaiting_;
            if (waitMs == 0)
                wake_->changed.wait(lock);
            else
                wake_->changed.wait_for(lock, std::chrono::milliseconds(waitMs));
            if (!idle) --normalWaiting_;
            continue;
        }
        auto node = attempts_.extract(ticket);
        Attempt attempt = std::move(node.mapped());
        Line& line = lines_[attempt.address];
        line.tickets.pop_front();
        line.checking = true;
        line.most = line.tickets.size() + 1;
        lock.unlock();
        // The next attempt may now go to an idle thread. Told outside the lock, which an idle thread
        // must hold no longer than it has to: a busy machine may leave it without a core for a while.
        wake_->changed.notify_all();

        bool wanted = true;
        try {
            wanted = !attempt.wanted || attempt.wanted();
        } catch (...) {
            wanted = false;
        }
        if (wanted) {
            // Counted from its start: a parallel attempt of the address finds the failure there.
            throttle_.Failed(attempt.address);
            bool right = false;
            try {
                right = attempt.check && attempt.check();
            } catch (...) {
                right = false;  // a check that fails is a refusal
            }
            // A right password clears the address and marks it; a refused one takes the mark away. An
            // attempt whose client went before its check leaves both as they were.
            if (right)
                throttle_.Succeeded(attempt.address);
            else
                throttle_.Refused(attempt.address);
        }
        const Outcome outcome = wanted ? Outcome::Checked : Outcome::Gone;
        try {
            if (attempt.done) attempt.done(outcome);
        } catch (...) {
        }
        const std::string address = std::move(attempt.address);
        attempt = Attempt{};

        lock.lock();
        auto it = lines_.find(address);
        if (it != lines_.end()) {
            it->second.checking = false;
            if (it->second.tickets.empty()) lines_.erase(it);
        }
        lock.unlock();
        wake_->changed.notify_all();
        lock.lock();
    }
}

}  // namespace platform
