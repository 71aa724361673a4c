// lpr-installdata: writes the data of an installation (country table, country defaults, settings and
// the worker's model folder) without its programs, into the folder given; the build packs it into the
// installed tree.
#include <cstdio>
#include <string>

#include "tools/lanehost/installation.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lpr-installdata FOLDER\n");
        return 2;
    }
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
