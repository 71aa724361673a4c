// The picture-request protocol of one handed-over connection: the command word, the log-on through
// three TLS frames that carry the user name and password, the user check, the request body, and the
// reply (a 22-byte header and the JPEG file). The server never answers a failure: the connection is
// closed instead.
#pragma once

#include <cstdint>
#include <string>

#include "snapdesk/SnapdeskRequest.h"
#include "suite/SSL/SSL.h"

namespace snapdesk {

// Each wait for a socket to become ready lasts at most this long (30 s); tests shorten it. The whole
// log-on is bounded by the same limit.
int SocketWaitLimitMs();
void SetSocketWaitLimitForTesting(int milliseconds);  // 0 restores 30 s

// A log-on frame larger than this closes the connection: nobody not yet logged on makes the server
// hold more.
inline constexpr int32_t kMaxLogonFrameBytes = 64 * 1024;
// Frames the client sends during the log-on.
inline constexpr int kLogonFrames = 3;

// 1 when exactly `length` bytes moved, else 0.
int RecvAll(SOCKET socket, void* buffer, int length);
int SendAll(SOCKET socket, const void* bytes, int length);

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
    int32_t m_bFailed = 0;
    std::wstring m_strUser;
    std::wstring m_strPassword;
};

// The pass phrase of the key in "ZnServer.cer": the first line of the owner-only file
// "ZnServer.pass" in the executable's folder, read once at start. Never logged.
void LoadCertificatePassPhrase();

// 1 when the three frames were processed and the credentials taken out.
int SSLLogin(SOCKET socket, std::wstring& user, std::wstring& password);
// 1 when the user library accepts the pair and the user's group is 15 or 7.
int CheckUserPrivilege(const std::wstring& user, const std::wstring& password);
// Reads the request body and hands the request to the server dialog.
void ReqQPRecImage(WorkerContext* context, int32_t command);
// Work item of a handed-over socket; frees the context.
int RequestWorker(WorkerContext* context);
// Work item of a reply: writes it, reports the end to the dialog, frees the copy and its picture.
void SendReplyFromMemory(TriggerQPSnapShot* copy);

}  // namespace snapdesk
