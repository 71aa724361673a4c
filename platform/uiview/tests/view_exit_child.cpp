// A program whose view thread is still held when main returns, past the view's stop limit: it must
// end with the status main returned, and its teardown must not run while the view thread still runs
// in the toolkit (a watch made before the view says so with a status of its own when it does).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/ui/dialog.h"
#include "platform/ui/platform_dialogs.h"
#include "platform/ui/view.h"

namespace {

namespace ui = platform::ui;

constexpr int kMainsStatus = 7;
constexpr int kNoView = 2;
constexpr int kNotHeld = 3;
constexpr int kTornDownUnderTheView = 86;

const ui::DialogTemplate kTemplate{
    1, L"Held", ui::WS_POPUP | ui::WS_CAPTION | ui::WS_VISIBLE, {0, 0, 120, 80}, {}};

bool ViewThreadRuns() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "lpr-view") return true;
    }
    return false;
}

// Made before the view starts, so that its end comes after the view's stop in the process's teardown.
struct TeardownWatch {
    ~TeardownWatch() {
        if (!ViewThreadRuns()) return;
        static const char kLine[] = "the teardown ran while the view thread still ran\n";
        (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
        _exit(kTornDownUnderTheView);
    }
} g_watch;

struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
};
Hold* g_hold = new Hold;  // the view thread keeps waiting on it through the process's end

}  // namespace

int main() {
    setenv("LPR_SHOW_UI", "1", 1);
    ui::CDialog dialog(kTemplate);
    if (!dialog.Create(static_cast<ui::HWND>(nullptr))) return kNoView;
    ui::view::ViewSink* view = ui::view::RunningView();
    if (!view) return kNoView;
    // An entry is answered at once on the view thread; its answer's call keeps the thread from then on.
    ui::PlatformDialogRequest request;
    request.kind = ui::PlatformDialogKind::Entry;
    view->AskUser(request, [](std::optional<ui::PlatformDialogAnswer>) {
        std::unique_lock lock(g_hold->mutex);
        g_hold->held = true;
        g_hold->changed.notify_all();
        g_hold->changed.wait(lock, [] { return false; });
    });
    {
        std::unique_lock lock(g_hold->mutex);
        if (!g_hold->changed.wait_for(lock, std::chrono::minutes(2), [] { return g_hold->held; }))
            return kNotHeld;
    }
    dialog.DestroyWindow();
    return kMainsStatus;
}
