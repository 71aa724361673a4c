// charmodel: trains the reader's character model from glyphs of the system fonts, or checks a model
// file.
//   charmodel [options] <output file>     train and write (the old file is kept on any refusal)
//   charmodel --check <model file>        validate a file of the full model
// Exit status: 0 done, 1 training, writing or validation failed, 2 bad use.
#include <getopt.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "tools/charmodel/model_file.h"
#include "tools/charmodel/trainer.h"
#include "tools/common/cli.h"

namespace {

// Gathers the command line into one training config, or into the name of a model to check, and
// starts no work until the options are parsed. A check reads the file and validates it against the
// full class list, leaving the training options unused. Otherwise the config is checked, the glyph
// renderer opened and the classes trained, and the result is written together with a list of what
// it should contain. Each step returns on failure, so a later one can rely on those before it.
constexpr const char* kTool = "charmodel";

int Usage() {
    std::printf(
        "usage: charmodel [options] <output file> | charmodel --check <model file>\n"
        "Trains the character model (all 52 classes unless --classes) and writes it atomically.\n"
        "  --classes L,L,...     train only these classes, in model order\n"
        "  --weak N              weak classifiers per class (multiple of 10; default: the model's)\n"
        "  --positives N         characters drawn per class (default 1500)\n"
        "  --non-characters N    shared refusal samples (default 240000)\n"
        "  --seed N              sample seed (default 20261214)\n"
        "  --threads N           threads (default 1; the bytes do not depend on it)\n"
        "  --check FILE          validate a full model file and exit\n"
        "  -h, --help, -V, --version\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Options without a short letter get values from 1000 up, clear of the character codes that
    // getopt_long returns for 'h', 'V' and '?'.
    enum { kClasses = 1000, kWeak, kPositives, kNon, kSeed, kThreads, kCheck };
    static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'V'},
                                      {"classes", required_argument, nullptr, kClasses},
                                      {"weak", required_argument, nullptr, kWeak},
                                      {"positives", required_argument, nullptr, kPositives},
                                      {"non-characters", required_argument, nullptr, kNon},
                                      {"seed", required_argument, nullptr, kSeed},
                                      {"threads", required_argument, nullptr, kThreads},
                                      {"check", required_argument, nullptr, kCheck},
                                      {nullptr, 0, nullptr, 0}};
    charmodel::TrainConfig config;
    std::string check;
    // Silences getopt's own messages; the default case below reports the option in the tool's
    // style.
    opterr = 0;
    // The leading '+' stops parsing at the first argument that is not an option, so options must
    // come before the output file. In "charmodel out --seed 5" parsing stops at "out", and the
    // argument count below refuses the line.
    for (int c; (c = getopt_long(argc, argv, "+hV", kOptions, nullptr)) != -1;) {
        int value = 0;
        switch (c) {
            case 'h':
                return Usage();
            case 'V':
                return cli::PrintVersion(kTool);
            case kClasses: {
                std::stringstream list(optarg);
                // "A,B" gives two labels in the order written. Labels are appended, so a second
                // --classes adds to the first, and none is checked at this point.
                for (std::string label; std::getline(list, label, ',');) config.labels.push_back(label);
                break;
            }
            case kWeak:
                // Only the range is tested here: 15 gets past this line although the usage asks
                // for a multiple of 10.
                if (!cli::ParseInt(optarg, 10, 1000, value))
                    return cli::BadArgument(kTool, "--weak: not a number in 10..1000");
                config.weakCount = value;
                break;
            case kPositives:
                if (!cli::ParseInt(optarg, 10, 100000, value))
                    return cli::BadArgument(kTool, "--positives: not a number in 10..100000");
                config.positives = value;
                break;
            case kNon:
                if (!cli::ParseInt(optarg, 10, 1000000, value))
                    return cli::BadArgument(kTool, "--non-characters: not a number in 10..1000000");
                config.nonCharacters = value;
                break;
            case kSeed:
                // The upper limit is the largest 32-bit int, the type the number is parsed into.
                // Negative seeds are refused, so the cast to uint64_t keeps the value.
                if (!cli::ParseInt(optarg, 0, 2147483647, value))
                    return cli::BadArgument(kTool, "--seed: not a number in 0..2147483647");
                config.seed = static_cast<uint64_t>(value);
                break;
            case kThreads:
                if (!cli::ParseInt(optarg, 1, 256, value))
                    return cli::BadArgument(kTool, "--threads: not a number in 1..256");
                config.threads = value;
                break;
            case kCheck:
                // Only noted here, so options after --check are still parsed and can still be
                // refused; the last --check wins.
                check = optarg;
                break;
            default:
                return cli::BadArgument(kTool, std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (!check.empty()) {
        // optind is the index of the first argument left over, so it equals argc when nothing
        // follows the options.
        if (optind != argc) return cli::BadArgument(kTool, "--check takes no output file");
        std::vector<uint8_t> bytes;
        if (!charmodel::ReadModelFile(check, bytes)) {
            std::fprintf(stderr, "%s: cannot read %s\n", kTool, check.c_str());
            return 1;
        }
        // An empty string means no fault. The comparison is with the full class list, whatever
        // --classes says.
        const std::string fault = charmodel::ValidateModel(bytes, charmodel::FullModelClasses());
        if (!fault.empty()) {
            std::fprintf(stderr, "%s: %s: %s\n", kTool, check.c_str(), fault.c_str());
            return 1;
        }
        std::printf("%s: valid model of %zu bytes\n", check.c_str(), bytes.size());
        return 0;
    }
    if (optind + 1 != argc) return cli::BadArgument(kTool, "one output file expected");
    // Checked before fonts are opened or training starts, so a bad option costs no work. The fault
    // text is expected to begin with the option's name, as the dashes are put in front of it.
    if (std::string fault = charmodel::CheckConfig(config); !fault.empty())
        return cli::BadArgument(kTool, "--" + fault);
    std::string error;
    auto renderer = picturemaker::GlyphRenderer::OpenPlateFaces(&error);
    if (!renderer) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return 1;
    }
    std::vector<carglyph::ModelClass> classes;
    // Progress lines go to standard output and failures to standard error, so the two can be
    // separated.
    if (!charmodel::Train(config, *renderer, classes, &error,
                          [](const std::string& line) { std::printf("%s\n", line.c_str()); })) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return 1;
    }
    // The expected list is taken from the classes just trained and not from the full model, so a
    // run limited by --classes describes only its own labels and their weak counts.
    std::vector<charmodel::ExpectedClass> expected;
    for (const auto& c : classes) expected.push_back({c.label, c.weakCount});
    if (!charmodel::WriteModelFile(argv[optind], carglyph::WriteCharModel(classes), expected, &error)) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return 1;
    }
    std::printf("%s: %zu classes written\n", argv[optind], classes.size());
    return 0;
}
