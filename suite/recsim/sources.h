// Frame sources of the simulated cameras: pictures (JPEG files, or raw packed YUV 4:2:2 as the
// picture maker writes it) and looped video files, each turned once into the frames a camera serves:
// packed YUV 4:2:2 (Y0 U Y1 V, top-down rows of width x 2 bytes) or, for "MJPG" cameras, JPEG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "suite/recsim/scenario.h"

namespace recsim {

class CameraSource {
  public:
    // Loads every picture or video frame of the camera; false with "<field>: <reason>".
    bool Load(const CameraSetup& setup, const std::string& field, std::string& error);
    // Converts the loaded pictures into frames of that size (and the camera's codec).
    bool Build(int width, int height, std::string& error);

    const std::vector<std::vector<uint8_t>>& Frames() const { return frames_; }
    bool Mjpg() const { return mjpg_; }

  private:
    struct Picture {
        int width = 0, height = 0;
        std::vector<uint8_t> yuv;   // raw source
        std::vector<uint8_t> jpeg;  // JPEG file as read
        std::vector<uint8_t> bgr;   // decoded or video frames, rows of width x 3
    };
    bool ToBgr(const Picture& p, std::vector<uint8_t>& bgr) const;

    bool mjpg_ = false;
    std::vector<Picture> pictures_;
    std::vector<std::vector<uint8_t>> frames_;
};

}  // namespace recsim
