// The request table of the server dialog: entering requests, matching the library's answers to them,
// starting reply senders, ending requests and the 500-ms clean-up.
#include "snapdesk/CSnapdeskDlg.h"

#include <new>
#include <utility>

#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/base/workitem.h"
#include "platform/ipc/socket.h"
#include "platform/ui/signal_bridge.h"
#include "platform/ui/window.h"
#include "snapdesk/RequestGate.h"
#include "snapdesk/SnapdeskProtocol.h"
#include "suite/SSL/SSL.h"
#include "suite/ZnServerDll/ZnServerDll.h"

namespace snapdesk {
namespace {

namespace ui = platform::ui;

// The template is a function-local static, so it is built once, at the first call, and the
// reference handed to the CDialog constructor stays valid afterwards.
const ui::DialogTemplate& ServerDialogTemplate() {
    static const ui::DialogTemplate tmpl = [] {
        ui::DialogTemplate t;
        t.id = CSnapdeskDlg::kDialogTemplateId;
        t.caption = L"Snapdesk_T_T";
        t.style = ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU;  // never shown
        t.rect = {0, 0, 320, 200};
        const uint32_t shown = ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP;
        t.controls = {
            {ui::WindowKind::Button, ui::IDOK, L"OK", shown | ui::BS_DEFPUSHBUTTON, {263, 7, 313, 21}},
            {ui::WindowKind::Button, ui::IDCANCEL, L"Cancel", shown, {263, 24, 313, 38}}};
        return t;
    }();
    return tmpl;
}

}  // namespace

// Handlers are bound to registered message numbers here, before any window exists. The event
// thread starts last because it waits on both events made just above it.
CSnapdeskDlg::CSnapdeskDlg() : CDialog(ServerDialogTemplate()) {
    m_requests.max_load_factor(10.0f);  // blocks of about ten associations
    m_pOwnedClient = std::make_unique<COViewCap>();
    OnMessage(ui::RegisterWindowMessage(kTriggerSnapShotMessage),
              [this](WPARAM w, LPARAM l) { return OnTriggerSnapShot(w, l); });
    OnMessage(ui::RegisterWindowMessage(kProcRemoteQPSPDoneMessage),
              [this](WPARAM w, LPARAM l) { return OnProcRemoteQPSPDone(w, l); });
    OnMessage(ui::RegisterWindowMessage(platform::FromUtf8(kZnServerAcceptMessage)),
              [this](WPARAM w, LPARAM l) { return OnZnServerAccept(w, l); });
    m_exitEvent = platform::NamedEvent::CreateUnnamed(platform::EventReset::Auto);
    m_stopEvent = platform::NamedEvent::CreateOrOpen(kDvrStopEventName, platform::EventReset::Auto, false,
                                                     platform::ObjectAccess::AllUsers);
    m_eventThread = std::thread([this] { ThFunc2_ReceiveEventProc(); });
}

// The exit event must be set before the join, or the join would wait forever; the join must come
// before the members go, since the thread reads the events and m_closeTarget. After a normal
// OnDestroy the second release of the table does nothing.
CSnapdeskDlg::~CSnapdeskDlg() {
    StopCentrexAnnouncement();
    m_exitEvent.Set();
    if (m_eventThread.joinable()) m_eventThread.join();
    if (m_hWnd) DestroyWindow();
    m_pOwnedClient.reset();  // no answer of the library reaches the table after this
    ReleaseRequestTable();
}

bool CSnapdeskDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    AddAboutToSystemMenu();
    InitSSL();
    LoadCertificatePassPhrase();
    // From here on the event thread has a window to post WM_CLOSE to; before this it finds null
    // and posts nothing.
    m_closeTarget = m_hWnd;
    if (m_bCloseOnTerminate) ui::CloseWindowOnTerminate(m_hWnd);
    StartCentrexProcess();
    RegZNNormalService();
    m_pOwnedClient->SetReceiver(this);
    m_nTimerId = SetTimer(kReleaseTimerId, kReleaseTimerMs);
    // Cleared last: from now on WindowProc strips the show flag from every position change.
    m_bInitializing = false;
    return true;
}

void CSnapdeskDlg::OnTimer(UINT_PTR id) {
    if (id == kReleaseTimerId) ReleaseRequests();
    CDialog::OnTimer(id);
}

// New connections are stopped first, then the close target is withdrawn. The client goes before
// the table is released, so that no late answer looks for an entry in a table being emptied.
void CSnapdeskDlg::OnDestroy() {
    StopCentrexAnnouncement();
    UnRegZNNormalService();
    m_closeTarget = nullptr;
    if (m_bCloseOnTerminate) ui::CloseWindowOnTerminate(nullptr);
    KillReleaseTimer();
    m_pOwnedClient.reset();
    ReleaseRequestTable();
    CDialog::OnDestroy();
}

