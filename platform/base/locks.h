// Locks and threads: a recursive critical section, a strict lock that refuses its own holder, a
// scoped guard, a thread that can start suspended and be resumed, and Sleep.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// Recursive: the owning thread may enter again.
class CriticalSection {
public:
    void Enter() { mutex_.lock(); }
    bool TryEnter() { return mutex_.try_lock(); }
    void Leave() { mutex_.unlock(); }
    // For std::lock_guard / std::unique_lock.
    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex mutex_;
};

// Not recursive: Enter by the thread that already holds it fails at once instead of deadlocking
// or entering twice.
class StrictLock {
public:
    bool Enter(uint32_t timeoutMs = UINT32_MAX);
    bool TryEnter() { return Enter(0); }
    void Leave();
    bool HeldByCaller() const;

private:
    std::timed_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

template <class Lock>
class ScopedLock {
public:
    explicit ScopedLock(Lock& lock) : lock_(lock) { lock_.Enter(); }
    ~ScopedLock() { lock_.Leave(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Lock& lock_;
};

// A joinable thread that may be created suspended; the body runs once Resume is called. The
// destructor resumes a still-suspended thread only to let it end without running its body, then joins.
class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Start(std::function<void()> body, bool suspended = false);
    void Resume();
    void Join();
    bool Joinable() const { return thread_.joinable(); }
    bool Running() const { return running_.load(); }
    std::thread::id Id() const { return thread_.get_id(); }

private:
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    bool cancelled_ = false;
    std::atomic<bool> running_{false};
};

void Sleep(uint32_t milliseconds);

}  // namespace platform
