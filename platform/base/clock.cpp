// The clock in force and the fake clock of the tests. The slot is one atomic pointer in this shared
// library; replacing it wakes every listener so that waits computed from the old clock are redone.
#include "platform/base/clock.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Callers reach the time through CurrentClock, which yields whatever Clock the atomic slot points
// at: the SystemClock over the real time functions, or one that a ScopedClock put there. A
// FakeClock keeps wall time, tick and elapsed time in one mutex-guarded state; Advance moves all
// three together, then wakes the sleepers and, when this clock is in force, the listeners. The
// slot holds a bare pointer, so an installed clock must outlive its ScopedClock, and nested
// ScopedClocks must end in reverse order.
class SystemClock : public Clock {
  public:
    SystemTime NowUtc() override { return platform::NowUtc(); }
    SystemTime NowLocal() override { return platform::NowLocal(); }
    uint32_t Tick() override { return TickCount(); }
    uint64_t HighResCount() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
    }
    uint64_t HighResFrequency() override { return 1000000000ull; }
    void Sleep(uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

SystemClock g_system;
std::atomic<Clock*> g_current{&g_system};

struct Listeners {
    std::mutex mutex;
    std::map<int, ClockListener> items;
    int next = 1;
};
Listeners& TheListeners() {
    static Listeners* listeners = new Listeners;  // outlives every static that might still notify
    return *listeners;
}

// Runs the callbacks from a copy with the mutex released, so that a listener may add or remove
// listeners without a deadlock. A listener removed while a round is running can therefore still be
// called from that round's copy.
void NotifyListeners() {
    std::map<int, ClockListener> copy;
    {
        std::lock_guard<std::mutex> guard(TheListeners().mutex);
        copy = TheListeners().items;
    }
    for (auto& [id, fn] : copy) fn();
}

}  // namespace

Clock& CurrentClock() { return *g_current.load(std::memory_order_acquire); }

int AddClockListener(ClockListener listener) {
    std::lock_guard<std::mutex> guard(TheListeners().mutex);
    const int id = TheListeners().next++;
    TheListeners().items.emplace(id, std::move(listener));
    return id;
}

void RemoveClockListener(int id) {
    std::lock_guard<std::mutex> guard(TheListeners().mutex);
    TheListeners().items.erase(id);
}

struct FakeClock::State {
    std::mutex mutex;
    std::condition_variable moved;
    int64_t unixMs = 0;  // UTC, milliseconds since 1970
    uint32_t tick = 0;
    // What Sleep measures by: it starts at 0 and is 64 bits wide, so deadlines do not wrap as the
    // tick does.
    uint64_t elapsedMs = 0;
    int sleepers = 0;
};

FakeClock::FakeClock(const SystemTime& utc, uint32_t tick) : state_(std::make_shared<State>()) {
    int64_t seconds = 0;
    SystemTimeToUnix(utc, seconds);
    state_->unixMs = seconds * 1000 + utc.wMilliseconds;
    state_->tick = tick;
}

SystemTime FakeClock::NowUtc() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    const int64_t ms = state_->unixMs;
    return UnixToSystemTime(ms / 1000, static_cast<uint16_t>(ms % 1000));
}

SystemTime FakeClock::NowLocal() {
    SystemTime local;
    const SystemTime utc = NowUtc();
    return UtcToLocal(utc, local) ? local : utc;
}

uint32_t FakeClock::Tick() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->tick;
}

uint64_t FakeClock::HighResCount() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // In microseconds, to match HighResFrequency: after Advance(5) the count is 5000.
    return state_->elapsedMs * 1000;
}

void FakeClock::Sleep(uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    // Sleep(50) entered at 200 returns once the elapsed time reaches 250, in one step or several;
    // Sleep(0) returns at once.
    const uint64_t until = state_->elapsedMs + milliseconds;
    ++state_->sleepers;
    state_->moved.notify_all();
    state_->moved.wait(lock, [&] { return state_->elapsedMs >= until; });
    --state_->sleepers;
}

void FakeClock::Advance(uint32_t milliseconds) {
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->unixMs += milliseconds;
        // Unsigned, so it wraps: 0xFFFFFFFF advanced by 2 gives 1.
        state_->tick += milliseconds;
        state_->elapsedMs += milliseconds;
    }
    state_->moved.notify_all();
    // Runs after the lock is released, because a listener that reads this clock takes the same
    // mutex.
    if (&CurrentClock() == this) NotifyListeners();
}

int FakeClock::Sleepers() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->sleepers;
}

ScopedClock::ScopedClock(Clock& clock) : previous_(g_current.exchange(&clock)) { NotifyListeners(); }

ScopedClock::~ScopedClock() {
    g_current.store(previous_);
    NotifyListeners();
}

}  // namespace platform
