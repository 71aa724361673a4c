// The recorder link: the IPC client and its lists, trigger notifications, output pins and the frame
// requests of the single sync-video thread. The multi-camera pump is in CJV_LPRIPC_Polyeye.cpp.
#include "lanekeeper/core/CJV_LPRIPC.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace lanekeeper {

using Hold = platform::ScopedLock<platform::CriticalSection>;

namespace {

// The list requests block their caller while they retry: 240 tries have 239 pauses of 500 ms
// between them, about 119.5 s, and the 40 tries of the IO list about 19.5 s, each plus the time of
// the requests themselves.
constexpr int kListTries = 240;
constexpr int kIoListTries = 40;
constexpr uint32_t kRetryPauseMs = 500;
constexpr size_t kCamListBufferSize = 132;

// Copying the bytes allows a read at any alignment. Nothing is checked here, so the caller must
// know that offset + sizeof(T) lies within the block.
template <class T>
T ReadAt(const uint8_t* p, size_t offset) {
    T v;
    std::memcpy(&v, p + offset, sizeof(v));
    return v;
}

std::string ToNarrow(const std::wstring& text) {
    std::string out;
    platform::WideToUtf8(text, out);
    return out;
}

}  // namespace

// Only an exact width and height pair matches: 704 x 480 gives 42, while a size outside the table,
// such as 1920 x 1080, gives 105.
uint32_t ResolutionCodeOf(int w, int h) {
    struct Row {
        int w, h;
        uint32_t code;
    };
    static constexpr Row kCodes[] = {
        {320, 240, 0},  {640, 240, 1},  {640, 480, 2},   {800, 600, 3},  {1024, 768, 4},
        {1280, 960, 5}, {360, 240, 10}, {360, 288, 20},  {720, 240, 11}, {720, 480, 12},
        {720, 288, 21}, {720, 576, 22}, {1152, 768, 14}, {480, 360, 31}, {352, 240, 40},
        {352, 288, 50}, {704, 240, 41}, {704, 480, 42},  {704, 288, 51}, {704, 576, 52},
    };
    for (const Row& r : kCodes)
        if (r.w == w && r.h == h) return r.code;
    return 105;
}

CJV_LPRIPC::CJV_LPRIPC() {
    m_strExeDir = GetExeDirectory();
    m_strCoreIniPath = GetCoreIniPath(m_strExeDir);
    // RpyIOModuleStatus hands this time to the owner with its module-lost reports.
    m_tCreated = platform::ClockNowLocal();
    platform::DebugPrintf("\n === <Cos> <JV_LPRIPC> <Init IO Lost time> <%s> === \n",
                          ToNarrow(FormatSystemTimeText(m_tCreated)).c_str());
}

CJV_LPRIPC::~CJV_LPRIPC() {
    StopCamVideoSyncRequestProc();
    ReleaseDAZEZ();
    // Threads left behind at a stop use this object until they end.
    std::vector<std::shared_ptr<SyncThread>> behind;
    {
        // The list is swapped out so that the joins below run without m_csSync; a thread that
        // needs that lock in order to end would otherwise block the join.
        Hold hold(m_csSync);
        behind.swap(m_LeftBehind);
    }
    for (auto& t : behind) JoinSyncThread(*t);
    m_Polyeye.Unload();
}

void CJV_LPRIPC::SetCallbackTarget(CIJVIPCClientCallBackExt* target) {
    Hold hold(m_csOwner);
    m_pTarget = target;
}

// The pointer is used after m_csOwner is released, so callbacks run without that lock, and the
// owner has to outlive any call already under way when the target is changed.
CIJVIPCClientCallBackExt* CJV_LPRIPC::GetCallbackTarget() {
    Hold hold(m_csOwner);
    return m_pTarget;
}

int CJV_LPRIPC::GetCamInfoCount() {
    Hold hold(m_csCam);
    return static_cast<int>(m_CamInfo.size());
}

// Returns a copy, so the caller can walk it while another thread replaces the list.
std::vector<tagIPCCamInfo> CJV_LPRIPC::GetCamInfoList() {
    Hold hold(m_csCam);
    return m_CamInfo;
}

