// The log-on checks on the fake clock: one check at a time per address under the back-off, addresses
// served in turn (those that gave a right password lately first, then those without a failed log-on),
// gone clients dropped unchecked and uncounted, bounded lines, and a fixed number of checks at once on
// normal and idle-class threads. No wait of a test outlives its deadline, also when a fault makes it fail.
#include "platform/base/logon_checks.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/testing/wait_until.h"

namespace {

using platform::LogOnChecks;
using platform::testing::WaitUntil;

// What the checks saw: the fake tick at each start, per address, and the most running at once.
struct Record {
    std::mutex mutex;
    std::condition_variable released;
    bool hold = false;      // checks wait until released
    bool holdIdle = false;  // checks on threads of the idle scheduling class wait until released
    std::map<std::string, std::vector<uint32_t>> starts;
    int running = 0;
    int mostRunning = 0;
    int runningIdle = 0;  // of those running, on threads of the idle class
    std::map<std::string, int> runningOf;
    int mostOfOneAddress = 0;
    std::vector<LogOnChecks::Outcome> outcomes;
    std::vector<std::string> order;  // the address of each check, in the order they started

    LogOnChecks::Check Check(const std::string& address, bool right = false) {
        return [this, address, right] {
            const bool idle = sched_getscheduler(0) == SCHED_IDLE;
            std::unique_lock lock(mutex);
            starts[address].push_back(platform::ClockTick());
            order.push_back(address);
            mostRunning = std::max(mostRunning, ++running);
            mostOfOneAddress = std::max(mostOfOneAddress, ++runningOf[address]);
            if (idle) ++runningIdle;
            // Bounded, so that a test that fails while checks are held still ends.
            released.wait_for(lock, std::chrono::seconds(60),
                              [this, idle] { return !hold && !(idle && holdIdle); });
            --running;
            --runningOf[address];
            if (idle) --runningIdle;
            return right;
        };
    }
    LogOnChecks::Done Done() {
        return [this](LogOnChecks::Outcome outcome) {
            std::lock_guard lock(mutex);
            outcomes.push_back(outcome);
        };
    }
    size_t Started(const std::string& address) {
        std::lock_guard lock(mutex);
        return starts[address].size();
    }
    size_t Ended() {
        std::lock_guard lock(mutex);
        return outcomes.size();
    }
    void Hold(bool on, bool idleOn = false) {
        std::lock_guard lock(mutex);
        hold = on;
        holdIdle = idleOn;
        released.notify_all();
    }
    // Checks running now: in all, and on threads of the idle class.
    std::pair<int, int> Running() {
        std::lock_guard lock(mutex);
        return {running, runningIdle};
    }
    size_t Count(LogOnChecks::Outcome outcome) {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count(outcomes.begin(), outcomes.end(), outcome));
    }
};

// Lets held checks go when a test leaves, also by a failed assertion: declared after the checks, it
// is destroyed before them, so their destructor never waits on a held check.
struct ReleaseOnExit {
    Record& record;
    ~ReleaseOnExit() { record.Hold(false); }
};

// Runs one attempt of the address to its end, moving the fake clock through its wait.
void RunOne(LogOnChecks& checks, Record& record, platform::FakeClock& clock, const std::string& address,
            bool right) {
    const size_t ended = record.Ended();
    ASSERT_NE(checks.Submit(address, nullptr, record.Check(address, right), record.Done()), 0u);
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (record.Ended() > ended) return true;
            clock.Advance(50);
            return false;
        },
        60000));
}

