// The remote-server control on the main dialog: creation and registration, the control's three
// events, routing of method calls by event name and client kind, acknowledgements, and the tidying
// up when a client goes.
#include <string>
#include <vector>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/remote/RemoteCoreCommands.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "platform/ui/window.h"
#include "suite/ZnServer/zn_control_desc.h"
#include "suite/ZnServerDll/ZnServerDll.h"

namespace lanekeeper::remote {

namespace {

// Control events enter through the lambdas set in the constructor and end in client-list changes
// or command handlers. A new connection goes into m_GeneralZNClientList, and the nType found there
// later picks the map that serves its calls; the log-on bypasses both maps, because it has to work
// before that kind is known. The manager link in m_DispatchRemoteLogCtrl and m_SDKClientList hold
// the logged-on clients that shutdown closes. CreateZNServer or AttachZNServer must come first, as
// registration needs the dialog handle they store, and DestoryZNServer undoes the work in reverse:
// clients, service, then control.
constexpr wchar_t kEventPrefix[] = L"_IPCEventName_";
constexpr wchar_t kLogOnEvent[] = L"_IPCEventName_LOG_ON";
constexpr wchar_t kAckEvent[] = L"_IPCEventName_ACK";
constexpr wchar_t kCheckAliveEvent[] = L"_IPCEventName_CheckAlive";
constexpr wchar_t kNeedAckField[] = L"_IPCField_NeedAck";
// The descriptor table asked for, as Snapdesk asks; the units allow at least this many.
constexpr uint64_t kOpenFileLimit = 16384;

// The names after "_IPCEventName_" that both maps hold, and those only the manager's map holds.
const wchar_t* const kSharedEventNames[] = {
    L"LOG_ON",         L"ACK",           L"ReqRecogLog",  L"StopRecogLogReq",
    L"Lane_Operation", L"ToggleOuputIO", L"TriggerRecog", L"KeepDay"};
const wchar_t* const kManagerEventNames[] = {L"CoreCfg_LaneBasicInfo",
                                             L"CoreCfg_LaneCameraInfo",
                                             L"CoreCfg_LaneOverviewInfo",
                                             L"CoreCfg_LaneInputInfo",
                                             L"CoreCfg_Lane_ModCardInfo",
                                             L"CoreCfg_Lane_StopRepeatRecog_ByGuestPlate",
                                             L"CoreCfg_EngineParameter",
                                             L"CoreCfg_RecogFlowParameter",
                                             L"CoreCfg_LaneOutputInfo",
                                             L"CoreCfg_TimeZone",
                                             L"CoreCfg_TimeSchedule",
                                             L"CoreCfg_SingleTimeZone",
                                             L"CoreCfg_SingleTimeSchedule",
                                             L"CoreCfg_Holiday",
                                             L"CoreCfg_SpecialDay",
                                             L"CoreCfg_Lane_AuthScheduleInfo",
                                             L"CoreCfg_DefaultSchedule",
                                             L"AddPlate",
                                             L"RemovePlate",
                                             L"ClearAllPlate",
                                             L"GetPlateCount",
                                             L"Response_RequestOpenGate",
                                             L"ExportRS232"};

// False both when there is no core and when it exists but has not started, so callers treat the
// two cases alike and drop the call.
bool CoreRunning() {
    VCoreProcRef core = AcquireVCoreProc();
    return core && core->m_bCoreStarted.load() != 0;
}

// RegisterService takes the window as a number. The log lines narrow it further to int, so on a
// 64-bit build they may show only the low half of the handle.
uintptr_t WindowValue(platform::ui::HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd); }

}  // namespace

RemoteClientSide::RemoteClientSide(const std::wstring& exeDir) : m_DispatchRemoteLogCtrl(exeDir) {
    // The two Init calls clear their maps, so they must run before the command object and
    // AddLogRequestHandlers put real handlers in; in the other order those handlers would be wiped
    // out.
    InitDoorwardIPCEventMap();
    InitSDKIPCEventMap();
    m_pCoreCommands = std::make_unique<RemoteCoreCommands>(*this);
    AddLogRequestHandlers();
    CZnServer::Handlers handlers;
    handlers.connectionRequest = [this](int32_t id, bool& accept) { OnConnectionRequest(id, accept); };
    handlers.methodCall = [this](const std::wstring& name, int32_t id) {
        DebugPrint(L"[CLanekeeperDlg] ZNServer: MethodCallZnserverctrl1: ClientID = %d, %ls", id,
                   name.c_str());
        DispatchMethodCall(name, id);
    };
    handlers.close = [this](int32_t id) {
        DebugPrint(L"[CLanekeeperDlg] ZNServer: CloseZnserverctrl1: ClientID = %d", id);
        OnClientClosed(id);
    };
    m_ZnSvrIPC.SetHandlers(std::move(handlers));
}

