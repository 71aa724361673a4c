// The remote side's client registries and the manager link with its link file.
#include "lanekeeper/remote/RemoteClientRegistries.h"

#include <climits>
#include <mutex>

#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/clock.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace lanekeeper::remote {

namespace {

using Hold = std::lock_guard<platform::CriticalSection>;

double OleDateOf(const platform::SystemTime& t) {
    double date = 0;
    platform::SystemTimeToOleDate(t, date);
    return date;
}

constexpr wchar_t kLinkSection[] = L"ZNServer";

}  // namespace

// Each CR or LF is replaced one for one, so the length stays the same and a CR LF pair becomes two
// blanks.
std::wstring OneLinePeerText(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out)
        if (c == L'\r' || c == L'\n') c = L' ';
    return out;
}

// ---- CGeneralZNClientList ----

int CGeneralZNClientList::SetClientType(int id, int type) {
    Hold hold(m_cs);
    tagGeneralZNClientInfo* info = Find(id);
    if (!info) return 0;
    info->nType = type;
    return 1;
}

int CGeneralZNClientList::TouchClient(int id) {
    Hold hold(m_cs);
    tagGeneralZNClientInfo* found = Find(id);
    if (!found) return 0;
    tagGeneralZNClientInfo& info = *found;
    info.dwLastTick = platform::ClockTick();
    info.LastUTCTime = platform::ClockNowUtc();
    // Each date value is derived from the time just stored, not from a new clock reading, so the
    // two forms of a time agree. UTC and local time are separate readings and may lie slightly
    // apart.
    info.dLastUTCTime = OleDateOf(info.LastUTCTime);
    info.LastLocalTime = platform::ClockNowLocal();
    info.dLastLocalTime = OleDateOf(info.LastLocalTime);
    return 1;
}

// ---- CSDKClientList ----

int CSDKClientList::SetClientInfo(int id, const std::wstring& role, const std::wstring& version,
                                  const std::wstring& name, const std::wstring& remoteAddr, int remotePort,
                                  const std::wstring& localAddr, int localPort) {
    // Only the log-on data is written; the request state, ready flag and acknowledgement stay as
    // they were.
    Hold hold(m_cs);
    tagVyrSDK_ClientInfo* info = Find(id);
    if (!info) return 0;
    info->strRole = role;
    info->strLinkVersion = version;
    info->strRemoteName = name;
    info->strRemoteAddr = remoteAddr;
    info->nRemotePort = remotePort;
    info->strLocalAddr = localAddr;
    info->nLocalPort = localPort;
    return 1;
}

int CSDKClientList::ResetLogRequest(int id) {
    Hold hold(m_cs);
    tagVyrSDK_ClientInfo* info = Find(id);
    if (!info) return 0;
    info->bReqActive = 0;
    info->lFirstRid = info->lLastRid = info->lCurRid = -1;
    info->bSent = 0;
    // The new serial makes an AdvanceLogRequest based on an earlier snapshot fail, so a delivery
    // thread cannot revive the stopped request. The ready and acknowledgement flags are left
    // alone.
    ++info->nReqSerial;
    return 1;
}

int CSDKClientList::SetLogRequestSpan(int id, const platform::SystemTime& start, double startDate,
                                      int16_t startMs, const platform::SystemTime& end, double endDate,
                                      int16_t endMs) {
    Hold hold(m_cs);
    tagVyrSDK_ClientInfo* info = Find(id);
    if (!info) return 0;
    info->bReqActive = 1;
    info->ReqStartTime = start;
    info->dReqStartTime = startDate;
    info->wReqStartMs = startMs;
    info->ReqEndTime = end;
    info->dReqEndTime = endDate;
    info->wReqEndMs = endMs;
    info->lFirstRid = info->lLastRid = info->lCurRid = -1;
    info->bSent = 0;
    // Counting here too separates two requests even when they have the same span: a step prepared
    // for serial 4 is refused once the serial is 5.
    ++info->nReqSerial;
    return 1;
}

int CSDKClientList::AdvanceLogRequest(int id, const tagVyrSDK_ClientInfo& seen, int firstRid, int lastRid,
                                      int curRid, int sent, int ready) {
    Hold hold(m_cs);
    tagVyrSDK_ClientInfo* info = Find(id);
    // The serial reveals a stop or a new request. The record id and the sent flag reveal a change
    // within the same request, such as ClaimLogToSend marking the record sent after the snapshot
    // was taken.
    if (!info || !info->bReqActive || info->nReqSerial != seen.nReqSerial || info->lCurRid != seen.lCurRid ||
        info->bSent != seen.bSent)
        return 0;
    info->lFirstRid = firstRid;
    info->lLastRid = lastRid;
    info->lCurRid = curRid;
    info->bSent = sent;
    // A negative value means "leave as is", since 0 and 1 are both real settings of the flag.
    if (ready >= 0) info->bReady = ready;
    return 1;
}

int CSDKClientList::ClaimLogToSend(int id, int recordId) {
    Hold hold(m_cs);
    tagVyrSDK_ClientInfo* info = Find(id);
    // Test and change happen under one hold of the lock, so of two threads claiming the same
    // record only one gets 1. As the acknowledgement is used up, the next claim needs another
    // SetAck.
    if (!info || !info->bReqActive || info->lCurRid != recordId || info->bSent || !info->bAck) return 0;
    info->bAck = 0;
    info->bSent = 1;
    return 1;
}

int CSDKClientList::SetReady(int id, int value) {
    Hold hold(m_cs);
    tagVyrSDK_ClientInfo* info = Find(id);
    if (!info) return 0;
    info->bReady = value;
    return 1;
}

