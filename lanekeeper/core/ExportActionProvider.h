// How the core gets its serial and file export actions without linking the export code: the program
// installs a provider before it builds the core. Without one the core has no export actions.
#pragma once

#include <functional>
#include <memory>

#include "lanekeeper/core/ILPRAction.h"

namespace lanekeeper {

class ExportActionProvider {
  public:
    virtual ~ExportActionProvider() = default;
    // Each reads its own settings from the core settings file. The serial action asks `managerLinked`
    // whether the access-control manager is connected (it then leaves its lines to the manager).
    virtual std::unique_ptr<ILPRAction> CreateSerialAction(std::function<bool()> managerLinked) = 0;
    // Made owner of the export recycling store, with the store opened and its positions rebuilt.
    virtual std::unique_ptr<ILPRAction> CreateFileAction() = 0;
    // Reread every setting of an action that this provider created.
    virtual void ReloadSerialSettings(ILPRAction& action) = 0;
    virtual void ReloadFileSettings(ILPRAction& action) = 0;
    // Runs the export settings dialog modally (it saves its own settings and tells the running core);
    // the dialog's result. Needs no core: the program may show it before one is built.
    virtual int ShowExportCfgDlg() { return 2; }
};

// The provider used by every core built afterwards; null removes it. Not owned.
void SetExportActionProvider(ExportActionProvider* provider);
ExportActionProvider* GetExportActionProvider();

}  // namespace lanekeeper
