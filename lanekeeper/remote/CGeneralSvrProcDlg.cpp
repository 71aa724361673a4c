/*
 * Takes over connections handed to the picture service and answers each with one saved JPEG. The
 * dialog registers its window for the service, and WindowProc passes each hand-over message to
 * OnNormalSvrAccept, which either refuses the socket or queues it with its own copy of the client
 * keys. RecvProc then works through key, command and time in that order, under a single deadline,
 * and OnReqRecogPhoto sends the picture or a reply of size 0. The queued work touches no dialog
 * member, so it does not depend on the dialog's lifetime.
 */
#include "lanekeeper/remote/CGeneralSvrProcDlg.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <exception>

#include "lanekeeper/remote/RemoteSockets.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "suite/ZnServerDll/ZnServerDll.h"

namespace lanekeeper::remote {

namespace ui = platform::ui;

namespace {

// Counts hand-over messages over the life of the process (traces only).
std::atomic<unsigned> g_requestCounter{0};

const ui::DialogTemplate& GeneralSvrProcTemplate() {
    // Built once, on first use, and never freed, so the reference stays valid until the process
    // ends.
    static const ui::DialogTemplate* tmpl = [] {
        auto* t = new ui::DialogTemplate;
        t->id = 134;
        t->caption = kGeneralSvrProcCaption;
        t->style = ui::WS_POPUP | ui::WS_CAPTION;  // never shown
        t->controls = {{ui::WindowKind::Button, ui::IDOK, L"OK", ui::WS_VISIBLE | ui::BS_DEFPUSHBUTTON, {}},
                       {ui::WindowKind::Button, ui::IDCANCEL, L"Cancel", ui::WS_VISIBLE, {}}};
        return t;
    }();
    return *tmpl;
}

void TraceTime(const char* what, const platform::SystemTime& t) {
    platform::DebugPrintf("%s %04u-%02u-%02u %02u:%02u:%02u.%03u\n", what, t.wYear, t.wMonth, t.wDay, t.wHour,
                          t.wMinute, t.wSecond, t.wMilliseconds);
}

// Copies bytewise because fields of the reply head start at offsets such as 4 for a double and 14
// for a 32-bit number, where a direct store would be misaligned.
void PutBytes(uint8_t* out, const void* value, size_t size) { std::memcpy(out, value, size); }

}  // namespace

// ---- key tables ----

void CRemoteClientNameMap::Add(int clientId, const std::string& key) {
    std::lock_guard hold(m_Lock);
    auto it = m_ClientKeys.find(clientId);
    // The old key has to go before the entry is overwritten, since afterwards nothing remembers
    // it. If client 5 had key A and now gets B, A leaves the set and B enters it.
    if (it != m_ClientKeys.end()) m_Keys.erase(it->second);
    m_ClientKeys[clientId] = key;
    m_Keys.insert(key);
}

void CRemoteClientNameMap::Remove(int clientId) {
    std::lock_guard hold(m_Lock);
    auto it = m_ClientKeys.find(clientId);
    // An unknown client, or one already removed, changes nothing.
    if (it == m_ClientKeys.end()) return;
    m_Keys.erase(it->second);
    m_ClientKeys.erase(it);
}

std::set<std::string> CRemoteClientNameMap::CopyKeys() const {
    std::lock_guard hold(m_Lock);
    // The copy is made under the lock, so its user can search it without locking. Later additions
    // and removals do not reach it.
    return m_Keys;
}

// ---- the dialog ----

CGeneralSvrProcDlg::CGeneralSvrProcDlg(CoreRemoteSide& flags)
    : ui::CDialog(GeneralSvrProcTemplate()), m_Flags(flags) {
    // The numbers for these names are assigned at run time and so cannot be constants; WindowProc
    // compares with the stored values.
    m_AcceptMsg = ui::RegisterWindowMessage(kAcceptMessage);
    m_AllowMsg = ui::RegisterWindowMessage(kAllowAcceptMessage);
}

// Covers a dialog that goes away without OnClose or OnDestroy; after either of them the call does
// nothing.
CGeneralSvrProcDlg::~CGeneralSvrProcDlg() { UnRegZNNormalService(); }

bool CGeneralSvrProcDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    // Registration hands over m_hWnd, so it has to wait until the window exists.
    RegZNNormalService();
    m_bShown = 0;
    ui::ShowWindow(m_hWnd, ui::SW_HIDE);
    return true;
}

