// The screen's pixels, read from the display.
#include "lanekeeper/shell/tests/support/ScreenPixel.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lanekeeper::testing {

std::vector<uint32_t> ScreenRow(int x, int y, int width) {
    std::vector<uint32_t> row;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return row;
    // XGetImage on the root window reads what all visible windows together show. The row must lie
    // wholly on the screen: a rectangle reaching outside it raises an X error (BadMatch) instead
    // of merely giving a null image.
    if (XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width), 1,
                                  AllPlanes, ZPixmap)) {
        for (int i = 0; i < width; ++i)
            row.push_back(static_cast<uint32_t>(XGetPixel(image, i, 0) & 0xFFFFFF));
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return row;
}

}  // namespace lanekeeper::testing
