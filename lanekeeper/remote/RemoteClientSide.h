// The core's remote-client side: it hosts the remote-server control on the main dialog, registers
// every connecting client, logs clients on against the recorder's user library (the access-control
// manager or an SDK client), routes their method calls through the two command maps, acknowledges
// calls that ask for it, keeps the clients alive or closes the silent ones, and tells them about the
// core's state. Everything here runs on the main dialog's thread, inside the control's events or the
// dialog's messages and timers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lanekeeper/remote/CZnServer.h"
#include "lanekeeper/remote/RemoteClientRegistries.h"
#include "lanekeeper/remote/RemoteServiceSide.h"
#include "lanekeeper/remote/RemoteSockets.h"
#include "platform/base/logon_checks.h"
#include "platform/com/host.h"
#include "platform/ui/types.h"

namespace lanekeeper {
class CVCoreProc;
class CRecogLogBufManager;
}  // namespace lanekeeper

namespace lanekeeper::remote {

class RemoteCoreCommands;

// Messages of the keep-alive timers to the main dialog and the log delivery message.
inline constexpr uint32_t kMsgFireLogToClient = 27137;       // wParam 3: lParam = auth mode << 16 | lane
inline constexpr uint32_t kMsgFireBKLogToSDKClient = 27138;  // wParam client id, lParam record id
inline constexpr uint32_t kMsgFireRequestOpenGate = 27139;   // wParam lane, lParam request number
inline constexpr uintptr_t kFireBKLogToLM = 1;               // wParam of 27137: a stored record
inline constexpr uintptr_t kFireBufferLogToLM = 2;           // wParam of 27137: a live record
inline constexpr uintptr_t kFireAuthModeChanged = 3;
inline constexpr uint32_t kMsgArmCheckTimer = 27218;  // wParam timer id, lParam period (timer C)
inline constexpr uint32_t kMsgKillCheckTimer = 27219;
inline constexpr uint32_t kMsgArmKeepAliveTimer = 27220;  // wParam timer id, lParam period (timer D)
inline constexpr uint32_t kMsgKillKeepAliveTimer = 27221;
inline constexpr uintptr_t kCheckTimerId = 500;
inline constexpr intptr_t kCheckTimerPeriodMs = 60000;
inline constexpr uintptr_t kKeepAliveTimerId = 501;
inline constexpr intptr_t kKeepAliveTimerPeriodMs = 30000;
// A client silent for longer than this is closed at the next check, unless it answered the last
// keep-alive that it had time to answer: one sent at least kKeepAliveAnswerMs before the check.
inline constexpr uint32_t kClientAliveMs = 30000;
inline constexpr uint32_t kKeepAliveAnswerMs = 10000;
inline constexpr int kZnServerServiceId = 126;
inline constexpr int kLaneAuthModeMessages = 16;

// Log-on results.
inline constexpr int kLogOnOk = 0;
inline constexpr int kLogOnBadUser = 1;
inline constexpr int kLogOnManagerLinked = 2;
inline constexpr int kLogOnNotAllowed = 3;

// The OLE date (whole seconds) of a record time; 0 when it does not convert.
double RecordOleDate(const SYSTEMTIME& t);
// a is earlier than b when both dates are valid.
bool IsEarlierLogTime(const OleDateTime& a, const OleDateTime& b);

// The "_IPCField_Support" text: {"special_day":8} and a line feed.
std::string BuildLogOnSupportText();

class RemoteClientSide : public RemoteServiceSide {
  public:
    using Handler = std::function<void(const std::wstring& eventName, int clientId)>;

    // The link file goes below the executable folder (ends with '/').
    explicit RemoteClientSide(const std::wstring& exeDir);
    ~RemoteClientSide() override;

