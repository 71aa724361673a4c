// The request worker of one handed-over connection and the reply sender. Every wait on the socket
// is bounded (30 s); the log-on as a whole is bounded by the same limit, and its frames by a size
// cap, so a peer that is not logged on can hold neither memory nor a worker for long.
#include "snapdesk/SnapdeskProtocol.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/host_helpers.h"
#include "platform/base/logon_checks.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/ipc/socket.h"
#include "platform/ui/window.h"
#include "suite/Usergate/Usergate.h"

namespace snapdesk {
namespace {

namespace ui = platform::ui;
using SteadyClock = std::chrono::steady_clock;

constexpr int kDefaultWaitLimitMs = 30000;
std::atomic<int> g_waitLimitMs{kDefaultWaitLimitMs};

std::mutex g_phraseLock;
std::string g_passPhrase;

std::string CurrentPassPhrase() {
    std::lock_guard<std::mutex> lock(g_phraseLock);
    return g_passPhrase;
}

int RecvBefore(SOCKET socket, void* buffer, int length, SteadyClock::time_point deadline) {
    if (length < 0 || (length > 0 && !buffer)) return 0;
    return platform::ReceiveExactBefore(socket, buffer, static_cast<size_t>(length), SocketWaitLimitMs(),
                                        deadline) == platform::IoStatus::Ok
               ? 1
               : 0;
}

// Reads the body and hands the request to the dialog; true once the dialog has taken it (the
// connection is then the table's, whatever it decided).
bool HandRequestToDialog(WorkerContext* context, int32_t command) {
    const SOCKET socket = context->hSocket;
    double time = 0.0;
    int16_t index = 0;
    int32_t camera = 0;
    if (!RecvAll(socket, &time, sizeof time) || !RecvAll(socket, &index, sizeof index) ||
        !RecvAll(socket, &camera, sizeof camera))
        return false;
    TriggerQPSnapShot request;
    if (!platform::OleDateToSystemTime(time, request.stReqTime)) return false;
    request.nCmd = command;
    request.dReqTime = time;
    request.nIndex = index;
    request.nCam = camera;
    request.hWnd = context->hWnd;
    request.hSocket = socket;
    request.stRecv = platform::ClockNowLocal();
    bool delivered = false;
    ui::SendMessage(context->hWnd, ui::RegisterWindowMessage(kTriggerSnapShotMessage),
                    reinterpret_cast<ui::WPARAM>(&request), 0, &delivered);
    return delivered;
}

}  // namespace

int SocketWaitLimitMs() { return g_waitLimitMs.load(); }

void SetSocketWaitLimitForTesting(int milliseconds) {
    g_waitLimitMs.store(milliseconds > 0 ? milliseconds : kDefaultWaitLimitMs);
}

int RecvAll(SOCKET socket, void* buffer, int length) {
    if (length < 0 || (length > 0 && !buffer)) return 0;
    return platform::ReceiveExact(socket, buffer, static_cast<size_t>(length), SocketWaitLimitMs()) ==
                   platform::IoStatus::Ok
               ? 1
               : 0;
}

int SendAll(SOCKET socket, const void* bytes, int length) {
    if (length < 0 || (length > 0 && !bytes)) return 0;
    return platform::SendAll(socket, bytes, static_cast<size_t>(length), SocketWaitLimitMs()) ==
                   platform::IoStatus::Ok
               ? 1
               : 0;
}

COverviewSSL::~COverviewSSL() { std::fill(m_strPassword.begin(), m_strPassword.end(), L'\0'); }

void COverviewSSL::OnError(int) { m_bFailed = 1; }

void COverviewSSL::OnSend(const void* data, int length) {
    if (data && length > 0 && length <= INT32_MAX - 4) {
        // The length and the records leave in one piece, so no small write waits for an ACK.
        std::vector<uint8_t> frame(4 + static_cast<size_t>(length));
        const int32_t frameLength = length;
        std::memcpy(frame.data(), &frameLength, 4);
        std::memcpy(frame.data() + 4, data, static_cast<size_t>(length));
        if (SendAll(m_hSocket, frame.data(), static_cast<int>(frame.size()))) return;
    }
    m_bFailed = 1;
}

void COverviewSSL::OnDecrypted(const void* data, int length) {
    if (!data || length <= 0 || (length % 2) != 0) {
        m_bFailed = 1;
        return;
    }
    const size_t units = static_cast<size_t>(length) / 2;
    std::u16string text(units, u'\0');
    std::memcpy(text.data(), data, units * 2);
    const size_t first = text.find(u'\n');
    if (first == std::u16string::npos) return;
    m_strUser = platform::FromUtf16(std::u16string_view(text).substr(0, first));
    const size_t second = text.find(u'\n', first + 1);
    if (second != std::u16string::npos)
        m_strPassword = platform::FromUtf16(std::u16string_view(text).substr(first + 1, second - first - 1));
    std::fill(text.begin(), text.end(), u'\0');
}

void LoadCertificatePassPhrase() {
    const auto file = platform::NativePath(platform::GetExeDirectory() + L"ZnServer.pass");
    std::string content;
    std::string phrase;
    if (platform::ReadRegularFile(file, 4096, content) == platform::FileRead::Ok)
        phrase = content.substr(0, content.find_first_of("\r\n"));
    else
        platform::ErrorPrintf("Snapdesk: the pass phrase file %s cannot be read", file.c_str());
    std::fill(content.begin(), content.end(), '\0');
    std::lock_guard<std::mutex> lock(g_phraseLock);
    std::fill(g_passPhrase.begin(), g_passPhrase.end(), '\0');
    g_passPhrase = std::move(phrase);
}

int SSLLogin(SOCKET socket, std::wstring& user, std::wstring& password) {
    COverviewSSL tls(socket);
    const std::string certificate =
        platform::NativePath(platform::GetExeDirectory() + L"ZnServer.cer").string();
    std::string phrase = CurrentPassPhrase();
    const int ready = tls.CreateServer(certificate.c_str(), certificate.c_str(), phrase.c_str());
    std::fill(phrase.begin(), phrase.end(), '\0');
    if (!ready) return 0;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(SocketWaitLimitMs());
    for (int frame = 0; frame < kLogonFrames; ++frame) {
        int32_t length = 0;
        if (!RecvBefore(socket, &length, sizeof length, deadline) || length <= 0 ||
            length > kMaxLogonFrameBytes)
            return 0;
        std::vector<uint8_t> buffer(static_cast<size_t>(length));
        if (!RecvBefore(socket, buffer.data(), length, deadline)) return 0;
        tls.Decrypt(buffer.data(), length);
        if (tls.m_bFailed) return 0;
    }
    user = tls.m_strUser;
    password = tls.m_strPassword;
    return 1;
}

namespace {

// The user checks of every request of the process, in line per remote address under the back-off of
// failed log-ons. Never destroyed: workers may still wait on it while the process exits.
platform::LogOnChecks& LogOnChecks() {
    static auto* checks = new platform::LogOnChecks;
    return *checks;
}

// The answer of one check, shared by the worker that waits for it and the checking thread.
struct CheckInLine {
    std::mutex mutex;
    bool done = false;
    int granted = 0;
    platform::UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::wstring user, password;

