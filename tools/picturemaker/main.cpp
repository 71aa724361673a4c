// picturemaker: writes one frame holding plates that the model-folder maker's networks read as the
// given texts, as raw packed YUV 4:2:2, raw top-down BGR, or a JPEG picture to look at.
//   picturemaker <output file> <yuv|bgr|jpg> <width> <height> <text>[@quarter]...
// Without "@quarter" the n-th text goes into quarter n (0 upper left .. 3 lower right).
//   picturemaker plate [options] <output file>
// writes a plate frame for the classical reader and its truth beside it ("<output file>.truth").
// Exit status: 0 written, 1 the frame could not be made or written, 2 bad use.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/imaging/bmp.h"
#include "platform/imaging/jpeg.h"
#include "tools/common/cli.h"
#include "tools/picturemaker/picture_maker.h"
#include "tools/picturemaker/plate_frames.h"

namespace {

// Turns command-line arguments into one picture file, by one of two roads. main checks format,
// size and texts, lets MakeFrame draw the network plates and writes the raw bytes or a JPEG of
// them. When the first argument is "plate", PlateMain takes over with its own options, opens the
// glyph renderer, has MakePlateFrame draw a scene and writes the frame with its truth lines. Both
// roads scan with getopt, whose position and error switch are globals they share. Drawing ends
// before a file is opened, so a refused request leaves an existing output untouched.
constexpr const char* kTool = "picturemaker";

int Usage() {
    std::printf(
        "usage: picturemaker <output file> <yuv|bgr|jpg> <width> <height> <text>[@quarter]...\n"
        "Writes one frame holding plates that the generated networks read as the texts.\n"
        "  texts: 1 to 8 characters of %s; quarters 0..3 (default: the n-th text in quarter n)\n"
        "  yuv: packed YUV 4:2:2 (yuyv422); bgr: top-down BGR; jpg: a JPEG picture\n"
        "  -h, --help     this text\n"
        "  -V, --version  the version\n",
        picturemaker::Alphabet().c_str());
    return 0;
}

// Replaces the file's whole content. The flush comes before the stream is tested, because a full
// disk may show up only when buffered bytes are really written.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

int PlateUsage() {
    std::printf(
        "usage: picturemaker plate [options] <output file>\n"
        "Writes a plate frame for the classical reader and its truth to <output file>.truth.\n"
        "  --text T          a plate's text (once or twice; 0-9 and A-Z without O and Q)\n"
        "  --width N, --height N   frame size (default 720 x 576; with --half the field's height)\n"
        "  --char-height N   character height in pixels, 20..60 (default 32)\n"
        "  --inverted        light characters on a dark plate\n"
        "  --two-rows        each text on two rows\n"
        "  --no-bolts        plates without bolts\n"
        "  --half            one field: every second line\n"
        "  --seed N          (default 1)\n"
        "  --form F          gray (mode 0), bgr-bottom (mode 1), bgr-top (mode 2), raw16, bmp8, bmp24\n");
    return 0;
}

// Works on the arguments from the word "plate" on, so argv[0] is that word and scanning starts
// behind it. Options are gathered first and checked as a whole by MakePlateFrame; the parse ranges
// here are wider than the ones it accepts. A char-height of 500, for example, parses and is then
// refused as outside 20..60.
int PlateMain(int argc, char** argv) {
    // The values start above the range of a char, so that a long option cannot be mistaken for 'h'
    // or for getopt's '?'.
    enum { kText = 1000, kWidth, kHeight, kCharHeight, kInverted, kTwoRows, kNoBolts, kHalf, kSeed, kForm };
    static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                      {"text", required_argument, nullptr, kText},
                                      {"width", required_argument, nullptr, kWidth},
                                      {"height", required_argument, nullptr, kHeight},
                                      {"char-height", required_argument, nullptr, kCharHeight},
                                      {"inverted", no_argument, nullptr, kInverted},
                                      {"two-rows", no_argument, nullptr, kTwoRows},
                                      {"no-bolts", no_argument, nullptr, kNoBolts},
                                      {"half", no_argument, nullptr, kHalf},
                                      {"seed", required_argument, nullptr, kSeed},
                                      {"form", required_argument, nullptr, kForm},
                                      {nullptr, 0, nullptr, 0}};
    picturemaker::PlateFrameOptions o;
    std::string form = "bmp24";
    int seed = 1;
    // main's scan has used the same global index on a longer argv. It must go back to 1 here, or
    // options after "plate" could be skipped.
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, "+h", kOptions, nullptr)) != -1;) {
        switch (c) {
            case 'h':
                return PlateUsage();
            case kText:
                o.texts.push_back(optarg);
                break;
            case kWidth:
                if (!cli::ParseInt(optarg, 1, 1 << 16, o.width))
                    return cli::BadArgument(kTool, "--width: not a number");
                break;
            case kHeight:
                if (!cli::ParseInt(optarg, 1, 1 << 16, o.height))
                    return cli::BadArgument(kTool, "--height: not a number");
                break;
            case kCharHeight:
                if (!cli::ParseInt(optarg, 1, 1000, o.charHeight))
                    return cli::BadArgument(kTool, "--char-height: not a number");
                break;
            case kInverted:
                o.inverted = true;
                break;
            case kTwoRows:
                o.twoRows = true;
                break;
            case kNoBolts:
                o.bolts = false;
                break;
            case kHalf:
                o.halfHeight = true;
                break;
            case kSeed:
                if (!cli::ParseInt(optarg, 0, 2147483647, seed))
                    return cli::BadArgument(kTool, "--seed: not a number in 0..2147483647");
                o.seed = static_cast<uint64_t>(seed);
                break;
            case kForm:
                form = optarg;
                break;
            default:
                return cli::BadArgument(kTool, std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    // The scan stops at the first word that is not an option, so options written after the output
    // file are counted as extra words and end up here.
    if (optind + 1 != argc) return cli::BadArgument(kTool, "one output file expected");
    static const char* const kForms[] = {"gray", "bgr-bottom", "bgr-top", "raw16", "bmp8", "bmp24"};
    // The form is checked before fonts are opened and anything is drawn. The choice further down
    // relies on it: a name that is none of the others is taken there as bgr-top.
    if (std::find(std::begin(kForms), std::end(kForms), form) == std::end(kForms))
        return cli::BadArgument(
            kTool, "--form '" + form + "': must be gray, bgr-bottom, bgr-top, raw16, bmp8 or bmp24");
    std::string error;
    auto renderer = picturemaker::GlyphRenderer::OpenPlateFaces(&error);
    if (!renderer) {
        std::fprintf(stderr, "picturemaker: %s\n", error.c_str());
        return 1;
    }
    picturemaker::PlateFrame frame;
    // The reasons begin with the name of the setting at fault, so the two dashes turn
    // "char-height: outside 20..60" into a message about the option.
    if (!picturemaker::MakePlateFrame(o, *renderer, frame, &error))
        return cli::BadArgument(kTool, "--" + error);
    const std::string output = argv[optind];
    std::vector<uint8_t> bytes;
    if (form == "raw16") {
        bytes = picturemaker::RawFrame(frame);
    } else if (form == "bmp8" || form == "bmp24") {
        platform::imaging::EncodeBmp(picturemaker::FrameBitmap(frame, form == "bmp8" ? 8 : 24), bytes);
    } else {
        picturemaker::FrameModeBuffer(frame, form == "gray" ? 0 : form == "bgr-bottom" ? 1 : 2, bytes);
    }
    // One "plate" line per plate, followed by one "char" line per character, each ending in left,
    // top, right and bottom. The boxes are inclusive and count rows from the top of the picture,
    // also for forms such as bgr-bottom whose bytes start with the lowest row.
    std::string truth;
    for (const auto& p : frame.plates) {
        truth += "plate " + p.text + " " + std::to_string(p.plate.left) + " " + std::to_string(p.plate.top) +
                 " " + std::to_string(p.plate.right) + " " + std::to_string(p.plate.bottom) + "\n";
        // Text and boxes are paired by index. This holds because MakePlateFrame adds one box per
        // character in text order, upper row first.
        for (size_t i = 0; i < p.chars.size(); ++i)
            truth += std::string("char ") + p.text[i] + " " + std::to_string(p.chars[i].left) + " " +
                     std::to_string(p.chars[i].top) + " " + std::to_string(p.chars[i].right) + " " +
                     std::to_string(p.chars[i].bottom) + "\n";
    }
    if (!WriteBytes(output, bytes) ||
        !WriteBytes(output + ".truth", std::vector<uint8_t>(truth.begin(), truth.end()))) {
        std::fprintf(stderr, "picturemaker: cannot write %s\n", output.c_str());
        return 1;
    }
    std::printf("%s", truth.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'V'},
                                      {nullptr, 0, nullptr, 0}};
    // getopt's own messages are switched off, since the unknown option is reported here. The
    // setting is global and so covers PlateMain's scan too. The leading '+' ends the scan at the
    // first plain word, which leaves the options behind "plate" for PlateMain and lets a width of
    // "-5" reach the number check.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "+hV", kOptions, nullptr)) != -1;) {
        if (c == 'h') return Usage();
        if (c == 'V') return cli::PrintVersion(kTool);
        return cli::BadArgument(kTool, std::string("unknown option '") + argv[optind - 1] + "'");
    }
    // The bare word is reserved: a picture file of that name has to be given with a path, such as
    // "./plate".
    if (optind < argc && std::string(argv[optind]) == "plate") return PlateMain(argc - optind, argv + optind);
    std::vector<std::string> args(argv + optind, argv + argc);
    static const char* const kNames[] = {"output file", "format", "width", "height"};
    // The number of words present is also the index of the first missing one: with two words,
    // kNames[2] reports "missing width". The test must precede the reads of args[0] to args[3].
    if (args.size() < 4) return cli::BadArgument(kTool, std::string("missing ") + kNames[args.size()]);
    const std::string output = args[0], kind = args[1];
    if (kind != "yuv" && kind != "bgr" && kind != "jpg")
        return cli::BadArgument(kTool, "format '" + kind + "': must be yuv, bgr or jpg");
    int width = 0, height = 0;
    // This bound only keeps the numbers small; the real limits of the frame size are checked in
    // MakeFrame.
    if (!cli::ParseInt(args[2], 1, 1 << 16, width))
        return cli::BadArgument(kTool, "width '" + args[2] + "': not a positive whole number");
    if (!cli::ParseInt(args[3], 1, 1 << 16, height))
        return cli::BadArgument(kTool, "height '" + args[3] + "': not a positive whole number");
    std::vector<picturemaker::Plate> plates;
    for (std::size_t i = 4; i < args.size(); ++i) {
        std::string text = args[i];
        // The default quarter is the text's position, also when earlier texts name theirs. In
        // "12@1 34" both texts land in quarter 1, which MakeFrame refuses; a fifth text without a
        // quarter gets 4 and is refused as well.
        int quarter = static_cast<int>(i - 4);
        // Cuts at the first '@': "123@2" becomes the text "123" in quarter 2. The number has to be
        // read before the text is shortened.
        if (const auto at = text.find('@'); at != std::string::npos) {
            if (!cli::ParseInt(text.substr(at + 1), 0, 3, quarter))
                return cli::BadArgument(kTool, "text '" + args[i] + "': the quarter must be 0 to 3");
            text.resize(at);
        }
        plates.push_back({text, quarter});
    }
    // A JPEG starts from the same top-down BGR frame as "bgr", so its rows are width * 3 bytes
    // apart when they are encoded below.
    const auto format = kind == "yuv" ? picturemaker::Format::Yuv422 : picturemaker::Format::Bgr24;
    std::vector<uint8_t> frame;
    std::string error;
    if (!picturemaker::MakeFrame(format, width, height, plates, frame, &error)) {
        std::fprintf(stderr, "picturemaker: %s\n", error.c_str());
        return 1;
    }
    bool written = false;
    if (kind == "jpg") {
        std::vector<uint8_t> jpeg;
        written = platform::imaging::EncodeJpeg(frame.data(), static_cast<std::size_t>(width) * 3, width,
                                                height, 90, jpeg);
        if (written) {
            std::ofstream out(output, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
            written = static_cast<bool>(out);
        }
    } else {
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        written = static_cast<bool>(out);
    }
    if (!written) {
        std::fprintf(stderr, "picturemaker: cannot write %s\n", output.c_str());
        return 1;
    }
    std::printf("%s\n", output.c_str());
    return 0;
}
