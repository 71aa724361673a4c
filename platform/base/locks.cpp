// The strict lock and the suspendable thread. The strict lock remembers its owner so that a second
// Enter from the same thread is refused at once; the thread parks its body behind a gate that Resume
// opens.
#include "platform/base/locks.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/base/debug.h"
#include "platform/base/stop_deadline.h"

namespace platform {
namespace {

// Threads that a stop left behind and that have not ended since.
std::atomic<int> g_leftRunning{0};

void EndIfThreadsLeftRunning(int status, void*) { EndNowIfThreadsLeftRunning(status); }

// Counted from the stop that leaves a thread behind; the process's end looks at the count first of the
// steps registered before that stop.
void CountLeftRunning() {
    static const bool registered = on_exit(EndIfThreadsLeftRunning, nullptr) == 0;
    (void)registered;
    g_leftRunning.fetch_add(1);
}

}  // namespace

int ThreadsLeftRunning() { return g_leftRunning.load(); }

void EndNowIfThreadsLeftRunning(int status) {
    const int left = g_leftRunning.load();
    if (left == 0) return;
    ErrorPrintf(
        "platform: %d thread(s) left running by a stop at the process's end; it ends without its "
        "teardown\n",
        left);
    EndWithoutTeardown(status);
}

// The steps are kept by the C library (at_quick_exit), once for the whole process: every copy of this
// code that a program and its libraries hold (each shared library keeps its own) registers and ends
// through the same list.
void AtEndWithoutTeardown(void (*step)()) { at_quick_exit(step); }

void EndWithoutTeardown(int status) {
    std::fflush(nullptr);
    std::quick_exit(status);
}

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
        std::lock_guard<std::mutex> guard(state_->mutex);
        if (!state_->released) state_->cancelled = true;
    }
    state_->cv.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // the body destroys its own owner: it cannot join itself
        return;
    }
    thread_.join();
}

bool Thread::Start(std::function<void()> body, bool suspended) {
    if (thread_.joinable() || !body) return false;
    auto state = std::make_shared<State>();
    state->released = !suspended;
    state->running.store(true);
    // In place before the body can run, so that the body may already ask its owner for a stop.
    state_ = state;
    try {
        thread_ = std::thread([state, body = std::move(body)] {
            bool run;
            {
                std::unique_lock<std::mutex> lock(state->mutex);
                state->cv.wait(lock, [&] { return state->released || state->cancelled; });
                run = !state->cancelled;
            }
            if (run) body();
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                state->finished = true;
                state->running.store(false);
                if (state->leftRunning) g_leftRunning.fetch_sub(1);
            }
            state->cv.notify_all();
        });
    } catch (const std::system_error&) {
        state_.reset();
        return false;
    }
    return true;
}

void Thread::Resume() {
    if (!state_) return;
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->released = true;
    }
    state_->cv.notify_all();
}

void Thread::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool Thread::Stop(uint32_t timeoutMs) {
    if (!thread_.joinable()) return true;
    if (thread_.get_id() == std::this_thread::get_id()) return false;
    bool ended;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->stopRequested.store(true);
        if (!state_->released) state_->cancelled = true;  // never started: let it end without its body
        state_->cv.notify_all();
        ended =
            state_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state_->finished; });
        if (!ended) {
            state_->leftRunning = true;
            CountLeftRunning();
        }
    }
    if (ended) {
        thread_.join();
        return true;
    }
    // Left behind: the body holds its own reference to the state and the thread ends on its own.
    thread_.detach();
    return false;
}

bool Thread::WaitEnded(uint32_t timeoutMs) {
    if (!state_) return true;
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (!state_->released && !state_->cancelled) return false;
    return state_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state_->finished; });
}

bool Thread::StopRequested() const { return state_ && state_->stopRequested.load(); }

void Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace platform