int CSDKClientList::SetAck(int id) {
    Hold hold(m_cs);
    tagVyrSDK_ClientInfo* info = Find(id);
    if (!info) return 0;
    info->bAck = 1;
    return 1;
}

// Reads and clears in one step, so one acknowledgement is not handed out twice; GetAck only looks.
// An unknown client gives 0, the same as no acknowledgement.
int CSDKClientList::TakeAck(int id) {
    Hold hold(m_cs);
    tagVyrSDK_ClientInfo* info = Find(id);
    if (!info) return 0;
    const int ack = info->bAck;
    info->bAck = 0;
    return ack;
}

int CSDKClientList::GetAck(int id) {
    Hold hold(m_cs);
    const tagVyrSDK_ClientInfo* info = Find(id);
    return info ? info->bAck : 0;
}

// ---- CDispatchRemoteLogCtrl ----

int32_t LinkVersionNumber(std::wstring_view text) {
    int64_t number = 0;
    for (wchar_t c : text) {
        if (c == L'.') continue;
        if (c < L'0' || c > L'9') break;
        number = number * 10 + (c - L'0');
        if (number > INT32_MAX) {
            number = INT32_MAX;
            break;
        }
    }
    return number < 4000 ? 4000 : static_cast<int32_t>(number);
}

CDispatchRemoteLogCtrl::CDispatchRemoteLogCtrl(const std::wstring& exeDir)
    : m_strExeDir(exeDir), m_strLinkFile(exeDir + L"LPR/LanekeeperConnectStatus.ini") {}

void CDispatchRemoteLogCtrl::SetRemoteAddr(const std::wstring& addr, int port) {
    // SetLMConnectStatus calls this and SetRemoteName while already holding m_csLink, so both
    // depend on the lock letting the same thread enter again.
    Hold hold(m_csLink);
    // The address is made one line before it is saved, because a line break in it would start a
    // new entry in the link file. Member and file are written under the same lock, so concurrent
    // calls cannot leave them with different values.
    m_strRemoteAddr = OneLinePeerText(addr);
    m_nRemotePort = port;
    const auto file = platform::NativePath(m_strLinkFile);
    platform::IniWriteString(file, kLinkSection, L"RemoteAddr", m_strRemoteAddr.c_str());
    platform::IniWriteString(file, kLinkSection, L"RemotePort", platform::FormatW(L"%d", port).c_str());
}

void CDispatchRemoteLogCtrl::SetRemoteName(const std::wstring& name) {
    Hold hold(m_csLink);
    m_strRemoteName = OneLinePeerText(name);
    platform::IniWriteString(platform::NativePath(m_strLinkFile), kLinkSection, L"RemoteName",
                             m_strRemoteName.c_str());
}

void CDispatchRemoteLogCtrl::SetLMConnectStatus(bool linked, int clientId) {
    {
        Hold hold(m_csLink);
        m_bLinked = linked ? 1 : 0;
        if (linked) {
            m_lClientID = clientId;
        } else {
            m_lClientID = -1;
            // Losing the link also blanks the peer's address and name in the link file. Gaining it
            // writes neither, so the caller sets them through their own methods.
            SetRemoteAddr(L"", 0);
            SetRemoteName(L"");
        }
    }
    // Each block releases its lock before the next is taken, which keeps the locks from nesting. A
    // reader may therefore briefly see the new link state with the old version. The version
    // returns to its default only on unlinking.
    if (!linked) {
        Hold hold(m_csVersion);
        m_LinkVersion = LinkVersion{};
    }
    {
        // The flag is cleared on linking and on unlinking, so a completed request of one link does
        // not carry over to the next.
        Hold hold(m_csRequest);
        m_bRequestComplete = 0;
    }
    if (linked)
        DebugPrint(
            L"\n ~~~~~ [CDispatchRemoteLogCtrl] [SetLMConnectStatus] [TRUE] [lClientID = %d] ~~~~~  \n",
            clientId);
    else
        DebugPrint(L"\n ~~~~~ [CDispatchRemoteLogCtrl] [SetLMConnectStatus] [X] [lClientID = %d] ~~~~~  \n",
                   clientId);
}

int CDispatchRemoteLogCtrl::IsLMConnected() {
    Hold hold(m_csLink);
    return m_bLinked;
}

int CDispatchRemoteLogCtrl::GetLMClientId(int& id) {
    Hold hold(m_csLink);
    // The caller's id is left untouched when no manager is linked, so the return value has to be
    // checked first.
    if (m_bLinked) id = m_lClientID;
    return m_bLinked;
}

void CDispatchRemoteLogCtrl::SetLogRequestFlag(int value) {
    // Without a link the value is ignored. IsLMConnected has released the link lock by the time
    // the request lock is taken, so the two are not held together.
    if (!IsLMConnected()) return;
    Hold hold(m_csRequest);
    m_bRequestComplete = value;
}

int CDispatchRemoteLogCtrl::GetLogRequestFlag() {
    Hold hold(m_csRequest);
    return m_bRequestComplete;
}

void CDispatchRemoteLogCtrl::SetLinkVersion(const std::wstring& text) {
    // Text and number change under one hold, and GetLinkVersion copies both under the same lock,
    // so a reader gets a matching pair.
    Hold hold(m_csVersion);
    m_LinkVersion.strVersion = text;
    m_LinkVersion.nVersion = LinkVersionNumber(text);
}

LinkVersion CDispatchRemoteLogCtrl::GetLinkVersion() {
    Hold hold(m_csVersion);
    return m_LinkVersion;
}

}  // namespace lanekeeper::remote