// Replaces the list alone. m_CamMap keeps its old indexes, so a list in another order no longer
// agrees with the lookup in GetValidReqCamSizeID.
void CJV_LPRIPC::SetCamInfoList(std::vector<tagIPCCamInfo> list) {
    Hold hold(m_csCam);
    m_CamInfo = std::move(list);
}

IJVIPCClient* CJV_LPRIPC::Client() {
    Hold hold(m_csClient);
    return m_pClient;
}

bool CJV_LPRIPC::HasClient() { return Client() != nullptr; }

// While the flag is 0, RequestTriggerProcess sends nothing and OnRpyTrigger drops what arrives
// without asking for more. Setting it does not send a request by itself.
void CJV_LPRIPC::SetLinkReady(int ready) {
    Hold hold(m_csTrigger);
    m_bLinkReady = ready;
}

// ---- connection ----

int CJV_LPRIPC::InitDAZEZ() {
    platform::DebugPrintf("\n ===== CJV_LPRIPC::InitDAZEZ ===== \n");
    IJVIPCClient* client = nullptr;
    {
        Hold hold(m_csClient);
        m_Create = IPC_CLIENT_CREATE{};
        m_Create.dwVersion = 128;
        m_Create.dwSignature = kDazezClientSignature;
        client = m_pClient;
    }
    if (!client) {
        client = CreateIJVIPCClientEx(&m_Create);
        if (!client) {
            platform::DebugPrintf("\n ===== CJV_LPRIPC::Create Object Fail!! DVR is Running ?? ===== \n");
            return 0;
        }
        {
            Hold hold(m_csClient);
            m_pClient = client;
        }
        if (!client->Initialize()) {
            platform::DebugPrintf("\n ===== CJV_LPRIPC::DAZEZ Initialize Fail!! DVR is Running ??  ===== \n");
            return 0;
        }
        // Once registered, the client can call into this object; trigger replies are still dropped
        // until SetLinkReady has set its flag.
        if (!client->RegCallBack(this)) {
            platform::DebugPrintf("\n ===== CJV_LPRIPC::DAZEZ RegCallBack Fail!! ===== \n");
            return 0;
        }
    }
    {
        // The table goes back to kMaxCameras zeros on each pass that gets here, also when the
        // client already existed.
        Hold hold(m_csCam);
        m_Valid.assign(kMaxCameras, 0);
    }
    LoadPolyeye();
    platform::DebugPrintf("\n ===== CJV_LPRIPC::Init DAZEZ Success ===== \n");
    return 1;
}

void CJV_LPRIPC::ReleaseDAZEZ() {
    IJVIPCClient* client = nullptr;
    {
        Hold hold(m_csClient);
        // Taking the pointer out under the lock means that later Client() calls get null and a
        // second release skips the client. The shutdown calls then run without m_csClient.
        std::swap(client, m_pClient);
    }
    if (client) {
        client->Uninitialize();
        ReleaseIJVIPC(client);
    }
    UninitPolyeye();
}

// ---- lists ----

