// Evaluation of the reader's character model on held-out characters: samples drawn from seeds the
// trainer never uses, read through the reader's own ClassifyChar at the reading limit of 80.
//   carglyph_char_eval [--model FILE] [--per-class N] [--non-characters N] [--seed N]
// Prints figures; it never judges them (exit status 1 only when the model cannot be used).
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "bench/common/figure.h"
#include "carglyph/engine/engine.h"
#include "tools/charmodel/model_file.h"
#include "tools/charmodel/samples.h"
#include "tools/common/cli.h"

namespace {

// Draws character and non-character pictures from seeds, reads each through ClassifyChar and turns
// the tallies into percentages, a median and a mean. The model must be loaded into the allocated
// engine, and the plate faces opened, before the first sample is drawn. Both sampling loops go
// through one lambda, which replays the class cascades on the sample's codes to gather refusal
// depth and then asks the engine for its result. Samples that cannot be made stay out of the
// denominators, whereas unread characters stay in and lower the rates.
constexpr const char* kTool = "carglyph_char_eval";

// The look-alikes counted as one reading: 0/D, 8/B, 1/I, 2/Z and 5/S.
char Merged(char c) {
    // Applied to both the reading and the truth, so a D read as 0 compares equal and so does a 0
    // read as D.
    switch (c) {
        case 'D':
            return '0';
        case 'B':
            return '8';
        case 'I':
            return '1';
        case 'Z':
            return '2';
        case 'S':
            return '5';
        default:
            return c;
    }
}

// Stages a class ran before it refused the grid, or 0 when it did not refuse.
int StagesToRefusal(const carglyph::CharClass& c, const uint8_t* grid) {
    const int stages = c.weakCount / carglyph::kWeaksPerStage;
    // The sum carries over from stage to stage, so each limit applies to everything added so far:
    // with 5 after the first stage (limit 8) and 11 after the second (limit 10), the answer is 2.
    // It has 64 bits so that adding up 32-bit weights does not wrap.
    int64_t sum = 0;
    for (int s = 0; s < stages; ++s) {
        const int32_t* stage = c.words.get() + s * carglyph::kWordsPerStage;
        for (int i = 0; i < carglyph::kWeaksPerStage; ++i) {
            const int32_t* w = stage + i * carglyph::kWordsPerWeak;
            // The first word picks the grid cell, the second is the amount to add, and the words
            // from the third on are a bit table indexed by the cell's code. Code 37 tests bit 5 of
            // w[3], since 37 / 32 is 1 and 37 % 32 is 5.
            const uint32_t code = grid[w[0]];
            if ((static_cast<uint32_t>(w[2 + code / 32]) >> (code % 32)) & 1u) sum += w[1];
        }
        // The limit is the stage's last word, and a sum equal to it still passes. Returning s + 1
        // keeps a refusal in the first stage apart from the 0 for no refusal.
        if (sum > stage[carglyph::kWordsPerStage - 1]) return s + 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string modelPath = LPR_COMMITTED_MODEL;
    int perClass = 200, nonCharacters = 2000, seed = 777001;
    static const option kOptions[] = {{"model", required_argument, nullptr, 'm'},
                                      {"per-class", required_argument, nullptr, 'p'},
                                      {"non-characters", required_argument, nullptr, 'n'},
                                      {"seed", required_argument, nullptr, 's'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'v'},
                                      {nullptr, 0, nullptr, 0}};
    // Silences getopt's own messages, because the default case below reports the bad option
    // itself.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
        switch (c) {
            case 'm':
                modelPath = optarg;
                break;
            case 'p':
                if (!cli::ParseInt(optarg, 1, 100000, perClass))
                    return cli::BadArgument(kTool, "--per-class: not a number in 1..100000");
                break;
            case 'n':
                if (!cli::ParseInt(optarg, 0, 1000000, nonCharacters))
                    return cli::BadArgument(kTool, "--non-characters: not a number in 0..1000000");
                break;
            case 's':
                if (!cli::ParseInt(optarg, 0, 2147483647, seed))
                    return cli::BadArgument(kTool, "--seed: not a number in 0..2147483647");
                break;
            case 'h':
                std::printf(
                    "usage: carglyph_char_eval [--model FILE] [--per-class N] [--non-characters N] [--seed "
                    "N]\n"
                    "Reads held-out characters through the reader's classifier and prints its figures.\n");
                return 0;
            case 'v':
                return cli::PrintVersion(kTool);
            default:
                return cli::BadArgument(kTool, std::string("unknown option ") + argv[optind - 1]);
        }
    }
    std::vector<uint8_t> bytes;
    if (!charmodel::ReadModelFile(modelPath, bytes)) {
        std::fprintf(stderr, "%s: cannot read %s\n", kTool, modelPath.c_str());
        return 1;
    }
    std::string error;
    auto renderer = picturemaker::GlyphRenderer::OpenPlateFaces(&error);
    if (!renderer) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return 1;
    }
    carglyph::CarglyphEngine engine;
    // The order matters: LoadModel is tried only once Allocate has succeeded, and any return but 1
    // counts as a failure.
    if (!engine.Allocate(720, 576, "") ||
        carglyph::CarglyphEngine::LoadModel({bytes.data(), bytes.size()}, engine, &engine.Model) != 1) {
        std::fprintf(stderr, "%s: %s is not a model the reader loads\n", kTool, modelPath.c_str());
        return 1;
    }
    engine.SetClassLimitRatio(0.8f);
    charmodel::SampleMaker maker(*renderer);
    std::vector<uint8_t> crop;
    uint8_t normalised[16 * 32];
    int64_t characters = 0, unread = 0, exact = 0, merged = 0, refusals = 0, refused = 0, refusedClasses = 0,
            refusalStages = 0;
    constexpr int kKinds = static_cast<int>(std::size(charmodel::kNonCharacterKinds));
    int64_t kindMade[kKinds] = {}, kindRefused[kKinds] = {};
    std::vector<int> confidences;
    auto classify = [&](const charmodel::SamplePicture& p) {
        // Room for the whole box, but at least 512 bytes, the size of a 16 x 32 patch: a 10 x 20
        // box gets 512, a 30 x 40 box 1200.
        crop.assign(std::max<size_t>(static_cast<size_t>(p.box.width) * p.box.height, 512), 0);
        charmodel::CodeGrid grid;
        charmodel::ReaderCodes(p, grid);
        // Runs for characters and non-characters alike, so the stage figures mix both. A class
        // that does not refuse adds to neither total.
        for (const carglyph::CharClass& c : engine.Model->classes)
            if (const int stages = StagesToRefusal(c, grid.data()); stages > 0)
                ++refusedClasses, refusalStages += stages;
        return engine.ClassifyChar(normalised, p.gray.data(), crop.data(), crop.size(), p.width, p.height,
                                   p.box);
    };
    const auto& classes = picturemaker::ModelClasses();
    for (size_t k = 0; k < classes.size(); ++k)
        for (int i = 0; i < perClass; ++i) {
            charmodel::SamplePicture p;
            // The second seed argument is 1 + k here and 1000 for non-characters, so the two stay
            // distinct with fewer than 1000 classes.
            if (!maker.Character(static_cast<int>(k), charmodel::SampleSeed(seed, 1 + k, i), p)) continue;
            const carglyph::ClassResults* r = classify(p);
            ++characters;
            if (r->resultCount == 0) {
                ++unread;
                continue;
            }
            const char read = r->results[0].label[0];
            exact += read == classes[k].character;
            merged += Merged(read) == Merged(classes[k].character);
            // Wrong readings are kept too, so the median covers every character that was read.
            confidences.push_back(r->results[0].score);
        }
    for (int i = 0; i < nonCharacters; ++i) {
        charmodel::SamplePicture p;
        int kind = 0;
        if (!maker.NonCharacter(charmodel::SampleSeed(seed, 1000, i), p, &kind)) continue;
        // Counts the non-characters tried and is the denominator for refused, which counts those
        // that gave no result.
        ++refusals;
        const bool refusedOne = classify(p)->resultCount == 0;
        refused += refusedOne;
        ++kindMade[kind];
        kindRefused[kind] += refusedOne;
    }
    // The median is taken by position, so the scores must be in order. An even count gives the
    // upper middle one, such as index 2 of 4.
    std::sort(confidences.begin(), confidences.end());
    // At least 1, so a run without a single sample prints 0 instead of dividing by zero.
    const double n = std::max<int64_t>(1, characters);
    lprbench::PrintFigure("characters right, look-alikes merged (%)", 100.0 * merged / n, 95);
    lprbench::PrintFigure("characters exactly right (%)", 100.0 * exact / n, 85);
    lprbench::PrintFigure("characters not read (%)", 100.0 * unread / n);
    lprbench::PrintFigure("non-characters refused (%)", 100.0 * refused / std::max<int64_t>(1, refusals), 90);
    for (int k = 0; k < kKinds; ++k)
        lprbench::PrintFigure(
            std::string("non-characters refused, ") + charmodel::kNonCharacterKinds[k] + " (%)",
            100.0 * kindRefused[k] / std::max<int64_t>(1, kindMade[k]));
    lprbench::PrintFigure("median confidence", confidences.empty() ? 0 : confidences[confidences.size() / 2]);
    // Refusals after 1, 2 and 6 stages give 9 / 3 = 3.0.
    lprbench::PrintFigure("mean stages per refused class",
                          static_cast<double>(refusalStages) / std::max<int64_t>(1, refusedClasses));
    return 0;
}