TEST(LogOnChecksTest, ParallelAttemptsOfOneAddressGoOneAtATimeUnderTheBackOff) {
    platform::FakeClock clock;
    platform::ScopedClock scoped(clock);
    Record record;
    LogOnChecks checks;
    for (int i = 0; i < 8; ++i)
        ASSERT_NE(checks.Submit("10.0.0.1", nullptr, record.Check("10.0.0.1"), record.Done()), 0u);
    // Three failures are free and the fourth attempt goes at once; then the clock has to move.
    ASSERT_TRUE(WaitUntil([&] { return record.Ended() == 4; }));
    // Meanwhile an attempt of another address goes without waiting for time.
    ASSERT_NE(checks.Submit("10.0.0.2", nullptr, record.Check("10.0.0.2"), record.Done()), 0u);
    ASSERT_TRUE(WaitUntil([&] { return record.Ended() == 5; }));
    EXPECT_EQ(record.Started("10.0.0.1"), 4u);
    ASSERT_TRUE(WaitUntil(
        [&] {
            clock.Advance(25);
            return record.Ended() == 9;
        },
        60000));
    const std::vector<uint32_t> starts = record.starts["10.0.0.1"];
    const uint32_t waits[] = {0, 0, 0, 1000, 2000, 4000, 8000};
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], waits[i - 1]) << "attempt " << i + 1;
    EXPECT_EQ(record.mostOfOneAddress, 1);
}

TEST(LogOnChecksTest, GoneClientsCostNoCheckAndNoCountButRightPasswordsClear) {
    platform::FakeClock clock;
    platform::ScopedClock scoped(clock);
    Record record;
    LogOnChecks checks;
    std::atomic<int> asked{0};
    for (int i = 0; i < 20; ++i) {
        checks.Submit(
            "10.0.0.1",
            [&] {
                ++asked;
                return false;
            },
            record.Check("10.0.0.1"), record.Done());
    }
    ASSERT_TRUE(WaitUntil([&] { return record.Ended() == 20; }));
    EXPECT_EQ(asked, 20);
    EXPECT_EQ(record.Started("10.0.0.1"), 0u);
    EXPECT_EQ(std::count(record.outcomes.begin(), record.outcomes.end(), LogOnChecks::Outcome::Gone), 20);
    // Nothing was counted: four attempts go without the clock moving; the fifth would wait, but the
    // fourth had the right password.
    for (int i = 0; i < 3; ++i) checks.Submit("10.0.0.1", nullptr, record.Check("10.0.0.1"), record.Done());
    checks.Submit("10.0.0.1", nullptr, record.Check("10.0.0.1", true), record.Done());
    checks.Submit("10.0.0.1", nullptr, record.Check("10.0.0.1"), record.Done());
    ASSERT_TRUE(WaitUntil([&] { return record.Ended() == 25; }, 10000));
    EXPECT_EQ(record.Started("10.0.0.1"), 5u);
}

// A right password that comes after the free tries, while the address already waits between tries,
// clears the address whole: its next three failures are free again and the fourth try goes at once,
// without the clock moving.
TEST(LogOnChecksTest, ARightPasswordAfterTheBackOffClearsItsAddressWhole) {
    platform::FakeClock clock;
    platform::ScopedClock scoped(clock);
    Record record;
    LogOnChecks checks;
    for (int i = 0; i < 6; ++i) RunOne(checks, record, clock, "10.0.0.1", false);
    RunOne(checks, record, clock, "10.0.0.1", true);
    ASSERT_EQ(record.Started("10.0.0.1"), 7u);
    for (int i = 0; i < 4; ++i) checks.Submit("10.0.0.1", nullptr, record.Check("10.0.0.1"), record.Done());
    EXPECT_TRUE(WaitUntil([&] { return record.Ended() == 11; }, 10000))
        << record.Started("10.0.0.1") - 7 << " of 4 tries after the right password went";
}

