// The installation that the tests of the real worker lay out in a folder of their own: the library, its
// country files and the worker with the deep-learning engine library on generated models, from the
// build's folder, without a host program.
#pragma once

#include <filesystem>
#include <string>

#include "tools/lanehost/installation.h"

namespace readmill::testing {

inline bool LayOutWorkerInstallation(const std::filesystem::path& folder, std::string* error) {
    lanehost::InstallOptions install;
    install.builtFolder = WORKER_RESTART_BUILT_FOLDER;
    install.folder = folder;
    install.hostProgram.clear();
    return lanehost::LayOutInstallation(install, error);
}

}  // namespace readmill::testing
