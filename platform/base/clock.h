// The process's one replaceable clock: UTC and local time, the 32-bit millisecond tick, a
// high-resolution count and Sleep. UI timers and the lane core read it, so a test can install a fake
// clock and move time by hand. It lives in a small shared library of its own, so that a program and the
// shared libraries it loads all read the same clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/time.h"

namespace platform {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual SystemTime NowUtc() = 0;
    virtual SystemTime NowLocal() = 0;
    // Milliseconds, wrapping at 2^32.
    virtual uint32_t Tick() = 0;
    // A monotonic count and its frequency (counts per second).
    virtual uint64_t HighResCount() = 0;
    virtual uint64_t HighResFrequency() = 0;
    virtual void Sleep(uint32_t milliseconds) = 0;
};

// The clock in force; the system clock unless a test installed another.
Clock& CurrentClock();

inline SystemTime ClockNowUtc() { return CurrentClock().NowUtc(); }
inline SystemTime ClockNowLocal() { return CurrentClock().NowLocal(); }
inline uint32_t ClockTick() { return CurrentClock().Tick(); }
inline void ClockSleep(uint32_t milliseconds) { CurrentClock().Sleep(milliseconds); }

// Listeners learn when the clock in force moves by hand or is replaced (a message loop that waits
// for a timer re-reads its deadline). Called on the thread that moved it; keep them short.
using ClockListener = std::function<void()>;
int AddClockListener(ClockListener listener);
void RemoveClockListener(int id);

// A clock that moves only when told. Sleep blocks until another thread advanced the clock far
// enough, so code that sleeps in a loop follows the test's pace.
class FakeClock : public Clock {
  public:
    // Starts at the given UTC time (local time through the system time zone) with tick `tick`.
    explicit FakeClock(const SystemTime& utc = UnixToSystemTime(1767225600), uint32_t tick = 1000);
    SystemTime NowUtc() override;
    SystemTime NowLocal() override;
    uint32_t Tick() override;
    uint64_t HighResCount() override;
    uint64_t HighResFrequency() override { return 1000000; }
    void Sleep(uint32_t milliseconds) override;

    void Advance(uint32_t milliseconds);
    // Threads blocked in Sleep right now.
    int Sleepers();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// Installs a clock for the life of the object and puts the previous one back afterwards.
class ScopedClock {
  public:
    explicit ScopedClock(Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

  private:
    Clock* previous_;
};

}  // namespace platform
