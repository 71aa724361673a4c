// Builds a time record from its fields for tests; the day of week is left unset (0), as records
// from outside often arrive.
#pragma once

#include <cstdint>

#include "platform/base/time.h"

namespace platform::testing {

inline SystemTime Time(int y, int mo, int d, int h, int mi, int s, int ms) {
    SystemTime t;
    t.wYear = uint16_t(y);
    t.wMonth = uint16_t(mo);
    t.wDay = uint16_t(d);
    t.wHour = uint16_t(h);
    t.wMinute = uint16_t(mi);
    t.wSecond = uint16_t(s);
    t.wMilliseconds = uint16_t(ms);
    return t;
}

}  // namespace platform::testing