int CJV_LPRIPC::GetDVRInfoList(std::vector<tagIPCCamInfo>& out) {
    out.clear();
    {
        // The old list and map go before the request, so a failed request leaves them empty rather
        // than stale.
        Hold hold(m_csCam);
        m_CamInfo.clear();
        m_CamMap.clear();
    }
    IJVIPCClient* client = Client();
    if (!client) return 0;

    const uint32_t start = platform::ClockTick();
    const uint8_t* reply = nullptr;
    size_t replySize = 0;
    uint8_t buffer[kCamListBufferSize] = {};
    for (int attempt = 1; attempt <= kListTries; ++attempt) {
        IPC_REQ_HEADER header;
        header.nKind = kIpcRequestCommand;
        header.nCommand = kIpcCmdCameraList;
        IPC_LIST_REQ req;
        uint8_t replyHeader[sizeof(IPC_REQ_HEADER)] = {};
        // Each try starts from a zeroed buffer whose first two bytes state its size, so nothing
        // from a failed try can be taken for a reply.
        std::memset(buffer, 0, sizeof(buffer));
        const uint16_t bufferSize = kCamListBufferSize;
        std::memcpy(buffer, &bufferSize, 2);
        void* ph = &header;
        void* pd = &req;
        void* prh = replyHeader;
        void* prd = buffer;
        // The request gets the addresses of the pointers, so the client may fill the local buffer
        // or point prd at memory of its own. The reply is therefore read through prd, and a null
        // prd counts as a failed try.
        if (client->SyncRequest(&ph, &pd, &prh, &prd) && prd) {
            reply = static_cast<const uint8_t*>(prd);
            // The reply states its own size; what lies beyond it is not the recorder's.
            replySize = ReadAt<uint16_t>(reply, 0);
            // Only the local buffer has a size known here, so a stated size of 500 is cut to 132;
            // for a block supplied by the client the stated size is all there is to go by.
            if (prd == buffer) replySize = std::min(replySize, sizeof(buffer));
            break;
        }
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
        // 0x00000010 gives 32 ms.
        const uint32_t elapsed = platform::ClockTick() - start;
        platform::DebugPrintf(
            "\n ===== [CJV_LPRIPC] [Get DVR Info List] [DAZEZ SyncRequest Fail] [Try Cnt = %d] [Time = %u "
            "ms]===== \n",
            attempt, elapsed);
        const std::wstring logFile = m_strExeDir + L"LPR/Event/GetDVRInfoListLog.ini";
        std::error_code ec;
        // The file is removed on each failed try, so it ends up with the latest failure alone,
        // keyed by its try number. A removal error lands in ec and is ignored, and nothing is
        // written when the folder does not exist.
        std::filesystem::remove(platform::NativePath(logFile), ec);
        if (platform::FolderExists(platform::NativePath(m_strExeDir + L"LPR/Event"))) {
            const platform::SystemTime now = platform::ClockNowLocal();
            wchar_t when[64];
            std::swprintf(when, 64, L"%04u/%02u/%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay,
                          now.wHour, now.wMinute, now.wSecond);
            wchar_t line[256];
            std::swprintf(
                line, 256,
                L"[CJV_LPRIPC] [Get DVR Info List] [DAZEZ SyncRequest Fail] [Try Cnt = %d] [Time = %ls ]",
                attempt, when);
            platform::IniWriteString(platform::NativePath(logFile), L"Log", std::to_wstring(attempt), line);
        }
        // No pause follows the last try, since no request comes after it.
        if (attempt < kListTries) platform::ClockSleep(kRetryPauseMs);
    }
    if (!reply) {
        // A result of 0 means that no reply came; a reply with no cameras returns 1 with an empty
        // list.
        LogPrint(L"\n[Vard][LPR][CJV_LPRIPC] GetDVRInfoList: [Failed to DAZEZ SyncRequest. (try %d)]",
                 kListTries);
        return 0;
    }

    // The count is the recorder's word: never read records beyond the reply or past the list's limit.
    size_t count = ReadAt<uint16_t>(reply, offsetof(IPC_CAM_LIST_HEAD, wCamCount));
    // Testing the size first keeps the unsigned subtraction from wrapping on a reply shorter than
    // its head. The division drops a partial record: a head followed by two and a half records
    // allows 2.
    const size_t fits = replySize > sizeof(IPC_CAM_LIST_HEAD)
                            ? (replySize - sizeof(IPC_CAM_LIST_HEAD)) / sizeof(IPC_CAM_RECORD)
                            : 0;
    if (count > fits || count > kIpcMaxCameras) {
        platform::DebugPrintf(
            "\n[Vard][LPR] [CJV_LPRIPC] [Get DVR Info List] [Camera count %zu cut to %zu]\n", count,
            std::min(fits, kIpcMaxCameras));
        // The smaller of the two limits wins, so the loop below stays inside both the reply and
        // the camera limit.
        count = std::min(fits, kIpcMaxCameras);
    }
    // The count is saved after the cut, and a count of 0 is saved too.
    platform::IniWriteInt(platform::NativePath(m_strCoreIniPath), L"DVR_Info", L"SrcCamNum",
                          static_cast<int>(count));
    if (count == 0) {
        platform::DebugPrintf("\n[Vard][LPR] >>>>> [CJV_LPRIPC] [Get DVR Info List] [No Camera!!] <<<<< \n");
        return 1;
    }
    {
        Hold hold(m_csCam);
        out.assign(count, tagIPCCamInfo{});
        m_CamInfo.assign(count, tagIPCCamInfo{});
        for (size_t i = 0; i < count; ++i) {
            IPC_CAM_RECORD rec;
            std::memcpy(&rec, reply + sizeof(IPC_CAM_LIST_HEAD) + i * sizeof(IPC_CAM_RECORD), sizeof(rec));
            // Maps the recorder's camera number to the list position, both as text: number 7 in
            // the third record gives "7" -> "2". If a number occurs twice, the later record wins.
            m_CamMap[std::to_string(rec.DVRCamID)] = std::to_string(i);
            // A record with number 0 keeps its place as a default entry, so the positions in both
            // lists still match the recorder's order and the map.
            if (rec.DVRCamID != 0) {
                out[i].Info = rec;
                m_CamInfo[i].Info = rec;
            }
        }
    }
    // Runs after the block above has released m_csCam, because GetStreamFrameHandleList takes that
    // lock itself.
    if (!HasPolyeye()) GetStreamFrameHandleList();
    return 1;
}