    // --- Control and registration -------------------------------------------------------------------
    bool CreateZNServer(platform::ui::HWND dialog);
    // Uses a control made elsewhere instead of creating one (a stand-in); then registers.
    bool AttachZNServer(platform::ui::HWND dialog, platform::com::IDispatch* control);
    bool RegZNServer();
    void UnRegZNServer() override;
    void DestoryZNServer();
    void DisconnectZNClient() override;
    CZnServer& ZnServer() { return m_ZnSvrIPC; }

    // --- Events of the control ----------------------------------------------------------------------
    void OnConnectionRequest(int clientId, bool& accept);
    void DispatchMethodCall(const std::wstring& eventName, int clientId);
    void MethodCallZnsCtrl_LM(const std::wstring& eventName, int clientId);
    void MethodCallZnsCtrl_SDK(const std::wstring& eventName, int clientId);
    void SendAckIfAsked(const std::wstring& eventName, int clientId);
    void MCallZnserver_Ack(const std::wstring& eventName, int clientId);
    void OnClientClosed(int clientId);
    void CloseZnsvrctrl_LM(int clientId);
    void CloseZnsvrctrl_SDK(int clientId);

    // --- Log-on -------------------------------------------------------------------------------------
    void MCallZnserver_RemoteLogOn(const std::wstring& eventName, int clientId);
    void RejectLogOn(int clientId, int kind);
    int CheckRemoteUserPrivilege(const std::wstring& user, const std::wstring& password, int& authenticated);
    int GetUserGroup(const std::wstring& user, const std::wstring& password, int& group);
    std::wstring LastLogOnKey();

    // --- Status broadcasts and keep-alive ----------------------------------------------------------------
    void FirePlateCount(int count) override;
    void FireVideoStatus(int status, int dvrCamId) override;
    void FireLaneRecogCamera(int lane, int camera) override;
    void FireNotifyStatusToManager() override;
    void FirePVDInfo(int clientId);
    void TouchManagerAlive();
    void CheckManagerAlive();
    void CheckClientAlive();
    // Broadcasts "_IPCEventName_CheckAlive" (the keep-alive timer) and notes when.
    void BroadcastKeepAlive();
    bool IsAliveAt(uint32_t lastTick, uint32_t now);

    // --- Manager link ---------------------------------------------------------------------------------
    int IsLMConnected() override { return m_DispatchRemoteLogCtrl.IsLMConnected(); }
    void SetLMConnectStatus(int connected, int clientId) override {
        m_DispatchRemoteLogCtrl.SetLMConnectStatus(connected != 0, clientId);
    }

    // --- Stored-log requests and log delivery --------------------------------------------------------
    void MCallZnserver_ReqRecogLog(const std::wstring& eventName, int clientId);
    void MCallZnserver_StopRecogLogReq(const std::wstring& eventName, int clientId);
    void StartLMLogRequest();
    void StartSDKLogRequest(int clientId);
    void ThFunc2_LMBKLogReqProc(const platform::NamedEvent& stop) override;
    void ThFunc2_GeneralClientLogReqProc(const platform::NamedEvent& stop) override;
    void ThFunc2_PostSendLog2LMProc(const platform::NamedEvent& stop) override;
    // 1 when it did something for the client.
    int GeneralClientLogReqStep(int clientId);
    // The main dialog hands messages 27137 to 27139 here; false for any other message.
    bool OnLogDeliveryMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    void FireLogToClient_with_Rid_ByZnSvr(uintptr_t wParam, intptr_t lParam);
    void FireBKReocgLog_ToLM();
    void FireBufferReocgLog_ToLM();
    void FireBKRecogLogToSDKClient(int clientId, int recordId);
    void FireRequestOpenGate(int lane, int serial) override;
    void FireAuthModeChanged(int lane, int mode) override;
    void AssingnRecogLogToZnSvrOcx(const Recognition_Log& log) override;
    int FireLiveRecogLog(int clientId, const Recognition_Log& log);
    int FireBackupRecogLog(int clientId, const Recognition_Log& log);

