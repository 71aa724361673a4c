// The export-action provider a program installs before it builds the core: the serial and file export
// actions with their settings, and the export settings dialog.
#pragma once

#include "lanekeeper/core/ExportActionProvider.h"

namespace lanekeeper {

class LaneExportProvider : public ExportActionProvider {
  public:
    std::unique_ptr<ILPRAction> CreateSerialAction(std::function<bool()> managerLinked) override;
    std::unique_ptr<ILPRAction> CreateFileAction() override;
    void ReloadSerialSettings(ILPRAction& action) override;
    void ReloadFileSettings(ILPRAction& action) override;
    int ShowExportCfgDlg() override;
};

}  // namespace lanekeeper