void CJV_LPRIPC::GetStreamFrameHandleList() {
    std::error_code ec;
    std::filesystem::remove(
        platform::NativePath(m_strExeDir + L"LPR/Event/GetDAZEZ_StreamFrameHandleList.ini"), ec);
    const int n = std::min(kMaxCameras, GetCamInfoCount());
    for (int local = 0; local < n; ++local) {
        int id = 0;
        {
            Hold hold(m_csCam);
            // The lock is dropped between cameras, so the list may have shrunk since n was
            // computed; the size is tested again here and before the handles are cleared.
            if (local >= static_cast<int>(m_CamInfo.size())) break;
            id = m_CamInfo[local].Info.DVRCamID;
        }
        if (id < 1) {
            platform::DebugPrintf("Get Stream Frame Handle List : Error ReqCamNo = %d for LocalCamID = %d",
                                  id, local);
            break;
        }
        IPC_FRAME_REQ req;
        // Called between the two locked blocks, since it takes m_csCam itself.
        GetValidReqCamSizeID(id, req);
        platform::DebugPrintf(
            "\n ===== [Get Stream Frame Handle List] [DVR nReqCamNo = %d] [Not stream frame, don't need "
            "request] "
            "===== \n",
            id);
        Hold hold(m_csCam);
        if (local < static_cast<int>(m_CamInfo.size()))
            m_CamInfo[local].StreamHigh = m_CamInfo[local].StreamLow = 0;
    }
}

// Takes no lock of its own; both callers hold m_csIO while the status table is read. Module 0
// present and module 1 lost read as "[0 - 1][1 - 2]".
std::string CJV_LPRIPC::ModuleLostText() {
    std::string text;
    for (int m = 0; m < kIpcMaxIoModules; ++m)
        text += "[" + std::to_string(m) + " - " + std::to_string(m_ModuleStatus[m]) + "]";
    return text;
}