int CGeneralSvrProcDlg::RegZNNormalService() {
    // Registering again is harmless and counts as success, which leaves the existing registration
    // in place.
    if (m_bRegistered.load()) return 1;
    InstallHandOverPoster();
    // Any result but 0 means success here.
    if (RegisterService(kPictureServiceId, reinterpret_cast<uintptr_t>(m_hWnd)) != 0) {
        m_bRegistered = 1;
        platform::DebugPrintf("[CGeneralSvrProcDlg] RegZNNormalService: (%d) Success, HWND(%p, %d) \n",
                              kPictureServiceId, static_cast<void*>(m_hWnd), ui::IsWindow(m_hWnd) ? 1 : 0);
        return 1;
    }
    platform::ErrorPrintf("[CGeneralSvrProcDlg] RegZNNormalService: (%d) Failed \n", kPictureServiceId);
    return 0;
}

int CGeneralSvrProcDlg::UnRegZNNormalService() {
    // The exchange lets exactly one caller go on to unregister, although OnClose, OnDestroy and
    // the destructor all come here. The others get 1, as there is nothing left to do.
    if (!m_bRegistered.exchange(0)) return 1;
    int result = UnregisterService(kPictureServiceId);
    platform::DebugPrintf("[CGeneralSvrProcDlg] UnRegZNNormalService: (%d) Result(%d) \n", kPictureServiceId,
                          result);
    return result;
}

void CGeneralSvrProcDlg::OnClose() {
    UnRegZNNormalService();
    ui::CDialog::OnClose();
}

void CGeneralSvrProcDlg::OnDestroy() {
    // Done before the base class handles the destruction, so the service gives up the window
    // handle first.
    UnRegZNNormalService();
    ui::CDialog::OnDestroy();
    platform::DebugOutput("\n ===== [CGeneralSvrProcDlg] [Destroy Window] ===== \n");
}

ui::LRESULT CGeneralSvrProcDlg::WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    // A registration that failed leaves 0 in the member. Without the second test, a plain message
    // number 0 would then be taken for a hand-over.
    if (message == m_AcceptMsg && m_AcceptMsg != 0) {
        ui::LRESULT result = OnNormalSvrAccept(wParam);
        // Reported for every hand-over message, whether the connection was queued or refused.
        HandOverMessageHandled(wParam);
        return result;
    }
    if (message == m_AllowMsg && m_AllowMsg != 0) return OnAllowNormalSvrAccept(wParam);
    if (message == ui::WM_WINDOWPOSCHANGING) {
        // The base class goes first, so that the show flag set or cleared below is the final word.
        ui::LRESULT result = ui::CDialog::WindowProc(message, wParam, lParam);
        auto* pos = reinterpret_cast<ui::WINDOWPOS*>(lParam);
        if (pos) {
            if (m_bShown == 1) {
                pos->flags |= ui::SWP_SHOWWINDOW;
            } else {
                // Clearing the flag on each position change keeps the window hidden even when
                // other code tries to show it.
                pos->flags &= ~ui::SWP_SHOWWINDOW;
            }
        }
        return result;
    }
    return ui::CDialog::WindowProc(message, wParam, lParam);
}

ui::LRESULT CGeneralSvrProcDlg::OnAllowNormalSvrAccept(ui::WPARAM wParam) {
    // Any value but 0 allows accepting. The switch affects only later hand-overs; connections
    // already queued are still served.
    m_bAllowAccept = static_cast<int>(wParam);
    platform::DebugPrintf("\n ----- [CGeneralSvrProcDlg] [OnAllowNormalSvrAccept] [%d]----- \n",
                          static_cast<int>(wParam));
    return 1;
}

