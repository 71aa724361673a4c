// A stand-in for a window's message loop, for the hand-over tests and the benchmark: the poster queues
// (message, wParam) pairs; one thread handles them in order, as a window procedure would, and tells
// the library when each is done. Handling can be held back to let messages pile up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "suite/ZnServerDll/ZnServerDll.h"

namespace znserver::testing {

class TestMessageLoop {
  public:
    // handler(wParam) runs on the loop thread for each accept message.
    explicit TestMessageLoop(std::function<void(uintptr_t)> handler) : handler_(std::move(handler)) {
        ZnServerDll_SetPoster(&TestMessageLoop::Post, this);
        thread_ = std::thread([this] { Run(); });
    }
    ~TestMessageLoop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            held_ = false;
        }
        changed_.notify_all();
        thread_.join();
        ZnServerDll_SetPoster(nullptr, nullptr);
    }

    // While held, posted messages wait in the queue.
    void Hold(bool held) {
        {
            std::lock_guard lock(mutex_);
            held_ = held;
        }
        changed_.notify_all();
    }
    size_t Posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    size_t Handled() const {
        std::lock_guard lock(mutex_);
        return handled_;
    }
    size_t Waiting() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    // Waits until `count` messages have been posted and handled; false after timeoutMs.
    bool WaitHandled(size_t count, int timeoutMs = 10000) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return handled_ >= count; });
    }
    bool WaitPosted(size_t count, int timeoutMs = 10000) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return posted_ >= count; });
    }
    bool WaitQueued(size_t count, int timeoutMs = 10000) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return queue_.size() >= count; });
    }

  private:
    static int Post(void* context, uintptr_t /*window*/, const char* message, uintptr_t wParam, intptr_t) {
        auto* self = static_cast<TestMessageLoop*>(context);
        if (std::string(message) != kZnServerAcceptMessage) return 0;
        {
            std::lock_guard lock(self->mutex_);
            if (self->stop_) return 0;
            self->queue_.push_back(wParam);
            ++self->posted_;
        }
        self->changed_.notify_all();
        return 1;
    }

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || (!held_ && !queue_.empty()); });
            if (queue_.empty() && stop_) return;
            uintptr_t wParam = queue_.front();
            queue_.pop_front();
            const bool stopping = stop_;
            lock.unlock();
            if (!stopping) handler_(wParam);
            ZnServerDll_MessageHandled(wParam);
            lock.lock();
            ++handled_;
            changed_.notify_all();
        }
    }

    std::function<void(uintptr_t)> handler_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<uintptr_t> queue_;
    size_t posted_ = 0;
    size_t handled_ = 0;
    bool held_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace znserver::testing
