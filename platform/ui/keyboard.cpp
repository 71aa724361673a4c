/*
 * Keeps one bit per virtual key below 256 for each thread; higher codes are ignored and read as
 * up.
 */
#include "platform/ui/keyboard.h"

#include <bitset>

namespace platform::ui {

namespace {
thread_local std::bitset<256> t_down;
}

void SetKeyDown(UINT virtualKey, bool down) {
    if (virtualKey < t_down.size()) t_down[virtualKey] = down;
}

short GetKeyState(UINT virtualKey) {
    return virtualKey < t_down.size() && t_down[virtualKey] ? static_cast<short>(0x8000) : 0;
}

}  // namespace platform::ui
