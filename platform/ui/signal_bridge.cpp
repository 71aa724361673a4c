// The signal handler writes one count to an eventfd (async-signal-safe); the bridge thread reads it
// and hands the target's thread the end of the target: what the view shows over it (a menu, a folder
// chooser, a message box, a port's settings) and the modal dialogs running over it end first, the
// innermost one first, then the target gets WM_CLOSE. A signal read while there is no target is held
// and handed to the next target set.
#include "platform/ui/signal_bridge.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace platform::ui {
namespace {

std::atomic<int> g_signalFd{-1};
// The window a signal ends, and whether a signal came while there was none; under g_targetLock.
std::mutex g_targetLock;
HWND g_target = nullptr;
bool g_held = false;

void OnTerminateSignal(int) {
    const int saved = errno;
    const uint64_t one = 1;
    const int fd = g_signalFd.load();
    if (fd >= 0) [[maybe_unused]]
        ssize_t n = write(fd, &one, sizeof one);
    errno = saved;
}

// On the target's thread, inside the innermost modal loop it runs: each dialog over the target closes
// as its user's close does (a dialog's close is its Cancel) and, should its close not end it, is ended
// with IDCANCEL; its loop then returns as soon as the call is over. The target's close comes last.
void CloseWithDialogsOver(HWND target) {
    // What the view shows for real lies over every dialog: it ends first, and an answer it owed a
    // dialog's handler comes back as a cancel; so does every later one (a click queued behind the stop
    // that opens a folder chooser, say), at once.
    if (view::ViewSink* shown = view::RunningView()) shown->EndAsking();
    const std::vector<HWND> running = RunningModalDialogs();
    const auto own = std::find(running.begin(), running.end(), target);
    const size_t first = own == running.end() ? 0 : static_cast<size_t>(own - running.begin()) + 1;
    for (size_t i = running.size(); i-- > first;) {
        const HWND dialog = running[i];
        if (!IsWindow(dialog)) continue;
        SendMessage(dialog, WM_CLOSE);
        if (auto* object = dynamic_cast<CDialog*>(FromHandle(dialog));
            object && object->IsModal() && !object->Ended())
            object->EndDialog(IDCANCEL);
    }
    if (IsWindow(target)) SendMessage(target, WM_CLOSE);
}

void BridgeLoop(int fd) {
    for (;;) {
        uint64_t count = 0;
        if (read(fd, &count, sizeof count) != sizeof count) {
            if (errno == EINTR) continue;
            return;
        }
        std::lock_guard hold(g_targetLock);
        if (g_target)
            PostCall(g_target, [target = g_target] { CloseWithDialogsOver(target); });
        else
            g_held = true;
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
        // A start that left the signals blocked (the mask is inherited) would never see them: one sent
        // already comes now, and is held until there is a window.
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    });
    std::lock_guard hold(g_targetLock);
    g_target = target;
    if (g_target && g_held) {
        g_held = false;
        PostCall(g_target, [target] { CloseWithDialogsOver(target); });
    }
    return installed;
}

}  // namespace platform::ui
