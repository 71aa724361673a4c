// Long-running work items: each starts at once (none waits for another to end), an exception ends only
// its item, and an item counts as ended only once what it owned is gone.
#include "platform/base/workitem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace platform {
namespace {

bool WaitUntil(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(WorkItemTest, ItemsRunSideBySideAndEndCleanly) {
    const size_t before = RunningWorkItems();
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    bool release = false;
    constexpr int kItems = 8;
    auto owned = std::make_shared<int>(0);
    for (int i = 0; i < kItems; ++i) {
        ASSERT_TRUE(QueueLongWorkItem([&, owned] {
            std::unique_lock hold(lock);
            ++started;
            changed.notify_all();
            // Every item blocks until all have started: they cannot be queued behind one another.
            changed.wait(hold, [&] { return release; });
        }));
    }
    {
        std::unique_lock hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return started == kItems; }));
        EXPECT_EQ(RunningWorkItems(), before + kItems);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(WaitUntil([&] { return RunningWorkItems() == before; }));
    EXPECT_EQ(owned.use_count(), 1);  // every copy went with its item

    // A throwing item ends alone; the pool's (now idle) threads take the next ones.
    std::atomic<int> ran{0};
    ASSERT_TRUE(QueueLongWorkItem([] { throw std::runtime_error("item fault"); }));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(QueueLongWorkItem([&] { ++ran; }));
    ASSERT_TRUE(WaitUntil([&] { return ran == 3 && RunningWorkItems() == before; }));
    EXPECT_FALSE(QueueLongWorkItem(nullptr));
}

}  // namespace
}  // namespace platform
