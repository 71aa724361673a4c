/*
 * Runs the picture service's dialog on its thread and lets other threads reach it and its client
 * keys. One lock guards the dialog pointer, which is set once and then kept, so key changes made
 * before the dialog exists are dropped.
 */
#include "lanekeeper/remote/RemoteServiceSide.h"

#include "lanekeeper/remote/CoreIniService.h"
#include "platform/base/debug.h"

namespace lanekeeper::remote {

RemoteServiceSide::RemoteServiceSide() {
    m_AcceptFKReqRecogImg.Set(1);
    m_DebugFKReqRecogImg.Set(0);
}

RemoteServiceSide::~RemoteServiceSide() = default;

void RemoteServiceSide::ThFunc2_GeneralSvrProc() {
    CGeneralSvrProcDlg* dlg = nullptr;
    {
        std::lock_guard hold(m_DlgLock);
        if (!m_pGeneralSvrProcDlg) m_pGeneralSvrProcDlg = std::make_unique<CGeneralSvrProcDlg>(*this);
        dlg = m_pGeneralSvrProcDlg.get();
    }
    // Must stay outside the lock: the call blocks until the dialog closes, and the key methods
    // would wait all that time.
    dlg->DoModal();
    platform::DebugOutput("\n <<<<<<< CVCoreProc [Exit] ThFunc2_GeneralSvrProc() <<<<<<< \n");
}

CGeneralSvrProcDlg* RemoteServiceSide::GeneralSvrProcDlg() {
    std::lock_guard hold(m_DlgLock);
    return m_pGeneralSvrProcDlg.get();
}

void RemoteServiceSide::AddClientKey(int clientId, const std::string& key) {
    std::lock_guard hold(m_DlgLock);
    if (m_pGeneralSvrProcDlg) m_pGeneralSvrProcDlg->m_RemoteClients.Add(clientId, key);
}

void RemoteServiceSide::RemoveClientKey(int clientId) {
    std::lock_guard hold(m_DlgLock);
    if (m_pGeneralSvrProcDlg) m_pGeneralSvrProcDlg->m_RemoteClients.Remove(clientId);
}

void RemoteServiceSide::OnCoreIniSocketAccept(uintptr_t wParam) { remote::OnCoreIniSocketAccept(wParam); }

}  // namespace lanekeeper::remote
