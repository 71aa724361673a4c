// The server dialog's request side: a hidden dialog that keeps the table of open picture requests.
// The request gate enters requests through a registered message; the owned snapshot client asks the
// recorded-video library and reports back on the library's thread; reply senders report their end
// through the second registered message; a 500-ms timer ends requests that were never answered.
//
// Who closes a connection: from the moment a request is in the table, the table does, exactly once:
// when the reply sender reports its end, on a failure report, when its age runs out, when a newer
// request takes its key, or when the dialog goes. A request whose reply is being written leaves the
// key part of the table for the senders' part; only its sender's end report closes it then.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/base/locks.h"
#include "platform/kobj/kobj.h"
#include "platform/ui/dialog.h"
#include "snapdesk/COViewCap.h"
#include "snapdesk/SnapdeskRequest.h"
#include "snapdesk/SnapdeskSettings.h"

namespace snapdesk {

using platform::ui::LPARAM;
using platform::ui::LRESULT;
using platform::ui::UINT;
using platform::ui::UINT_PTR;
using platform::ui::WPARAM;

// Set by the recorder's host to make the program close.
inline constexpr char kDvrStopEventName[] = "Global\\_VYR_QPI_DVR_STOP";

class CSnapdeskDlg : public platform::ui::CDialog, public COViewCap {
  public:
    static constexpr UINT kDialogTemplateId = 102;
    static constexpr UINT_PTR kReleaseTimerId = 345;
    static constexpr uint32_t kReleaseTimerMs = 500;
    // A new request is refused while the table holds more than this many.
    static constexpr size_t kMaxRequests = 10000;
    // Clean-up ticks after which an unanswered request ends (180 s).
    static constexpr int32_t kMaxAge = 360;

    CSnapdeskDlg();
    ~CSnapdeskDlg() override;

    // The service id under which the recorder's socket service hands connections over.
    static constexpr uint8_t kServiceId = 129;
    // The system menu's command that opens the About box.
    static constexpr UINT kAboutCommand = 16;

    bool OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    void OnOK() override;
    void OnCancel() override;
    // WM_CLOSE ends the dialog as Cancel does.
    void OnClose() override;
    // The About box from the system menu, and the window kept from ever being shown.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // SIGTERM and SIGINT close the dialog once it runs (the program sets this; tests leave it off).
    void CloseOnTerminate(bool on) { m_bCloseOnTerminate = on; }

    // Starts the central monitoring server beside the program through the start-up agent and announces
    // it with the four start events, on a thread of its own that waits for the server to hold them.
    void StartCentrexProcess();
    // Ends a start announcement still waiting for its server: at the dialog's end.
    void StopCentrexAnnouncement();

    // Service 129 with the recorder's socket service: true when (already) registered.
    bool RegZNNormalService();
    // The unregistration's result, or true when nothing was registered.
    bool UnRegZNNormalService();
    bool IsServiceRegistered() const { return m_bRegistered; }
    // "ZN_Server_WM_ACCEPT_1.0.0.0_x": takes the one socket that this message announced and hands it
    // to the request gate.
    LRESULT OnZnServerAccept(WPARAM wParam, LPARAM lParam);

    // "%s_%s" of MakeSnapshotKey(camera, time) and the socket's low 32 bits as "%x".
    static std::wstring MakeRequestKey(SOCKET socket, int camera, const SYSTEMTIME& time);

    LRESULT OnTriggerSnapShot(WPARAM wParam, LPARAM lParam);
    LRESULT OnProcRemoteQPSPDone(WPARAM wParam, LPARAM lParam);
    // From the owned client, on the library's thread.
    void OnGetSnapShot(JpegBuffer jpeg, const SnapShotRequest* request) override;
    void OnFailed(const wchar_t* reason, const SnapShotRequest* request) override;
    using COViewCap::OnGetSnapShot;

    void RemoveRequest(const std::wstring& key);
    // The clean-up of timer 345.
    void ReleaseRequests();

    // Open requests: waiting ones and those whose reply is being written.
    size_t RequestCount();
    COViewCap* OwnedClient() { return m_pOwnedClient.get(); }

  private:
    using Entry = std::unique_ptr<TriggerQPSnapShot>;
    // Waits for the exit event and the recorder's stop event; the stop event closes the dialog.
    void ThFunc2_ReceiveEventProc();
    void KillReleaseTimer();
    void AddAboutToSystemMenu();
    static void CloseEntrySocket(const TriggerQPSnapShot& entry);
    // Ends every request: at the dialog's end. A request whose reply is being written is left to its
    // sender, which closes the connection itself when the dialog can no longer hear its end report.
    void ReleaseRequestTable();
    std::wstring KeyOf(const SnapShotRequest* request) const;

    SnapdeskSettings m_settings;
    std::recursive_mutex m_tableLock;
    std::unordered_map<std::wstring, Entry> m_requests;
    // Requests whose reply is being written, by socket: the socket is its sender's until it reports.
    std::unordered_map<SOCKET, Entry> m_replying;
    bool m_bInitializing = true;
    UINT_PTR m_nTimerId = 0;
    uint32_t m_nTotalRemoved = 0;
    uint32_t m_nLastReportedRemoved = 0;
    bool m_bReleased = false;
    std::unique_ptr<COViewCap> m_pOwnedClient;
    bool m_bRegistered = false;
    bool m_bCloseOnTerminate = false;
    platform::NamedEvent m_exitEvent;
    platform::NamedEvent m_stopEvent;
    std::thread m_eventThread;
    // Sets the central server's start events once the server holds them.
    platform::Thread m_centrexAnnounce;
    std::shared_ptr<std::atomic<bool>> m_centrexAnnounceStopped;
    // The window that the event thread closes: set while the dialog's window lives.
    std::atomic<platform::ui::HWND> m_closeTarget{nullptr};
};

// Hands a handed-over socket to the request gate (RequestGate.h), which reads its request without a
// thread of its own and hands it to `dialog`. False (the socket closed) when the gate's rule ended it.
bool QueueRequestWorker(platform::ui::HWND dialog, SOCKET socket);

}  // namespace snapdesk
