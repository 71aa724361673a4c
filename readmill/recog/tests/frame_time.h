// The time a host hands with a frame: the clock's, to the millisecond, so that each frame has its own.
#pragma once

#include "platform/base/time.h"
#include "readmill/include/Readmill.h"

namespace readmill::testing {

inline LPRSystemTime FrameTimeNow() {
    const platform::SystemTime t = platform::NowLocal();
    return LPRSystemTime{t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                         t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
}

}  // namespace readmill::testing
