// What the core's remote side knows about its clients: every connection of the remote-server control
// with its kind and last message, the logged-on SDK clients with their log-on data and stored-log
// request state, and the link to the one access-control manager, mirrored in the link file
// "LPR/LanekeeperConnectStatus.ini" for the suite's other programs. Each object guards itself with
// its own lock and takes no other.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/locks.h"
#include "platform/base/time.h"

namespace lanekeeper::remote {

// Kinds of remote client.
inline constexpr int kZnClientManager = 0;
inline constexpr int kZnClientSDK = 1;
inline constexpr int kZnClientNotLoggedOn = 100;

inline constexpr size_t kMaxGeneralZNClients = 1024;
inline constexpr size_t kMaxSDKClients = 16;

// A text a peer chose (its name, its address) as one line: CR and LF become blanks, so that an owner
// that saves it line by line keeps one entry.
std::wstring OneLinePeerText(std::wstring_view text);

struct tagGeneralZNClientInfo {
    int32_t lClientID = 0;
    int32_t nType = kZnClientNotLoggedOn;
    platform::SystemTime LastUTCTime{};
    double dLastUTCTime = 0;
    platform::SystemTime LastLocalTime{};
    double dLastLocalTime = 0;
    uint32_t dwLastTick = 0;  // 0 until the first touch
};

// Every connection of the control, from its connection request to its close (at most 1024).
class CGeneralZNClientList {
  public:
    bool FindClient(int id, tagGeneralZNClientInfo& out);
    bool AddClient(int id);
    int RemoveClient(int id);
    int SetClientType(int id, int type);
    // Stores the clock's tick, UTC and local time and their date values.
    int TouchClient(int id);
    // The ids in list order; the array grows to the count when smaller.
    int GetClientIds(std::vector<int32_t>& ids);

  private:
    platform::CriticalSection m_cs;
    std::list<tagGeneralZNClientInfo> m_List;
    std::map<std::wstring, std::list<tagGeneralZNClientInfo>::iterator> m_Map;  // key "%d"
};

struct tagVyrSDK_ClientInfo {
    int32_t lClientID = 0;
    std::wstring strRole, strLinkVersion, strRemoteName, strRemoteAddr;
    int32_t nRemotePort = -1;
    std::wstring strLocalAddr;
    int32_t nLocalPort = -1;
    int32_t bReqActive = 0;
    platform::SystemTime ReqStartTime{};
    double dReqStartTime = 0;
    int16_t wReqStartMs = 0;
    platform::SystemTime ReqEndTime{};
    double dReqEndTime = 0;
    int16_t wReqEndMs = 0;
    int32_t lFirstRid = -1;
    int32_t lLastRid = -1;
    int32_t lCurRid = -1;
    int32_t bSent = 0;
    int32_t bReady = 0;
    int32_t bAck = 0;
};

// The logged-on SDK clients (at most 16). Operations on a missing id change nothing and return 0.
class CSDKClientList {
  public:
    bool FindClient(int id, tagVyrSDK_ClientInfo& out);
    bool AddClient(int id);
    int RemoveClient(int id);
    int GetClientIds(std::vector<int32_t>& ids);
    int SetClientInfo(int id, const std::wstring& role, const std::wstring& version, const std::wstring& name,
                      const std::wstring& remoteAddr, int remotePort, const std::wstring& localAddr,
                      int localPort);
    int ResetLogRequest(int id);
    int SetLogRequest(int id, int firstRid, int lastRid, int curRid, int sent);
    // A new stored-log request: active, its span, no record resolved or sent yet.
    int SetLogRequestSpan(int id, const platform::SystemTime& start, double startDate, int16_t startMs,
                          const platform::SystemTime& end, double endDate, int16_t endMs);
    int MarkLogSent(int id);
    int SetReady(int id, int value);
    int SetAck(int id);
    int TakeAck(int id);
    int GetAck(int id);

  private:
    tagVyrSDK_ClientInfo* Find(int id);  // with m_cs held

    platform::CriticalSection m_cs;
    std::list<tagVyrSDK_ClientInfo> m_List;
    std::map<std::wstring, std::list<tagVyrSDK_ClientInfo>::iterator> m_Map;
};

struct LinkVersion {
    int32_t nVersion = 4000;
    std::wstring strVersion = L"4.0.0.0";
};

// The access-control manager's link. Lock A guards the link, lock B the request-complete flag, lock C
// the link version; they are taken one after the other, never nested.
class CDispatchRemoteLogCtrl {
  public:
    // The link file goes below the executable folder (ends with '/').
    explicit CDispatchRemoteLogCtrl(const std::wstring& exeDir);

    void SetRemoteAddr(const std::wstring& addr, int port);
    void SetRemoteName(const std::wstring& name);
    void SetLMConnectStatus(bool linked, int clientId);
    int IsLMConnected();
    int GetLMClientId(int& id);
    void SetLogRequestFlag(int value);
    int GetLogRequestFlag();
    void SetLinkVersion(const std::wstring& text);
    LinkVersion GetLinkVersion();
    const std::wstring& LinkFilePath() const { return m_strLinkFile; }

  private:
    std::wstring m_strExeDir;
    std::wstring m_strLinkFile;
    platform::CriticalSection m_csLink;  // lock A
    int32_t m_lClientID = -1;
    int32_t m_bLinked = 0;
    std::wstring m_strRemoteName, m_strRemoteAddr;
    int32_t m_nRemotePort = 0;
    platform::CriticalSection m_csRequest;  // lock B
    int32_t m_bRequestComplete = 0;
    platform::CriticalSection m_csVersion;  // lock C
    LinkVersion m_LinkVersion;
};

// The number of a dotted version text: the digits without their dots, read as a decimal number that
// stops at the first other character and saturates instead of overflowing, raised to 4000 when lower.
int32_t LinkVersionNumber(std::wstring_view text);

}  // namespace lanekeeper::remote
