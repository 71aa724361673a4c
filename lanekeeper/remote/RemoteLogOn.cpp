// Remote log-on: a client becomes the access-control manager or an SDK client after the recorder's
// user library accepted its user, and gets the key with which it may fetch recognition pictures.
// Neither the password nor the key is ever logged.
#include <json/json.h>

#include <string>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "suite/Usergate/Usergate.h"

namespace lanekeeper::remote {

namespace {

constexpr wchar_t kLogOnEventName[] = L"_IPCEventName_LOG_ON";
constexpr int kAllowedGroupAdmin = 15;
constexpr int kAllowedGroupOperator = 7;
constexpr int kAIProductType = 101;
constexpr uint32_t kRejectWaitMs = 50;

struct LogOnAnswerInfo {
    std::wstring coreVersion;
    int engineLanes = 0;
    int type = 0;
    std::wstring support;
};

// Asks the user library about the pair: false when it refuses or fails; the group is -1 when the
// library fails to name it.
bool PrivilegeCheck(const std::wstring& user, const std::wstring& password, int& group) {
    UsergateBlock block = usergate::BuildBlock(user, password);
    bool ok = false;
    group = -1;
    try {
        ok = GetPrivilege_64(kUsergateCheckUser, kUsergateCheckUser, &block) == 0;
    } catch (...) {
        ok = false;
    }
    if (ok) {
        try {
            group = MyGroupIs_2(block.user, block.password);
        } catch (...) {
            group = -1;
        }
    }
    usergate::WipeBlock(block);
    return ok;
}

}  // namespace

std::string BuildLogOnSupportText() {
    Json::Value support(Json::objectValue);
    support["special_day"] = 8;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::FastWriter writer;
    return writer.write(support);
#pragma GCC diagnostic pop
}

int RemoteClientSide::CheckRemoteUserPrivilege(const std::wstring& user, const std::wstring& password,
                                               int& authenticated) {
    authenticated = 0;
    int group = -1;
    if (!PrivilegeCheck(user, password, group)) return 0;
    authenticated = 1;
    return (group == kAllowedGroupAdmin || group == kAllowedGroupOperator) ? 1 : 0;
}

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

void RemoteClientSide::SendLogOnAnswer(int clientId, int result, const std::wstring& key) {
    VCoreProcRef core = AcquireVCoreProc();
    LogOnAnswerInfo info;
    info.coreVersion = platform::IniReadString(
        platform::NativePath(GetExeDirectory() + L"LPRVersionInfo.ini"), L"LPRInfo", L"Version", L"0.0.0.0");
    if (core) {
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

void RemoteClientSide::MCallZnserver_RemoteLogOn(const std::wstring& eventName, int clientId) {
    if (eventName != kLogOnEventName) return;
    DebugPrint(L"\n >>>>> RemoteLogOn <<<<< \n");
    if (GeneralSvrProcDlg() == nullptr) {
        DebugPrint(L"\n xxxxx m_pdlgGeneralSvrProc == NULL xxxxx \n");
        return;
    }
    const std::wstring name = m_ZnSvrIPC.GetFieldString(L"_IPCField_Doorwardname");
    const std::wstring user = m_ZnSvrIPC.GetFieldString(L"_IPCField_Username");
    std::wstring password = m_ZnSvrIPC.GetFieldString(L"_IPCField_Password");
    const std::wstring role = m_ZnSvrIPC.GetFieldString(L"_IPCField_Role");
    const std::wstring version = m_ZnSvrIPC.GetFieldString(L"_IPCField_Version");
    DebugPrint(L"\n > RemoteLogOn [Remote Name = %ls] , [Role = %ls] [LinkAPVersion = %ls] < \n",
               name.c_str(), role.c_str(), version.c_str());
    const int kind = role == L"Manager" ? kZnClientManager
                     : role == L"SDK"   ? kZnClientSDK
                                        : kZnClientNotLoggedOn;
    const wchar_t* clientType = kind == kZnClientManager ? L"Doorward" : L"LPRSDK";

    if (kind == kZnClientManager && m_DispatchRemoteLogCtrl.IsLMConnected()) {
        DebugPrint(
            L"\n****** [MCallZnserver_RemoteLogOn] [m_ZnSvrIPC.Close] [ClientID = %d]  [for already one LM "
            L"connection] ******\n",
            clientId);
        SendLogOnAnswer(clientId, kLogOnManagerLinked, L"");
        m_ZnSvrIPC.CloseClient(clientId);
        m_GeneralZNClientList.RemoveClient(clientId);
        return;
    }

    int authenticated = 0;
    const int allowed = CheckRemoteUserPrivilege(user, password, authenticated);
    std::fill(password.begin(), password.end(), L'\0');
    const std::wstring localAddr = m_ZnSvrIPC.GetLocalAddress(clientId);
    const int localPort = m_ZnSvrIPC.GetLocalPort(clientId);
    const std::wstring remoteAddr = m_ZnSvrIPC.GetRemoteAddress(clientId);
    const int remotePort = m_ZnSvrIPC.GetRemotePort(clientId);
    int result = kLogOnOk;
    std::wstring key;
    if (!allowed) {
        result = authenticated ? kLogOnNotAllowed : kLogOnBadUser;
    } else {
        key = FormatGuidText();
        {
            std::lock_guard<platform::CriticalSection> hold(m_csLastKey);
            m_strLastLogOnKey = key;
        }
        if (!key.empty()) AddClientKey(clientId, platform::ToUtf8(key));
        if (kind == kZnClientNotLoggedOn) result = kLogOnNotAllowed;
    }

    if (result != kLogOnOk) {
        LogPrint(
            L"[CVCoreProc] RemoteLogOn: [Client %d] [Local Address = %ls:%d] [Remote Address = %ls:%d] "
            L"[ClientType = %ls] [Failed: Result = %d]",
            clientId, localAddr.c_str(), localPort, remoteAddr.c_str(), remotePort, clientType, result);
        SendLogOnAnswer(clientId, result, key);
        RejectLogOn(clientId, kind);
        m_GeneralZNClientList.RemoveClient(clientId);
        return;
    }

    SendLogOnAnswer(clientId, kLogOnOk, key);
    FireNotifyStatusToManager();
    LogPrint(
        L"[CVCoreProc] RemoteLogOn: [Client %d] [Local Address = %ls:%d] [Remote Address = %ls:%d] "
        L"[ClientType = %ls] [Success]",
        clientId, localAddr.c_str(), localPort, remoteAddr.c_str(), remotePort, clientType);
    if (kind == kZnClientManager) {
        m_DispatchRemoteLogCtrl.SetRemoteAddr(remoteAddr, remotePort);
        m_DispatchRemoteLogCtrl.SetRemoteName(name);
        m_DispatchRemoteLogCtrl.SetLMConnectStatus(true, clientId);
        m_DispatchRemoteLogCtrl.SetLinkVersion(version);
        DebugPrint(L"\n [MCallZnserver_RemoteLogOn] [ClientID = %d] SetLMConnectStatus [true] [O] \n",
                   clientId);
        bool aiProduct = false;
        {
            VCoreProcRef core = AcquireVCoreProc();
            aiProduct = core && core->m_bAIProduct;
        }
        if (aiProduct) FirePVDInfo(clientId);
    } else {
        m_SDKClientList.AddClient(clientId);
        m_SDKClientList.SetClientInfo(clientId, role, version, OneLinePeerText(name),
                                      OneLinePeerText(remoteAddr), remotePort, localAddr, localPort);
    }
    m_GeneralZNClientList.SetClientType(clientId, kind);
    m_GeneralZNClientList.TouchClient(clientId);
    {
        VCoreProcRef core = AcquireVCoreProc();
        for (int lane = 0; lane < kLaneAuthModeMessages; ++lane) {
            if (!core) break;
            const int mode = core->GetLaneAuthMode(lane);
            core->PostToMainDlg(kMsgFireLogToClient, 3, static_cast<intptr_t>((mode << 16) | lane));
        }
    }
    RestartKeepAliveTimers();
}

void RemoteClientSide::RejectLogOn(int clientId, int kind) {
    platform::ClockSleep(kRejectWaitMs);
    if (kind == kZnClientManager && !m_DispatchRemoteLogCtrl.IsLMConnected()) {
        m_DispatchRemoteLogCtrl.SetLMConnectStatus(false, clientId);
        DebugPrint(L"\n <RemoteLogOn> [ClientID = %d] SetLMConnectStatus [false] [X] \n", clientId);
    }
    m_ZnSvrIPC.CloseClient(clientId);
}

void RemoteClientSide::RestartKeepAliveTimers() {
    if (m_hMainDlg == nullptr) return;
    PostToMainDlg(kMsgKillCheckTimer, 0, 0);
    PostToMainDlg(kMsgKillKeepAliveTimer, 0, 0);
    PostToMainDlg(kMsgArmCheckTimer, kCheckTimerId, kCheckTimerPeriodMs);
    PostToMainDlg(kMsgArmKeepAliveTimer, kKeepAliveTimerId, kKeepAliveTimerPeriodMs);
}

}  // namespace lanekeeper::remote
