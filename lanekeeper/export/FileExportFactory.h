// What the program's export-action provider calls for the file export: build the core's action as the
// owner of the recycling store (opened, positions rebuilt), and reread its settings.
#pragma once

#include <memory>

#include "lanekeeper/export/CIExpFileAction.h"

namespace lanekeeper {

std::unique_ptr<ILPRAction> CreateFileExportAction();
// Rereads every setting when `action` is a file export action; anything else is left alone.
void ReloadFileExportSettings(ILPRAction& action);

}  // namespace lanekeeper