// The socket is written as hex, so socket 26 ends the key in "_1a". KeyOf must build exactly the
// same text, or answers no longer find their entries.
std::wstring CSnapdeskDlg::MakeRequestKey(SOCKET socket, int camera, const SYSTEMTIME& time) {
    const std::wstring socketText = platform::FormatW(L"%x", static_cast<uint32_t>(socket));
    return platform::FormatW(L"%ls_%ls", MakeSnapshotKey(camera, time).c_str(), socketText.c_str());
}

void CSnapdeskDlg::CloseEntrySocket(const TriggerQPSnapShot& entry) {
    if (entry.hSocket != INVALID_SOCKET) platform::ShutdownAndClose(entry.hSocket);
}

// The table gets its own copy and the caller's object is not deleted here. The hex socket text
// travels with the library request and comes back in the answer, where KeyOf uses it to find the
// entry.
LRESULT CSnapdeskDlg::OnTriggerSnapShot(WPARAM wParam, LPARAM) {
    auto* request = reinterpret_cast<TriggerQPSnapShot*>(wParam);
    if (!request) return 0;
    const SYSTEMTIME asked = platform::ClockNowLocal();
    request->bFinished = 0;
    request->nAge = 0;
    const std::wstring key = MakeRequestKey(request->hSocket, request->nCam, request->stReqTime);
    const std::wstring keyText = platform::FormatW(L"%x", static_cast<uint32_t>(request->hSocket));
    // A failed allocation gives null instead of throwing, and is then refused like a request to a
    // full table, with its socket closed.
    Entry copy(new (std::nothrow) TriggerQPSnapShot(*request));
    {
        std::lock_guard<std::recursive_mutex> lock(m_tableLock);
        // Waiting and replying requests count together. With 10000 open one more is still taken,
        // so the table can reach 10001.
        if (!copy || m_requests.size() + m_replying.size() > kMaxRequests) {
            CloseEntrySocket(*request);
            return 0;
        }
        RemoveRequest(key);
        m_requests[key] = std::move(copy);
    }
    // Called after the lock is released and after the entry is stored, so an answer arriving at
    // once on the library's thread can take the lock and find it.
    if (m_pOwnedClient) m_pOwnedClient->TriggerSnapShot(request->nCam, 0, request->stReqTime, asked, keyText);
    return 0;
}

// Without a key text the result ends in a bare "_", which matches no entered request, because
// MakeRequestKey writes at least one hex digit.
std::wstring CSnapdeskDlg::KeyOf(const SnapShotRequest* request) const {
    const std::wstring keyText = request->key ? platform::FromUtf16(request->key) : std::wstring();
    return platform::FormatW(L"%ls_%ls", MakeSnapshotKey(request->camera, request->wanted).c_str(),
                             keyText.c_str());
}

// This method owns the JPEG buffer: each path either frees it or passes it on in the reply.
void CSnapdeskDlg::OnGetSnapShot(JpegBuffer jpeg, const SnapShotRequest* request) {
    if (!request) {
        FreeJpegBuffer(jpeg);
        return;
    }
    const std::wstring key = KeyOf(request);
    // An empty picture does not end the request. Its entry stays in m_requests until a failure
    // report, a newer request with its key, its age or the dialog's end removes it.
    if (jpeg.LowPart == 0) {
        FreeJpegBuffer(jpeg);
        return;
    }
    std::unique_lock<std::recursive_mutex> lock(m_tableLock);
    auto found = m_requests.find(key);
    if (found == m_requests.end() || !found->second) {
        // Ended already, or answered twice: the reply (if any) is someone else's.
        lock.unlock();
        FreeJpegBuffer(jpeg);
        platform::DebugPrintf("\n [Snapdesk] CSnapdeskDlg OnGetSnapShot [Lookup Fail] entry [%s] \n",
                              platform::ToUtf8(key).c_str());
        return;
    }
    // Two objects exist from here: this copy carries the picture to the sender, while the table's
    // entry stays behind to close the socket. If the copy fails, the entry simply goes on ageing.
    auto* reply = new (std::nothrow) TriggerQPSnapShot(*found->second);
    if (!reply) {
        lock.unlock();
        FreeJpegBuffer(jpeg);
        return;
    }
    reply->nSizeLow = jpeg.LowPart;
    reply->nSizeHigh = 0;
    reply->pData = jpeg.pData;
    // The socket is the sender's now; the entry leaves the part of the table that ages and that
    // failure reports or newer requests reach.
    const SOCKET socket = found->second->hSocket;
    // The move leaves found->second empty, which is why the socket was read beforehand. Both maps
    // change under one lock, so no other thread sees the request missing or present twice.
    m_replying[socket] = std::move(found->second);
    m_requests.erase(found);
    // Queued with the lock still held: an end report from a very fast sender waits in
    // OnProcRemoteQPSPDone until this method is done with the maps.
    const bool started = platform::QueueLongWorkItem([reply] { SendReplyFromMemory(reply); });
    if (!started) {
        // Nothing will report the end: end the request here.
        delete[] reply->pData;
        delete reply;
        auto sending = m_replying.find(socket);
        if (sending != m_replying.end()) {
            CloseEntrySocket(*sending->second);
            m_replying.erase(sending);
        }
    }
}

