// Remote log-on: a client becomes the access-control manager or an SDK client after the recorder's
// user library accepted its user, and gets the key with which it may fetch recognition pictures.
// Neither the password nor the key is ever logged.
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <string>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/base/workitem.h"
#include "platform/ui/window.h"
#include "suite/Usergate/Usergate.h"

namespace lanekeeper::remote {

namespace {

// The same name serves both directions: the handler acts on events of this name, and
// SendLogOnAnswer sends its answer under it.
constexpr wchar_t kLogOnEventName[] = L"_IPCEventName_LOG_ON";
// A user the library accepts must also belong to one of these two groups. Every other value, the
// -1 of an unnamed group included, counts as authenticated but not allowed.
constexpr int kAllowedGroupAdmin = 15;
constexpr int kAllowedGroupOperator = 7;
constexpr int kAIProductType = 101;
// Pause between sending a refusal and closing that client's connection, used by both ways of
// rejecting.
constexpr uint32_t kRejectWaitMs = 50;

// The defaults go out unchanged when no core can be acquired: lane count 0 and type 0.
struct LogOnAnswerInfo {
    std::wstring coreVersion;
    int engineLanes = 0;
    int type = 0;
    std::wstring support;
};

// Asks the user library about the pair: false when it refuses or fails; the group is -1 when the
// library fails to name it.
bool PrivilegeCheck(const std::wstring& user, const std::wstring& password, int& group) {
    // The block carries the user and password in the library's form, so it has to be wiped before
    // this function returns.
    UsergateBlock block = usergate::BuildBlock(user, password);
    bool ok = false;
    group = -1;
    try {
        // The library answers 0 for an accepted pair. Any other value and any exception end as a
        // refusal.
        ok = GetPrivilege_64(kUsergateCheckUser, kUsergateCheckUser, &block) == 0;
    } catch (...) {
        ok = false;
    }
    if (ok) {
        try {
            // Asked only after acceptance. A failure here leaves ok true with group -1, so the
            // user still counts as authenticated.
            group = MyGroupIs_2(block.user, block.password);
        } catch (...) {
            group = -1;
        }
    }
    // Both library calls swallow their exceptions, so every way through the function reaches this
    // wipe. A return added above it would skip it.
    usergate::WipeBlock(block);
    return ok;
}

}  // namespace

// Gives one line of JSON, {"special_day":8}, followed by the line feed that FastWriter appends.
// SendLogOnAnswer sends it as the support field.
std::string BuildLogOnSupportText() {
    Json::Value support(Json::objectValue);
    support["special_day"] = 8;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::FastWriter writer;
    return writer.write(support);
#pragma GCC diagnostic pop
}

// Splits the verdict in two so that FinishLogOn can tell the failures apart. An accepted user of
// group 3 gives 0 with authenticated 1, answered kLogOnNotAllowed; a refused password gives 0 with
// authenticated 0, answered kLogOnBadUser.
int RemoteClientSide::CheckRemoteUserPrivilege(const std::wstring& user, const std::wstring& password,
                                               int& authenticated) {
    authenticated = 0;
    int group = -1;
    if (!PrivilegeCheck(user, password, group)) return 0;
    authenticated = 1;
    return (group == kAllowedGroupAdmin || group == kAllowedGroupOperator) ? 1 : 0;
}

// On a refusal it returns 0 and leaves group as the caller set it. For an accepted user whose
// group could not be named, the -1 is turned into 0.
int RemoteClientSide::GetUserGroup(const std::wstring& user, const std::wstring& password, int& group) {
    int found = -1;
    if (!PrivilegeCheck(user, password, found)) return 0;
    group = found < 0 ? 0 : found;
    return 1;
}

std::wstring RemoteClientSide::LastLogOnKey() {
    std::lock_guard<platform::CriticalSection> hold(m_csLastKey);
    return m_strLastLogOnKey;
}

// Fills the shared control's fields and then sends them as one event, so every field must be set
// before SendEvent. Used for successes and refusals alike; an empty key leaves the GUID field
// unset by this call.
void RemoteClientSide::SendLogOnAnswer(int clientId, int result, const std::wstring& key) {
    VCoreProcRef core = AcquireVCoreProc();
    LogOnAnswerInfo info;
    info.coreVersion = platform::IniReadString(
        platform::NativePath(GetExeDirectory() + L"LPRVersionInfo.ini"), L"LPRInfo", L"Version", L"0.0.0.0");
    if (core) {
        // The lane configuration lock is held only while the product flag is read, and is released
        // before the control is called.
        std::lock_guard<platform::CriticalSection> hold(core->m_csLaneCfg);
        info.engineLanes = kCoreLaneCount;
        info.type = core->m_bAIProduct ? kAIProductType : 0;
    }
    info.support = platform::FromUtf8(BuildLogOnSupportText());
    if (!key.empty()) m_ZnSvrIPC.SetFieldString(L"_IPCField_GUID", key);
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_Result", result);
    m_ZnSvrIPC.SetFieldString(L"_IPCField_Role", L"Core");
    m_ZnSvrIPC.SetFieldString(L"_IPCField_CoreVersion", info.coreVersion);
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_LPRPort", info.engineLanes);
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_Type", info.type);
    m_ZnSvrIPC.SetFieldString(L"_IPCField_Support", info.support);
    m_ZnSvrIPC.SendEvent(kLogOnEventName, clientId);
}

// Copy of all that the log-on event carried. The check ends after the handler has returned, when
// the control's fields may already belong to another event, so later steps read from here.
struct RemoteClientSide::LogOnRequest {
    int clientId = 0;
    int kind = kZnClientNotLoggedOn;
    std::wstring name, user, password, role, version;
    std::wstring localAddr, remoteAddr;
    int localPort = 0, remotePort = 0;

