// lpr-installdata: writes the data of an installation (country table, country defaults, settings and
// the worker's model folder) without its programs, into the folder given; the build packs it into the
// installed tree.
#include <cstdio>
#include <string>

#include "platform/base/program_options.h"
#include "tools/lanehost/installation.h"

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: lpr-installdata FOLDER\n"
        "Writes the data of an installation (country table, settings, the worker's models) into FOLDER.\n";
    if (const auto end =
            platform::AnswerStandardOptions(argc, argv, "lpr-installdata", kUsage,
                                            [](const std::vector<std::string>& args, size_t at) -> size_t {
                                                return at == 0 && args[at][0] != '-';
                                            }))
        return *end;
    if (argc != 2) return platform::ReportBadArgument("lpr-installdata", "the folder is missing");
    lanehost::InstallOptions install;
    install.folder = argv[1];
    install.programs = false;
    std::string error;
    if (!lanehost::LayOutInstallation(install, &error)) {
        std::fprintf(stderr, "lpr-installdata: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
