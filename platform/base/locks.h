// Locks and threads: a recursive critical section, a strict lock that refuses its own holder, a
// scoped guard, a thread that can start suspended and be resumed, and Sleep.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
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
// Stop asks the body to end (it polls StopRequested) and joins within a time limit; a thread past the
// limit is left behind: it runs on with its own state and ends whenever its body returns. While one
// left behind still runs, the process's end skips its teardown (EndWithoutTeardown) with the status it
// was given.
class Thread {
  public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Start(std::function<void()> body, bool suspended = false);
    void Resume();
    void Join();
    // Sets the stop request, then waits up to timeoutMs for the body to return. True when the thread
    // has ended and was joined (or never ran); false when it was left behind.
    bool Stop(uint32_t timeoutMs);
    // Waits up to timeoutMs for the body to return, without asking it to stop and without joining or
    // leaving it behind; a caller measuring a longer limit on its own clock waits in such slices.
    // True when the body has returned (or never will run).
    bool WaitEnded(uint32_t timeoutMs);
    bool StopRequested() const;
    bool Joinable() const { return thread_.joinable(); }
    bool Running() const { return state_ && state_->running.load(); }
    std::thread::id Id() const { return thread_.get_id(); }

  private:
    // Shared with the running body, so that a thread left behind keeps it alive until it ends.
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool released = false;
        bool cancelled = false;
        bool finished = false;
        std::atomic<bool> running{false};
        std::atomic<bool> stopRequested{false};
        bool leftRunning = false;  // a stop left it behind (guarded by mutex)
    };
    std::thread thread_;
    std::shared_ptr<State> state_;
};

void Sleep(uint32_t milliseconds);

// The end of a process that has a thread left running past its stop's limit. The process's teardown
// (the exit steps registered before, static destructors, the libraries' own clean-up) would run under
// that thread, which may be inside the code or data it takes away: the stop would end as a crash, and
// what the later steps were to do would be lost all the same. Standard I/O is flushed and the process
// ends at once with `status`; the logs, stores and files of this system are written through and closed
// before the process ends, and whatever else a process leaves behind is taken back by the system, as
// for a process that is killed.
[[noreturn]] void EndWithoutTeardown(int status);

// A step that such an end still takes, before the process ends: what an orderly end would leave to its
// exit steps and that the system does not take back with the process (the runtime root's object folder
// and its record). A step touches only what it owns outright (files, its own descriptors), never what a
// thread left running may be using. Steps run in the reverse order of their registration, whichever
// library's copy of this code registered them or ends the process.
void AtEndWithoutTeardown(void (*step)());

// Where a program's objects that a thread left running may still use are about to go (the dialog whose
// stop left it, a core): while a thread that a stop left behind still runs, the process ends here without
// its teardown, with `status`; otherwise this returns and the objects go as usual.
void EndNowIfThreadsLeftRunning(int status);

}  // namespace platform
