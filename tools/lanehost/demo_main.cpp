// lpr-demo: the recognition road as the system's main job until the lane program takes over. Lays out
// an installation below the build folder ("road-demo" beside the programs' folder: the host program
// with the recognition library, the OCR worker in "VyrLPR_DL" with a model folder of generated
// networks) and runs the host there on four lanes of 1920 x 1080 frames at 25 frames a second.
// Arguments are handed to the host (see lanehost); the exit status is the host's. The diagnostic
// lines of the library and the worker are shown with LPR_DEBUG_OUTPUT=stderr.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/proc/proc.h"
#include "tools/lanehost/installation.h"

int main(int argc, char** argv) {
    // The library's and the worker's diagnostic lines stay out of the listing unless asked for.
    setenv("LPR_DEBUG_OUTPUT", "none", 0);
    const std::filesystem::path built = platform::ExecutableFolder();
    lanehost::InstallOptions install;
    install.builtFolder = built;
    install.folder = built.parent_path() / "road-demo";
    std::string error;
    if (!lanehost::LayOutInstallation(install, &error)) {
        std::fprintf(stderr, "lpr-demo: %s\n", error.c_str());
        return 3;
    }
    std::printf("lpr-demo: installation in %s\n", install.folder.string().c_str());
    std::fflush(stdout);

    std::vector<std::string> args = {(install.folder / lanehost::kHostProgram).string(),
                                     "--lanes",
                                     "4",
                                     "--size",
                                     "1920x1080",
                                     "--fps",
                                     "25"};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    platform::SpawnOptions spawn;
    spawn.program = args[0];
    spawn.commandLine = platform::JoinCommandLine(args);
    spawn.workingDirectory = install.folder.string();
    platform::ChildProcess host = platform::SpawnProcess(spawn);
    if (!host) {
        std::fprintf(stderr, "lpr-demo: cannot start %s\n", args[0].c_str());
        return 3;
    }
    const std::optional<int> code = host.Wait(0xFFFFFFFFu);
    return code.value_or(1);
}