int CJV_LPRIPC::GetDVRIOList() {
    // Taken before the tries, so after several retries the time given to the owner lies well
    // before the reply.
    platform::SystemTime now = platform::ClockNowLocal();
    IJVIPCClient* client = Client();
    if (!client) return 0;
    const uint32_t start = platform::ClockTick();
    const uint8_t* reply = nullptr;
    std::vector<uint8_t> buffer(sizeof(IPC_IO_LIST), 0);
    for (int attempt = 1; attempt <= kIoListTries; ++attempt) {
        IPC_REQ_HEADER header;
        header.nKind = kIpcRequestCommand;
        header.nCommand = kIpcCmdIoModuleList;
        IPC_LIST_REQ req;
        uint8_t replyHeader[sizeof(IPC_REQ_HEADER)] = {};
        const uint16_t bufferSize = sizeof(IPC_IO_LIST);
        std::memcpy(buffer.data(), &bufferSize, 2);
        void* ph = &header;
        void* pd = &req;
        void* prh = replyHeader;
        void* prd = buffer.data();
        if (client->SyncRequest(&ph, &pd, &prh, &prd) && prd) {
            reply = static_cast<const uint8_t*>(prd);
            break;
        }
        platform::DebugPrintf(
            "\n ===== [CJV_LPRIPC] [Get DVR IO List] [DAZEZ SyncRequest Fail] [Try Cnt = %d] [Time = %d "
            "ms]===== \n",
            attempt, static_cast<int>(platform::ClockTick() - start));
        if (attempt < kIoListTries) platform::ClockSleep(kRetryPauseMs);
    }
    if (!reply) {
        platform::DebugPrintf(
            "\n ===== [CJV_LPRIPC] [Get DVR IO List] [DAZEZ SyncRequest Fail] [Final] ===== \n");
        return 0;
    }
    uint32_t lost = 0;
    platform::SystemTime lastLost{};
    std::string text;
    {
        Hold hold(m_csIO);
        m_IOList.assign(reply, reply + sizeof(IPC_IO_LIST));
        const int count = ReadAt<uint16_t>(reply, offsetof(IPC_IO_LIST, wModuleCount));
        for (int m = 0; m < kIpcMaxIoModules; ++m) {
            // A module is lost if it lies past the recorder's count or if its bit was set in the
            // last notification. With a count of 2 and a last mask of 0x1, module 0 is lost by its
            // bit, module 1 is present, and modules 2 and up are lost by the count.
            const bool isLost = m >= count || (m_dwLastLostMask & (1u << m)) != 0;
            m_ModuleStatus[m] = isLost ? 2 : 1;
            if (isLost) lost |= 1u << m;
        }
        m_dwLostBits = lost;
        // The time and the text are copied under m_csIO so that the log and the owner's callback
        // can run without it.
        lastLost = m_tLastIOLost;
        text = ModuleLostText();
    }
    platform::DebugPrintf("\n == JV_LPRIPC::Get DVR IO List  [Module-Lost Status] %s == \n", text.c_str());
    // The last argument is 1 for a list that was fetched here and 0 for a notification from
    // RpyIOModuleStatus. Both times are locals, so the pointers are good only during the call.
    if (CIJVIPCClientCallBackExt* owner = GetCallbackTarget())
        owner->OnDVRIOModuleLostUpdate(lost, &lastLost, &now, 1);
    return 1;
}

// ---- triggers ----

int CJV_LPRIPC::RequestTriggerProcess() {
    {
        // The flag is read in a short block of its own, so m_csTrigger is not held during the
        // request or the owner's callback.
        Hold hold(m_csTrigger);
        if (!m_bLinkReady) return 0;
    }
    // A maintenance timer may ask after the link was released: without a client nothing is sent.
    IJVIPCClient* client = Client();
    if (!client) return 0;
    IPC_TRIGGER_REQ block;
    if (client->RequestTrigger(&block)) return 1;
    platform::DebugPrintf("\n ----xxx---- CJV_LPRIPC::RequestTriggerProcess [fail] ----xxx---- \n");
    // The owner hears only of a request that the client refused; a link that is not ready or a
    // missing client just returns 0.
    if (CIJVIPCClientCallBackExt* owner = GetCallbackTarget()) owner->OnGetFailReqTriggerProcess();
    return 0;
}

