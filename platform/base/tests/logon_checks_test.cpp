// The log-on checks on the fake clock: one check at a time per address with the back-off counted from
// each start, other addresses served meanwhile, gone clients dropped unchecked and uncounted, bounded
// lines, a right password clearing its address, and a fixed number of checks running at once.
#include "platform/base/logon_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
    bool hold = false;  // checks wait until released
    std::map<std::string, std::vector<uint32_t>> starts;
    int running = 0;
    int mostRunning = 0;
    std::map<std::string, int> runningOf;
    int mostOfOneAddress = 0;
    std::vector<LogOnChecks::Outcome> outcomes;

    LogOnChecks::Check Check(const std::string& address, bool right = false) {
        return [this, address, right] {
            std::unique_lock lock(mutex);
            starts[address].push_back(platform::ClockTick());
            mostRunning = std::max(mostRunning, ++running);
            mostOfOneAddress = std::max(mostOfOneAddress, ++runningOf[address]);
            released.wait(lock, [this] { return !hold; });
            --running;
            --runningOf[address];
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
    void Hold(bool on) {
        std::lock_guard lock(mutex);
        hold = on;
        released.notify_all();
    }
};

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

TEST(LogOnChecksTest, LinesAreBoundedAndAWithdrawnAttemptNeverRuns) {
    Record record;
    LogOnChecks::Limits limits;
    limits.waitingPerAddress = 2;
    limits.waiting = 3;
    LogOnChecks checks(limits);
    record.Hold(true);
    ASSERT_NE(checks.Submit("a", nullptr, record.Check("a", true), record.Done()), 0u);
    ASSERT_TRUE(WaitUntil([&] { return record.Started("a") == 1; }));
    const uint64_t second = checks.Submit("a", nullptr, record.Check("a", true), record.Done());
    ASSERT_NE(second, 0u);
    ASSERT_NE(checks.Submit("a", nullptr, record.Check("a", true), record.Done()), 0u);
    EXPECT_EQ(checks.Submit("a", nullptr, record.Check("a", true), record.Done()), 0u);  // its line is full
    ASSERT_NE(checks.Submit("b", nullptr, record.Check("b", true), record.Done()), 0u);
    EXPECT_EQ(checks.Submit("c", nullptr, record.Check("c", true), record.Done()), 0u);  // all lines are full
    EXPECT_TRUE(checks.Withdraw(second));
    EXPECT_FALSE(checks.Withdraw(second));
    ASSERT_NE(checks.Submit("c", nullptr, record.Check("c", true), record.Done()), 0u);
    record.Hold(false);
    ASSERT_TRUE(WaitUntil([&] { return record.Ended() == 4; }));
    EXPECT_EQ(record.Started("a"), 2u);
}

TEST(LogOnChecksTest, AFixedNumberOfChecksRunAtOnce) {
    Record record;
    LogOnChecks::Limits limits;
    limits.threads = 2;
    LogOnChecks checks(limits);
    record.Hold(true);
    for (int i = 0; i < 100; ++i) {
        const std::string address = "10.0.1." + std::to_string(i);
        ASSERT_NE(checks.Submit(address, nullptr, record.Check(address, true), record.Done()), 0u);
    }
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(record.mutex);
        return record.running == 2;
    }));
    record.Hold(false);
    ASSERT_TRUE(WaitUntil([&] { return record.Ended() == 100; }));
    EXPECT_EQ(record.mostRunning, 2);
}

}  // namespace
