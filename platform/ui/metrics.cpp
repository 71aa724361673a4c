/*
 * Answers layout questions from fixed constants instead of asking the desktop.
 */
#include "platform/ui/metrics.h"

namespace platform::ui {

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN:
            return 1920;
        case SM_CYSCREEN:
            return 1080;
        case SM_CXVSCROLL:
            return 17;
        default:
            return 0;
    }
}

}  // namespace platform::ui

namespace platform::ui {

RECT MapDialogRect(const RECT& units) {
    // Adding half the divisor rounds to the nearest pixel: 7 units across are 10.5 pixels, (84 +
    // 4) / 8 = 11.
    auto across = [](int x) { return (x * kDialogBaseUnitX * 2 + 4) / 8; };
    auto down = [](int y) { return (y * kDialogBaseUnitY * 2 + 8) / 16; };
    return RECT{across(units.left), down(units.top), across(units.right), down(units.bottom)};
}

}  // namespace platform::ui