void CJV_LPRIPC::OnRpyTrigger(IPC_REQ_HEADER* header, void* data) {
    {
        Hold hold(m_csTrigger);
        // Returning here also skips the next request, so the chain of request and reply ends while
        // the link is not ready.
        if (!m_bLinkReady) return;
    }
    const uint8_t* d = static_cast<const uint8_t*>(data);
    if (header && d) {
        switch (header->nCommand) {
            case kTriggerImageLost:
                platform::DebugPrintf("Image lost : %x (tic:%u)\n",
                                      ReadAt<uint32_t>(d, dazez::kTriggerMaskOffset), platform::ClockTick());
                break;
            case kTriggerIoLost:
                platform::DebugPrintf("\n ===== CJV_LPRIPC::DAZEZ_PARA_IOLOST ===== \n");
                RpyIOModuleStatus(d);
                break;
            case kTriggerIoPinStatus:
                RpyIOPinStatus(d);
                break;
            case kTriggerSourceChanged:
                platform::DebugPrintf(
                    "\n[Vard][LPR] ===== CJV_LPRIPC::Source changed Rpy --> [RpyCameraInfoChange] ===== \n");
                if (CIJVIPCClientCallBackExt* owner = GetCallbackTarget()) owner->RpyCameraInfoChange();
                break;
            case kTriggerConfigChanged:
                RpyCfgChangeTrigger(d);
                break;
            default:
                break;
        }
    }
    // Each reply answers one request, so the next one is made here, even after an unknown command
    // or a null argument. Without it, notifications would wait until something else calls
    // RequestTriggerProcess.
    RequestTriggerProcess();
}

void CJV_LPRIPC::RpyIOModuleStatus(const uint8_t* data) {
    const uint32_t mask = ReadAt<uint32_t>(data, dazez::kTriggerMaskOffset);
    platform::SystemTime when;
    std::memcpy(&when, data + dazez::kTriggerIoLostTimeOffset, sizeof(when));
    uint32_t lost = 0;
    std::string text;
    platform::SystemTime created;
    {
        Hold hold(m_csIO);
        // Until GetDVRIOList has stored a list the count is 0, so every module is reported lost
        // whatever the mask says.
        const int count = m_IOList.size() >= sizeof(IPC_IO_LIST)
                              ? ReadAt<uint16_t>(m_IOList.data(), offsetof(IPC_IO_LIST, wModuleCount))
                              : 0;
        for (int m = 0; m < kIpcMaxIoModules; ++m) {
            const bool isLost = m >= count || (mask & (1u << m)) != 0;
            m_ModuleStatus[m] = isLost ? 2 : 1;
            if (isLost) lost |= 1u << m;
        }
        m_dwLostBits = lost;
        // The mask is kept as received, without the modules lost by the count, so that
        // GetDVRIOList can apply it again to a newer count.
        m_dwLastLostMask = mask;
        m_tLastIOLost = when;
        created = m_tCreated;
        text = ModuleLostText();
    }
    platform::DebugPrintf("\n == JV_LPRIPC::Rpy IO Module Status  [Module-Lost Status] %s == \n",
                          text.c_str());
    // Here the second time is the creation time of this object, while GetDVRIOList passes the time
    // at which its request began.
    if (CIJVIPCClientCallBackExt* owner = GetCallbackTarget())
        owner->OnDVRIOModuleLostUpdate(lost, &when, &created, 0);
}

void CJV_LPRIPC::RpyIOPinStatus(const uint8_t* data) {
    // The last levels must be saved before the new ones are decoded, or the comparisons below
    // would find no change.
    std::memcpy(m_InPrev, m_InNow, sizeof(m_InNow));
    std::memcpy(m_OutPrev, m_OutNow, sizeof(m_OutNow));
    for (int m = 0; m < kIpcMaxIoModules; ++m) {
        const uint16_t in = ReadAt<uint16_t>(data, dazez::kTriggerInputMasksOffset + 2 * m);
        const uint16_t out = ReadAt<uint16_t>(data, dazez::kTriggerOutputMasksOffset + 2 * m);
        for (int p = 0; p < kIpcPinsPerModule; ++p) {
            // Bit p is the level of pin p: an input mask of 0x0005 sets pins 0 and 2 to 1 and the
            // others to 0.
            m_InNow[m][p] = (in >> p) & 1;
            m_OutNow[m][p] = (out >> p) & 1;
        }
    }
    CIJVIPCClientCallBackExt* owner = GetCallbackTarget();
    // The tables are already updated at this point, so changes that arrive while there is no owner
    // are not reported later.
    if (!owner) return;
    // Both tables are complete before the first callback, and all input changes go out before any
    // output change. A pin that kept its level causes no call.
    for (int m = 0; m < kIpcMaxIoModules; ++m)
        for (int p = 0; p < kIpcPinsPerModule; ++p)
            if (m_InNow[m][p] != m_InPrev[m][p]) owner->InputIOStatusChange(m, p, m_InNow[m][p]);
    for (int m = 0; m < kIpcMaxIoModules; ++m)
        for (int p = 0; p < kIpcPinsPerModule; ++p)
            if (m_OutNow[m][p] != m_OutPrev[m][p]) owner->OutputIOStatusChange(m, p, m_OutNow[m][p]);
}

