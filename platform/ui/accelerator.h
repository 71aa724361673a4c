// Accelerator tables: key combinations that stand for commands. A table is made from its entries and
// named by a handle that the model looks up, so a destroyed table is simply not found. Translating a
// key message with a table sends the matching command to a window as WM_COMMAND with 1 in the high
// word, as a menu accelerator does.
#pragma once

#include <cstdint>

#include "platform/ui/types.h"

namespace platform::ui {

inline constexpr UINT WM_SYSKEYDOWN = 0x0104, WM_SYSCHAR = 0x0106;

// Entry flags: FVIRTKEY makes `key` a virtual key matched on key-down; without it `key` is a
// character matched on WM_CHAR. FSHIFT, FCONTROL and FALT must be held exactly as given.
inline constexpr uint8_t FVIRTKEY = 0x01, FNOINVERT = 0x02, FSHIFT = 0x04, FCONTROL = 0x08, FALT = 0x10;

struct ACCEL {
    uint8_t fVirt = 0;
    uint16_t key = 0;
    uint16_t cmd = 0;
};

struct HACCEL__;
using HACCEL = HACCEL__*;

// Null when there are no entries.
HACCEL CreateAcceleratorTable(const ACCEL* entries, int count);
bool DestroyAcceleratorTable(HACCEL table);
// Sends the command of the first entry that matches the message (and the modifier keys the calling
// thread holds) to `target`; true when one matched.
bool TranslateAccelerator(HWND target, HACCEL table, const MSG& msg);

}  // namespace platform::ui
