// Opening the OCR worker's block, the slot lock and the input time.
#include "readmill/recog/lane/slot_access.h"

#include <mutex>
#include <string>

#include "platform/base/locks.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "readmill/params/global_objects.h"

namespace readmill {

// The mapping is held in a function static and is not released here, so the pointers handed out
// stay usable after the lock is gone. With attempts of 0 or less the result is invalid even when
// the block is already mapped.
ShareBlockRef OpenShareBlock(int attempts) {
    static std::mutex lock;
    static platform::SharedMemory kept;
    for (int i = 0; i < attempts; ++i) {
        {
            std::lock_guard guard(lock);
            if (!kept) {
                platform::SharedMemory block = neuroread::OpenShareBlock();
                // A block smaller than the contract's size is not kept, because callers would
                // reach past its end; it counts as a failed attempt.
                if (block && block.Size() >= neuroread::kBlockSize) kept = std::move(block);
            }
            if (kept) return ShareBlockRef(static_cast<neuroread::OcrShareBlock*>(kept.Data()));
        }
        // Sleeps outside the guarded scope, so other threads can try meanwhile.
        platform::Sleep(1);
    }
    return {};
}

platform::NamedEvent OpenGlobalEvent(std::string_view name, platform::EventReset reset) {
    return OpenOrCreateGlobalEvent(reset == platform::EventReset::Manual, platform::FromUtf8(name).c_str());
}

platform::NamedMutex OpenGlobalMutex(std::string_view name) {
    return OpenOrCreateGlobalMutex(platform::FromUtf8(name).c_str());
}

platform::NamedEvent OpenOwnEvent(std::string_view name, platform::EventReset reset) {
    return neuroread::OpenContractEvent(name, reset);
}

// Keeps a reference, so the mutex must outlive this object. The wait may fail, so callers must
// check Owned() before touching what the mutex guards.
SlotLock::SlotLock(const platform::NamedMutex& mutex, uint32_t timeoutMs) : mutex_(mutex) {
    owned_ = WaitForMutex(mutex_, timeoutMs) == 1;
}

SlotLock::~SlotLock() {
    // A mutex that was not obtained must not be released.
    if (owned_) mutex_.Release();
}

platform::SystemTime SlotInputTime(const platform::SystemTime& t) {
    platform::SystemTime out;
    out.wMilliseconds = t.wMilliseconds;
    // A day such as 31 April passes this check and is left to the conversion below.
    const bool inRange = t.wYear >= 1900 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= 31 &&
                         t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 59;
    platform::SystemTime whole = t;
    whole.wMilliseconds = 0;
    whole.wDayOfWeek = 0;
    int64_t seconds = 0;
    // UTC arithmetic: no local-time step, so no daylight-saving change can shift the result.
    if (inRange && platform::SystemTimeToUnix(whole, seconds)) {
        // Going through seconds carries the step across minute, day and month: 1 March 2023
        // 00:00:01 gives 28 February 23:59:59.
        const platform::SystemTime earlier = platform::UnixToSystemTime(seconds - 2, 0);
        out.wYear = earlier.wYear;
        out.wMonth = earlier.wMonth;
        out.wDay = earlier.wDay;
        out.wHour = earlier.wHour;
        out.wMinute = earlier.wMinute;
        out.wSecond = earlier.wSecond;
        return out;
    }
    // The milliseconds copied at the top remain even in this invalid time.
    out.wYear = out.wMonth = out.wDay = 0;
    out.wHour = out.wMinute = out.wSecond = 65535;
    return out;
}

}  // namespace readmill