void CJV_LPRIPC::RpyCfgChangeTrigger(const uint8_t* data) {
    const uint32_t flags = ReadAt<uint32_t>(data, dazez::kTriggerConfigFlagsOffset);
    // This flag takes precedence over the resolution flag, so the owner is told once even when
    // both bits are set. The camera-active bit only adds a log line and does nothing without this
    // flag.
    if (flags & IPC_TRIGGER_CONFIG_IPCAM) {
        platform::DebugPrintf(
            "\n[Vard][LPR] ===== CJV_LPRIPC::RpyCfgChangeTrigger [IPC_TRIGGER_CONFIG_IPCAM] ===== \n");
        if (flags & IPC_TRIGGER_CONFIG_CAM_ACTIVE)
            platform::DebugPrintf(
                "\n[Vard][LPR] ===== CJV_LPRIPC::RpyCfgChangeTrigger [IPC_TRIGGER_CONFIG_CAM_ACTIVE] ===== "
                "\n");
        if (CIJVIPCClientCallBackExt* owner = GetCallbackTarget()) owner->RpyCameraInfoChange();
    } else if (flags & IPC_TRIGGER_CONFIG_CAM_RESOLUTION) {
        platform::DebugPrintf(
            "\n ===== CJV_LPRIPC::RpyCfgChangeTrigger [IPC_TRIGGER_CONFIG_CAM_RESOLUTION] ===== \n");
        if (CIJVIPCClientCallBackExt* owner = GetCallbackTarget()) owner->RpyCameraInfoChange();
    }
    // Tested apart from the camera flags, so one notification can cause both. GetDVRIOList may
    // spend many seconds retrying, and OnRpyTrigger asks for the next notification only after it
    // returns.
    if (flags & IPC_TRIGGER_CONFIG_IO) {
        platform::DebugPrintf("\n ===== CJV_LPRIPC::RpyCfgChangeTrigger [IPC_TRIGGER_CONFIG_IO] ===== \n");
        GetDVRIOList();
    }
}

// ---- output pins, frames, restarts ----

uint8_t CJV_LPRIPC::ToggleOutputPin(int module, int pin, int action) {
    // The range test comes before the narrowing to 16 bits, where a negative index would turn into
    // a large one. The action is not tested and keeps just its low 16 bits.
    if (module < 0 || module >= kIpcMaxIoModules || pin < 0 || pin >= kIpcPinsPerModule) return 0;
    IJVIPCClient* client = Client();
    if (!client) return 0;
    IPC_REQ_HEADER header;
    header.nKind = kIpcRequestCommand;
    header.nCommand = kIpcCmdOutputPin;
    IPC_OUTPUT_PIN_REQ req;
    req.wPin = static_cast<uint16_t>(pin + kIpcOutputPinBase);
    req.wModule = static_cast<uint16_t>(module);
    req.wAction = static_cast<uint16_t>(action);
    void* ph = &header;
    void* pd = &req;
    // No reply is asked for, hence the two null pointers. A result of 0 can also mean an index out
    // of range or no client.
    return static_cast<uint8_t>(client->SyncRequest(&ph, &pd, nullptr, nullptr));
}

void CJV_LPRIPC::OnRpyVideo(unsigned int /*recorderCamera*/, IPC_RPY_CAM* /*cam*/, void* /*data*/) {
    LogPrint(L"[CALLBACK CJV_LPRIPC] OnRpyVideo(UINT iDVRCam,IPC_RPY_CAM* pCam,LPVOID pData)");
    {
        Hold hold(m_csCam);
        // The stop mark is set only while m_bAsyncVideo is 0; m_csCam guards both.
        if (m_bAsyncVideo == 0) m_bStopMark = 1;
    }
    platform::DebugPrintf("\n --XXXXX-- CJV_LPRIPC::OnRpyVideo -> Stop Cur Cam Request --XXXXX-- \n\n");
}

