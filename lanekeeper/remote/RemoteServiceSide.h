// The socket services of the core's remote side: the picture service's dialog on the general-server
// thread with the client keys, the settings-file service's accept handler and the discovery
// responder's start and stop. The remote-client code derives from this side.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "lanekeeper/core/RemoteSide.h"
#include "lanekeeper/remote/CGeneralSvrProcDlg.h"

namespace lanekeeper::remote {

class RemoteServiceSide : public CoreRemoteSide {
  public:
    // Picture requests are accepted from the start, untraced.
    RemoteServiceSide();
    ~RemoteServiceSide() override;

    // Creates the hidden dialog and runs it modally until it is closed (WM_CLOSE to the window
    // captioned "_GeneralSvrProc_"). The dialog object stays until this side is destroyed.
    void ThFunc2_GeneralSvrProc() override;

    // The picture service's dialog; null until the general-server thread has created it.
    CGeneralSvrProcDlg* GeneralSvrProcDlg();

    // The key tables of the picture service (nothing while its dialog does not exist).
    void AddClientKey(int clientId, const std::string& key);
    void RemoveClientKey(int clientId);

    // The main window's accept handler of service 130.
    void OnCoreIniSocketAccept(uintptr_t wParam);

  private:
    std::mutex m_DlgLock;
    std::unique_ptr<CGeneralSvrProcDlg> m_pGeneralSvrProcDlg;
};

}  // namespace lanekeeper::remote
