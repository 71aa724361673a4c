// Ends a program's window on SIGTERM and SIGINT: the signal handler only writes to an eventfd, and a
// small thread hands the chosen window's thread its end, so the window closes through its ordinary
// OnClose on its own thread. What the view shows over it (a menu, a folder chooser, a message box, a
// port's settings) and the modal dialogs running over it (an About box, a settings dialog's
// sub-dialogs) are closed first, the innermost first, each as its user's Escape or close would.
#pragma once

#include "platform/ui/types.h"

namespace platform::ui {

// Installs the handlers (once per process, unblocking the two signals for the calling thread) and makes
// `target` the window that gets WM_CLOSE: the program's main window, which lives as long as the program
// runs. A null target holds the signals back: one that comes meanwhile closes the next target set. A
// program calls it with null first thing, so that no stop is lost before its window exists.
bool CloseWindowOnTerminate(HWND target);

}  // namespace platform::ui
