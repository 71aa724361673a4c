// The program's export-action provider over the two export factories and the export settings dialog.
#include "lanekeeper/export/LaneExportProvider.h"

#include "lanekeeper/export/CExportCfgDlg.h"
#include "lanekeeper/export/FileExportFactory.h"
#include "lanekeeper/export/SerialExportFactory.h"

namespace lanekeeper {

// Passes requests to create or reload an export action on to the serial or file factory, and opens
// the settings dialog itself.
std::unique_ptr<ILPRAction> LaneExportProvider::CreateSerialAction(std::function<bool()> managerLinked) {
    return CreateSerialExportAction(std::move(managerLinked));
}

std::unique_ptr<ILPRAction> LaneExportProvider::CreateFileAction() { return CreateFileExportAction(); }

void LaneExportProvider::ReloadSerialSettings(ILPRAction& action) { ReloadSerialExportSettings(action); }

void LaneExportProvider::ReloadFileSettings(ILPRAction& action) { ReloadFileExportSettings(action); }

int LaneExportProvider::ShowExportCfgDlg() {
    CExportCfgDlg dlg;
    // DoModal returns only once the dialog is closed, so the local object lives long enough. The
    // caller gets its result as a plain int.
    return static_cast<int>(dlg.DoModal());
}

}  // namespace lanekeeper
