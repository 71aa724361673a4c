#include "platform/base/workitem.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "platform/base/debug.h"

namespace platform {
namespace {

// Trivially destructible, so an item that ends after static destruction began still finds it.
std::atomic<size_t> g_running{0};

}  // namespace

bool QueueLongWorkItem(std::function<void()> work) {
    if (!work) return false;
    g_running.fetch_add(1);
    try {
        std::thread([work = std::move(work)]() mutable {
            try {
                work();
            } catch (const std::exception& e) {
                DebugPrintf("[WorkItem] item ended by an exception: %s\n", e.what());
            } catch (...) {
                DebugPrintf("[WorkItem] item ended by an exception\n");
            }
            work = nullptr;  // the item's own state goes before it counts as ended
            g_running.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        g_running.fetch_sub(1);
        return false;
    }
    return true;
}

size_t RunningWorkItems() { return g_running.load(); }

}  // namespace platform
