// The log-on throttle on the fake clock: free failures, doubling waits up to the ceiling, addresses kept
// apart, a success or a quiet while clearing an address, the marks of right passwords, and the bounds.
#include "platform/base/logon_throttle.h"

#include <gtest/gtest.h>

#include "platform/base/clock.h"

namespace {

TEST(LogOnThrottleTest, WaitsDoubleAfterTheFreeFailuresUpToTheCeiling) {
    platform::FakeClock clock;
    platform::ScopedClock scoped(clock);
    platform::LogOnThrottle throttle;
    const std::pair<int, uint32_t> afterFailures[] = {{1, 0},     {2, 0},     {3, 0},    {4, 1000},
                                                      {5, 2000},  {6, 4000},  {7, 8000}, {8, 16000},
                                                      {9, 30000}, {40, 30000}};
    int failures = 0;
    for (const auto& [count, wait] : afterFailures) {
        while (failures < count) {
            throttle.Failed("10.1.1.1");
            ++failures;
        }
        EXPECT_EQ(throttle.WaitMs("10.1.1.1"), wait) << count;
    }
    // Another address is not slowed; the wait runs down with time.
    EXPECT_EQ(throttle.WaitMs("10.1.1.2"), 0u);
    clock.Advance(12000);
    EXPECT_EQ(throttle.WaitMs("10.1.1.1"), 18000u);
    clock.Advance(18000);
    EXPECT_EQ(throttle.WaitMs("10.1.1.1"), 0u);
    // The count stays: the next failure waits the ceiling again, until a success clears it.
    throttle.Failed("10.1.1.1");
    EXPECT_EQ(throttle.WaitMs("10.1.1.1"), 30000u);
    throttle.Succeeded("10.1.1.1");
    EXPECT_EQ(throttle.WaitMs("10.1.1.1"), 0u);
}

TEST(LogOnThrottleTest, QuietAddressesAreForgottenAndTheTableIsBounded) {
    platform::FakeClock clock;
    platform::ScopedClock scoped(clock);
    platform::LogOnThrottle::Limits limits;
    limits.maxAddresses = 3;
    platform::LogOnThrottle throttle(limits);
    for (int i = 0; i < 5; ++i) throttle.Failed("a");
    clock.Advance(limits.forgetMs);
    EXPECT_EQ(throttle.WaitMs("a"), 0u);
    throttle.Failed("a");
    EXPECT_EQ(throttle.WaitMs("a"), 0u);  // counted afresh: one failure is free

    for (const char* address : {"b", "c"}) {
        clock.Advance(10);
        for (int i = 0; i < 5; ++i) throttle.Failed(address);
    }
    clock.Advance(10);
    for (int i = 0; i < 5; ++i) throttle.Failed("d");  // "a", the oldest, makes room
    EXPECT_GT(throttle.WaitMs("b"), 0u);
    EXPECT_GT(throttle.WaitMs("c"), 0u);
    EXPECT_GT(throttle.WaitMs("d"), 0u);
}

// A right password marks its address until a refused one, or until the mark ages; a failure counted
// at an attempt's start leaves it. The marks are bounded: past the bound the oldest goes.
TEST(LogOnThrottleTest, ARightPasswordMarksItsAddressForAWhile) {
    platform::FakeClock clock;
    platform::ScopedClock scoped(clock);
    platform::LogOnThrottle::Limits limits;
    limits.maxRight = 2;
    platform::LogOnThrottle throttle(limits);
    EXPECT_FALSE(throttle.HasSucceeded("a"));
    throttle.Failed("a");
    throttle.Succeeded("a");
    EXPECT_TRUE(throttle.HasSucceeded("a"));
    EXPECT_FALSE(throttle.HasFailed("a"));
    throttle.Failed("a");
    EXPECT_TRUE(throttle.HasSucceeded("a"));
    throttle.Refused("a");
    EXPECT_FALSE(throttle.HasSucceeded("a"));

    throttle.Succeeded("a");
    clock.Advance(limits.rightForMs - 1);
    EXPECT_TRUE(throttle.HasSucceeded("a"));
    clock.Advance(1);
    EXPECT_FALSE(throttle.HasSucceeded("a"));

    for (const char* address : {"b", "c", "d"}) {
        clock.Advance(10);
        throttle.Succeeded(address);
    }
    EXPECT_FALSE(throttle.HasSucceeded("b"));  // the oldest made room
    EXPECT_TRUE(throttle.HasSucceeded("c"));
    EXPECT_TRUE(throttle.HasSucceeded("d"));
}

}  // namespace
