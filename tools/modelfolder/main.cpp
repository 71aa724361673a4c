// modelfolder: writes the model folder of one or more countries below a program folder, from the
// tiny test networks, for trying the plate engine and its worker without trained models.
//   modelfolder <program folder> <country>... [--plate-input N] [--heavy]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/modelfolder/model_folder.h"

int main(int argc, char** argv) {
    modelfolder::Options options;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--heavy") {
            options.heavy = true;
        } else if (a == "--plate-input" && i + 1 < argc) {
            options.plateInput = std::atoi(argv[++i]);
        } else {
            args.push_back(a);
        }
    }
    if (args.size() < 2) {
        std::fprintf(stderr,
                     "usage: modelfolder <program folder> <country>... [--plate-input N] [--heavy]\n");
        return 2;
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string error;
        if (!modelfolder::WriteCountryFolder(args[0], args[i], options, &error)) {
            std::fprintf(stderr, "modelfolder: %s: %s\n", args[i].c_str(), error.c_str());
            return 1;
        }
        std::printf("%s/Model/OpenVINO/%s\n", args[0].c_str(), args[i].c_str());
    }
    return 0;
}
