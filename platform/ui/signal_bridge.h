// Ends a program's window on SIGTERM and SIGINT: the signal handler only writes to an eventfd, and a
// small thread hands the chosen window's thread its end, so the window closes through its ordinary
// OnClose on its own thread. Modal dialogs running over it (an About box, a settings dialog's
// sub-dialogs) are closed first, the innermost first, each as its user's close would.
#pragma once

#include "platform/ui/types.h"

namespace platform::ui {

// Installs the handlers (once per process) and makes `target` the window that gets WM_CLOSE: the
// program's main window, which lives as long as the program runs. A null target stops forwarding;
// signals are then ignored until another target is set.
bool CloseWindowOnTerminate(HWND target);

}  // namespace platform::ui