// The handlers given to the control capture this and use the maps and m_LogOnChecks. Those members
// are declared after m_ZnSvrIPC and so would be destroyed before it; destroying the control here
// comes while they all still exist.
RemoteClientSide::~RemoteClientSide() { m_ZnSvrIPC.Destroy(); }

// Handlers not yet given by the command code run nothing; a call to them is still acknowledged.
void RemoteClientSide::InitDoorwardIPCEventMap() {
    m_DoorwardIPCEventMap.clear();
    // An empty handler marks a name as known but not yet served: "KeepDay" becomes the key
    // "_IPCEventName_KeepDay" with nothing to run until AddDoorwardHandler replaces it. LOG_ON
    // gets an entry too, although DispatchMethodCall takes that event before any map lookup.
    for (const wchar_t* name : kSharedEventNames)
        m_DoorwardIPCEventMap[kEventPrefix + std::wstring(name)] = {};
    for (const wchar_t* name : kManagerEventNames)
        m_DoorwardIPCEventMap[kEventPrefix + std::wstring(name)] = {};
    // This must follow the loops, since kSharedEventNames contains ACK and would overwrite the
    // handler with an empty one.
    m_DoorwardIPCEventMap[kAckEvent] = [this](const std::wstring& n, int id) { MCallZnserver_Ack(n, id); };
}

void RemoteClientSide::InitSDKIPCEventMap() {
    m_SDKIPCEventMap.clear();
    for (const wchar_t* name : kSharedEventNames) m_SDKIPCEventMap[kEventPrefix + std::wstring(name)] = {};
    m_SDKIPCEventMap[kAckEvent] = [this](const std::wstring& n, int id) { MCallZnserver_Ack(n, id); };
}

// Replaces the entry when the name is already there, so the last handler given wins, and adds a
// new entry when it is not in the name tables.
void RemoteClientSide::AddDoorwardHandler(const std::wstring& eventName, Handler handler) {
    m_DoorwardIPCEventMap[eventName] = std::move(handler);
}

void RemoteClientSide::AddSDKHandler(const std::wstring& eventName, Handler handler) {
    m_SDKIPCEventMap[eventName] = std::move(handler);
}

// Names whose handler is still empty are left out, so the list shows what really runs rather than
// what the maps contain. Any other client kind gives an empty list.
std::vector<std::wstring> RemoteClientSide::EventNames(int clientKind) const {
    std::vector<std::wstring> names;
    if (clientKind != kZnClientManager && clientKind != kZnClientSDK) return names;
    for (const auto& [name, handler] :
         clientKind == kZnClientManager ? m_DoorwardIPCEventMap : m_SDKIPCEventMap)
        if (handler) names.push_back(name);
    return names;
}

// False when there is no core to post through, as well as when the core reports that the post
// failed.
bool RemoteClientSide::PostToMainDlg(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    VCoreProcRef core = AcquireVCoreProc();
    return core && core->PostToMainDlg(msg, wParam, lParam);
}

bool RemoteClientSide::CreateZNServer(platform::ui::HWND dialog) {
    // Stored before anything can fail, because RegZNServer refuses to work with a null dialog.
    m_hMainDlg = dialog;
    // Every client of the remote services holds a descriptor, and a hand-over arriving when none is
    // free loses its connection: the program's table is made as large as the units allow.
    platform::RaiseOpenFileLimit(kOpenFileLimit);
    // The file name is appended without a separator, so the folder text has to end with one.
    const std::string module = platform::ToUtf8(GetExeDirectory()) + "libZnServer.so";
    {
        platform::SharedLibrary library = platform::SharedLibrary::Load(module);
        if (!library) {
            LogPrint(L"[CVCoreProc] Failed to load ZnServer.ocx");
            return false;
        }
        auto* registerServer = library.Function<platform::com::HRESULT()>("DllRegisterServer");
        if (!registerServer) {
            LogPrint(L"[CVCoreProc] Failed to locate entry point of ZnServer.ocx");
            return false;
        }
        // Registration has to come before Create, which asks for the control by its class id. The
        // returned HRESULT is not examined; whether Create succeeds decides the outcome.
        registerServer();
    }
    if (!m_ZnSvrIPC.Create(m_ComHost, zncontrol::kControlClsid, dialog)) {
        LogPrint(L"[CVCoreProc] Failed to CreateZNServer");
        return false;
    }
    return RegZNServer();
}

