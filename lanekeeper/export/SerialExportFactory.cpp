// Building and reloading the serial export action for the program's export-action provider.
#include "lanekeeper/export/SerialExportFactory.h"

namespace lanekeeper {

std::unique_ptr<ILPRAction> CreateSerialExportAction(CIExp232Action::ManagerLinkedQuery managerLinked) {
    auto action = std::make_unique<CIExp232Action>();
    action->SetManagerLinkedQuery(std::move(managerLinked));
    return action;
}

void ReloadSerialExportSettings(ILPRAction& action) {
    if (auto* serial = dynamic_cast<CIExp232Action*>(&action)) serial->LoadAll232SettingFromFile();
}

}  // namespace lanekeeper
