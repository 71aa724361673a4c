// The recognition picture service: a hidden dialog on the core's general-server thread owns hand-over
// service 127 and the keys that logged-on remote clients present; each handed-over connection is
// served by a work item of the pool (RecvProc), which checks the client's key against the key set
// copied at the hand-over and sends the saved picture of the named recognition.
//
// Wire (little-endian, no padding). Request: 36-byte key, int32 command (2 = picture), OLE date of the
// UTC event time (8 bytes), uint16 milliseconds. Reply: command, time, milliseconds echoed, uint32 size
// (0 when there is no picture), then the JPEG file; the connection then ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "lanekeeper/core/RemoteSide.h"
#include "platform/base/time.h"
#include "platform/ipc/socket.h"
#include "platform/ui/dialog.h"

namespace lanekeeper::remote {

inline constexpr int kRecogPhotoCommand = 2;
inline constexpr size_t kClientKeyLength = 36;
inline constexpr size_t kPhotoRequestSize = 50;
inline constexpr size_t kPhotoReplyHeadSize = 18;
inline constexpr wchar_t kGeneralSvrProcCaption[] = L"_GeneralSvrProc_";
inline constexpr wchar_t kAllowAcceptMessage[] = L"ZN_WM_ALLOW_ACCEPT_1.0.0.0_x";
inline constexpr wchar_t kAcceptMessage[] = L"ZN_Server_WM_ACCEPT_1.0.0.0_x";

// The keys handed out at remote log-on, by remote client id. One key per client: a client's new key
// replaces its earlier one in the key set.
class CRemoteClientNameMap {
  public:
    void Add(int clientId, const std::string& key);
    void Remove(int clientId);
    std::set<std::string> CopyKeys() const;

  private:
    mutable std::mutex m_Lock;
    std::map<int, std::string> m_ClientKeys;
    std::set<std::string> m_Keys;
};

// The work of one picture connection; owns its copy of the key set.
struct RecogPhotoWorkItem {
    std::set<std::string> keys;
    int trace = 0;  // the trace switch as it stood at the hand-over
    platform::SystemTime acceptLocal;
    platform::SystemTime acceptUtc;
};

class CGeneralSvrProcDlg : public platform::ui::CDialog {
  public:
    // `flags` holds the accept-requests and trace switches; it outlives the dialog.
    explicit CGeneralSvrProcDlg(CoreRemoteSide& flags);
    ~CGeneralSvrProcDlg() override;

    CRemoteClientNameMap m_RemoteClients;

    int RegZNNormalService();
    int UnRegZNNormalService();
    int IsRegistered() const { return m_bRegistered.load(); }
    int IsAcceptAllowed() const { return m_bAllowAccept.load(); }

    bool OnInitDialog() override;
    void OnClose() override;
    void OnDestroy() override;
    platform::ui::LRESULT WindowProc(platform::ui::UINT message, platform::ui::WPARAM wParam,
                                     platform::ui::LPARAM lParam) override;

    platform::ui::LRESULT OnAllowNormalSvrAccept(platform::ui::WPARAM wParam);
    platform::ui::LRESULT OnNormalSvrAccept(platform::ui::WPARAM wParam);

  private:
    CoreRemoteSide& m_Flags;
    std::atomic<int> m_bRegistered{0};
    std::atomic<int> m_bAllowAccept{1};
    int m_bShown = 0;
    platform::ui::UINT m_AcceptMsg = 0;
    platform::ui::UINT m_AllowMsg = 0;
};

// Serves one connection of the picture service (on a pool thread). Each receive waits at most one
// socket wait for data, and none reaches past the request's deadline. `slot` (when given) hears the
// client's steps: a key accepted is its log-on, a whole key that is nobody's a failed one.
using Deadline = std::chrono::steady_clock::time_point;
class ServedConnectionSlot;
void RecvProc(platform::UniqueFd& socket, const RecogPhotoWorkItem& item,
              ServedConnectionSlot* slot = nullptr);
bool RecvExact(int socket, void* buffer, size_t length, int& error, Deadline deadline);
bool RecvClientKey(int socket, const std::set<std::string>& keys, std::string& keyText, int& error,
                   Deadline deadline);
void OnReqRecogPhoto(int socket, int32_t command, const RecogPhotoWorkItem& item, Deadline deadline);
// The picture's path under the picture root; empty for another command or a time that is no date.
std::wstring BuildRecogPhotoPath(int32_t command, double oleDate, uint16_t milliseconds);
int TransmitFile_WithRecogPicCmd(int socket, const std::wstring& path, int32_t command, double oleDate,
                                 uint16_t milliseconds, int trace);
void SendPhotoNotFound(int socket, double oleDate, uint16_t milliseconds);

}  // namespace lanekeeper::remote
