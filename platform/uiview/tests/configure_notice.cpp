// A configure notice sent to a top-level window as a window manager sends one, for the view's tests;
// kept apart because the X headers define names (None, Status, Bool) that clash with the model's.
#include "platform/uiview/tests/configure_notice.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

namespace platform::ui::view::testing {
namespace {

// A function of the toolkit's libraries, as loaded by the view.
template <class Fn>
Fn* Find(const char* library, const char* name) {
    void* loaded = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    return loaded ? reinterpret_cast<Fn*>(dlsym(loaded, name)) : nullptr;
}

struct Allocation {
    int x, y, width, height;
};
// The size the notice gives, and whom to tell once the window is laid out at it.
struct Awaited {
    int width = 0, height = 0;
    std::atomic<bool>* taken = nullptr;
};

void OnAllocated(void* /*widget*/, Allocation* allocation, void* data) {
    auto* awaited = static_cast<Awaited*>(data);
    if (awaited->taken && allocation->width == awaited->width && allocation->height == awaited->height)
        *awaited->taken = true;
}

}  // namespace

bool SendConfigureNotice(unsigned long window, int wider, int taller, std::atomic<bool>& taken) {
    // The view's own connection (the toolkit's, on this thread): the notice sent on it has come back on
    // it, queued for the toolkit, once the server has answered the round trip below.
    const char* kGdk = "libgdk-3.so.0";
    auto* defaultDisplay = Find<void*()>(kGdk, "gdk_display_get_default");
    auto* xdisplayOf = Find<Display*(void*)>(kGdk, "gdk_x11_display_get_xdisplay");
    auto* lookup = Find<void*(void*, unsigned long)>(kGdk, "gdk_x11_window_lookup_for_display");
    auto* widgetOf = Find<void(void*, void**)>(kGdk, "gdk_window_get_user_data");
    auto* connect = Find<unsigned long(void*, const char*, void*, void*, void*, int)>(
        "libgobject-2.0.so.0", "g_signal_connect_data");
    void* shown = defaultDisplay ? defaultDisplay() : nullptr;
    Display* display = shown && xdisplayOf ? xdisplayOf(shown) : nullptr;
    void* gdkWindow = display && lookup ? lookup(shown, window) : nullptr;
    void* widget = nullptr;
    if (gdkWindow && widgetOf) widgetOf(gdkWindow, &widget);
    if (!widget || !connect) return false;
    XWindowAttributes place;
    Window child;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(display, window, &place) ||
        !XTranslateCoordinates(display, window, place.root, 0, 0, &x, &y, &child))
        return false;
    // Lives as long as the window's handler (the test's process).
    auto* awaited = new Awaited{place.width + wider, place.height + taller, &taken};
    if (!connect(widget, "size-allocate", reinterpret_cast<void*>(&OnAllocated), awaited, nullptr, 0))
        return false;
    // As a window manager tells a client where its window lies (a synthetic notice, in the root
    // window's coordinates), here with a size other than the window's.
    XEvent notice{};
    notice.xconfigure.type = ConfigureNotify;
    notice.xconfigure.event = window;
    notice.xconfigure.window = window;
    notice.xconfigure.x = x;
    notice.xconfigure.y = y;
    notice.xconfigure.width = awaited->width;
    notice.xconfigure.height = awaited->height;
    notice.xconfigure.override_redirect = False;
    if (!XSendEvent(display, window, False, StructureNotifyMask, &notice)) return false;
    XSync(display, False);
    return true;
}

}  // namespace platform::ui::view::testing
