// Reads the newest frame of a camera out of its shared block (see recsim_protocol.h), without ever
// handing out a frame that the recorder was overwriting during the copy.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kobj/kobj.h"
#include "suite/recsim/recsim_protocol.h"

namespace recsim {

class FrameReader {
  public:
    // Opens the camera's block; false when recsim does not serve that camera.
    bool Open(int cameraId);
    bool IsOpen() const { return block_.IsValid(); }

    struct Frame {
        bool up = false;        // the recorder serves frames
        int32_t state = 0;      // CameraState
        bool hasFrame = false;  // a frame was published (info and data are valid)
        FrameSlotInfo info;
    };
    // Copies the newest frame to out[offset ...] (out grows to offset + frame size). False when the
    // block is not open or is malformed.
    bool ReadLatest(Frame& frame, std::vector<uint8_t>& out, size_t offset);

  private:
    platform::SharedMemory block_;
};

}  // namespace recsim
