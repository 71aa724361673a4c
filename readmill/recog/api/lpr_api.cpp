// The exported C interface: thin entry points that check that the recognition process exists, wait
// where needed for its ready event and hand the call on. No exception leaves the library.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "readmill/include/Readmill.h"
#include "readmill/recog/outside/ext_recog_input.h"
#include "readmill/recog/process/recog_proc.h"

namespace {

using readmill::CRecogProc;
using readmill::ExtRecogInput;

// The public structures are reinterpreted as the internal ones, not converted field by field.
// These checks stop the build if a size or one of the tested offsets drifts apart.
static_assert(sizeof(LPRSystemTime) == sizeof(platform::SystemTime));
static_assert(offsetof(LPRSystemTime, wDayOfWeek) == offsetof(platform::SystemTime, wDayOfWeek));
static_assert(offsetof(LPRSystemTime, wMilliseconds) == offsetof(platform::SystemTime, wMilliseconds));
static_assert(sizeof(LPRRect) == sizeof(readmill::Rect));
static_assert(offsetof(LPRRect, bottom) == offsetof(readmill::Rect, bottom));

// Starting and ending may wait 10 s for the process to become ready; a frame or trigger waits only
// 50 ms, so that a caller delivering video is not held up for long.
constexpr uint32_t kStartWaitMs = 10000;
constexpr uint32_t kFrameWaitMs = 50;

// Changed only by LPRInitialize and LPRTerminate. Every other call counts itself in while it runs;
// these two close the gate (calls that come meanwhile are refused) and wait until no call is inside,
// so that ending never frees what a call in progress still uses.
CRecogProc* g_proc = nullptr;
// One per lane, filled by LPRInitialize. A slot may be null, so users test it first.
std::unique_ptr<ExtRecogInput> g_hooks[readmill::defMaxLaneNo];
// Lets one LPRInitialize or LPRTerminate run at a time.
std::mutex g_alone;
// Pairs with g_leftGate. g_inside itself changes outside this lock.
std::mutex g_insideLock;
std::condition_variable g_leftGate;
std::atomic<int> g_inside{0};
std::atomic<bool> g_closing{false};

// Runs `body` as a counted call. The fallback is returned when the gate is closed or `body`
// throws; its type must be exactly what `body` returns, since both feed one deduced return type.
template <class F>
auto Shielded(decltype(std::declval<F>()()) fallback, F&& body) noexcept {
    if (g_closing) return fallback;
    ++g_inside;
    struct Leave {
        ~Leave() {
            // Only the last call out while the gate is closing has to wake the waiter. Taking the
            // lock before notifying keeps the wake-up from falling between the waiter's look at
            // g_inside and its sleep, where it would be lost.
            if (--g_inside == 0 && g_closing) {
                std::lock_guard guard(g_insideLock);
                g_leftGate.notify_all();
            }
        }
    } leave;
    // The second look is needed because Alone may have closed the gate and found the count at 0
    // between the first look and the increment. Now either Alone sees this call counted or this
    // call sees the gate closed.
    if (g_closing) return fallback;
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

// Runs `body` with no counted call inside. It must not be reached from within a Shielded or Alone
// body on the same thread: it would wait for its own caller to leave.
template <class F>
auto Alone(decltype(std::declval<F>()()) fallback, F&& body) noexcept {
    std::lock_guard alone(g_alone);
    g_closing = true;
    {
        std::unique_lock guard(g_insideLock);
        g_leftGate.wait(guard, [] { return g_inside == 0; });
    }
    // Reopens the gate on every way out. Being declared after `alone`, it is destroyed first, so
    // the gate opens before the next caller can get the mutex and close it again.
    struct Reopen {
        ~Reopen() { g_closing = false; }
    } reopen;
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

// Changes the pointer type only; a null pointer stays null, and the process works on the caller's
// own rectangle.
readmill::Rect* AsRect(LPRRect* r) { return reinterpret_cast<readmill::Rect*>(r); }

}  // namespace

extern "C" {

// Returns 0 when the process exists afterwards, including when it already did, 4 when it could not
// be allocated and 5 when it failed to initialise or an exception got out. `status` holds 1 while
// the work runs and then the same code.
int32_t LPRInitialize(void* /*reserved*/, uint32_t* status, int32_t* reserved2) {
    if (reserved2) *reserved2 = 0;
    if (status) *status = 1;
    const int32_t result = Alone(int32_t{5}, [&]() -> int32_t {
        readmill::CReadmillApp& app = readmill::App();
        if (g_proc) {
            app.Log(L"LPRInitialize(): End. RecogProc object has initilized already.");
            return 0;
        }
        CRecogProc* proc = nullptr;
        try {
            // Only a failed allocation is caught here, to give it its own code; other exceptions
            // go on to Alone and become 5.
            proc = new CRecogProc();
        } catch (const std::bad_alloc&) {
            proc = nullptr;
        }
        if (!proc) {
            app.Log(L"LPRInitialize(): Can't allocate RecogProc object! ErrorCoed=%lu.",
                    static_cast<unsigned long>(ENOMEM));
            return 4;
        }
        if (!proc->Initialised()) {
            app.Log(L"LPRInitialize(): Can't initilize RecogProc object!");
            delete proc;
            return 5;
        }
        // Set only once the process reports itself initialised, so a failed start leaves g_proc
        // null and LPRInitialize can be called again.
        g_proc = proc;
        for (int lane = 0; lane < readmill::defMaxLaneNo; ++lane) {
            // A hook that cannot be allocated does not fail the initialisation; its lane is left
            // with a null slot.
            auto hook = std::unique_ptr<ExtRecogInput>(new (std::nothrow) ExtRecogInput());
            if (hook) hook->Init(lane);
            g_hooks[lane] = std::move(hook);
        }
        if (app.settings.dvlDebug) platform::DebugPrintf("Morvel LPR LPRInitialize InitResult:%d", 0);
        return 0;
    });
    if (status) *status = static_cast<uint32_t>(result);
    return result;
}

int32_t LPRTerminate(void) {
    return Alone(int32_t{0}, [&]() -> int32_t {
        // Deleting null does nothing, so ending twice or without a start is harmless here. The
        // gate guarantees that no counted call still uses the object.
        delete g_proc;
        g_proc = nullptr;
        // Each hook's thread is stopped and joined before the hook is freed.
        for (auto& hook : g_hooks) hook.reset();
        // Ending must not bring up the application object again (on whatever folder the caller's
        // module is in) only to tidy a folder that nobody has made.
        const readmill::CReadmillApp* app = readmill::TheApp();
        if (!app) return 0;
        const std::filesystem::path folder = app->libraryFolder / "LPR" / "CGItemp";
        for (int n = 1; n <= readmill::defMaxLaneNo; ++n) {
            char name[32];
            // With an error code, remove() reports a missing file there instead of throwing, so
            // one absent file does not end the loop.
            std::error_code ec;
            std::snprintf(name, sizeof name, "Image_%02d.jpg", n);
            std::filesystem::remove(folder / name, ec);
            std::snprintf(name, sizeof name, "txt_%02d.txt", n);
            std::filesystem::remove(folder / name, ec);
        }
        return 0;
    });
}

// The callback is stored in the application object, not in g_proc, so it can be registered before
// LPRInitialize. The 0 merely gives Shielded a value to return; a registration refused at the
// closed gate is dropped without notice.
void LPRAddResultCallback(LPRResultCallback callback) {
    Shielded(0, [&] {
        readmill::App().resultCallback = reinterpret_cast<readmill::GenericCallback>(callback);
        return 0;
    });
}

void LPRAddCharPosCallback(LPRGenericCallback callback) {
    Shielded(0, [&] {
        readmill::App().charPosCallback = callback;
        return 0;
    });
}

void LPRAddRecogProcEventCallback(LPRGenericCallback callback) {
    Shielded(0, [&] {
        readmill::App().recogProcEventCallback = callback;
        return 0;
    });
}

void LPRAddRecogProcCB(LPRGenericCallback callback) {
    Shielded(0, [&] {
        readmill::App().recogProcCallback = callback;
        return 0;
    });
}

// As in most calls below, 1 also stands for "no process", "refused while starting or ending" and
// "exception"; the caller cannot tell these apart.
int32_t LPROpenLane(int32_t lane, int32_t width, int32_t height, uint8_t /*unused*/) {
    return Shielded(int32_t{1}, [&] { return g_proc ? g_proc->LPROpenLane(lane, width, height) : 1; });
}

int32_t LPRCloseLane(int32_t lane) {
    return Shielded(int32_t{1}, [&] {
        if (!g_proc) return 1;
        // Nothing is reported back from the close itself: 0 says only that a process was there to
        // take the call.
        g_proc->LPRCloseLane(lane);
        return 0;
    });
}

int32_t LPRSetTriggerMode(int32_t lane, uint8_t motion, uint8_t exportAllResults) {
    return Shielded(int32_t{1}, [&] {
        // Flags arrive as bytes, and any value other than 0 counts as true.
        return g_proc ? g_proc->LPRSetTriggerMode(lane, motion != 0, exportAllResults != 0) : 1;
    });
}

int32_t LPRSetMotionSensitivity(int32_t lane, int32_t level) {
    return Shielded(int32_t{1}, [&] { return g_proc ? g_proc->LPRSetMotionSensitivity(lane, level) : 1; });
}

int32_t LPRAddMotionRect(int32_t lane, int32_t sourceWidth, int32_t sourceHeight, LPRRect* rect) {
    return Shielded(int32_t{1}, [&] {
        return g_proc ? g_proc->LPRAddMotionRect(lane, sourceWidth, sourceHeight, AsRect(rect)) : 1;
    });
}

int32_t LPRResetMotionRect(int32_t lane) {
    return Shielded(int32_t{1}, [&] { return g_proc ? g_proc->LPRResetMotionRect(lane) : 1; });
}

int32_t LPRAddRecogRect(int32_t lane, int32_t sourceWidth, int32_t sourceHeight, LPRRect* rect) {
    return Shielded(int32_t{1}, [&] {
        return g_proc ? g_proc->LPRAddRecogRect(lane, sourceWidth, sourceHeight, AsRect(rect)) : 1;
    });
}

int32_t LPRResetRecogRect(int32_t lane) {
    return Shielded(int32_t{1}, [&] { return g_proc ? g_proc->LPRResetRecogRect(lane) : 1; });
}

int32_t LPRSetRecogFlag(int32_t lane, uint8_t enable, uint8_t flag) {
    return Shielded(int32_t{1},
                    [&] { return g_proc ? g_proc->LPRSetRecogFlag(lane, enable != 0, flag != 0) : 1; });
}

int32_t LPRRecogStart(uint8_t yuv422) {
    return Shielded(int32_t{1}, [&] {
        // The wait happens inside the gate, so an LPRTerminate issued meanwhile is held until this
        // call has returned.
        if (!g_proc || !g_proc->WaitReady(kStartWaitMs)) return 1;
        const int result = g_proc->LPRRecogStart(false, yuv422 != 0);
        for (auto& hook : g_hooks)
            if (hook) hook->running = true;
        return result;
    });
}

int32_t LPRRecogEnd(void) {
    return Shielded(int32_t{1}, [&] {
        if (!g_proc || !g_proc->WaitReady(kStartWaitMs)) return 1;
        // Recognition is ended first; only then is each hook signalled to close and marked as not
        // running.
        g_proc->LPRRecogEnd();
        for (auto& hook : g_hooks) {
            if (!hook) continue;
            hook->SignalClose();
            hook->running = false;
        }
        return 0;
    });
}

int32_t LPRVideoInput(int32_t lane, int32_t width, int32_t height, const uint8_t* frame,
                      const LPRSystemTime* frameTime) {
    return Shielded(int32_t{1}, [&] {
        // A frame that finds the process not ready within 50 ms is refused with 1 and not kept for
        // later.
        if (!g_proc || !g_proc->WaitReady(kFrameWaitMs)) return 1;
        if (!frameTime) return 1;
        // The time is copied to a local value, so the process gets it by the internal type; the
        // cast rests on the layout checks at the top.
        const platform::SystemTime time = *reinterpret_cast<const platform::SystemTime*>(frameTime);
        return g_proc->LPRVideoInput(lane, width, height, frame, time);
    });
}

int32_t LPRTriggerRecog(int32_t lane, int32_t recogFrameNo, uint8_t exportAllResults, int32_t userParam) {
    return Shielded(int32_t{1}, [&] {
        if (!g_proc || !g_proc->WaitReady(kFrameWaitMs)) return 1;
        return g_proc->LPRTriggerRecog(lane, recogFrameNo, exportAllResults != 0, userParam);
    });
}

int32_t LPRRecogProcCmd(int32_t type, int32_t laneOrGroup, int32_t /*a3*/, void* /*a4*/, void* /*a5*/,
                        const char16_t* command, void* /*a7*/, int32_t /*a8*/) {
    // Here the fallback is 0, not 1, so a missing process, a closed gate and an exception all give
    // 0. Only type, laneOrGroup and command are used.
    return Shielded(int32_t{0},
                    [&] { return g_proc ? g_proc->RecogProcCmd(type, laneOrGroup, command) : 0; });
}

}  // extern "C"
