// modelcodec: prepares model files for the plate engine and reads them back.
//   modelcodec [--method 0|1] encode|decode <input> <output>
// The default method is 1, the one the engine decodes with. Exit status: 0 done, 1 failed, 2 bad use.
#include <getopt.h>

#include <cstdio>
#include <string>

#include "netcloak/DLModelProtect.h"
#include "tools/common/cli.h"

namespace {

// Runs one encode or decode of a file per call. main reads the options first, then checks the
// remaining words one by one, and creates a codec only once the whole command line has passed. Bad
// arguments leave through cli::BadArgument, so they are refused before a codec exists or either
// file is touched.
constexpr const char* kTool = "modelcodec";

int Usage() {
    std::printf(
        "usage: modelcodec [--method 0|1] encode|decode <input> <output>\n"
        "Encodes a model file as the plate engine reads it, or decodes one.\n"
        "  -m, --method 0|1  0: bit inversion; 1 (default): the engine's model-file method\n"
        "  -h, --help        this text\n"
        "  -V, --version     the version\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    static const option kOptions[] = {{"method", required_argument, nullptr, 'm'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'V'},
                                      {nullptr, 0, nullptr, 0}};
    int method = ENCODE_MULTI_PRIME_INV;
    // Silences getopt_long's own messages; with the leading ':' in the option string, a missing
    // value comes back as ':' instead of '?', so the two errors get separate wording below.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":m:hV", kOptions, nullptr)) != -1;) {
        switch (c) {
            case 'm': {
                const std::string value = optarg;
                // The value is compared as text, so "01" is refused although it would parse as 1.
                if (value != "0" && value != "1")
                    return cli::BadArgument(kTool, "--method '" + value + "': must be 0 or 1");
                method = value == "0" ? ENCODE_BIT_INVERSE : ENCODE_MULTI_PRIME_INV;
                break;
            }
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
    // GNU getopt_long by default moves non-option words to the end, so options may also follow
    // them: "encode a b -m 0" gives argc 6, optind 3 and rest 3.
    const int rest = argc - optind;
    if (rest < 1) return cli::BadArgument(kTool, "missing action (encode or decode)");
    const std::string action = argv[optind];
    if (action != "encode" && action != "decode")
        return cli::BadArgument(kTool, "unknown action '" + action + "': must be encode or decode");
    if (rest < 3)
        return cli::BadArgument(kTool, "missing " + std::string(rest < 2 ? "input" : "output") + " file");
    if (rest > 3)
        return cli::BadArgument(kTool, std::string("unexpected argument '") + argv[optind + 3] + "'");
    const std::string input = argv[optind + 1];
    const std::string output = argv[optind + 2];

    IDLModelProtect* codec = IDLModelProtect::CreateDLModelProtect(static_cast<ENCODE_METHOD>(method));
    // Both calls take the output first, the reverse of the command line; the arguments are both
    // strings, so a swap would still compile.
    const bool ok = action == "encode" ? codec->EncodeFile(output, input) : codec->DecodeFile(output, input);
    // Released before the result is tested, so the failure return needs no release of its own.
    IDLModelProtect::ReleaseDLModelProtect(codec);
    if (!ok) {
        std::fprintf(stderr, "modelcodec: cannot %s '%s' into '%s'\n", action.c_str(), input.c_str(),
                     output.c_str());
        return 1;
    }
    return 0;
}