bool RemoteClientSide::AttachZNServer(platform::ui::HWND dialog, platform::com::IDispatch* control) {
    m_hMainDlg = dialog;
    // When Attach fails, the && skips registration, so no service is registered and no check timer
    // is armed.
    return m_ZnSvrIPC.Attach(control) && RegZNServer();
}

bool RemoteClientSide::RegZNServer() {
    // A repeated call skips only the control's own registration. The second service is registered
    // and the check timer armed again each time.
    if (!m_bZnSvrRegistered) {
        if (m_hMainDlg == nullptr) {
            LogPrint(L"[CVCoreProc] RegZNServer: Failed for NULL HWND");
            return false;
        }
        if (!m_ZnSvrIPC.RegisterService(kZnServerServiceId)) {
            LogPrint(L"[CVCoreProc] RegZNServer: Failed to ocx.RegisterService(SSL(%d))", kZnServerServiceId);
            return false;
        }
        LogPrint(L"[CVCoreProc] RegZNServer: ocx.RegisterService(SSL(%d)) Success, HWND(%d, %d)",
                 kZnServerServiceId, static_cast<int>(WindowValue(m_hMainDlg)),
                 platform::ui::IsWindow(m_hMainDlg) ? 1 : 0);
    }
    m_bZnSvrRegistered = true;
    // Failure here is logged but does not fail the method: remote clients can still be served
    // through the control. The flag remembers the result so that DestoryZNServer unregisters only
    // what was registered.
    m_bCoreIniSvcRegistered = ::RegisterService(kCoreIniServiceId, WindowValue(m_hMainDlg)) != 0;
    if (m_bCoreIniSvcRegistered)
        LogPrint(L"[CVCoreProc] RegZNServer: RegisterService(%d) Success, HWND(%d, %d)",
                 int{kCoreIniServiceId}, static_cast<int>(WindowValue(m_hMainDlg)),
                 platform::ui::IsWindow(m_hMainDlg) ? 1 : 0);
    else
        LogPrint(L"[CVCoreProc] RegZNServer: Failed to RegisterService(%d)", int{kCoreIniServiceId});
    // The check timer runs from the start, so that connections which never log on are closed even
    // before any client has logged on (each log-on restarts it).
    PostToMainDlg(kMsgArmCheckTimer, kCheckTimerId, kCheckTimerPeriodMs);
    return true;
}

void RemoteClientSide::UnRegZNServer() {
    if (m_ZnSvrIPC.IsCreated() && m_hMainDlg != nullptr) {
        PostToMainDlg(kMsgKillCheckTimer, 0, 0);
        PostToMainDlg(kMsgKillKeepAliveTimer, 0, 0);
    }
    int manager = -1;
    if (m_DispatchRemoteLogCtrl.GetLMClientId(manager)) {
        if (m_ZnSvrIPC.IsCreated() && m_bZnSvrRegistered) m_ZnSvrIPC.CloseClient(manager);
        LogPrint(L"[CVCoreProc] UnRegZNServer: [Close Doorward Client %d] ", manager);
        // The link is cleared even when there was no registered control through which to close the
        // client, so no stale manager id stays behind.
        m_DispatchRemoteLogCtrl.SetLMConnectStatus(false, manager);
    }
    // The ids are copied out first, so the loop does not depend on the list staying unchanged
    // while its clients are being closed.
    std::vector<int32_t> ids;
    const int count = m_SDKClientList.GetClientIds(ids);
    for (int i = 0; i < count; ++i) {
        m_ZnSvrIPC.CloseClient(ids[i]);
        LogPrint(L"[CVCoreProc] UnRegZNServer: [Close Client %d] ", ids[i]);
    }
    if (m_ZnSvrIPC.IsCreated() && m_bZnSvrRegistered) {
        // Cleared before the call and whatever its result, so a second UnRegZNServer skips this
        // step and a later RegZNServer registers the service afresh.
        m_bZnSvrRegistered = false;
        const bool result = m_ZnSvrIPC.UnregisterService();
        LogPrint(L"[CVCoreProc] UnRegZNServer: ocx.UnregisterService: Result(%d) ", result ? 1 : 0);
    }
}

