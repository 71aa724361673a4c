// Ends a program's window on SIGTERM and SIGINT: the signal handler only writes to an eventfd, and a
// small thread turns that into WM_CLOSE posted to the chosen window, so the window closes through its
// ordinary OnClose on its own thread.
#pragma once

#include "platform/ui/types.h"

namespace platform::ui {

// Installs the handlers (once per process) and makes `target` the window that gets WM_CLOSE. A null
// target stops forwarding; signals are then ignored until another target is set.
bool CloseWindowOnTerminate(HWND target);

}  // namespace platform::ui
