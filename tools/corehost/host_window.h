// The headless host's main window: it stands where the program's maintenance dialog will stand. It
// drives the lane core in the dialog's calling order, serves the messages the core posts to its main
// window (deferred configuration timers, delayed triggers, request retries, gate-open requests and the
// configuration names), prints every decided record and closes on WM_CLOSE, from the core, from the
// signal bridge or from its own run-time limit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "lanekeeper/core/MainWindow.h"
#include "lanekeeper/core/VCoreProc.h"
#include "platform/ui/window.h"

namespace corehost {

class HostWindow;

// The core's view of the host window: posts go into the window's queue, records are printed.
class HostMainWindow : public lanekeeper::CoreMainWindow {
  public:
    HostMainWindow(HostWindow& window, std::FILE* out) : window_(window), out_(out) {}
    bool PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    intptr_t SendMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    // The record printer stands where the viewer would be.
    int IsViewerEnabled() const override { return 1; }
    void SendLiveLog(const lanekeeper::Recognition_Log& log) override;

  private:
    HostWindow& window_;
    std::FILE* out_;
};

class HostWindow : public platform::ui::CWnd {
  public:
    // limitSeconds 0: runs until closed.
    HostWindow(lanekeeper::CVCoreProc& core, int limitSeconds, std::FILE* out);
    ~HostWindow() override;

    bool Create();
    // The dialog's initialisation: settings, recognition library, core start. False when the core did
    // not start (the window runs on all the same, as the program's dialog does).
    bool StartCore();
    bool CoreStarted() const { return started_; }

    void OnTimer(platform::ui::UINT_PTR id) override;
    void OnClose() override;

  private:
    static constexpr int kCustomTimerEntries = 4;
    void OnCustomSetTimer(int entry, int periodMs);
    void SetRequestTimer(int& slot, int id, int periodMs);
    void OnLmConfigLaneTimeout(int entry);
    void Dispatch(const wchar_t* name, platform::ui::WPARAM wParam, platform::ui::LPARAM lParam);

    lanekeeper::CVCoreProc& core_;
    HostMainWindow main_;
    int limitSeconds_;
    bool started_ = false;
    bool stopped_ = false;
    // Deferred configuration entries 1..3: the real timer id of an armed entry (0 when not armed).
    int customTimer_[kCustomTimerEntries] = {};
    int requestTimerA_ = -1;
    int requestTimerB_ = -1;
};

}  // namespace corehost
