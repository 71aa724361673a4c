// The password checks of the services that take log-ons from the network. A small fixed set of
// threads runs them, at most one at a time for each source address, and each attempt counts as a
// failure of its address from the moment its check starts (a right password clears the address
// again), so that any number of parallel guessers from one address get no more tries than one
// sequential guesser under the back-off of LogOnThrottle. An attempt waits in its address's line
// until that address's check has ended and its wait has passed; one whose client has gone by its turn
// is dropped without a check, and lines are bounded, per address and in all.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/logon_throttle.h"

namespace platform {

class LogOnChecks {
  public:
    struct Limits {
        size_t threads = 2;             // checks running at once, over all addresses
        size_t waitingPerAddress = 64;  // attempts of one address in line; a further one is refused
        size_t waiting = 1024;          // attempts in line over all addresses
        LogOnThrottle::Limits backOff;
    };
    enum class Outcome { Checked, Gone };
    // Whether the client still waits for its answer; asked when its turn comes.
    using Wanted = std::function<bool()>;
    // Runs the check (a slow password hash); true when the password was right.
    using Check = std::function<bool()>;
    // Told once the attempt is over, on a checking thread: checked, or dropped for a gone client.
    using Done = std::function<void(Outcome)>;

    LogOnChecks() : LogOnChecks(Limits{}) {}
    explicit LogOnChecks(Limits limits);
    // Waits for the checks that run; attempts still in line are dropped without `done`.
    ~LogOnChecks();
    LogOnChecks(const LogOnChecks&) = delete;
    LogOnChecks& operator=(const LogOnChecks&) = delete;

    // Puts an attempt of `address` in line: its ticket, or 0 when a line is full (nothing will run).
    uint64_t Submit(const std::string& address, Wanted wanted, Check check, Done done);
    // Takes an attempt out of line: true when it had not started (`done` will not be called).
    bool Withdraw(uint64_t ticket);

  private:
    struct Attempt {
        std::string address;
        Wanted wanted;
        Check check;
        Done done;
    };
    struct Line {
        std::deque<uint64_t> tickets;
        bool checking = false;
    };
    // Shared with the clock listener, which may still run once this object is gone.
    struct Wake {
        std::mutex mutex;
        std::condition_variable changed;
    };
    void Work();
    // The next attempt that may start (0: none yet) and, when none, how long until one may (0: none
    // waits for time); under the lock.
    uint64_t Next(uint32_t& waitMs);

    Limits limits_;
    LogOnThrottle throttle_;
    std::shared_ptr<Wake> wake_;
    bool stop_ = false;
    uint64_t nextTicket_ = 1;
    std::map<uint64_t, Attempt> attempts_;
    std::map<std::string, Line> lines_;
    int clockListener_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace platform