// Returns 0 when the connection was queued or no socket could be taken, and 1 when it was refused.
ui::LRESULT CGeneralSvrProcDlg::OnNormalSvrAccept(ui::WPARAM wParam) {
    const unsigned counter = ++g_requestCounter;
    RecogPhotoWorkItem item;
    // Both times are taken first, so RecvProc can trace how long the connection waited for a
    // thread.
    item.acceptLocal = platform::NowLocal();
    item.acceptUtc = platform::NowUtc();
    item.trace = m_Flags.m_DebugFKReqRecogImg.Get();
    if (item.trace) {
        platform::DebugPrintf("[CGeneralSvrProcDlg] [OnNormalSvrAccept] request %u\n", counter);
        TraceTime("  accepted (local)", item.acceptLocal);
        TraceTime("  accepted (UTC)  ", item.acceptUtc);
    }
    // The socket is claimed before the switches are looked at, because a refused connection has to
    // be closed as well.
    platform::UniqueFd socket(TakeHandedSocket(kPictureServiceId, wParam));
    // Both switches must be on: the one set by window message and the one in the core's flags.
    if (m_bAllowAccept.load() && m_Flags.m_AcceptFKReqRecogImg.Get()) {
        if (!socket) return 0;
        // A client that logs on after this point is not in the copy, so its key is refused on this
        // connection.
        item.keys = m_RemoteClients.CopyKeys();
        // Beyond the cap of served connections the connection is refused like one with accepting off.
        const bool queued = QueueServedConnection(
            kPictureServiceId, std::move(socket),
            [item = std::move(item)](platform::UniqueFd& fd, ServedConnectionSlot& slot) {
                // The lambda owns the moved item, since this runs after OnNormalSvrAccept may have
                // returned.
                RecvProc(fd, item, &slot);
            });
        return queued ? 0 : 1;
    }
    platform::ShutdownAndClose(socket);
    return 1;
}

// ---- one connection ----

bool RecvExact(int socket, void* buffer, size_t length, int& error, Deadline deadline) {
    // Cleared so that a failure which sets no errno, such as the peer closing, is not reported
    // with an older error.
    errno = 0;
    // Two limits apply: the socket wait bounds each wait for data, and the deadline bounds the
    // request as a whole, so a client sending single bytes cannot stretch it.
    platform::IoStatus st = platform::ReceiveExactBefore(socket, buffer, length, SocketWaitMs(), deadline);
    error = errno;
    return st == platform::IoStatus::Ok;
}

bool RecvClientKey(int socket, const std::set<std::string>& keys, std::string& keyText, int& error,
                   Deadline deadline) {
    // Marks a key that did not arrive whole. RecvProc tests for this text, and a real key cannot
    // equal it, having 36 characters against 7.
    keyText = "Rx Fail";
    char key[kClientKeyLength];
    if (!RecvExact(socket, key, sizeof key, error, deadline)) return false;
    // The length is given because the key arrives without a terminating zero.
    keyText.assign(key, sizeof key);
    return keys.count(keyText) != 0;
}

void RecvProc(platform::UniqueFd& socket, const RecogPhotoWorkItem& item, ServedConnectionSlot* slot) {
    if (item.trace) {
        platform::SystemTime utc = platform::NowUtc();
        int64_t now = 0, then = 0;
        platform::SystemTimeToUnix(utc, now);
        platform::SystemTimeToUnix(item.acceptUtc, then);
        platform::DebugPrintf("[RMTCPService] RecvProc: start, %lld s after the hand-over\n",
                              static_cast<long long>(now - then));
    }
    // The whole request (key, command, time) is in by this deadline or the connection ends.
    const Deadline deadline = RequestDeadline();
    std::string keyText;
    int error = 0;
    if (!RecvClientKey(socket.Get(), item.keys, keyText, error, deadline)) {
        // A whole key that is nobody's is a failed log-on of the peer's address.
        if (slot && keyText != "Rx Fail") slot->Failed();
        // A refused key may still be someone's valid one: never trace its text.
        if (item.trace)
            platform::DebugPrintf("[RMTCPService] RecvProc: key refused (%s), error %d\n",
                                  keyText == "Rx Fail" ? "Rx Fail" : "unknown key", error);
        return;
    }
    if (slot) slot->Stepped(platform::HeldStep::LogOn);
    int32_t command = 0;
    if (!RecvExact(socket.Get(), &command, sizeof command, error, deadline)) return;
    // Another command ends the connection without a reply.
    if (command != kRecogPhotoCommand) return;
    // Exceptions stop here, so they do not pass into the pool thread that runs this work.
    try {
        OnReqRecogPhoto(socket.Get(), command, item, deadline);
    } catch (const std::exception& e) {
        platform::DebugPrintf("[RMTCPService] RecvProc: request ended by an exception: %s\n", e.what());
    } catch (...) {
        platform::DebugPrintf("[RMTCPService] RecvProc: request ended by an exception\n");
    }
}

std::wstring BuildRecogPhotoPath(int32_t command, double oleDate, uint16_t milliseconds) {
    if (command != kRecogPhotoCommand) return {};
    platform::SystemTime st;
    if (!platform::OleDateToSystemTime(oleDate, st)) return {};
    // The milliseconds travel as a separate field and replace whatever the conversion of the date
    // produced.
    st.wMilliseconds = milliseconds;
    const std::wstring folder =
        GetImageDataPath(L"LPR/Lanekeeper.ini", L"General", L"ImageDataPath") + L"LPR/BKRecogImg";
    return folder + L"/" + FormatSystemTimeText(st) + L".jpg";
}

