// The video reader of recsim, kept in a module of its own (librecsim_video.so beside recsim) so that
// only scenarios with a video camera load the video libraries; "recsim ctl" and picture scenarios
// start without them.
#pragma once

#include <cstdint>

// Called for each frame read: top-down BGR rows of width x 3 bytes, valid during the call.
using RecsimVideoFrameFn = void (*)(void* context, const uint8_t* bgr, int width, int height);

// Reads up to maxFrames frames of a video file; the number read, or -1 when the file cannot be opened.
extern "C" int RecsimReadVideo(const char* path, int maxFrames, RecsimVideoFrameFn onFrame, void* context);

inline constexpr const char* kRecsimVideoModule = "librecsim_video.so";
