// The strict lock and the suspendable thread. The strict lock remembers its owner so that a second
// Enter from the same thread is refused at once; the thread parks its body behind a gate that Resume
// opens.
#include "platform/base/locks.h"

#include <chrono>

namespace platform {

bool StrictLock::Enter(uint32_t timeoutMs) {
    const auto self = std::this_thread::get_id();
    if (owner_.load() == self) return false;
    bool got;
    if (timeoutMs == UINT32_MAX) {
        mutex_.lock();
        got = true;
    } else if (timeoutMs == 0) {
        got = mutex_.try_lock();
    } else {
        got = mutex_.try_lock_for(std::chrono::milliseconds(timeoutMs));
    }
    if (got) owner_.store(self);
    return got;
}

void StrictLock::Leave() {
    // Only the holder may leave; anyone else's Leave would unlock a mutex it does not own.
    if (owner_.load() != std::this_thread::get_id()) return;
    owner_.store(std::thread::id());
    mutex_.unlock();
}

bool StrictLock::HeldByCaller() const { return owner_.load() == std::this_thread::get_id(); }

Thread::~Thread() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!released_) cancelled_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

bool Thread::Start(std::function<void()> body, bool suspended) {
    if (thread_.joinable() || !body) return false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        released_ = !suspended;
        cancelled_ = false;
    }
    running_.store(true);
    try {
        thread_ = std::thread([this, body = std::move(body)] {
            bool run;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return released_ || cancelled_; });
                run = !cancelled_;
            }
            if (run) body();
            running_.store(false);
        });
    } catch (const std::system_error&) {
        running_.store(false);
        return false;
    }
    return true;
}

void Thread::Resume() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        released_ = true;
    }
    cv_.notify_all();
}

void Thread::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace platform