void CJV_LPRIPC::OnServerRestart() {
    LogPrint(L"[CJV_LPRIPC] OnServerRestart()");
    // The qualified name calls this class's own version directly, so an override in a derived
    // class is not reached from here.
    CJV_LPRIPC::OnDVRRestart();
}

void CJV_LPRIPC::OnDVRRestart() {
    platform::DebugPrintf("\n ~~~~~ CB to CJV_LPRIPC: DVR Restart ~~~~~ \n");
    {
        Hold hold(m_csCam);
        // GetValidReqCamSizeID copies these handles into frame requests, so after a restart the
        // requests carry zeros instead of the old handles. The lock is released before the owner
        // is called.
        for (auto& cam : m_CamInfo) cam.StreamHigh = cam.StreamLow = 0;
    }
    if (CIJVIPCClientCallBackExt* owner = GetCallbackTarget()) owner->OnDVRRestart();
}

// Fills the size and stream fields of a frame request from the stored camera entry. It takes
// m_csCam itself, so callers invoke it without that lock.
void CJV_LPRIPC::GetValidReqCamSizeID(int dvrCamId, IPC_FRAME_REQ& req) {
    req.uSizeID = 255;
    Hold hold(m_csCam);
    int local = -1;
    if (dvrCamId >= 1) {
        auto it = m_CamMap.find(std::to_string(dvrCamId));
        if (it != m_CamMap.end()) local = std::atoi(it->second.c_str());
    }
    // Covers a number below 1, one missing from the map, and a mapped position past the end of a
    // list that was replaced since. The stream fields are then left as the caller had them, and
    // the 2 stored here equals the code for 640 x 480, so it does not mark the failure.
    if (local < 0 || local >= static_cast<int>(m_CamInfo.size())) {
        req.reserved = 2;
        platform::DebugPrintf(
            "\n ===== [CJV_LPRIPC] [Get Valid Req Cam SizeID] [Error DVRCamID = %d] ===== \n", dvrCamId);
        return;
    }
    const tagIPCCamInfo& cam = m_CamInfo[local];
    // The HW size counts only when both sides are positive. With HW 704 x 0 and a plain size of
    // 640 x 480, the plain pair is used and the code is 2.
    const bool hw = cam.Info.HW_W > 0 && cam.Info.HW_H > 0;
    req.reserved = ResolutionCodeOf(hw ? cam.Info.HW_W : cam.Info.W, hw ? cam.Info.HW_H : cam.Info.H);
    req.dwStreamHigh = cam.StreamHigh;
    req.dwStreamLow = cam.StreamLow;
}

// Translates the reply's status into the owner's code: 0 gives 1, -1 gives 2, -4 gives 3, and a
// status without a case gives 4. The reply is read without a null test, so it must be valid.
int CJV_LPRIPC::ForwardRpyVideo(int localCam, IPC_RPY_CAM_EXT* reply, void* data) {
    LogPrint(L"[CJV_LPRIPC] ForwardRpyVideo(int nLocalCamID,IPC_RPY_CAM_EXT* pRpyCam,LPVOID pVideoData)");
    int code = 4;
    switch (reply->Status()) {
        case 0:
            code = 1;
            break;
        case -1:
            code = 2;
            break;
        case -4:
            code = 3;
            break;
        case -2:
        // These two statuses end here, so the owner is not called for them.
        case -3:
            return 0;
        default:
            break;
    }
    if (CIJVIPCClientCallBackExt* owner = GetCallbackTarget())
        owner->OnForwardRpyVideo(localCam, code, reply, data, 1);
    // The result is 1 only for a status without a case: -7 reaches the owner as 4 and returns 1,
    // while status 0 reaches it as 1 and returns 0. It does not depend on whether an owner is set.
    return code == 4 ? 1 : 0;
}

}  // namespace lanekeeper
