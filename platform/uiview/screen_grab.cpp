// The one place the view reads the X display directly; kept apart because the X headers define names
// (None, Status, Bool) that clash with the toolkit's and the model's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <wx/utils.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace platform::ui::view {

namespace {

// One colour channel of a pixel, scaled to 8 bits from the visual's mask.
uint8_t Channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const unsigned long value = (pixel & mask) >> shift;
    return static_cast<uint8_t>(bits >= 8 ? value >> (bits - 8) : value * 255 / ((1ul << bits) - 1));
}

}  // namespace

// The pixels of a rectangle of the screen as the X server has them now, RGB row by row. The request
// goes after every drawing request the toolkit has sent on the same connection, so what it drew is
// in. (The toolkit's own screen context keeps a copy of the screen from its first use: later reads
// through it show what was there then.)
bool GrabScreen(int x, int y, int width, int height, std::vector<uint8_t>& rgb) {
    Display* display = wxGetX11Display();
    if (!display || width <= 0 || height <= 0) return false;
    rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    // Only the part on the screen can be read (the server refuses the rest); the rest stays black.
    const int screen = DefaultScreen(display);
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + width, DisplayWidth(display, screen));
    const int bottom = std::min(y + height, DisplayHeight(display, screen));
    if (right <= left || bottom <= top) return true;
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), left, top, static_cast<unsigned>(right - left),
                  static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (!image) return false;
    for (int row = top; row < bottom; ++row) {
        uint8_t* out = rgb.data() + (static_cast<size_t>(row - y) * width + (left - x)) * 3;
        for (int col = left; col < right; ++col) {
            const unsigned long pixel = XGetPixel(image, col - left, row - top);
            *out++ = Channel(pixel, image->red_mask);
            *out++ = Channel(pixel, image->green_mask);
            *out++ = Channel(pixel, image->blue_mask);
        }
    }
    XDestroyImage(image);
    return true;
}

// Requests about windows of other clients (the window manager's) that may be gone by the time the
// server reads them: the error that answers such a request is dropped instead of ending the program
// (the toolkit's own handler ends it on any error).
class IgnoreXErrors {
  public:
    IgnoreXErrors() {
        if (push_) push_();
    }
    ~IgnoreXErrors() {
        if (pop_) pop_();
    }
    IgnoreXErrors(const IgnoreXErrors&) = delete;
    IgnoreXErrors& operator=(const IgnoreXErrors&) = delete;

  private:
    using Fn = void();
    Fn* const push_ = reinterpret_cast<Fn*>(dlsym(RTLD_DEFAULT, "gdk_error_trap_push"));
    Fn* const pop_ = reinterpret_cast<Fn*>(dlsym(RTLD_DEFAULT, "gdk_error_trap_pop_ignored"));
};

// The window the display shows on top of all others (the last viewable child of the root that shows
// on the screen; a window manager keeps windows of its own above, off the screen or a pixel small):
// its id and screen rectangle. False when nothing is shown.
bool TopmostWindow(unsigned long& id, int& x, int& y, int& width, int& height) {
    Display* display = wxGetX11Display();
    if (!display) return false;
    const IgnoreXErrors ignore;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return false;
    const int screen = DefaultScreen(display);
    bool found = false;
    for (unsigned i = count; i-- > 0 && !found;) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        if (a.width <= 1 || a.height <= 1 || a.x + a.width <= 0 || a.y + a.height <= 0 ||
            a.x >= DisplayWidth(display, screen) || a.y >= DisplayHeight(display, screen))
            continue;
        id = children[i];
        x = a.x;
        y = a.y;
        width = a.width;
        height = a.height;
        found = true;
    }
    if (children) XFree(children);
    return found;
}

// The mouse moved to a point of the screen and its wheel turned there, a press and a release of the
// wheel's button per step (4 up, 5 down), through the display's input extension. Its library is the
// one the toolkit's input simulator has loaded; the requests go on the toolkit's own connection, after
// those it has sent.
bool TurnWheelAt(int x, int y, int notches) {
    using FakeMotion = int(Display*, int, int, int, unsigned long);
    using FakeButton = int(Display*, unsigned, int, unsigned long);
    static void* const library = dlopen("libXtst.so.6", RTLD_LAZY | RTLD_NOLOAD);
    static auto* const motion =
        library ? reinterpret_cast<FakeMotion*>(dlsym(library, "XTestFakeMotionEvent")) : nullptr;
    static auto* const button =
        library ? reinterpret_cast<FakeButton*>(dlsym(library, "XTestFakeButtonEvent")) : nullptr;
    Display* display = wxGetX11Display();
    if (!display || !motion || !button) return false;
    if (!motion(display, DefaultScreen(display), x, y, CurrentTime)) return false;
    const unsigned wheel = notches < 0 ? 4 : 5;
    for (int i = 0; i < std::abs(notches); ++i)
        if (!button(display, wheel, True, CurrentTime) || !button(display, wheel, False, CurrentTime))
            return false;
    XFlush(display);
    return true;
}

}  // namespace platform::ui::view