// Addresses take their turns round robin: a newcomer waits for one check of each address before it,
// not for every attempt those addresses hold.
TEST(LogOnChecksTest, AddressesTakeTurnsSoANewcomerWaitsOneRound) {
    platform::FakeClock clock;  // three tries of an address are free: no back-off in this test
    platform::ScopedClock scoped(clock);
    Record record;
    LogOnChecks::Limits limits;
    limits.threads = 1;
    limits.idleThreads = 0;
    LogOnChecks checks(limits);
    ReleaseOnExit release{record};
    record.Hold(true);
    constexpr int kAddresses = 10;
    for (int round = 0; round < 3; ++round)
        for (int a = 0; a < kAddresses; ++a) {
            const std::string address = "10.0.2." + std::to_string(a);
            ASSERT_NE(checks.Submit(address, nullptr, record.Check(address), record.Done()), 0u);
        }
    ASSERT_TRUE(WaitUntil([&] { return record.Started("10.0.2.0") == 1; }));
    ASSERT_NE(checks.Submit("10.0.3.1", nullptr, record.Check("10.0.3.1", true), record.Done()), 0u);
    record.Hold(false);
    ASSERT_TRUE(WaitUntil([&] { return record.Ended() == 3 * kAddresses + 1; }));
    std::lock_guard lock(record.mutex);
    const size_t turn = static_cast<size_t>(std::find(record.order.begin(), record.order.end(), "10.0.3.1") -
                                            record.order.begin());
    EXPECT_LE(turn, static_cast<size_t>(kAddresses)) << "checks before the newcomer's";
}

// Once each address of a crowd of guessers has had its try, a client of another address that comes
// behind their further attempts is checked next, before any of them.
TEST(LogOnChecksTest, AnAddressWithoutAFailedLogOnGoesBeforeTheCrowdsThatHaveOne) {
    Record record;
    LogOnChecks::Limits limits;
    limits.threads = 1;
    limits.idleThreads = 0;
    LogOnChecks checks(limits);
    ReleaseOnExit release{record};
    constexpr int kAddresses = 10;
    const auto crowd = [](int a) { return "10.0.2." + std::to_string(a); };
    for (int a = 0; a < kAddresses; ++a)
        ASSERT_NE(checks.Submit(crowd(a), nullptr, record.Check(crowd(a)), record.Done()), 0u);
    ASSERT_TRUE(WaitUntil([&] { return record.Ended() == kAddresses; }));
    record.Hold(true);
    ASSERT_NE(checks.Submit("hold", nullptr, record.Check("hold", true), record.Done()), 0u);
    ASSERT_TRUE(WaitUntil([&] { return record.Started("hold") == 1; }));
    for (int round = 0; round < 2; ++round)
        for (int a = 0; a < kAddresses; ++a)
            ASSERT_NE(checks.Submit(crowd(a), nullptr, record.Check(crowd(a)), record.Done()), 0u);
    ASSERT_NE(checks.Submit("10.0.3.1", nullptr, record.Check("10.0.3.1", true), record.Done()), 0u);
    record.Hold(false);
    ASSERT_TRUE(WaitUntil([&] { return record.Ended() == 3 * kAddresses + 2; }));
    std::lock_guard lock(record.mutex);
    const auto hold = std::find(record.order.begin(), record.order.end(), "hold");
    ASSERT_NE(hold, record.order.end());
    ASSERT_NE(hold + 1, record.order.end());
    EXPECT_EQ(*(hold + 1), "10.0.3.1");
}

