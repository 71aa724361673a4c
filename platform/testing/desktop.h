// Tests that drive real programs' windows on a virtual display under a window manager, as a user at
// the desktop does: which window the desktop gives the keyboard to, and real keys pressed there.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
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

// Where the window that has the keyboard lies on the screen, its title bar and frame included.
struct ScreenPlace {
    int x = 0, y = 0, width = 0, height = 0;
};
inline std::optional<ScreenPlace> ActiveWindowPlace() {
    FILE* out = popen("xdotool getactivewindow getwindowgeometry --shell 2>/dev/null", "r");
    if (!out) return std::nullopt;
    ScreenPlace place;
    int found = 0;
    char line[128];
    while (std::fgets(line, sizeof line, out))
        found += std::sscanf(line, "X=%d", &place.x) + std::sscanf(line, "Y=%d", &place.y) +
                 std::sscanf(line, "WIDTH=%d", &place.width) + std::sscanf(line, "HEIGHT=%d", &place.height);
    pclose(out);
    if (found != 4) return std::nullopt;
    return place;
}

// A real click of the first mouse button at a point of the screen.
inline bool ClickOnDesktop(int x, int y) {
    return std::system(
               ("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1").c_str()) ==
           0;
}

// The windows on the screen now (mapped ones, a menu that opens among them), in the display's order.
inline std::string WindowsOnScreen() {
    FILE* out = popen("xdotool search --onlyvisible '' 2>/dev/null", "r");
    if (!out) return "";
    std::string ids;
    char line[64];
    while (std::fgets(line, sizeof line, out)) ids += line;
    pclose(out);
    return ids;
}

}  // namespace platform::testing
