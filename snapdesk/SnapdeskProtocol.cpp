// The log-on's TLS object, the user check and the reply sender of the picture requests. The log-on's
// records go out without waiting, the reply's with each wait bounded (30 s), so a peer that is not
// logged on holds no thread, and one that stops reading its reply holds its sender for a bounded time.
#include "snapdesk/SnapdeskProtocol.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/host_helpers.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/ipc/socket.h"
#include "platform/ui/window.h"
#include "suite/Usergate/Usergate.h"

namespace snapdesk {
namespace {

namespace ui = platform::ui;

// Frames TLS log-on records for the client, takes the credentials out of the decrypted text, asks
// the user library about them and writes the picture reply. The pass phrase has to be loaded
// before the first log-on object is made, since each one starts its server side with a copy of it.
// The engine's callbacks report trouble only through m_bFailed, which the gate reads after each
// Decrypt. The wait limit and the phrase are shared by the process: one is atomic, the other
// guarded by its lock.
constexpr int kDefaultWaitLimitMs = 30000;
std::atomic<int> g_waitLimitMs{kDefaultWaitLimitMs};

std::mutex g_phraseLock;
std::string g_passPhrase;

// Hands out a copy, so the lock is not held while a certificate is loaded; the caller wipes its
// copy.
std::string CurrentPassPhrase() {
    std::lock_guard<std::mutex> lock(g_phraseLock);
    return g_passPhrase;
}

}  // namespace

int SocketWaitLimitMs() { return g_waitLimitMs.load(); }

void SetSocketWaitLimitForTesting(int milliseconds) {
    // Negative values restore the default just as 0 does.
    g_waitLimitMs.store(milliseconds > 0 ? milliseconds : kDefaultWaitLimitMs);
}

int SendAll(SOCKET socket, const void* bytes, int length, int waitMs) {
    if (length < 0 || (length > 0 && !bytes)) return 0;
    // Only a negative waitMs means the shared limit; 0 is passed on as it is, which the log-on's
    // records rely on.
    return platform::SendAll(socket, bytes, static_cast<size_t>(length),
                             waitMs < 0 ? SocketWaitLimitMs() : waitMs) == platform::IoStatus::Ok
               ? 1
               : 0;
}

// Covers a log-on that ends before the gate's Submit has moved the password out.
COverviewSSL::~COverviewSSL() { std::fill(m_strPassword.begin(), m_strPassword.end(), L'\0'); }

void COverviewSSL::OnError(int) { m_bFailed = 1; }

void COverviewSSL::OnSend(const void* data, int length) {
    // The upper bound leaves room for the 4-byte prefix, so the frame's size still fits the int
    // given to SendAll.
    if (data && length > 0 && length <= INT32_MAX - 4) {
        // The length and the records leave in one piece, so no small write waits for an ACK.
        std::vector<uint8_t> frame(4 + static_cast<size_t>(length));
        // The prefix counts the records alone: 100 bytes of records leave as a 104-byte frame that
        // starts with 100.
        const int32_t frameLength = length;
        std::memcpy(frame.data(), &frameLength, 4);
        std::memcpy(frame.data() + 4, data, static_cast<size_t>(length));
        if (SendAll(m_hSocket, frame.data(), static_cast<int>(frame.size()), m_sendWaitMs)) {
            // The gate compares this count before and after Decrypt, and renews the log-on
            // deadline when it has grown.
            ++m_nSent;
            return;
        }
    }
    m_bFailed = 1;
}

// Expects UTF-16 text of the form user, line feed, password, line feed. An odd byte count cannot
// be such text and fails the log-on.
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
    // For "bob\npw\n" first is 3 and second is 6, so the password is the 2 units from index 4.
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
    // A failed read arrives here with an empty phrase, which replaces the earlier one too.
    std::lock_guard<std::mutex> lock(g_phraseLock);
    std::fill(g_passPhrase.begin(), g_passPhrase.end(), '\0');
    g_passPhrase = std::move(phrase);
}

std::unique_ptr<COverviewSSL> MakeLogOnTls(SOCKET socket) {
    auto tls = std::make_unique<COverviewSSL>(socket);
    const std::string certificate =
        platform::NativePath(platform::GetExeDirectory() + L"ZnServer.cer").string();
    std::string phrase = CurrentPassPhrase();
    // One file serves as both certificate and key, hence the same path twice.
    const int ready = tls->CreateServer(certificate.c_str(), certificate.c_str(), phrase.c_str());
    // Wiped before the result is looked at, so both outcomes pass through it.
    std::fill(phrase.begin(), phrase.end(), '\0');
    if (!ready) return nullptr;
    return tls;
}

int CheckUserPrivilege(const std::wstring& user, const std::wstring& password) {
    UsergateBlock block = usergate::BuildBlock(user, password);
    int granted = 0;
    try {
        // 0 is the library's acceptance; the group is asked for only after it.
        if (GetPrivilege_64(1, 1, &block) == 0) {
            uint16_t group = 0;
            try {
                // Only the low 16 bits count: 0x1000F is read as group 15. A throw leaves group 0,
                // which is refused.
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

// Takes ownership of the copy: the struct is freed on return, the picture by hand at the end.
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
    // The dialog is told even when nothing was sent or a send failed, because closing the socket
    // is its part once the message is delivered.
    bool delivered = false;
    ui::SendMessage(copy->hWnd, ui::RegisterWindowMessage(kProcRemoteQPSPDoneMessage),
                    reinterpret_cast<ui::WPARAM>(copy), 0, &delivered);
    // A dialog that is gone can no longer close the connection; it was the sender's to the end.
    if (!delivered) platform::ShutdownAndClose(copy->hSocket);
    // Must come after SendMessage, which hands the dialog this same copy with its picture pointer.
    delete[] copy->pData;
    copy->pData = nullptr;
}

}  // namespace snapdesk
