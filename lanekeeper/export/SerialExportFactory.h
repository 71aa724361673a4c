// What the program's export-action provider calls for the serial export: build the action wired to the
// core's manager-linked query, and reread its settings.
#pragma once

#include <memory>

#include "lanekeeper/export/CIExp232Action.h"

namespace lanekeeper {

// A new serial export action; its settings are read by the first reload.
std::unique_ptr<ILPRAction> CreateSerialExportAction(CIExp232Action::ManagerLinkedQuery managerLinked);
// Rereads every setting when `action` is a serial export action; anything else is left alone.
void ReloadSerialExportSettings(ILPRAction& action);

}  // namespace lanekeeper