    ~LogOnRequest() { std::fill(password.begin(), password.end(), L'\0'); }
};

// Reads the request, refuses a second manager early, then has the user checked on the queue or,
// without a dialog, on the spot. Both ways end in FinishLogOn, which alone decides the answer to a
// checked user.
void RemoteClientSide::MCallZnserver_RemoteLogOn(const std::wstring& eventName, int clientId) {
    if (eventName != kLogOnEventName) return;
    DebugPrint(L"\n >>>>> RemoteLogOn <<<<< \n");
    if (GeneralSvrProcDlg() == nullptr) {
        DebugPrint(L"\n xxxxx m_pdlgGeneralSvrProc == NULL xxxxx \n");
        return;
    }
    auto request = std::make_shared<LogOnRequest>();
    request->clientId = clientId;
    request->name = m_ZnSvrIPC.GetFieldString(L"_IPCField_Doorwardname");
    request->user = m_ZnSvrIPC.GetFieldString(L"_IPCField_Username");
    request->password = m_ZnSvrIPC.GetFieldString(L"_IPCField_Password");
    request->role = m_ZnSvrIPC.GetFieldString(L"_IPCField_Role");
    request->version = m_ZnSvrIPC.GetFieldString(L"_IPCField_Version");
    DebugPrint(L"\n > RemoteLogOn [Remote Name = %ls] , [Role = %ls] [LinkAPVersion = %ls] < \n",
               request->name.c_str(), request->role.c_str(), request->version.c_str());
    // The comparison is exact, case included. Another role is not refused here: its user is
    // checked like the rest, and FinishLogOn turns the client down afterwards.
    request->kind = request->role == L"Manager" ? kZnClientManager
                    : request->role == L"SDK"   ? kZnClientSDK
                                                : kZnClientNotLoggedOn;
    // Spares the slow check when the answer is already known. FinishLogOn repeats the test,
    // because a manager may link while this one is being checked.
    if (request->kind == kZnClientManager && m_DispatchRemoteLogCtrl.IsLMConnected()) {
        RefuseSecondManager(clientId);
        return;
    }
    // The addresses are taken now, since by the end of the check the client may have gone and the
    // log lines still need them.
    request->localAddr = m_ZnSvrIPC.GetLocalAddress(clientId);
    request->localPort = m_ZnSvrIPC.GetLocalPort(clientId);
    request->remoteAddr = m_ZnSvrIPC.GetRemoteAddress(clientId);
    request->remotePort = m_ZnSvrIPC.GetRemotePort(clientId);

    // Without the main dialog the check runs here.
    const platform::ui::HWND dialog = m_hMainDlg;
    // FinishLogOn sees the missing dialog too, and then rejects in line instead of posting.
    if (dialog == nullptr) {
        int authenticated = 0;
        const int allowed = CheckRemoteUserPrivilege(request->user, request->password, authenticated);
        FinishLogOn(*request, allowed, authenticated);
        return;
    }
    // The user check (a deliberately slow hash) waits in its address's line and runs on one of the
    // checks' few threads, so that guessers never hold the main dialog's thread nor add threads; one
    // check per client at a time, further log-ons of that client meanwhile are dropped.
    if (m_PendingLogOns.count(clientId) != 0) return;
    // Carries the verdict from the check's thread to the dialog's. The worker fills it before the
    // outcome callback posts the call that reads it.
    struct Checked {
        int allowed = 0;
        int authenticated = 0;
    };
    auto checked = std::make_shared<Checked>();
    // Lets the posted call find out whether this object still exists. It must be tested before any
    // member is touched, as the captured this pointer may dangle by then.
    std::weak_ptr<int> alive = m_LogOnAlive;
    // The line is keyed by the address without its port, so all clients of one address share it.
    // The first callable tells whether the client is still listed, the second checks the user, and
    // the third hands the outcome to the dialog.
    const uint64_t ticket = m_LogOnChecks.Submit(
        platform::ToUtf8(request->remoteAddr),
        [this, clientId] {
            tagGeneralZNClientInfo known;
            return m_GeneralZNClientList.FindClient(clientId, known);
        },
        [this, request, checked] {
            checked->allowed =
                CheckRemoteUserPrivilege(request->user, request->password, checked->authenticated);
            // The password is of no use after the check, while the request itself lives on until
            // the posted call has run.
            std::fill(request->password.begin(), request->password.end(), L'\0');
            // Only a client that may log on clears its address's failures and marks it as one that
            // logged on lately; a refused password, and a user or role that may not log on (answered
            // 3), count against the address and lift nothing.
            return checked->allowed != 0 && request->kind != kZnClientNotLoggedOn;
        },
        [this, alive, dialog, request, checked](platform::LogOnChecks::Outcome outcome) {
            // FinishLogOn and the erase from m_PendingLogOns, which takes no lock, belong on the
            // dialog's thread and not on that of the check, hence the posting.
            platform::ui::PostCall(dialog, [this, alive, request, checked, outcome] {
                if (alive.expired()) return;
                // Erased whatever the outcome, or the client's next log-on would be dropped as one
                // still being checked. An outcome other than Checked or Dropped needs nothing
                // further.
                m_PendingLogOns.erase(request->clientId);
                if (outcome == platform::LogOnChecks::Outcome::Checked)
                    FinishLogOn(*request, checked->allowed, checked->authenticated);
                // Taken out of line for an address that held less than its share: closed
                // unanswered, as when its address's line is full.
                else if (outcome == platform::LogOnChecks::Outcome::Dropped)
                    m_ZnSvrIPC.CloseClient(request->clientId);
            });
        });
    // Zero means that the queue did not take the request. Any other ticket is kept, so that
    // WithdrawLogOn can take the check back.
    if (ticket != 0) {
        m_PendingLogOns[clientId] = ticket;
        return;
    }
    // Its address has too many log-ons waiting already (or, with every line full, its share): the
    // client is closed unanswered.
    DebugPrint(L"\n > RemoteLogOn [ClientID = %d] too many log-ons waiting from its address, closed < \n",
               clientId);
    m_ZnSvrIPC.CloseClient(clientId);
}

// Does nothing for a client without a waiting check. The entry goes together with the ticket; left
// behind, it would make a later log-on under the same client id look like a repeated one.
void RemoteClientSide::WithdrawLogOn(int clientId) {
    auto it = m_PendingLogOns.find(clientId);
    if (it == m_PendingLogOns.end()) return;
    m_LogOnChecks.Withdraw(it->second);
    m_PendingLogOns.erase(it);
}

// The answer travels over the connection that is closed next, so the order is answer, close, then
// removal from the client list. An existing manager's link is not touched.
void RemoteClientSide::RefuseSecondManager(int clientId) {
    DebugPrint(
        L"\n****** [MCallZnserver_RemoteLogOn] [m_ZnSvrIPC.Close] [ClientID = %d]  [for already one LM "
        L"connection] ******\n",
        clientId);
    SendLogOnAnswer(clientId, kLogOnManagerLinked, L"");
    m_ZnSvrIPC.CloseClient(clientId);
    m_GeneralZNClientList.RemoveClient(clientId);
}

// Turns the verdict into an answer and, on success, enters the client where its kind belongs. The
// kind is set only near the end, so the request handlers do not serve the client under it before
// its details are stored.
void RemoteClientSide::FinishLogOn(const LogOnRequest& request, int allowed, int authenticated) {
    const int clientId = request.clientId;
    const int kind = request.kind;
    // The client may have gone, or a manager may have linked, while the check ran.
    tagGeneralZNClientInfo known;
    // A client that has left the list gets no answer, no key and no log line.
    if (!m_GeneralZNClientList.FindClient(clientId, known)) return;
    // Two managers can both pass the first test while neither is linked. The one whose check
    // finishes first links, and the other is caught here.
    if (kind == kZnClientManager && m_DispatchRemoteLogCtrl.IsLMConnected()) {
        RefuseSecondManager(clientId);
        return;
    }
    // Serves the log text only. A role that is neither Manager nor SDK is also logged as LPRSDK.
    const wchar_t* clientType = kind == kZnClientManager ? L"Doorward" : L"LPRSDK";
    int result = kLogOnOk;
    std::wstring key;
    if (!allowed) {
        result = authenticated ? kLogOnNotAllowed : kLogOnBadUser;
    } else {
        key = FormatGuidText();
        {
            // The lock covers just the copy that LastLogOnKey reads from other callers;
            // AddClientKey runs after it is released.
            std::lock_guard<platform::CriticalSection> hold(m_csLastKey);
            m_strLastLogOnKey = key;
        }
        if (!key.empty()) AddClientKey(clientId, platform::ToUtf8(key));
        // The role is judged after the user, so a wrong password is reported as kLogOnBadUser even
        // when the role is unknown as well.
        if (kind == kZnClientNotLoggedOn) result = kLogOnNotAllowed;
    }
    if (result != kLogOnOk) {
        LogPrint(
            L"[CVCoreProc] RemoteLogOn: [Client %d] [Local Address = %ls:%d] [Remote Address = %ls:%d] "
            L"[ClientType = %ls] [Failed: Result = %d]",
            clientId, request.localAddr.c_str(), request.localPort, request.remoteAddr.c_str(),
            request.remotePort, clientType, result);
        SendLogOnAnswer(clientId, result, key);
        // With a dialog the wait happens on a work item, and the removal from the list comes with
        // it. Without one, RejectLogOn waits here and the removal follows it.
        if (m_hMainDlg != nullptr) {
            RejectLogOnLater(clientId, kind);
            return;
        }
        RejectLogOn(clientId, kind);
        m_GeneralZNClientList.RemoveClient(clientId);
        return;
    }

    // The answer goes out first, so the client learns of its log-on before the status, PVD and
    // lane messages that follow from it.
    SendLogOnAnswer(clientId, kLogOnOk, key);
    FireNotifyStatusToManager();
    LogPrint(
        L"[CVCoreProc] RemoteLogOn: [Client %d] [Local Address = %ls:%d] [Remote Address = %ls:%d] "
        L"[ClientType = %ls] [Success]",
        clientId, request.localAddr.c_str(), request.localPort, request.remoteAddr.c_str(),
        request.remotePort, clientType);
    if (kind == kZnClientManager) {
        m_DispatchRemoteLogCtrl.SetRemoteAddr(request.remoteAddr, request.remotePort);
        m_DispatchRemoteLogCtrl.SetRemoteName(request.name);
        m_DispatchRemoteLogCtrl.SetLMConnectStatus(true, clientId);
        m_DispatchRemoteLogCtrl.SetLinkVersion(request.version);
        DebugPrint(L"\n [MCallZnserver_RemoteLogOn] [ClientID = %d] SetLMConnectStatus [true] [O] \n",
                   clientId);
        // The core reference is confined to the inner block, so it has been given back before
        // FirePVDInfo sends.
        bool aiProduct = false;
        {
            VCoreProcRef core = AcquireVCoreProc();
            aiProduct = core && core->m_bAIProduct;
        }
        if (aiProduct) FirePVDInfo(clientId);
    } else {
        // The entry has to exist before its details can be filled in. Only the SDK role reaches
        // this branch, as an unknown role has left with kLogOnNotAllowed.
        m_SDKClientList.AddClient(clientId);
        m_SDKClientList.SetClientInfo(clientId, request.role, request.version, OneLinePeerText(request.name),
                                      OneLinePeerText(request.remoteAddr), request.remotePort,
                                      request.localAddr, request.localPort);
    }
    // From here on, handlers that look at nType, such as MCallZnserver_ReqRecogLog, serve the
    // client as its kind.
    m_GeneralZNClientList.SetClientType(clientId, kind);
    m_GeneralZNClientList.TouchClient(clientId);
    {
        VCoreProcRef core = AcquireVCoreProc();
        // Each lane's mode is packed with its number into one message value, the mode above the
        // low 16 bits: mode 2 on lane 5 gives 131077. Without a core the loop ends at once.
        for (int lane = 0; lane < kLaneAuthModeMessages; ++lane) {
            if (!core) break;
            const int mode = core->GetLaneAuthMode(lane);
            core->PostToMainDlg(kMsgFireLogToClient, 3, static_cast<intptr_t>((mode << 16) | lane));
        }
    }
    RestartKeepAliveTimers();
}

// Used when there is a dialog: the wait runs on a work item, so the dialog's thread is not held,
// and the closing is posted back to it.
void RemoteClientSide::RejectLogOnLater(int clientId, int kind) {
    std::weak_ptr<int> alive = m_LogOnAlive;
    const platform::ui::HWND dialog = m_hMainDlg;
    auto reject = [this, alive, clientId, kind] {
        if (alive.expired()) return;
        // A manager may have linked during the wait. Resetting the status then would cut off that
        // manager's link on behalf of the refused one.
        if (kind == kZnClientManager && !m_DispatchRemoteLogCtrl.IsLMConnected()) {
            m_DispatchRemoteLogCtrl.SetLMConnectStatus(false, clientId);
            DebugPrint(L"\n <RemoteLogOn> [ClientID = %d] SetLMConnectStatus [false] [X] \n", clientId);
        }
        m_ZnSvrIPC.CloseClient(clientId);
        m_GeneralZNClientList.RemoveClient(clientId);
    };
    const bool queued = platform::QueueLongWorkItem([dialog, reject] {
        platform::ClockSleep(kRejectWaitMs);
        platform::ui::PostCall(dialog, reject);
    });
    // When no work item can be queued, the client is rejected at once and the wait is left out.
    if (!queued) reject();
}

// Waits on the calling thread and closes the client. It leaves the client list alone, so the
// caller must remove the entry, as FinishLogOn does.
void RemoteClientSide::RejectLogOn(int clientId, int kind) {
    platform::ClockSleep(kRejectWaitMs);
    if (kind == kZnClientManager && !m_DispatchRemoteLogCtrl.IsLMConnected()) {
        m_DispatchRemoteLogCtrl.SetLMConnectStatus(false, clientId);
        DebugPrint(L"\n <RemoteLogOn> [ClientID = %d] SetLMConnectStatus [false] [X] \n", clientId);
    }
    m_ZnSvrIPC.CloseClient(clientId);
}

// The kill messages are posted ahead of the arming ones, so both timers start a full period afresh
// from this log-on. Without a dialog there is nobody to run them.
void RemoteClientSide::RestartKeepAliveTimers() {
    if (m_hMainDlg == nullptr) return;
    PostToMainDlg(kMsgKillCheckTimer, 0, 0);
    PostToMainDlg(kMsgKillKeepAliveTimer, 0, 0);
    PostToMainDlg(kMsgArmCheckTimer, kCheckTimerId, kCheckTimerPeriodMs);
    PostToMainDlg(kMsgArmKeepAliveTimer, kKeepAliveTimerId, kKeepAliveTimerPeriodMs);
}

}  // namespace lanekeeper::remote
