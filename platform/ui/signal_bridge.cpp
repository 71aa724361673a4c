// The signal handler writes one count to an eventfd (async-signal-safe); the bridge thread reads it
// and posts WM_CLOSE to the target window of the moment.
#include "platform/ui/signal_bridge.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/ui/window.h"

namespace platform::ui {
namespace {

std::atomic<int> g_signalFd{-1};
std::atomic<HWND> g_target{nullptr};

void OnTerminateSignal(int) {
    const int saved = errno;
    const uint64_t one = 1;
    const int fd = g_signalFd.load();
    if (fd >= 0) [[maybe_unused]]
        ssize_t n = write(fd, &one, sizeof one);
    errno = saved;
}

void BridgeLoop(int fd) {
    for (;;) {
        uint64_t count = 0;
        if (read(fd, &count, sizeof count) != sizeof count) {
            if (errno == EINTR) continue;
            return;
        }
        if (HWND target = g_target.load()) PostMessage(target, WM_CLOSE);
    }
}

}  // namespace

bool CloseWindowOnTerminate(HWND target) {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        const int fd = eventfd(0, EFD_CLOEXEC);
        if (fd < 0) return;
        g_signalFd.store(fd);
        struct sigaction action {};
        action.sa_handler = OnTerminateSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0) return;
        // Lives as long as the process: the handlers stay installed to the end.
        std::thread(BridgeLoop, fd).detach();
        installed = true;
    });
    g_target.store(target);
    return installed;
}

}  // namespace platform::ui
