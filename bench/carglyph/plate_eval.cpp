// Evaluation of the reading loop on made plate crops (one row, 5 to 8 characters 20 to 60 pixels
// high, dark on light): ReadPlate's exact-text rate, the share of readings whose boxes all lie inside
// the plate, the seeds that failed and, for reference only, the Debian OCR library's rate on the
// same crops when it is installed.
// With --frames it evaluates whole-frame reading instead: ProcessFrame on seeded 720 x 576 frames of
// one plate (characters 20 to 40 pixels high, a little turned, with clutter), the exact-text rate, the
// share of exactly read plates boxed inside the drawn plate and the failing seeds.
//   carglyph_plate_eval [--model FILE] [--count N] [--seed N] [--frames]
// Prints figures; it never judges them (exit status 1 only when the model or the fonts are missing).
#include <getopt.h>

#include <cstdio>
#include <string>

#include "bench/carglyph/plate_reading.h"
#include "bench/common/figure.h"
#include "tools/common/cli.h"

namespace {
constexpr const char* kTool = "carglyph_plate_eval";

int EvaluateFrames(const std::string& modelPath, const picturemaker::GlyphRenderer& renderer, int count,
                   int seed) {
    lprbench::FrameReadingRig reader;
    if (!reader.Open(modelPath)) {
        std::fprintf(stderr, "%s: %s is not a model the reader loads\n", kTool, modelPath.c_str());
        return 1;
    }
    int made = 0, exact = 0, inside = 0;
    std::string failing, error;
    for (int i = 0; i < count; ++i) {
        const uint64_t s = static_cast<uint64_t>(seed) + i;
        picturemaker::PlateFrame frame;
        if (!lprbench::MakeEvalFrame(s, renderer, frame, &error)) {
            std::fprintf(stderr, "%s: seed %llu: %s\n", kTool, static_cast<unsigned long long>(s),
                         error.c_str());
            continue;
        }
        ++made;
        std::string text;
        bool boxed = false;
        reader.Read(frame, text, boxed);
        const std::string& truth = frame.plates.front().text;
        if (text == truth) {
            ++exact;
            inside += boxed;
        } else {
            failing += " " + std::to_string(s) + ":" + truth + "->" + (text.empty() ? "-" : text);
        }
    }
    const double n = made > 0 ? made : 1;
    lprbench::PrintFigure("ProcessFrame exact text (%)", 100.0 * exact / n, 80);
    lprbench::PrintFigure("ProcessFrame exact plates boxed inside the plate (%)",
                          100.0 * inside / (exact > 0 ? exact : 1), 100);
    std::printf("failing seeds:%s\n", failing.empty() ? " none" : failing.c_str());
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    std::string modelPath = LPR_COMMITTED_MODEL;
    int count = 200, seed = 47001;
    bool frames = false;
    static const option kOptions[] = {{"model", required_argument, nullptr, 'm'},
                                      {"count", required_argument, nullptr, 'c'},
                                      {"seed", required_argument, nullptr, 's'},
                                      {"frames", no_argument, nullptr, 'f'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'v'},
                                      {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
        switch (c) {
            case 'm':
                modelPath = optarg;
                break;
            case 'c':
                if (!cli::ParseInt(optarg, 1, 100000, count))
                    return cli::BadArgument(kTool, "--count: not a number in 1..100000");
                break;
            case 'f':
                frames = true;
                break;
            case 's':
                if (!cli::ParseInt(optarg, 0, 2147483647, seed))
                    return cli::BadArgument(kTool, "--seed: not a number in 0..2147483647");
                break;
            case 'h':
                std::printf(
                    "usage: carglyph_plate_eval [--model FILE] [--count N] [--seed N] [--frames]\n"
                    "Reads made plate crops (or, with --frames, whole frames) and prints the reading "
                    "figures.\n");
                return 0;
            case 'v':
                return cli::PrintVersion(kTool);
            default:
                return cli::BadArgument(kTool, std::string("unknown option ") + argv[optind - 1]);
        }
    }
    std::string error;
    auto renderer = picturemaker::GlyphRenderer::OpenPlateFaces(&error);
    if (!renderer) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return 1;
    }
    if (frames) return EvaluateFrames(modelPath, *renderer, count, seed);
    lprbench::PlateReadingRig reader;
    if (!reader.Open(modelPath)) {
        std::fprintf(stderr, "%s: %s is not a model the reader loads\n", kTool, modelPath.c_str());
        return 1;
    }
#ifdef LPR_HAVE_TESSERACT
    lprbench::TesseractLine ocr;
    const bool haveOcr = ocr.Open();
#endif
    int made = 0, exact = 0, inside = 0, ocrExact = 0;
    std::string failing;
    for (int i = 0; i < count; ++i) {
        picturemaker::PlateCrop crop;
        const uint64_t s = static_cast<uint64_t>(seed) + i;
        if (!picturemaker::MakePlateCrop(s, *renderer, crop, &error)) {
            std::fprintf(stderr, "%s: seed %llu: %s\n", kTool, static_cast<unsigned long long>(s),
                         error.c_str());
            continue;
        }
        ++made;
        std::string text;
        bool boxesInside = false;
        reader.Read(crop, text, boxesInside);
        inside += boxesInside;
        if (text == crop.text)
            ++exact;
        else
            failing += " " + std::to_string(s) + ":" + crop.text + "->" + (text.empty() ? "-" : text);
#ifdef LPR_HAVE_TESSERACT
        if (haveOcr) ocrExact += ocr.Read(crop) == crop.text;
#endif
    }
    const double n = made > 0 ? made : 1;
    lprbench::PrintFigure("ReadPlate exact text (%)", 100.0 * exact / n, 80);
    lprbench::PrintFigure("ReadPlate boxes all inside the plate (%)", 100.0 * inside / n);
#ifdef LPR_HAVE_TESSERACT
    if (haveOcr) lprbench::PrintFigure("reference OCR exact text (%)", 100.0 * ocrExact / n);
#endif
    std::printf("failing seeds:%s\n", failing.empty() ? " none" : failing.c_str());
    return 0;
}