    // Later command handlers join the maps here.
    void AddDoorwardHandler(const std::wstring& eventName, Handler handler);
    void AddSDKHandler(const std::wstring& eventName, Handler handler);
    // The events whose calls are handled for a client of this kind (kZnClientManager, kZnClientSDK),
    // besides the log-on.
    std::vector<std::wstring> EventNames(int clientKind) const;

    CGeneralZNClientList m_GeneralZNClientList;
    CSDKClientList m_SDKClientList;
    CDispatchRemoteLogCtrl m_DispatchRemoteLogCtrl;
    LockedFlag m_LMAckFlag;       // the manager's acknowledgement
    LockedFlag m_LMLogReqActive;  // the manager's stored-log request is active
    LockedFlag m_LMLogReqStop;    // the manager asked to stop its stored-log request

  private:
    void InitDoorwardIPCEventMap();
    void InitSDKIPCEventMap();
    void AddLogRequestHandlers();
    // The manager sender's parking rule on a record just taken from `ring`; false when none is left.
    bool ApplyParkingRule(CRecogLogBufManager& ring, Recognition_Log& log);
    int FireRecogLog(const wchar_t* eventName, int clientId, const Recognition_Log& log);
    bool PostToMainDlg(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    void RestartKeepAliveTimers();
    void SendLogOnAnswer(int clientId, int result, const std::wstring& key);
    struct LogOnRequest;
    // The log-on after its user check: the answer and what follows it, on the main dialog's thread.
    void FinishLogOn(const LogOnRequest& request, int allowed, int authenticated);
    // A manager's log-on while one is linked: result 2, closed at once.
    void RefuseSecondManager(int clientId);
    // Closes a refused client 50 ms after its answer without holding the main dialog's thread.
    void RejectLogOnLater(int clientId, int kind);
    // A client that went takes its log-on out of line, unless its check runs already.
    void WithdrawLogOn(int clientId);

    platform::ui::HWND m_hMainDlg = nullptr;
    // Clients whose log-on waits for its check or is being checked off the main dialog's thread, with
    // their tickets in m_LogOnChecks (that thread only); work posted back finds the side gone once the
    // token is.
    std::map<int, uint64_t> m_PendingLogOns;
    std::shared_ptr<int> m_LogOnAlive = std::make_shared<int>(0);
    platform::com::ComHost m_ComHost;
    CZnServer m_ZnSvrIPC;
    bool m_bZnSvrRegistered = false;
    bool m_bCoreIniSvcRegistered = false;
    std::map<std::wstring, Handler> m_DoorwardIPCEventMap;
    std::map<std::wstring, Handler> m_SDKIPCEventMap;
    // The configuration and control commands; they join the maps when built.
    std::unique_ptr<RemoteCoreCommands> m_pCoreCommands;

    platform::CriticalSection m_csLastKey;
    std::wstring m_strLastLogOnKey;

    // The manager's last message.
    platform::CriticalSection m_csLMAlive;
    platform::SystemTime m_LMLastUTCTime{};
    double m_dLMLastUTCTime = 0;
    platform::SystemTime m_LMLastLocalTime{};
    double m_dLMLastLocalTime = 0;
    uint32_t m_dwLMLastTick = 0;
    // The ticks of the last two keep-alives sent (the later one first) and how many were sent, up to 2.
    uint32_t m_dwKeepAliveTicks[2] = {0, 0};
    int m_nKeepAlivesSent = 0;

    // Batches served by the manager's stored-log thread and steps of the SDK thread, over their lives.
    uint32_t m_nLMBatchCount = 0;
    uint32_t m_nSDKStepCount = 0;

  private:
    // The user checks of log-ons, in line per remote address under the back-off of failed ones. Last,
    // so that its checks have ended before anything they use goes.
    platform::LogOnChecks m_LogOnChecks;
};

}  // namespace lanekeeper::remote
