// What the core's remote side knows about its clients: every connection of the remote-server control
// with its kind and last message, the logged-on SDK clients with their log-on data and stored-log
// request state, and the link to the one access-control manager, mirrored in the link file
// "LPR/LanekeeperConnectStatus.ini" for the suite's other programs. Each object guards itself with
// its own lock and takes no other.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/locks.h"
#include "platform/base/text.h"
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

// The bookkeeping both client lists share: clients in arrival order, found by their id's decimal text,
// at most `kLimit` of them, under one lock.
template <class Info, size_t kLimit>
class ClientRegistry {
  public:
    bool FindClient(int id, Info& out) {
        Hold hold(m_cs);
        const Info* info = Find(id);
        if (!info) return false;
        out = *info;
        return true;
    }
    bool AddClient(int id) {
        Hold hold(m_cs);
        if (m_List.size() >= kLimit) return false;
        Info info;
        info.lClientID = id;
        m_List.push_back(info);
        m_Map[Key(id)] = std::prev(m_List.end());
        return true;
    }
    int RemoveClient(int id) {
        Hold hold(m_cs);
        auto it = m_Map.find(Key(id));
        if (it != m_Map.end()) {
            m_List.erase(it->second);
            m_Map.erase(it);
        }
        return 1;
    }
    // The ids in list order; the array grows to the count when smaller.
    int GetClientIds(std::vector<int32_t>& ids) {
        Hold hold(m_cs);
        if (ids.size() < m_List.size()) ids.resize(m_List.size());
        size_t i = 0;
        for (const auto& info : m_List) ids[i++] = info.lClientID;
        return static_cast<int>(m_List.size());
    }

  protected:
    using Hold = std::lock_guard<platform::CriticalSection>;
    static std::wstring Key(int id) { return platform::FormatW(L"%d", id); }
    // With m_cs held.
    Info* Find(int id) {
        auto it = m_Map.find(Key(id));
        return it == m_Map.end() ? nullptr : &*it->second;
    }

    platform::CriticalSection m_cs;
    std::list<Info> m_List;
    std::map<std::wstring, typename std::list<Info>::iterator> m_Map;
};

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
class CGeneralZNClientList : public ClientRegistry<tagGeneralZNClientInfo, kMaxGeneralZNClients> {
  public:
    int SetClientType(int id, int type);
    // Stores the clock's tick, UTC and local time and their date values.
    int TouchClient(int id);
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
    uint32_t nReqSerial = 0;  // counts the requests and stops, so that a step sees one that came since
};

// The logged-on SDK clients (at most 16). Operations on a missing id change nothing and return 0.
class CSDKClientList : public ClientRegistry<tagVyrSDK_ClientInfo, kMaxSDKClients> {
  public:
    int SetClientInfo(int id, const std::wstring& role, const std::wstring& version, const std::wstring& name,
                      const std::wstring& remoteAddr, int remotePort, const std::wstring& localAddr,
                      int localPort);
    int ResetLogRequest(int id);
    // The step of a delivery thread: moves an active request from the state `seen` (read earlier by
    // FindClient) to the given one, only while no stop, new request or send has changed it since;
    // `ready` -1 leaves the ready flag. 0 when the request had changed (nothing written).
    int AdvanceLogRequest(int id, const tagVyrSDK_ClientInfo& seen, int firstRid, int lastRid, int curRid,
                          int sent, int ready);
    // Before record `recordId` goes out: only when it is the active request's current record, not yet
    // sent, and the client's acknowledgement is there, takes the acknowledgement and marks the record
    // sent. 0 otherwise (a stop, a new request or an earlier send came first).
    int ClaimLogToSend(int id, int recordId);
    // A new stored-log request: active, its span, no record resolved or sent yet.
    int SetLogRequestSpan(int id, const platform::SystemTime& start, double startDate, int16_t startMs,
                          const platform::SystemTime& end, double endDate, int16_t endMs);
    int SetReady(int id, int value);
    int SetAck(int id);
    int TakeAck(int id);
    int GetAck(int id);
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