// A first wave of guessers, one attempt in line from each of many addresses none of which has had a
// check yet, stands before a client's attempt: the client is checked next when its address gave a
// right password lately, whatever came of an attempt whose client went before its check, and not when
// a refused password came after the right one or the mark has aged. Nor when its address holds more
// than a client does, whatever password it knows: two attempts in line at once, or its next attempt
// sent while one is checked, take their turn as everyone's do.
TEST(LogOnChecksTest, AnAddressThatGaveARightPasswordGoesBeforeAFirstWave) {
    enum class Before { Right, Refused, Gone, Aged };
    struct Case {
        const char* history;
        std::vector<Before> before;
        size_t attempts;    // the client's attempts in line behind the crowd
        bool whileChecked;  // they came while an attempt of its address was checked
        bool next;
    };
    const Case cases[] = {
        {"a right password", {Before::Right}, 1, false, true},
        {"a right password, then a client gone before its check",
         {Before::Right, Before::Gone},
         1,
         false,
         true},
        {"a right password, then a refused one", {Before::Right, Before::Refused}, 1, false, false},
        {"a right password ten minutes ago", {Before::Right, Before::Aged}, 1, false, false},
        {"a right password, then two attempts at once", {Before::Right}, 2, false, false},
        {"a right password, then one attempt while another is checked", {Before::Right}, 1, true, false},
    };
    const std::string client = "10.0.7.1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.history);
        platform::FakeClock clock;
        platform::ScopedClock scoped(clock);
        Record record;
        LogOnChecks::Limits limits;
        limits.threads = 1;
        limits.idleThreads = 0;
        LogOnChecks checks(limits);
        ReleaseOnExit release{record};
        for (const Before step : c.before) {
            if (step == Before::Aged) {
                clock.Advance(limits.backOff.rightForMs);
            } else if (step == Before::Gone) {
                const size_t ended = record.Ended();
                ASSERT_NE(checks.Submit(
                              client, [] { return false; }, record.Check(client), record.Done()),
                          0u);
                ASSERT_TRUE(WaitUntil([&] { return record.Ended() > ended; }));
            } else {
                RunOne(checks, record, clock, client, step == Before::Right);
            }
        }
        // The one check that runs is held (the client's own, a right one, where its next attempt comes
        // meanwhile), while the others come.
        record.Hold(true);
        const std::string held = c.whileChecked ? client : "hold";
        const size_t startedBefore = record.Started(held);
        ASSERT_NE(checks.Submit(held, nullptr, record.Check(held, true), record.Done()), 0u);
        ASSERT_TRUE(WaitUntil([&] { return record.Started(held) == startedBefore + 1; }));
        const size_t heldAt = [&] {
            std::lock_guard lock(record.mutex);
            return record.order.size() - 1;
        }();
        // The crowd's addresses sort both before and after the client's.
        constexpr int kCrowd = 100;
        const auto crowd = [](int a) {
            return "10.0." + std::to_string(6 + a % 2 * 2) + "." + std::to_string(a);
        };
        for (int a = 0; a < kCrowd; ++a)
            ASSERT_NE(checks.Submit(crowd(a), nullptr, record.Check(crowd(a)), record.Done()), 0u);
        for (size_t i = 0; i < c.attempts; ++i)
            ASSERT_NE(checks.Submit(client, nullptr, record.Check(client, true), record.Done()), 0u);
        const size_t ended = record.Ended();
        record.Hold(false);
        ASSERT_TRUE(WaitUntil([&] { return record.Ended() == ended + kCrowd + c.attempts + 1; }));
        std::lock_guard lock(record.mutex);
        ASSERT_GT(record.order.size(), heldAt + 1);
        const auto after = record.order.begin() + static_cast<std::ptrdiff_t>(heldAt + 1);
        EXPECT_EQ(*after == client, c.next)
            << "checked after the held one: " << *after << "; the client's was check "
            << std::find(after, record.order.end(), client) - after + 1 << " after it";
    }
}