void RemoteClientSide::DestoryZNServer() {
    // Handled apart from the control, as this service does not depend on the control still
    // existing. Resetting the flag makes a repeated call harmless.
    if (m_bCoreIniSvcRegistered) {
        m_bCoreIniSvcRegistered = false;
        const int result = ::UnregisterService(kCoreIniServiceId);
        LogPrint(L"[CVCoreProc] DestoryZNServer: (%d) Result(%d) ", int{kCoreIniServiceId}, result);
    }
    if (m_ZnSvrIPC.IsCreated()) {
        // UnRegZNServer must precede Destroy: it closes clients and unregisters through the
        // control, and skips those steps for the service once IsCreated is false.
        UnRegZNServer();
        m_ZnSvrIPC.Destroy();
    }
}

// Drops only the manager; SDK clients stay connected. With no manager linked, nothing is closed
// and the link is still set to disconnected, with client id 0.
void RemoteClientSide::DisconnectZNClient() {
    int manager = 0;
    if (m_DispatchRemoteLogCtrl.GetLMClientId(manager)) {
        LogPrint(L"[CVCoreProc] DisconnectZNClient: [Close Doorward Client %d] ", manager);
        m_ZnSvrIPC.CloseClient(manager);
    } else {
        manager = 0;
    }
    m_DispatchRemoteLogCtrl.SetLMConnectStatus(false, manager);
}

void RemoteClientSide::OnConnectionRequest(int clientId, bool& accept) {
    DebugPrint(L"[CLanekeeperDlg] ZNServer: ConnectionRequestZnserverctrl1: ClientID = %d,  Accept = %d",
               clientId, accept ? 1 : 0);
    // A connection the registry cannot hold is refused at once: unregistered, it could never be
    // closed as idle and would still reach the log-on.
    if (!m_GeneralZNClientList.AddClient(clientId)) {
        accept = false;
        return;
    }
    // Connecting counts as a sign of life, so a new client gets its time to log on before the idle
    // check can find it silent.
    m_GeneralZNClientList.TouchClient(clientId);
}

void RemoteClientSide::DispatchMethodCall(const std::wstring& eventName, int clientId) {
    // While the core is not running a call is dropped whole, without even an acknowledgement.
    if (!CoreRunning()) return;
    if (eventName == kLogOnEvent) {
        MCallZnserver_RemoteLogOn(eventName, clientId);
        // The user check may still be waiting or running off this thread when the log-on call
        // returns, so this acknowledgement says that the call arrived, not that the user was
        // accepted.
        SendAckIfAsked(eventName, clientId);
        return;
    }
    tagGeneralZNClientInfo info;
    // A client that is not registered, or whose kind is neither manager nor SDK, gets no handler
    // and no acknowledgement: AddPlate sent before a log-on simply has no effect.
    if (!m_GeneralZNClientList.FindClient(clientId, info)) return;
    if (info.nType == kZnClientManager)
        MethodCallZnsCtrl_LM(eventName, clientId);
    else if (info.nType == kZnClientSDK)
        MethodCallZnsCtrl_SDK(eventName, clientId);
}

void RemoteClientSide::MethodCallZnsCtrl_LM(const std::wstring& eventName, int clientId) {
    DebugPrint(L"[CVCoreProc] MethodCallZnsCtrl_LM: %ls, Client = %d ", eventName.c_str(), clientId);
    if (!CoreRunning()) return;
    int manager = -1;
    // With client 5 linked as manager, a call from client 9 stops here, before TouchManagerAlive,
    // so it cannot make a silent manager look alive. With no manager linked the call goes on.
    if (m_DispatchRemoteLogCtrl.GetLMClientId(manager) && manager != clientId) return;
    TouchManagerAlive();
    // The touch above comes before this lookup, so a name without a handler, such as the
    // CheckAlive answer, still counts as a sign of life. Testing it->second matters because
    // calling an empty std::function throws.
    auto it = m_DoorwardIPCEventMap.find(eventName);
    if (it != m_DoorwardIPCEventMap.end() && it->second) it->second(eventName, clientId);
    SendAckIfAsked(eventName, clientId);
}