// RemoveRequest searches only m_requests, so a late failure report cannot close a socket whose
// reply is being written.
void CSnapdeskDlg::OnFailed(const wchar_t*, const SnapShotRequest* request) {
    if (!request) return;
    RemoveRequest(KeyOf(request));
}

// The socket alone identifies a request in the senders' part. If it is not there, the full key is
// tried among the waiting ones, and no match at all is harmless. The reported object is only read,
// not deleted.
LRESULT CSnapdeskDlg::OnProcRemoteQPSPDone(WPARAM wParam, LPARAM) {
    auto* reply = reinterpret_cast<TriggerQPSnapShot*>(wParam);
    if (!reply) return 0;
    std::lock_guard<std::recursive_mutex> lock(m_tableLock);
    auto sending = m_replying.find(reply->hSocket);
    if (sending != m_replying.end()) {
        CloseEntrySocket(*sending->second);
        m_replying.erase(sending);
        return 0;
    }
    RemoveRequest(MakeRequestKey(reply->hSocket, reply->nCam, reply->stReqTime));
    return 0;
}

// Takes the lock itself although OnTriggerSnapShot and OnProcRemoteQPSPDone call it while holding
// it; this is why m_tableLock has to be recursive.
void CSnapdeskDlg::RemoveRequest(const std::wstring& key) {
    std::lock_guard<std::recursive_mutex> lock(m_tableLock);
    auto found = m_requests.find(key);
    if (found == m_requests.end()) return;
    if (found->second) CloseEntrySocket(*found->second);
    m_requests.erase(found);
}

// Ages only waiting requests; entries in m_replying are counted but never timed out here, since
// their senders still use the sockets.
void CSnapdeskDlg::ReleaseRequests() {
    const uint32_t start = platform::ClockTick();
    size_t before = 0, after = 0, visited = 0, removedNow = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_tableLock);
        before = m_requests.size() + m_replying.size();
        // The pass stops after 10001 removals and leaves the rest to the next tick. The iterator
        // advances either through erase or through the increment at the end, never both.
        for (auto it = m_requests.begin(); it != m_requests.end() && removedNow <= kMaxRequests;) {
            ++visited;
            TriggerQPSnapShot* entry = it->second.get();
            if (!entry) {
                it = m_requests.erase(it);
                continue;
            }
            // The age is tested before it is raised: an entry starts at 0, reaches 360 on its
            // 360th visit (about 180 s at 500 ms) and is closed on the 361st.
            if (entry->bFinished || entry->nAge >= kMaxAge) {
                CloseEntrySocket(*entry);
                it = m_requests.erase(it);
                ++removedNow;
                ++m_nTotalRemoved;
                continue;
            }
            ++entry->nAge;
            ++it;
        }
        after = m_requests.size() + m_replying.size();
    }
    if (m_settings.GetDebSocketTimeout() && m_nTotalRemoved != m_nLastReportedRemoved)
        platform::DebugPrintf(
            "\n >>>>>> Release tick = %d, MapCnt_bf_Remove = %d, MapCnt_af_Remove = %d, nCheckCnt  = %d, "
            "nTotalRemoveCnt = %d <<<<< \n",
            static_cast<int>(platform::TickElapsed(start, platform::ClockTick())), static_cast<int>(before),
            static_cast<int>(after), static_cast<int>(visited), static_cast<int>(m_nTotalRemoved));
    // Updated even when the output is switched off, so turning it on later does not report earlier
    // removals.
    m_nLastReportedRemoved = m_nTotalRemoved;
}

// Called from both OnDestroy and the destructor; m_bReleased lets only the first call do the work.
void CSnapdeskDlg::ReleaseRequestTable() {
    const uint32_t start = platform::ClockTick();
    size_t released = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_tableLock);
        if (m_bReleased) return;
        for (auto& [key, entry] : m_requests) {
            // The post-increment lets 10001 entries through before the break, which is the most
            // that OnTriggerSnapShot admits.
            if (released++ > kMaxRequests) break;
            if (entry) CloseEntrySocket(*entry);
        }
        m_requests.clear();
        // Senders that could not report any more close their sockets themselves.
        m_replying.clear();
        m_bReleased = true;
    }
    platform::DebugPrintf("\n >>>>>> Vazur Release tick = %d, nReleaseCnt  = %d <<<<< \n",
                          static_cast<int>(platform::TickElapsed(start, platform::ClockTick())),
                          static_cast<int>(released));
}

// Both sizes are read under one lock, so a request moving from waiting to replying is counted
// exactly once.
size_t CSnapdeskDlg::RequestCount() {
    std::lock_guard<std::recursive_mutex> lock(m_tableLock);
    return m_requests.size() + m_replying.size();
}

bool QueueRequestWorker(platform::ui::HWND dialog, SOCKET socket) {
    return RequestGate::Instance().Take(dialog, socket);
}

}  // namespace snapdesk
