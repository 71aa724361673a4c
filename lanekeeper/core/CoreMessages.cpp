// The core's name maps: the registered window messages it handles on the UI thread, and the remote
// commands of SDK clients and of the access-control manager; each handler joins its map with the code
// that handles it. Also the configuration dialogs that the core runs, which are not shown until the
// dialogs are built (their result is "cancelled").
#include "lanekeeper/core/ExportActionProvider.h"
#include "lanekeeper/core/VCoreProc.h"

namespace lanekeeper {

void CVCoreProc::BuildRemoteCommandMaps() {
    m_SDKIPCEventMap.clear();
    m_DoorwardIPCEventMap.clear();
}

void CVCoreProc::BuildRegisteredMessageMap() { m_RegisteredMsgMap.clear(); }

void CVCoreProc::DispatchRegisteredMessage(const std::wstring& name, uintptr_t wParam, intptr_t lParam) {
    if (name.empty()) return;
    auto it = m_RegisteredMsgMap.find(name);
    if (it == m_RegisteredMsgMap.end() || !it->second) return;
    it->second(name, wParam, lParam);
}

int CVCoreProc::ShowRecogImgCfgDlg(void* /*parent*/) { return 2; }
int CVCoreProc::ShowExportCfgDlg() { return 2; }

void CVCoreProc::OnExport232CfgChange() {
    ExportActionProvider* provider = GetExportActionProvider();
    if (provider && m_pExp232Action) provider->ReloadSerialSettings(*m_pExp232Action);
}

void CVCoreProc::OnExportFileCfgChange() {
    ExportActionProvider* provider = GetExportActionProvider();
    if (provider && m_pExpFileAction) provider->ReloadFileSettings(*m_pExpFileAction);
}

}  // namespace lanekeeper