// With every line full, a newcomer of an address that holds less than its share takes the place of
// the newest attempt of the address holding the most, which is told it was dropped; a newcomer of an
// address that holds its share or more is refused.
TEST(LogOnChecksTest, AFullLineTakesAnAddressBelowItsShare) {
    Record record;
    LogOnChecks::Limits limits;
    limits.threads = 1;
    limits.idleThreads = 0;
    limits.waitingPerAddress = 8;
    limits.waiting = 12;
    LogOnChecks checks(limits);
    ReleaseOnExit release{record};
    record.Hold(true);
    ASSERT_NE(checks.Submit("hold", nullptr, record.Check("hold", true), record.Done()), 0u);
    ASSERT_TRUE(WaitUntil([&] { return record.Started("hold") == 1; }));
    // 12 waiting: 7 of "a", 5 of "b".
    for (int i = 0; i < 7; ++i) ASSERT_NE(checks.Submit("a", nullptr, record.Check("a"), record.Done()), 0u);
    for (int i = 0; i < 5; ++i) ASSERT_NE(checks.Submit("b", nullptr, record.Check("b"), record.Done()), 0u);
    // Two addresses share 12 places: "a" holds more than its 6 and is refused; "b" holds less and
    // comes in, in place of the newest of "a".
    EXPECT_EQ(checks.Submit("a", nullptr, record.Check("a"), record.Done()), 0u);
    EXPECT_EQ(record.Count(LogOnChecks::Outcome::Dropped), 0u);
    EXPECT_NE(checks.Submit("b", nullptr, record.Check("b"), record.Done()), 0u);
    EXPECT_EQ(record.Count(LogOnChecks::Outcome::Dropped), 1u);
    // Newcomers of addresses holding none come in while 6 and 6 wait, then 6 and 5.
    EXPECT_NE(checks.Submit("c", nullptr, record.Check("c", true), record.Done()), 0u);
    EXPECT_NE(checks.Submit("d", nullptr, record.Check("d", true), record.Done()), 0u);
    EXPECT_EQ(record.Count(LogOnChecks::Outcome::Dropped), 3u);
    // "b" holds 5, more than its share of 12 among four: refused, nothing more dropped.
    EXPECT_EQ(checks.Submit("b", nullptr, record.Check("b"), record.Done()), 0u);
    EXPECT_EQ(record.Count(LogOnChecks::Outcome::Dropped), 3u);
    record.Hold(false);
    ASSERT_TRUE(WaitUntil([&] { return record.Ended() == 16; }));
    EXPECT_EQ(record.Started("a"), 5u);
    EXPECT_EQ(record.Started("b"), 5u);
    EXPECT_EQ(record.Started("c"), 1u);
    EXPECT_EQ(record.Started("d"), 1u);
}

TEST(LogOnChecksTest, LinesAreBoundedAndAWithdrawnAttemptNeverRuns) {
    Record record;
    LogOnChecks::Limits limits;
    limits.threads = 1;  // "b" waits while "a" is checked
    limits.idleThreads = 0;
    limits.waitingPerAddress = 2;
    limits.waiting = 3;
    LogOnChecks checks(limits);
    ReleaseOnExit release{record};
    record.Hold(true);
    ASSERT_NE(checks.Submit("a", nullptr, record.Check("a", true), record.Done()), 0u);
    ASSERT_TRUE(WaitUntil([&] { return record.Started("a") == 1; }));
    const uint64_t second = checks.Submit("a", nullptr, record.Check("a", true), record.Done());
    ASSERT_NE(second, 0u);
    ASSERT_NE(checks.Submit("a", nullptr, record.Check("a", true), record.Done()), 0u);
    EXPECT_EQ(checks.Submit("a", nullptr, record.Check("a", true), record.Done()), 0u);  // its line is full
    ASSERT_NE(checks.Submit("b", nullptr, record.Check("b", true), record.Done()), 0u);
    // All lines are full: "c" holds less than its share and takes the place of the newest of "a";
    // then each address holds its share (none: three places for four) and "d" is refused.
    ASSERT_NE(checks.Submit("c", nullptr, record.Check("c", true), record.Done()), 0u);
    EXPECT_EQ(record.Count(LogOnChecks::Outcome::Dropped), 1u);
    EXPECT_EQ(checks.Submit("d", nullptr, record.Check("d", true), record.Done()), 0u);
    EXPECT_TRUE(checks.Withdraw(second));
    EXPECT_FALSE(checks.Withdraw(second));
    ASSERT_NE(checks.Submit("d", nullptr, record.Check("d", true), record.Done()), 0u);
    record.Hold(false);
    ASSERT_TRUE(WaitUntil([&] { return record.Ended() == 5; }));
    EXPECT_EQ(record.Started("a"), 1u);
    EXPECT_EQ(record.Started("d"), 1u);
}

