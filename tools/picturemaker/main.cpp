// picturemaker: writes one frame holding plates that the model-folder maker's networks read as the
// given texts, as raw packed YUV 4:2:2, raw top-down BGR, or a JPEG picture to look at.
//   picturemaker <output file> <yuv|bgr|jpg> <width> <height> <text>[@quarter]...
// Without "@quarter" the n-th text goes into quarter n (0 upper left .. 3 lower right).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/imaging/jpeg.h"
#include "tools/picturemaker/picture_maker.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: picturemaker <output file> <yuv|bgr|jpg> <width> <height> <text>[@quarter]...\n"
                 "       texts: 1 to 8 characters of %s; quarters 0..3\n",
                 picturemaker::Alphabet().c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return Usage();
    const std::string output = argv[1], kind = argv[2];
    if (kind != "yuv" && kind != "bgr" && kind != "jpg") return Usage();
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    std::vector<picturemaker::Plate> plates;
    for (int i = 5; i < argc; ++i) {
        std::string text = argv[i];
        int quarter = i - 5;
        if (const auto at = text.find('@'); at != std::string::npos) {
            quarter = std::atoi(text.c_str() + at + 1);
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
