// The socket hand-over library of the recorder suite (libZnServerDll.so). A program registers a
// numbered service for one of its windows; every TCP connection that the hand-over daemon accepts for
// that service arrives here as a socket, is queued, and announced to the window by the registered
// message "ZN_Server_WM_ACCEPT_1.0.0.0_x" whose wParam stands for that socket: a handle of the
// library, unique to the one connection and never reused (not a descriptor number, which the system
// reuses as soon as it is closed). The window's handler takes exactly that message's socket with
// TakeHandedSocket(serviceId, wParam), which gives the descriptor; to refuse the connection it takes
// it and shuts it down and closes it. A socket that is not taken by the time its message has been
// handled, and every queued socket at UnregisterService, is closed by the library.
//
// Messages reach windows through one poster. By default it is the window model's (platform/ui): the
// window handle is a platform::ui::HWND and the message is handled on the window's thread, within its
// loop. A program with a loop of its own installs its poster (ZnServerDll_SetPoster); after the window
// has handled (or dropped) the message, that loop calls ZnServerDll_MessageHandled with its wParam.
// With the poster set to null, connections are closed as they arrive.
#pragma once

#include <cstdint>

#if defined(ZNSERVERDLL_BUILD)
#define ZNSERVERDLL_API extern "C" __attribute__((visibility("default")))
#else
#define ZNSERVERDLL_API extern "C"
#endif

// The registered message that announces a handed-over connection.
inline constexpr const char* kZnServerAcceptMessage = "ZN_Server_WM_ACCEPT_1.0.0.0_x";

// Posts `message` to `window` with the two parameters; non-zero when the message was queued.
using ZnServerPostFn = int (*)(void* context, uintptr_t window, const char* message, uintptr_t wParam,
                               intptr_t lParam);

// Registers the service for the window: non-zero when this process now owns the id. Fails when the
// daemon does not run, does not serve the id, or another registration holds it. The registration
// outlives its daemon: when the daemon goes away, the library registers the id again with the next
// one, until UnregisterService.
ZNSERVERDLL_API unsigned RegisterService(uint8_t serviceId, uintptr_t window);
// Ends the registration and closes every socket of the service still queued. Non-zero when the id
// was registered by this process.
ZNSERVERDLL_API int UnregisterService(uint8_t serviceId);

// Hands the caller the socket that the message with this wParam announced for the service: the
// descriptor, now the caller's to close; -1 when there is none (already taken, closed, or another
// service's).
ZNSERVERDLL_API int TakeHandedSocket(uint8_t serviceId, uintptr_t wParam);

// Installs the poster (null: none). The loop that delivers the posted messages calls
// ZnServerDll_MessageHandled(wParam) once the window has handled or dropped each of them.
ZNSERVERDLL_API void ZnServerDll_SetPoster(ZnServerPostFn poster, void* context);
ZNSERVERDLL_API void ZnServerDll_MessageHandled(uintptr_t wParam);

// The owner's word that the client address (dotted IPv4) gave a right password lately (`prefer`
// non-zero) or that a log-on of it was refused since (zero): for a while the connections of a
// preferred address that wait to be announced, here and in the daemon, go before those that came
// earlier, while it has no more waiting than one client holds. Only so many messages of a service are posted
// and neither taken nor handled at a time; the other sockets wait unannounced.
ZNSERVERDLL_API void ZnServerDll_PreferAddress(uint8_t serviceId, const char* address, int prefer);