// As many checks run at once as there are threads: the normal ones, and beyond them the idle ones,
// which each take an attempt while the normal threads are busy.
TEST(LogOnChecksTest, AFixedNumberOfChecksRunAtOnce) {
    struct Case {
        size_t threads, idleThreads;
    };
    for (const Case& c : {Case{2, 0}, Case{2, 3}, Case{1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.threads << " normal, " << c.idleThreads << " idle threads");
        Record record;
        LogOnChecks::Limits limits;
        limits.threads = c.threads;
        limits.idleThreads = c.idleThreads;
        LogOnChecks checks(limits);
        ReleaseOnExit release{record};
        record.Hold(true);
        for (int i = 0; i < 100; ++i) {
            const std::string address = "10.0.1." + std::to_string(i);
            ASSERT_NE(checks.Submit(address, nullptr, record.Check(address, true), record.Done()), 0u);
        }
        const int all = static_cast<int>(c.threads + c.idleThreads);
        EXPECT_TRUE(WaitUntil([&] { return record.Running().first == all; }, 60000))
            << record.Running().first << " running";
        EXPECT_EQ(record.Running().second, static_cast<int>(c.idleThreads)) << "on idle-class threads";
        record.Hold(false);
        ASSERT_TRUE(WaitUntil([&] { return record.Ended() == 100; }, 60000));
        EXPECT_EQ(record.mostRunning, all);
    }
}

// Two normal and two idle-class check threads, whose checks are held until released.
struct TwoOfEachClass {
    static LogOnChecks::Limits Limits() {
        LogOnChecks::Limits limits;
        limits.threads = 2;
        limits.idleThreads = 2;
        return limits;
    }
    TwoOfEachClass() { record.Hold(true); }
    void Submit(const std::string& address) {
        ASSERT_NE(checks.Submit(address, nullptr, record.Check(address, true), record.Done()), 0u);
    }
    Record record;
    LogOnChecks checks{Limits()};
    ReleaseOnExit release{record};
};

// A few log-ons at once wait for a normal thread: an idle-class thread leaves them, as a busy machine
// may leave it without a core for minutes; only a longer line is worked off on the idle threads too.
TEST(LogOnChecksTest, AFewAttemptsWaitForANormalThreadNotAnIdleOne) {
    TwoOfEachClass line;
    Record& record = line.record;
    LogOnChecks& checks = line.checks;
    int submitted = 0;
    const auto submit = [&](int count) {
        for (int i = 0; i < count; ++i) line.Submit("10.0.5." + std::to_string(submitted++));
    };
    submit(2);
    ASSERT_TRUE(WaitUntil([&] { return record.Running().first == 2; }, 60000))
        << record.Running().first << " running";
    // Both normal threads are busy: the next two wait for them, however often an idle thread looks.
    const uint64_t left = checks.LeftByIdleThreads();
    submit(2);
    ASSERT_TRUE(
        WaitUntil([&] { return checks.LeftByIdleThreads() > left || record.Running().second > 0; }, 60000));
    EXPECT_EQ(record.Running(), std::make_pair(2, 0)) << "running in all, on idle-class threads";
    // Four more make a line longer than the normal threads work off in two checks each, also once
    // both idle threads have taken one.
    submit(4);
    EXPECT_TRUE(WaitUntil([&] { return record.Running().second == 2; }, 60000))
        << record.Running().second << " on idle-class threads";
    record.Hold(false);
    ASSERT_TRUE(WaitUntil([&] { return record.Ended() == 8; }, 60000));
}

// The normal threads go on through the line while every idle thread's check is held.
TEST(LogOnChecksTest, NormalThreadsGoOnWhileTheIdleOnesAreHeld) {
    TwoOfEachClass line;
    Record& record = line.record;
    constexpr int kAttempts = 12;
    for (int i = 0; i < kAttempts; ++i) line.Submit("10.0.4." + std::to_string(i));
    ASSERT_TRUE(WaitUntil([&] { return record.Running().first == 4; }, 60000))
        << record.Running().first << " running";
    ASSERT_EQ(record.Running().second, 2) << "on idle-class threads";
    record.Hold(false, true);
    EXPECT_TRUE(WaitUntil([&] { return record.Ended() == kAttempts - 2; }, 60000))
        << record.Ended() << " of " << kAttempts - 2 << " ended";
    EXPECT_EQ(record.Running(), std::make_pair(2, 2));
    record.Hold(false);
    ASSERT_TRUE(WaitUntil([&] { return record.Ended() == kAttempts; }, 60000));
}

}  // namespace
