// Loading and converting the simulated cameras' pictures and videos.
#include "suite/recsim/sources.h"

#include <fstream>
#include <iterator>
#include <opencv2/imgproc.hpp>

#include "platform/base/paths.h"
#include "platform/imaging/jpeg.h"
#include "platform/imaging/yuv.h"
#include "platform/proc/proc.h"
#include "suite/recsim/video_module.h"

namespace recsim {

namespace {

// Turns the files a camera setup names into the frames that camera serves. Load reads the pictures
// into a list that keeps each one in the form it came in, has video frames appended to the same
// list through a callback, and ends by calling Build. Build makes one frame per picture in the
// camera's codec and size, copying source bytes that already fit and going through BGR otherwise.
// The pictures stay loaded, so Build can run again for another size without reading a file,
// scaling from the originals.
constexpr int kMaxVideoFrames = 300;

bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool IsRawName(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    // The cast keeps bytes above 127 from reaching tolower as negative values, for which it is
    // undefined.
    for (auto& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return ext == "yuv" || ext == "raw";
}

}  // namespace

bool CameraSource::Load(const CameraSetup& setup, const std::string& field, std::string& error) {
    mjpg_ = setup.mjpg;
    pictures_.clear();
    for (size_t i = 0; i < setup.pictures.size(); ++i) {
        const std::string f = field + ".source.pictures[" + std::to_string(i) + "]";
        Picture p;
        std::vector<uint8_t> bytes;
        if (!ReadFile(setup.pictures[i], bytes)) {
            error = f + ": cannot read " + setup.pictures[i];
            return false;
        }
        if (IsRawName(setup.pictures[i])) {
            // A raw file has no header, so its length is checked against the setup: two bytes a
            // pixel, 16 x 8 needing exactly 256. The cast makes the product a size_t rather than
            // an int.
            const size_t want = size_t(setup.width) * setup.height * 2;
            if (bytes.size() != want) {
                error = f + ": holds " + std::to_string(bytes.size()) + " bytes, a " +
                        std::to_string(setup.width) + " x " + std::to_string(setup.height) +
                        " YUV 4:2:2 frame takes " + std::to_string(want);
                return false;
            }
            p.width = setup.width;
            p.height = setup.height;
            p.yuv = std::move(bytes);
        } else {
            // MJPEG cameras need the decoding too: it proves the file is a JPEG and gives its real
            // size, which Build compares before serving the file's bytes untouched.
            platform::imaging::Bitmap24 bmp;
            if (!platform::imaging::DecodeJpeg(bytes.data(), bytes.size(), bmp)) {
                error = f + ": not a JPEG picture";
                return false;
            }
            p.width = bmp.Width();
            p.height = bmp.Height();
            p.jpeg = std::move(bytes);
            p.bgr.resize(size_t(p.width) * p.height * 3);
            for (int y = 0; y < p.height; ++y)
                std::copy_n(bmp.Row(y), size_t(p.width) * 3, p.bgr.data() + size_t(y) * p.width * 3);
        }
        pictures_.push_back(std::move(p));
    }
    if (!setup.video.empty()) {
        const std::string f = field + ".source.video";
        platform::SharedLibrary module =
            platform::SharedLibrary::Load((platform::ExecutableFolder() / kRecsimVideoModule).string());
        // The lookup goes by name alone, so the compiler cannot compare this signature with the
        // declaration in video_module.h; the two must be changed together.
        auto* read = module.Function<int(const char*, int, RecsimVideoFrameFn, void*)>("RecsimReadVideo");
        if (!read) {
            error = f + ": video files need " + std::string(kRecsimVideoModule) + " beside recsim";
            return false;
        }
        // The lambda captures nothing, so it converts to a plain function pointer, and pictures_
        // travels as the context. The frame cap bounds memory: one 1920 x 1080 BGR frame takes
        // 6,220,800 bytes, so 300 of them take about 1.9 GB.
        const int count = read(
            setup.video.c_str(), kMaxVideoFrames,
            [](void* context, const uint8_t* bgr, int width, int height) {
                Picture p;
                p.width = width;
                p.height = height;
                p.bgr.assign(bgr, bgr + size_t(width) * height * 3);
                static_cast<std::vector<Picture>*>(context)->push_back(std::move(p));
            },
            &pictures_);
        if (count < 0) {
            error = f + ": cannot open " + setup.video;
            return false;
        }
        // A file can open and still yield no frame, which gives a count of 0 and not -1.
        if (pictures_.empty()) {
            error = f + ": no frame could be read from " + setup.video;
            return false;
        }
    }
    return Build(setup.width, setup.height, error);
}

bool CameraSource::ToBgr(const Picture& p, std::vector<uint8_t>& bgr) const {
    if (!p.bgr.empty()) {
        bgr = p.bgr;
        return true;
    }
    bgr.resize(size_t(p.width) * p.height * 3);
    return platform::imaging::Yuv422ToBgr24(p.yuv.data(), size_t(p.width) * 2, bgr.data(),
                                            size_t(p.width) * 3, p.width, p.height);
}

// Frames are collected in a local list and moved to frames_ only after the last picture has
// converted, so a failure leaves the earlier frames in place.
bool CameraSource::Build(int width, int height, std::string& error) {
    std::vector<std::vector<uint8_t>> frames;
    for (const Picture& p : pictures_) {
        const bool same = p.width == width && p.height == height;
        if (same && !mjpg_ && !p.yuv.empty()) {
            frames.push_back(p.yuv);
            continue;
        }
        // Reusing the file's own JPEG avoids a second lossy compression. A raw picture has an
        // empty jpeg and goes on to be encoded below.
        if (same && mjpg_ && !p.jpeg.empty()) {
            frames.push_back(p.jpeg);
            continue;
        }
        std::vector<uint8_t> bgr;
        if (!ToBgr(p, bgr)) {
            error = "picture conversion failed";
            return false;
        }
        if (!same) {
            // src wraps bgr without copying it, so bgr may be replaced only after the resize. The
            // aspect ratio is not kept: a 16 x 8 picture on an 8 x 8 camera is squeezed to half
            // its width.
            cv::Mat src(p.height, p.width, CV_8UC3, bgr.data());
            cv::Mat dst;
            cv::resize(src, dst, cv::Size(width, height), 0, 0, cv::INTER_AREA);
            bgr.assign(dst.data, dst.data + size_t(width) * height * 3);
        }
        std::vector<uint8_t> frame;
        if (mjpg_) {
            if (!platform::imaging::EncodeJpeg(bgr.data(), size_t(width) * 3, width, height, 90, frame)) {
                error = "JPEG encoding failed";
                return false;
            }
        } else {
            frame.resize(size_t(width) * height * 2);
            if (!platform::imaging::Bgr24ToYuv422(bgr.data(), size_t(width) * 3, frame.data(),
                                                  size_t(width) * 2, width, height)) {
                error = "YUV conversion failed";
                return false;
            }
        }
        frames.push_back(std::move(frame));
    }
    frames_ = std::move(frames);
    return true;
}

}  // namespace recsim
