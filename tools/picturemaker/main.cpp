// picturemaker: writes one frame holding plates that the model-folder maker's networks read as the
// given texts, as raw packed YUV 4:2:2, raw top-down BGR, or a JPEG picture to look at.
//   picturemaker <output file> <yuv|bgr|jpg> <width> <height> <text>[@quarter]...
// Without "@quarter" the n-th text goes into quarter n (0 upper left .. 3 lower right). Exit status:
// 0 written, 1 the frame could not be made or written, 2 bad use.
#include <getopt.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/imaging/jpeg.h"
#include "tools/common/cli.h"
#include "tools/picturemaker/picture_maker.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'V'},
                                      {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "+hV", kOptions, nullptr)) != -1;) {
        if (c == 'h') return Usage();
        if (c == 'V') return cli::PrintVersion(kTool);
        return cli::BadArgument(kTool, std::string("unknown option '") + argv[optind - 1] + "'");
    }
    std::vector<std::string> args(argv + optind, argv + argc);
    static const char* const kNames[] = {"output file", "format", "width", "height"};
    if (args.size() < 4) return cli::BadArgument(kTool, std::string("missing ") + kNames[args.size()]);
    const std::string output = args[0], kind = args[1];
    if (kind != "yuv" && kind != "bgr" && kind != "jpg")
        return cli::BadArgument(kTool, "format '" + kind + "': must be yuv, bgr or jpg");
    int width = 0, height = 0;
    if (!cli::ParseInt(args[2], 1, 1 << 16, width))
        return cli::BadArgument(kTool, "width '" + args[2] + "': not a positive whole number");
    if (!cli::ParseInt(args[3], 1, 1 << 16, height))
        return cli::BadArgument(kTool, "height '" + args[3] + "': not a positive whole number");
    std::vector<picturemaker::Plate> plates;
    for (std::size_t i = 4; i < args.size(); ++i) {
        std::string text = args[i];
        int quarter = static_cast<int>(i - 4);
        if (const auto at = text.find('@'); at != std::string::npos) {
            if (!cli::ParseInt(text.substr(at + 1), 0, 3, quarter))
                return cli::BadArgument(kTool, "text '" + args[i] + "': the quarter must be 0 to 3");
            text.resize(at);
        }
        plates.push_back({text, quarter});
    }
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
