// The maintenance dialog (dialog 102): the program's main window and the owner of its UI thread. It
// hosts the remote-server control, starts and stops the lane core, serves every message that the core
// and its threads post, owns the program's window timers, shows notices, runs the viewer pipe server
// and links the CGI camera library. It stays hidden in a service run unless shown on request.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "lanekeeper/core/MainWindow.h"
#include "lanekeeper/remote/viewerpipe/ViewerPipe.h"
#include "lanekeeper/shell/CLanguage.h"
#include "lanekeeper/shell/LaneViewerSenders.h"
#include "lanekeeper/shell/MaintenanceTestConsole.h"
#include "platform/base/locks.h"
#include "platform/base/time.h"
#include "platform/proc/proc.h"
#include "platform/ui/dialog.h"
#include "suite/Portlatch/Portlatch.h"

namespace lanekeeper {

class CVCoreProc;
namespace remote {
class RemoteClientSide;
}

namespace ui = platform::ui;

inline constexpr ui::UINT kLanekeeperDialogId = 102;
inline constexpr ui::UINT kAboutDialogId = 100;

// Messages of the dialog's table besides those in MainWindow.h.
inline constexpr uint32_t kMsgCheckTimerArm = 27218;
inline constexpr uint32_t kMsgCheckTimerKill = 27219;
inline constexpr uint32_t kMsgKeepAliveTimerArm = 27220;
inline constexpr uint32_t kMsgKeepAliveTimerKill = 27221;
inline constexpr uint32_t kMsgTriggerLaneRecog = 38146;  // wParam trigger kind, lParam lane
inline constexpr uint32_t kMsgGetPlateMsg = 38147;       // lParam event id

// Delayed triggers arrive with ids 400..1039 (400 + the core's timer index). They run on window timers
// of a range of their own, so that they never share an id with the keep-alive and retry timers.
inline constexpr int kDelayTriggerFirstId = 400;
inline constexpr int kDelayTriggerLastId = 1039;
inline constexpr ui::UINT_PTR kDelayTriggerTimerBase = 10000;
inline constexpr ui::UINT_PTR kBackupLogTimerId = 2000;
inline constexpr uint32_t kBackupLogTimerMs = 600000;

// A notice of a kind is not shown again while at most this many seconds passed since it was shown.
inline constexpr int64_t kNoticeRepeatSeconds = 40;

const ui::DialogTemplate& LanekeeperDialogTemplate();

class CLanekeeperDlg : public ui::CDialog,
                       public remote::LPRViewIPCParam,
                       public CoreMainWindow,
                       public ICGICallBack {
  public:
    // `core` is the application's core slot: the dialog reaches the core through it at each use.
    explicit CLanekeeperDlg(CVCoreProc* const& core, ui::CWnd* parent = nullptr);
    ~CLanekeeperDlg() override;

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnTimer(ui::UINT_PTR id) override;
    void OnClose() override;
    void OnDestroy() override;
    bool OnCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;

    // CoreMainWindow: the core's threads post and send through these.
    bool PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    intptr_t SendMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    int IsViewerEnabled() const override { return m_Viewer.IsViewerEnabled(); }
    void SendRecogImage(int camIndex, int lane, const LaneBitmapInfoHeader& bih, const uint8_t* picture,
                        int size, const int (&plateRect)[4]) override {
        m_Viewer.SendRecogImage(camIndex, lane, bih, picture, size, plateRect);
    }
    void SendLiveLog(const Recognition_Log& log) override { m_Viewer.SendLiveLog(log); }
    void SendLiveImage(int camIndex, int lane, const LaneBitmapInfoHeader& bih, const uint8_t* picture,
                       int size) override {
        m_Viewer.SendLiveImage(camIndex, lane, bih, picture, size);
    }
    void* GetCgiSdkObject() const override { return m_pCgi; }
    void UpdateWatchDogRegistration(bool registerIt) override;

    // LPRViewIPCParam: a message of the viewer, on the pipe server thread.
    void OnPipeMessage(const char* text, const unsigned char* payload, int payloadLength) override;

    // ICGICallBack: triggers and plate events of the CGI camera library, on its thread.
    int OnRpyCGI(int32_t kind, int32_t value, void* event) override;

    // What the program's watchdog registration runs (the application's, set by the program).
    void SetWatchDogUpdater(std::function<void(bool)> updater) { m_WatchDogUpdater = std::move(updater); }

    // The show flag: 1 while the dialog is to be visible.
    int ShowFlag() const { return m_nShowFlag; }
    int m_nMainDlgView = 0;

  protected:
    // The core's start (initialisation steps of the core, remote-server control, recognition process
    // and discovery responder) and its stop (the exit watch first); the tests replace them to run the
    // dialog on a bare core.
    virtual void StartCoreAndServices();
    virtual void StopCoreAndServices();

    CVCoreProc* Core() const { return m_rpCore; }
    remote::RemoteClientSide* RemoteSide() const;

    bool InitReadmill();
    bool CreateRecogProc();
    void DestroyRecogProc();
    void KillAllTimers();

  private:
    static constexpr int kTimerEntries = 4;

    void OnMainDlgRequest(int request);
    void OnCustomSetTimer(int entry, int periodMs);
    void OnLmConfigLaneTimeout(int entry);
    void ArmServiceTimer(int& slot, ui::WPARAM id, ui::LPARAM periodMs);
    void KillServiceTimer(int& slot);
    void SetRequestTimer(int& slot, ui::WPARAM id, ui::LPARAM periodMs);
    void OnSystemNotice(ui::WPARAM kind, ui::LPARAM value);
    void ShowNotice(int kind, const std::wstring& text);
    void OnTriggerLaneRecog(ui::WPARAM kind, ui::LPARAM lane);
    void OnGetPlateMsg(ui::LPARAM eventId);
    void Dispatch(const wchar_t* name, ui::WPARAM wParam, ui::LPARAM lParam);
    void ShowTestControls(bool show);
    void OnWindowPosChanging(ui::WINDOWPOS* pos);

    CVCoreProc* const& m_rpCore;
    std::function<void(bool)> m_WatchDogUpdater;

    // Texts: notices (and their right-to-left flag), and the serial-port notice.
    CLanguage m_Language;
    CLanguage m_ExportLanguage;
    std::wstring m_strVideoFormatText;
    std::wstring m_strComDetectText;
    bool m_bComDetectTextLoaded = false;
    std::map<int, platform::SystemTime> m_NoticeShownAt;

    // Display state.
    int m_nShowFlag = 1;
    bool m_bRectSaved = false;
    ui::RECT m_SavedRect{};

    // Timer table: entries 1..3 are the deferred configuration changes.
    int m_nTimerArmed[kTimerEntries] = {};
    int m_nRealTimerID[kTimerEntries] = {};
    int m_nTimerPeriod[kTimerEntries] = {};
    int m_nTimerA = -1, m_nTimerB = -1, m_nTimerC = -1, m_nTimerD = -1;
    std::map<std::wstring, std::wstring> m_mpTimerEntry2CfgName;
    std::map<std::wstring, std::wstring> m_mpRealTimerID2TimerIDEntry_KillTimerWhenTimeOut;

    // Viewer state and senders, and the test console (made once the core is there).
    LaneViewerSenders m_Viewer{this};
    std::unique_ptr<MaintenanceTestConsole> m_pConsole;

    // Viewer pipe server.
    remote::ViewerPipeServerParams m_PipeServer;

    // CGI camera library link.
    platform::SharedLibrary m_Portlatch;
    ICGI* (*m_pfnCgiCreate)(ICGICallBack*) = nullptr;
    bool (*m_pfnCgiRelease)(ICGI*) = nullptr;
    ICGI* m_pCgi = nullptr;
    platform::CriticalSection m_csCgi;
    std::map<int, std::unique_ptr<LPR_EVENT_DATA>> m_CgiEvents;

    bool m_bDestroyed = false;
};

}  // namespace lanekeeper
