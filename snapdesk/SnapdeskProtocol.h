// The picture-request protocol of one handed-over connection: the command word, the log-on through
// three TLS frames that carry the user name and password, the user check, the request body (read by
// the request gate, RequestGate.h), and the reply (a 22-byte header and the JPEG file). The server
// never answers a failure: the connection is closed instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "snapdesk/SnapdeskRequest.h"
#include "suite/SSL/SSL.h"

namespace snapdesk {

// Each wait for a socket to become ready lasts at most this long (30 s); tests shorten it. The whole
// log-on is bounded by the same limit, counted anew from each of the server's answers during it (the
// client cannot go on before them).
int SocketWaitLimitMs();
void SetSocketWaitLimitForTesting(int milliseconds);  // 0 restores 30 s

// A log-on frame larger than this closes the connection: nobody not yet logged on makes the server
// hold more.
inline constexpr int32_t kMaxLogonFrameBytes = 64 * 1024;
// Frames the client sends during the log-on.
inline constexpr int kLogonFrames = 3;

// 1 when all `length` bytes were sent, else 0; each wait for room lasts at most `waitMs`
// (SocketWaitLimitMs when negative).
int SendAll(SOCKET socket, const void* bytes, int length, int waitMs = -1);

// The TLS server object of one connection: frames the engine's records to the client and takes the
// credentials out of the decrypted application data.
class COverviewSSL : public CZnSSL {
  public:
    explicit COverviewSSL(SOCKET socket) : m_hSocket(socket) {}
    ~COverviewSSL() override;

    void OnError(int code) override;
    void OnSend(const void* data, int length) override;
    void OnDecrypted(const void* data, int length) override;
    void OnHandshakeDone() override {}
    void OnPeerClosed() override {}

    SOCKET m_hSocket;
    // The records of a log-on go out without waiting: a client that does not take a few kilobytes at
    // once fails its log-on instead of holding the gate.
    int m_sendWaitMs = 0;
    int32_t m_bFailed = 0;
    int m_nSent = 0;  // frames sent: the client's next one can come only after them
    std::wstring m_strUser;
    std::wstring m_strPassword;
};

// The pass phrase of the key in "ZnServer.cer": the first line of the owner-only file
// "ZnServer.pass" in the executable's folder, read once at start. Never logged.
void LoadCertificatePassPhrase();

// The TLS server object of a connection's log-on, ready with the certificate "ZnServer.cer" in the
// executable's folder and the pass phrase; null when the server side cannot be made.
std::unique_ptr<COverviewSSL> MakeLogOnTls(SOCKET socket);
// 1 when the user library accepts the pair and the user's group is 15 or 7.
int CheckUserPrivilege(const std::wstring& user, const std::wstring& password);
// Work item of a reply: writes it, reports the end to the dialog, frees the copy and its picture.
void SendReplyFromMemory(TriggerQPSnapShot* copy);

}  // namespace snapdesk
