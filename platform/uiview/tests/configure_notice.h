// A configure notice of a window manager's, sent to a window the view shows (configure_notice.cpp).
#pragma once

#include <atomic>

namespace platform::ui::view::testing {

// On the view thread: tells the top-level X window `window`, as a window manager does, that it lies
// where it lies and is `wider` and `taller` pixels larger than it is. `taken` turns true once the
// toolkit has laid the window out at the size the notice gave. False when it could not be sent.
bool SendConfigureNotice(unsigned long window, int wider, int taller, std::atomic<bool>& taken);

}  // namespace platform::ui::view::testing
