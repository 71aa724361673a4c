// The password checks of the services that take log-ons from the network. A small fixed set of
// threads runs them, at most one at a time for each source address, and each attempt counts as a
// failure of its address from the moment its check starts (a right password clears the address
// again), so that any number of parallel guessers from one address get no more tries than one
// sequential guesser under the back-off of LogOnThrottle. An attempt waits in its address's line
// until that address's check has ended and its wait has passed; one whose client has gone by its turn
// is dropped without a check. The addresses take their turns round robin, so an attempt waits for at
// most one check of each other address ready to go, however many attempts they hold; addresses that
// gave a right password lately (and none refused since) go first while they hold no more than one
// client does, then those without a failed log-on that still counts, then those with one: a client that
// has logged on before so goes before a crowd's first wave, whose addresses have had no check yet and
// none of which can earn the first place without a right password, and a password known to an attacker
// lifts no crowd of log-ons from its address. Lines are
// bounded per address and in all; when all are full, a newcomer whose address holds less than its
// share takes the place of the newest attempt of the address that holds the most, so a crowd of
// guessers from many addresses never shuts out a client of another one.
// Two threads check at the normal priority. Further threads, up to the cores the process may use, run
// at the idle scheduling class: a crowd's first wave of guesses, none of them yet refused, stands in
// line before a client's log-on, and those threads work it off with CPU time that nothing else of the
// machine wants, so the lanes' work always comes first; they take an attempt only while both normal
// threads are busy and more attempts wait than those work off in two checks each, since an attempt an
// idle thread has taken waits for what idle time comes: a few log-ons at once wait for a normal thread
// as they would without the idle ones, and a machine without idle time still has the normal threads'
// checks.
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
    // As many idle threads as the cores this process may use, less the normal threads.
    static constexpr size_t kCoresLeft = static_cast<size_t>(-1);
    struct Limits {
        size_t threads = 2;  // checks running at once at the normal priority, over all addresses
        // Checks running at once beyond those, on threads of the idle scheduling class (at the lowest
        // priority where that class is not allowed); at most 64 threads in all.
        size_t idleThreads = kCoresLeft;
        size_t waitingPerAddress = 64;  // attempts of one address in line; a further one is refused
        size_t waiting = 1024;          // attempts in line over all addresses
        LogOnThrottle::Limits backOff;
    };
    // Checked; Gone: dropped unchecked, as its client had gone by its turn; Dropped: taken out of
    // line unchecked to make room for an address that held less than its share.
    enum class Outcome { Checked, Gone, Dropped };
    // Whether the client still waits for its answer; asked when its turn comes.
    using Wanted = std::function<bool()>;
    // Runs the check (a slow password hash); true when the password was right and its user may log on
    // (that clears the address's failures and marks it), false for a log-on that may not go on (that
    // counts against the address). On a thread of either class: a thread it starts inherits the idle
    // class.
    using Check = std::function<bool()>;
    // Told once the attempt is over: checked or gone (on a checking thread), or dropped (on the thread
    // of the Submit that took its place, after its lock is left).
    using Done = std::function<void(Outcome)>;

    LogOnChecks() : LogOnChecks(Limits{}) {}
    explicit LogOnChecks(Limits limits);
    // Waits for the checks that run; attempts still in line are dropped without `done`.
    ~LogOnChecks();
    LogOnChecks(const LogOnChecks&) = delete;
    LogOnChecks& operator=(const LogOnChecks&) = delete;

    // Puts an attempt of `address` in line: its ticket, or 0 when its address's line is full, or all
    // lines are and its address holds its share or more (nothing will run).
    uint64_t Submit(const std::string& address, Wanted wanted, Check check, Done done);
    // Takes an attempt out of line: true when it had not started (`done` will not be called).
    bool Withdraw(uint64_t ticket);
    // How many times an idle-class thread found attempts waiting and left them to the normal threads.
    uint64_t LeftByIdleThreads() const;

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
        // The most attempts it held at once (in line and in its check) since its last check began: a
        // right password lifts the address only while that is no more than one client holds, so an
        // address that sends its next log-on while one is checked takes its turn as everyone does.
        size_t most = 0;
    };
    // Shared with the clock listener, which may still run once this object is gone.
    struct Wake {
        std::mutex mutex;
        std::condition_variable changed;
    };
    void Work(bool idle);
    // The next attempt that may start (0: none yet) and, when none, how long until one may (0: none
    // waits for time); under the lock.
    uint64_t Next(uint32_t& waitMs);

    // With all lines full: the attempt to drop for a newcomer of `address` (0: none, refuse it).
    uint64_t Displaced(const std::string& address) const;

    Limits limits_;
    LogOnThrottle throttle_;
    std::shared_ptr<Wake> wake_;
    bool stop_ = false;
    size_t normalWaiting_ = 0;  // normal threads waiting for an attempt they may start
    uint64_t idleLeft_ = 0;     // see LeftByIdleThreads
    uint64_t nextTicket_ = 1;
    std::map<uint64_t, Attempt> attempts_;
    std::map<std::string, Line> lines_;
    std::string lastTurn_;  // the address whose attempt started last; the next turn is the next address
    int clockListener_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace platform
