// Top-level windows that other processes can find by class and title and post messages to. A window
// is published below the runtime root ("windows/<pid>.<n>": an entry file with the class, title and
// process id, and a Unix-domain socket beside it); a post from another process travels through the
// socket and is posted to the window on its own thread. Both sides check their peer by the accounts
// rule (same account, root or a member of the installation's group). The entry of a process that has
// ended is not found: nobody listens at its socket any more.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/types.h"

namespace platform::ui {

// The publication of one window; withdrawn when dropped.
class WindowPublication {
  public:
    ~WindowPublication();
    WindowPublication(const WindowPublication&) = delete;
    WindowPublication& operator=(const WindowPublication&) = delete;

    // Publishes `hwnd` under `className` and its current caption. Null when the window does not exist
    // or the entry cannot be made.
    static std::unique_ptr<WindowPublication> Publish(HWND hwnd, const std::wstring& className);

  private:
    struct Impl;
    explicit WindowPublication(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A published window of a live process.
struct FoundWindow {
    int pid = 0;
    std::string endpoint;
};

// The first published window with exactly this class and title whose process still serves it.
std::optional<FoundWindow> FindPublishedWindow(const std::wstring& className, const std::wstring& title);

// Posts a message to a found window; true when its process accepted and posted it.
bool PostToPublishedWindow(const FoundWindow& window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

}  // namespace platform::ui
