// The state of the modifier keys as the thread's input saw them: the test driver and a real-window view
// set it around the keys they deliver, and controls read it (Shift+Tab, say).
#pragma once

#include "platform/ui/types.h"

namespace platform::ui {

inline constexpr UINT VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12;

// Marks a key as held down or released on the calling thread.
void SetKeyDown(UINT virtualKey, bool down);
// The high bit (negative result) is set while the key is down, as the desktop reports it.
short GetKeyState(UINT virtualKey);

}  // namespace platform::ui
