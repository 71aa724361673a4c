// Video files through OpenCV's video input, for recsim's video cameras.
#include "suite/recsim/video_module.h"

#include <opencv2/videoio.hpp>

// Reads a video from its start and hands frames to the callback until maxFrames are delivered or
// no more can be read; frames that are not 8-bit BGR are skipped uncounted.
extern "C" __attribute__((visibility("default"))) int RecsimReadVideo(const char* path, int maxFrames,
                                                                      RecsimVideoFrameFn onFrame,
                                                                      void* context) {
    cv::VideoCapture capture(path);
    if (!capture.isOpened()) return -1;
    int count = 0;
    cv::Mat frame;
    while (count < maxFrames && capture.read(frame) && !frame.empty()) {
        if (frame.type() != CV_8UC3) continue;
        // The callback expects rows without gaps, so a padded frame is first cloned into one
        // block.
        if (!frame.isContinuous()) frame = frame.clone();
        onFrame(context, frame.data, frame.cols, frame.rows);
        ++count;
    }
    return count;
}