    ~CheckInLine() { std::fill(password.begin(), password.end(), L'\0'); }
};

// Waits for the check of the pair in its address's line while the client stays: 1 when granted; 0
// when refused, when the line is full, or when the client went or the wait passed its deadline
// before the check began.
int CheckUserPrivilegeInLine(SOCKET socket, const std::wstring& user, const std::wstring& password) {
    auto shared = std::make_shared<CheckInLine>();
    if (!shared->wake) return 0;
    shared->user = user;
    shared->password = password;
    const uint64_t ticket = LogOnChecks().Submit(
        platform::RemoteAddress(socket), [socket] { return !platform::PeerEnded(socket); },
        [shared] {
            const int granted = CheckUserPrivilege(shared->user, shared->password);
            std::fill(shared->password.begin(), shared->password.end(), L'\0');
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->granted = granted;
            return granted != 0;
        },
        [shared](platform::LogOnChecks::Outcome) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->done = true;
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t w = ::write(shared->wake.Get(), &one, sizeof one);
        });
    if (ticket == 0) return 0;
    // Guessers of its address may stand in line before it, each behind a back-off wait: a client
    // still waiting after two socket waits is let go.
    const platform::WakeOrPeer waited =
        platform::WaitWakeWhilePeerStays(shared->wake.Get(), socket, 2 * SocketWaitLimitMs());
    if (waited != platform::WakeOrPeer::Woken && LogOnChecks().Withdraw(ticket)) return 0;
    // The check began: it ends after one hash.
    if (waited != platform::WakeOrPeer::Woken)
        platform::WaitReadable(shared->wake.Get(), SocketWaitLimitMs());
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->done ? shared->granted : 0;
}

}  // namespace

