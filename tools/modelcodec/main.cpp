// modelcodec: prepares model files for the plate engine and reads them back.
//   modelcodec encode|decode [--method 0|1] <input> <output>
// The default method is 1, the one the engine decodes with. Exit status: 0 done, 1 failed, 2 usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "netcloak/DLModelProtect.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: modelcodec encode|decode [--method 0|1] <input> <output>\n"
                 "  method 0: bit inversion; method 1 (default): the engine's model-file method\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage();
    const std::string action = argv[1];
    if (action != "encode" && action != "decode") return Usage();
    int method = ENCODE_MULTI_PRIME_INV;
    int next = 2;
    if (std::strcmp(argv[next], "--method") == 0) {
        if (argc != 6) return Usage();
        const std::string value = argv[next + 1];
        if (value != "0" && value != "1") return Usage();
        method = value == "0" ? ENCODE_BIT_INVERSE : ENCODE_MULTI_PRIME_INV;
        next += 2;
    } else if (argc != 4) {
        return Usage();
    }
    const std::string input = argv[next];
    const std::string output = argv[next + 1];

    IDLModelProtect* codec = IDLModelProtect::CreateDLModelProtect(static_cast<ENCODE_METHOD>(method));
    const bool ok = action == "encode" ? codec->EncodeFile(output, input) : codec->DecodeFile(output, input);
    IDLModelProtect::ReleaseDLModelProtect(codec);
    if (!ok) {
        std::fprintf(stderr, "modelcodec: cannot %s '%s' into '%s'\n", action.c_str(), input.c_str(),
                     output.c_str());
        return 1;
    }
    return 0;
}
