#include "platform/base/workitem.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/base/debug.h"

namespace platform {
namespace {

// How long an idle pool thread waits for the next item before it ends.
constexpr auto kIdleLife = std::chrono::seconds(30);

// The pool's state is never freed, so threads still running after static destruction began (items
// that finish on their own at exit) find it intact.
struct Pool {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    size_t idle = 0;  // waiting threads not yet promised an item
    std::atomic<size_t> running{0};
};

Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

void RunItem(Pool& pool, std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        DebugPrintf("[WorkItem] item ended by an exception: %s\n", e.what());
    } catch (...) {
        DebugPrintf("[WorkItem] item ended by an exception\n");
    }
    work = nullptr;  // the item's own state goes before it counts as ended
    pool.running.fetch_sub(1);
}

void PoolThread(std::function<void()> work) {
    Pool& pool = ThePool();
    for (;;) {
        RunItem(pool, work);
        std::unique_lock hold(pool.lock);
        ++pool.idle;
        if (!pool.wake.wait_for(hold, kIdleLife, [&] { return !pool.queue.empty(); })) {
            --pool.idle;
            return;
        }
        work = std::move(pool.queue.front());
        pool.queue.pop_front();
    }
}

}  // namespace

bool QueueLongWorkItem(std::function<void()> work) {
    if (!work) return false;
    Pool& pool = ThePool();
    pool.running.fetch_add(1);
    {
        std::lock_guard hold(pool.lock);
        if (pool.idle > 0) {
            --pool.idle;
            pool.queue.push_back(std::move(work));
            pool.wake.notify_one();
            return true;
        }
    }
    try {
        std::thread(PoolThread, std::move(work)).detach();
    } catch (const std::system_error&) {
        pool.running.fetch_sub(1);
        return false;
    }
    return true;
}

size_t RunningWorkItems() { return ThePool().running.load(); }

}  // namespace platform
