// Locks and threads: the strict lock refuses its holder, the critical section does not, a thread
// started suspended runs its body only after Resume (or never, when destroyed first), and a process
// with a thread its stop left running ends without the teardown under it.
#include "platform/base/locks.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>

namespace platform {
namespace {

bool TryFromOtherThread(StrictLock& lock, uint32_t timeoutMs) {
    return std::async(std::launch::async,
                      [&] {
                          const bool got = lock.Enter(timeoutMs);
                          if (got) lock.Leave();
                          return got;
                      })
        .get();
}

TEST(Locks, StrictLockRefusesItsHolder) {
    StrictLock lock;
    ASSERT_TRUE(lock.Enter());
    EXPECT_TRUE(lock.HeldByCaller());
    EXPECT_FALSE(lock.Enter());  // would deadlock with a plain mutex; fails at once instead
    EXPECT_FALSE(lock.TryEnter());
    EXPECT_FALSE(TryFromOtherThread(lock, 0));
    EXPECT_FALSE(TryFromOtherThread(lock, 30));
    lock.Leave();
    EXPECT_FALSE(lock.HeldByCaller());
    EXPECT_TRUE(TryFromOtherThread(lock, 0));
    {
        ScopedLock<StrictLock> guard(lock);
        EXPECT_TRUE(lock.HeldByCaller());
    }
    EXPECT_TRUE(lock.TryEnter());
    lock.Leave();
}

TEST(Locks, CriticalSectionIsRecursive) {
    CriticalSection cs;
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return cs.TryEnter(); }).get());
    cs.Leave();
    cs.Leave();
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    const bool got = cs.TryEnter();
                    if (got) cs.Leave();
                    return got;
                }).get());
}

TEST(Locks, SuspendedThreadRunsAfterResume) {
    std::atomic<int> runs{0};
    Thread thread;
    ASSERT_TRUE(thread.Start([&] { ++runs; }, true));
    EXPECT_FALSE(thread.Start([] {}));  // one body per thread
    Sleep(30);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_TRUE(thread.Running());
    thread.Resume();
    thread.Join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(thread.Running());
    EXPECT_FALSE(thread.Joinable());

    Thread direct;
    ASSERT_TRUE(direct.Start([&] { ++runs; }));
    direct.Join();
    EXPECT_EQ(runs.load(), 2);
}

TEST(Locks, SuspendedThreadDestroyedWithoutRunning) {
    std::atomic<int> runs{0};
    {
        Thread thread;
        ASSERT_TRUE(thread.Start([&] { ++runs; }, true));
    }
    EXPECT_EQ(runs.load(), 0);
}

TEST(Locks, StopJoinsAThreadThatHeedsItAndLeavesBehindOneThatDoesNot) {
    Thread polite;
    ASSERT_TRUE(polite.Start([&] {
        while (!polite.StopRequested()) std::this_thread::yield();
    }));
    EXPECT_TRUE(polite.Stop(60000));
    EXPECT_FALSE(polite.Joinable());

    Thread neverStarted;
    ASSERT_TRUE(neverStarted.Start([] { FAIL() << "a stopped suspended thread must not run"; }, true));
    EXPECT_TRUE(neverStarted.Stop(60000));

    // This body ignores the request and holds on until the test lets it go, after its Thread is gone.
    std::promise<void> release, ended;
    std::shared_future<void> released = release.get_future().share();
    {
        Thread stubborn;
        ASSERT_TRUE(stubborn.Start([&ended, released] {
            released.wait();
            ended.set_value();
        }));
        EXPECT_FALSE(stubborn.Stop(20));
        EXPECT_FALSE(stubborn.Joinable());
    }
    auto endedFuture = ended.get_future();
    release.set_value();
    endedFuture.wait();
}

// A process that ends while a stop has left a thread running ends with the status it was given; the
// teardown registered before that stop (exit steps, static destructors) does not run under the thread.
TEST(Locks, AProcessEndingWithAThreadLeftRunningEndsWithItsStatusWithoutItsTeardown) {
    constexpr int kStatus = 7, kTornDownUnderTheThread = 86;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static std::atomic<bool> bodyRuns{false};
        std::atexit([] {
            if (bodyRuns.load()) _exit(kTornDownUnderTheThread);
        });
        static Thread stubborn;  // ignores the stop for good
        auto* never = new std::promise<void>;
        if (!stubborn.Start([never] {
                bodyRuns = true;
                never->get_future().wait();
            }))
            _exit(1);
        while (!bodyRuns.load()) std::this_thread::yield();
        if (stubborn.Stop(20)) _exit(2);
        std::exit(kStatus);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), kStatus);
}

}  // namespace
}  // namespace platform
