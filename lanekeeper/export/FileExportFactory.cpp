// Building and reloading the file export action for the program's export-action provider.
#include "lanekeeper/export/FileExportFactory.h"

namespace lanekeeper {

std::unique_ptr<ILPRAction> CreateFileExportAction() {
    auto action = std::make_unique<CIExpFileAction>();
    action->OpenRecycleStoreAsOwner();
    return action;
}

void ReloadFileExportSettings(ILPRAction& action) {
    if (auto* file = dynamic_cast<CIExpFileAction*>(&action)) file->LoadAll_ExpFileSettingFromFile();
}

}  // namespace lanekeeper
