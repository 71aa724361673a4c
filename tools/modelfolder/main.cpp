// modelfolder: writes the model folder of one or more countries below a program folder, from the
// tiny test networks, for trying the plate engine and its worker without trained models.
//   modelfolder [--plate-input N] [--heavy] <program folder> <country>...
// Exit status: 0 written, 1 a folder could not be written, 2 bad use.
#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/cli.h"
#include "tools/modelfolder/model_folder.h"

namespace {

// Turns a command line into one WriteCountryFolder call per country, all with the same program
// folder and options. The options are parsed into a single Options object before the first folder
// is written, so a bad option leaves nothing behind. Countries are handled in the order given, and
// the first failure ends the run.
constexpr const char* kTool = "modelfolder";

int Usage() {
    std::printf(
        "usage: modelfolder [--plate-input N] [--heavy] <program folder> <country>...\n"
        "Writes <program folder>/Model/OpenVINO/<country> for each country from generated networks.\n"
        "  -p, --plate-input N  side of the plate detector's input, a multiple of 32 (default 32)\n"
        "      --heavy          networks that cost about as much as trained ones\n"
        "  -h, --help           this text\n"
        "  -V, --version        the version\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // 'H' only links --heavy to its case in the switch; it is not in the short option string, so
    // -H is refused as unknown.
    static const option kOptions[] = {{"plate-input", required_argument, nullptr, 'p'},
                                      {"heavy", no_argument, nullptr, 'H'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'V'},
                                      {nullptr, 0, nullptr, 0}};
    modelfolder::Options options;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":p:hV", kOptions, nullptr)) != -1;) {
        switch (c) {
            case 'p':
                // The remainder is taken only after ParseInt has succeeded with its bounds of 32
                // and 4096: 48 parses but leaves 16 and is refused, while 64 passes.
                if (!cli::ParseInt(optarg, 32, 4096, options.plateInput) || options.plateInput % 32 != 0)
                    return cli::BadArgument(kTool, std::string("--plate-input '") + optarg +
                                                       "': must be a multiple of 32 from 32 to 4096");
                break;
            case 'H':
                options.heavy = true;
                break;
            case 'h':
                return Usage();
            case 'V':
                return cli::PrintVersion(kTool);
            case ':':
                return cli::BadArgument(kTool,
                                        std::string("option '") + argv[optind - 1] + "' needs a value");
            default:
                return cli::BadArgument(kTool, std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    // args[0] is the program folder and the countries start at args[1], hence the minimum of two
    // words and the loop's start at 1.
    std::vector<std::string> args(argv + optind, argv + argc);
    if (args.empty()) return cli::BadArgument(kTool, "missing program folder");
    if (args.size() < 2) return cli::BadArgument(kTool, "missing country");
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string error;
        // A failure returns at once: with three countries and the second failing, the first stays
        // written and the third is not tried.
        if (!modelfolder::WriteCountryFolder(args[0], args[i], options, &error)) {
            std::fprintf(stderr, "modelfolder: %s: %s\n", args[i].c_str(), error.c_str());
            return 1;
        }
        // Printed only after a successful write, so standard output lists just the folders written
        // while errors go to standard error.
        std::printf("%s/Model/OpenVINO/%s\n", args[0].c_str(), args[i].c_str());
    }
    return 0;
}