int CheckUserPrivilege(const std::wstring& user, const std::wstring& password) {
    UsergateBlock block = usergate::BuildBlock(user, password);
    int granted = 0;
    try {
        if (GetPrivilege_64(1, 1, &block) == 0) {
            uint16_t group = 0;
            try {
                group = static_cast<uint16_t>(MyGroupIs_2(block.user, block.password) & 0xFFFF);
            } catch (...) {
                group = 0;
            }
            granted = group == 15 || group == 7 ? 1 : 0;
        }
    } catch (...) {
        granted = 0;
    }
    usergate::WipeBlock(block);
    return granted;
}

void ReqQPRecImage(WorkerContext* context, int32_t command) {
    if (!context) return;
    if (!HandRequestToDialog(context, command)) platform::ShutdownAndClose(context->hSocket);
}

int RequestWorker(WorkerContext* context) {
    std::unique_ptr<WorkerContext> owned(context);
    if (!context) return 0;
    const SOCKET socket = context->hSocket;
    platform::SetNoDelay(socket);  // small log-on frames and the reply header go out at once
    bool handedOver = false;
    try {
        int32_t command = 0;
        std::wstring user, password;
        bool served = RecvAll(socket, &command, sizeof command) && command == kPictureRequestCommand &&
                      SSLLogin(socket, user, password);
        // The user is checked in its address's line, after the wait of an address with recent failed
        // log-ons; a client that goes meanwhile costs no check.
        if (served) served = CheckUserPrivilegeInLine(socket, user, password);
        std::fill(password.begin(), password.end(), L'\0');
        if (served) {
            handedOver = HandRequestToDialog(context, command);
            if (!handedOver) platform::ShutdownAndClose(socket);
            return 0;
        }
    } catch (...) {
        if (handedOver) return 0;
    }
    platform::ShutdownAndClose(socket);
    return 0;
}

void SendReplyFromMemory(TriggerQPSnapShot* copy) {
    if (!copy) return;
    std::unique_ptr<TriggerQPSnapShot> owned(copy);
    if (copy->nSizeLow > 0 && copy->pData) {
        PictureReplyHeader header;
        header.nCmd = copy->nCmd;
        header.dReqTime = copy->dReqTime;
        header.nIndex = copy->nIndex;
        header.nCam = copy->nCam;
        header.nSize = copy->nSizeLow;
        // The picture only follows a whole header.
        if (SendAll(copy->hSocket, &header, sizeof header))
            SendAll(copy->hSocket, copy->pData, static_cast<int>(copy->nSizeLow));
    }
    bool delivered = false;
    ui::SendMessage(copy->hWnd, ui::RegisterWindowMessage(kProcRemoteQPSPDoneMessage),
                    reinterpret_cast<ui::WPARAM>(copy), 0, &delivered);
    // A dialog that is gone can no longer close the connection; it was the sender's to the end.
    if (!delivered) platform::ShutdownAndClose(copy->hSocket);
    delete[] copy->pData;
    copy->pData = nullptr;
}

}  // namespace snapdesk