void OnReqRecogPhoto(int socket, int32_t command, const RecogPhotoWorkItem& item, Deadline deadline) {
    double oleDate = 0;
    uint16_t milliseconds = 0;
    int error = 0;
    // The date and milliseconds are the last 10 bytes of the request: 36 + 4 + 8 + 2 = 50.
    if (!RecvExact(socket, &oleDate, sizeof oleDate, error, deadline)) return;
    if (!RecvExact(socket, &milliseconds, sizeof milliseconds, error, deadline)) return;
    const std::wstring path = BuildRecogPhotoPath(command, oleDate, milliseconds);
    struct stat st {};
    // An empty path means the date could not be converted and gets the same reply as a missing
    // file. A directory of that name does not count as a picture.
    const bool exists =
        !path.empty() && ::stat(platform::ToUtf8(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    platform::DebugPrintf("[RMTCPService] OnReqRecogPhoto: Exist = %d, Path = %s\n", exists ? 1 : 0,
                          platform::ToUtf8(path).c_str());
    if (item.trace) {
        platform::SystemTime picture;
        if (platform::OleDateToSystemTime(oleDate, picture)) {
            picture.wMilliseconds = milliseconds;
            platform::SystemTime local;
            TraceTime("  picture (UTC)  ", picture);
            if (platform::UtcToLocal(picture, local)) TraceTime("  picture (local)", local);
        }
    }
    if (exists) {
        int sent = TransmitFile_WithRecogPicCmd(socket, path, command, oleDate, milliseconds, item.trace);
        if (item.trace) platform::DebugPrintf("[bPicSend = %d] [RMTCPService] OnReqRecogPhoto: end\n", sent);
    } else {
        SendPhotoNotFound(socket, oleDate, milliseconds);
    }
}

int TransmitFile_WithRecogPicCmd(int socket, const std::wstring& path, int32_t command, double oleDate,
                                 uint16_t milliseconds, int trace) {
    const std::string file8 = platform::ToUtf8(path);
    platform::UniqueFd file;
    uint32_t size = 0;
    // Also supplies the size for the reply head, so the head and the transfer below use the same
    // number.
    FileSendResult opened = OpenFileToSend(file8, file, size);
    if (opened != FileSendResult::Sent) {
        if (trace) {
            const char* why = opened == FileSendResult::Missing ? "[!PathFileExists] || [PathIsDirectory]"
                              : opened == FileSendResult::CannotOpen ? "[INVALID_HANDLE_VALUE]"
                                                                     : "[File Size big]";
            platform::DebugPrintf("%s %s\n", why, file8.c_str());
        }
        return 0;
    }
    // Packed by hand at offsets 0, 4, 12 and 14, which gives 4 + 8 + 2 + 4 = 18 bytes. A plain
    // struct would normally get padding around the double.
    uint8_t head[kPhotoReplyHeadSize];
    PutBytes(head, &command, 4);
    PutBytes(head + 4, &oleDate, 8);
    PutBytes(head + 12, &milliseconds, 2);
    PutBytes(head + 14, &size, 4);
    errno = 0;
    // Head and file go out through one call, so the file's bytes follow directly after the size.
    FileSendResult sent = SendOpenedFile(socket, file.Get(), size, head, sizeof head);
    if (sent != FileSendResult::Sent && trace)
        platform::DebugPrintf("[TransmitFile Fail] [Lass Error = %d]\n", errno);
    return sent == FileSendResult::Sent ? 1 : 0;
}

void SendPhotoNotFound(int socket, double oleDate, uint16_t milliseconds) {
    // The fixed command is correct as an echo, because RecvProc lets only this one through.
    const int32_t command = kRecogPhotoCommand;
    // The reply has the same 18-byte layout as a successful one, and a size of 0 tells the client
    // that no file follows.
    const uint32_t size = 0;
    const int wait = SocketWaitMs();
    platform::SendAll(socket, &command, sizeof command, wait);
    platform::SendAll(socket, &oleDate, sizeof oleDate, wait);
    platform::SendAll(socket, &milliseconds, sizeof milliseconds, wait);
    platform::SendAll(socket, &size, sizeof size, wait);
}

}  // namespace lanekeeper::remote
