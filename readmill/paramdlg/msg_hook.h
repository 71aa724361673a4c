// Ends an in-place cell edit when the user leaves the editor: Enter (commit), Escape (cancel), the focus
// moving elsewhere, a click, scroll or wheel turn outside it, or a menu. The editor is not subclassed: a
// thread-wide hook sees every message after its window procedure, and a registry maps each watched
// editor window to its watcher. The hook serves the thread that built the first watcher.
#pragma once

#include "platform/ui/window.h"

namespace readmill {

// The end-of-edit message sent to the list: wParam 1 commits, 0 cancels.
inline constexpr platform::ui::UINT kEndEditMessage = platform::ui::WM_USER + 10;

class CMsgHook {
  public:
    CMsgHook();
    virtual ~CMsgHook();
    CMsgHook(const CMsgHook&) = delete;
    CMsgHook& operator=(const CMsgHook&) = delete;

    // Watches `editor` for the list `target`; false when either is not a window.
    bool Attach(platform::ui::HWND editor, platform::ui::HWND target);
    // Stops watching; false when nothing was watched.
    bool Detach();

    platform::ui::HWND Editor() const { return editor_; }
    bool Dropped() const { return dropped_; }

    // The hook procedure, public so that a test may feed it a record directly.
    static void HookProc(const platform::ui::CWPRETSTRUCT& record);

  private:
    void Clear();
    void SendEnd(bool commit) const;

    platform::ui::HWND editor_ = nullptr;
    platform::ui::HWND target_ = nullptr;
    platform::ui::HWND secondTarget_ = nullptr;
    bool dropped_ = false;
};

// Number of editors being watched (for tests and diagnostics).
int WatchedEditorCount();

}  // namespace readmill
