// Tests that drive real programs' windows on a virtual display under a window manager, as a user at
// the desktop does: which window the desktop gives the keyboard to, and real keys pressed there.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform::testing {

// Whether the desktop gives the keyboard to a window of this title now.
inline bool ActiveWindowIs(const std::string& title) {
    FILE* out = popen("xdotool getactivewindow getwindowname 2>/dev/null", "r");
    if (!out) return false;
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    pclose(out);
    return read && std::string(line) == title + "\n";
}

// Real keys pressed at the desktop (xdotool's names, e.g. "alt+F4"), into the window that has the
// keyboard.
inline bool PressOnDesktop(const std::string& keys) {
    return std::system(("xdotool key " + keys).c_str()) == 0;
}

}  // namespace platform::testing