void RemoteClientSide::MethodCallZnsCtrl_SDK(const std::wstring& eventName, int clientId) {
    DebugPrint(L"[CVCoreProc] MethodCallZnsCtrl_SDK: %ls, Client = %d ", eventName.c_str(), clientId);
    if (!CoreRunning()) return;
    // Many SDK clients can be connected at once, so each one's last activity is kept in its own
    // list entry instead of the single set of times used for the manager.
    m_GeneralZNClientList.TouchClient(clientId);
    auto it = m_SDKIPCEventMap.find(eventName);
    if (it != m_SDKIPCEventMap.end() && it->second) it->second(eventName, clientId);
    SendAckIfAsked(eventName, clientId);
}

void RemoteClientSide::SendAckIfAsked(const std::wstring& eventName, int clientId) {
    // Keep-alive traffic gets no acknowledgement even if it asks for one. The field below is read
    // from the call being dispatched, so this must run inside the control's method-call event.
    if (eventName == kCheckAliveEvent) return;
    if (m_ZnSvrIPC.GetFieldInt(kNeedAckField) != 0) m_ZnSvrIPC.SendEvent(kAckEvent, clientId);
}

void RemoteClientSide::MCallZnserver_Ack(const std::wstring& /*eventName*/, int clientId) {
    tagGeneralZNClientInfo info;
    if (!m_GeneralZNClientList.FindClient(clientId, info)) return;
    // One flag is enough for the manager, since only one can be linked; SDK acknowledgements are
    // kept per client, so one client's answer cannot pass for another's.
    if (info.nType == kZnClientManager)
        m_LMAckFlag.Set(1);
    else if (info.nType == kZnClientSDK)
        m_SDKClientList.SetAck(clientId);
}

void RemoteClientSide::OnClientClosed(int clientId) {
    tagGeneralZNClientInfo info;
    // The kind is looked up first because it selects the tidying, and the entry that holds it is
    // removed further down.
    const bool known = m_GeneralZNClientList.FindClient(clientId, info);
    if (known && info.nType == kZnClientManager)
        CloseZnsvrctrl_LM(clientId);
    else if (known && info.nType == kZnClientSDK)
        CloseZnsvrctrl_SDK(clientId);
    else
        m_ZnSvrIPC.CloseClient(clientId);
    RemoveClientKey(clientId);
    // Runs for every kind, since a client can leave while its log-on is still waiting in line for
    // its check.
    WithdrawLogOn(clientId);
    // A manager's entry has already gone in CloseZnsvrctrl_LM; for SDK clients and those that did
    // not log on, this is the step that removes it.
    m_GeneralZNClientList.RemoveClient(clientId);
}

void RemoteClientSide::CloseZnsvrctrl_LM(int clientId) {
    int manager = -1;
    // Only the linked manager's departure may reset the shared manager state. If client 5 is
    // linked and client 9 closes, the code below this block closes and removes 9 and leaves 5's
    // acknowledgement, log request and link as they are.
    if (m_DispatchRemoteLogCtrl.GetLMClientId(manager) && manager == clientId) {
        m_LMAckFlag.Set(0);
        m_LMLogReqActive.Set(0);
        if (VCoreProcRef core = AcquireVCoreProc()) {
            // The core's copy of the request has its own lock. Both the lock and the core
            // reference are released at the end of this block, before the link is changed and the
            // client closed.
            platform::ScopedLock<platform::CriticalSection> hold(core->m_LMLogRequest.lock);
            core->m_LMLogRequest.bActive = 0;
        }
        m_DispatchRemoteLogCtrl.SetLMConnectStatus(false, clientId);
        m_ZnSvrIPC.CloseClient(clientId);
        m_GeneralZNClientList.RemoveClient(clientId);
        LogPrint(L"[CVCoreProc] CloseZnsvrctrl_LM: [Close Doorward Client %d] ", clientId);
        return;
    }
    m_ZnSvrIPC.CloseClient(clientId);
    m_GeneralZNClientList.RemoveClient(clientId);
}

void RemoteClientSide::CloseZnsvrctrl_SDK(int clientId) {
    // Leaves the SDK list first, so anything that goes through that list no longer finds the
    // client while it is being closed. The entry in m_GeneralZNClientList is left for the caller,
    // here OnClientClosed, to remove.
    m_SDKClientList.RemoveClient(clientId);
    m_ZnSvrIPC.CloseClient(clientId);
    LogPrint(L"[CVCoreProc] CloseZnsvrctrl_SDK: [Close Client %d] ", clientId);
}

}  // namespace lanekeeper::remote
