// Frame intake of the recognition process: the frame's arrival noted for the video-lost alarm, frames
// above 1920 x 1080 reduced into the lane's own buffer, lanes that take no part refused, the input
// interval and motion detection of motion-mode lanes, and the hand-over to the lane client.
#include <algorithm>
#include <new>
#include <vector>

#include "platform/base/debug.h"
#include "readmill/recog/process/recog_proc.h"

namespace readmill {
namespace {

uint32_t TickSince(uint32_t stored, uint32_t now) {
    const int32_t d = static_cast<int32_t>(now - stored);
    return d < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(d)) : static_cast<uint32_t>(d);
}

}  // namespace

void SampleGreyYuv(const uint8_t* frame, uint8_t* grey, int motionWidth, int motionHeight, int samplingStep,
                   int rowSkip) {
    const uint8_t* p = frame;
    for (int y = 0; y < motionHeight; ++y) {
        for (int x = 0; x < motionWidth; ++x) {
            *grey++ = *p;
            p += samplingStep;
        }
        p += rowSkip;
    }
}

void DownscaleFrame(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth,
                    int dstHeight) {
    if (!src || !dst || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return;
    const float xScale = float(srcWidth) / float(dstWidth);
    const float yScale = float(srcHeight) / float(dstHeight);
    // Per column: the byte offsets of the sampled pixel and of its right neighbour (the last column
    // when there is none), and the weight.
    struct Column {
        int32_t at, next, weight;
        bool odd;
    };
    thread_local std::vector<Column> columns;
    columns.resize(size_t(dstWidth));
    for (int x = 0; x < dstWidth; ++x) {
        const float fx = float(x) * xScale;
        const int cx = std::min(static_cast<int>(fx), srcWidth - 1);
        const int right = std::min(cx + 1, srcWidth - 1);
        columns[x] =
            Column{2 * cx, 2 * right, static_cast<int32_t>((fx - float(cx)) * 1024.0f), (cx & 1) != 0};
    }
    const size_t stride = size_t(srcWidth) * 2;
    uint8_t* out = dst;
    for (int y = 0; y < dstHeight; ++y) {
        const float fyf = float(y) * yScale;
        const int ry = std::min(static_cast<int>(fyf), srcHeight - 1);
        const int below = std::min(ry + 1, srcHeight - 1);
        const int32_t fy = static_cast<int32_t>((fyf - float(ry)) * 1024.0f);
        const uint8_t* row0 = src + size_t(ry) * stride;
        const uint8_t* row1 = src + size_t(below) * stride;
        auto luma = [&](const Column& c) {
            const int32_t top = row0[c.at] * (1024 - c.weight) + row0[c.next] * c.weight;
            const int32_t bottom = row1[c.at] * (1024 - c.weight) + row1[c.next] * c.weight;
            return static_cast<uint8_t>((int64_t(top) * (1024 - fy) + int64_t(bottom) * fy) >> 20);
        };
        for (int x = 0; x + 1 < dstWidth; x += 2) {
            const Column& c0 = columns[x];
            const Column& c1 = columns[x + 1];
            uint8_t u, v;
            if (c1.odd) {
                u = row0[c1.at - 1];
                v = row0[c1.at + 1];
            } else {
                u = row0[c1.at + 1];
                // The V of the pair before; the pixel's own pair at the left edge of the row.
                v = c1.at >= 1 ? row0[c1.at - 1] : row0[std::min<size_t>(c1.at + 3, stride - 1)];
            }
            out[0] = luma(c0);
            out[1] = u;
            out[2] = luma(c1);
            out[3] = v;
            out += 4;
        }
    }
}

int CRecogProc::LPRVideoInput(int lane, int width, int height, const uint8_t* frame,
                              platform::SystemTime time) {
    const bool laneValid = lane >= 0 && lane < defMaxLaneNo;
    if (laneValid && supervisor_->Alarms().Active()) supervisor_->Alarms().NoteFrame(lane);
    if (!DeepLearningOn()) {
        platform::Sleep(5);
        return 0;
    }
    if (!workerVersionOk_) return 1;
    const LibrarySettings& s = App().settings;
    const bool debug = s.dvlDebug;
    if (!laneValid) {
        if (debug)
            platform::DebugPrintf("Morvel LPRVideoInput error Lane < 0 || Lane >= defMaxLaneNo lane:%d",
                                  lane);
        return 1;
    }
    if (!frame || width <= 0 || height <= 0) return 1;

    std::lock_guard guard(laneLocks_[lane]);
    LaneRecord& l = lanes_[lane];
    if (!l.bRecog) {
        if (debug) platform::DebugPrintf("Morvel LPRVideoInput error pLane->bRecog lane:%d", lane);
        return 1;
    }
    if (l.nRes < 0) {
        if (debug)
            platform::DebugPrintf("Morvel LPRVideoInput error pLane->nRes:%d lane:%d", int(l.nRes), lane);
        return 0;
    }
    // Frames are read with the size the lane was opened with: any other size would be read past the
    // caller's buffer (or reduced from the wrong geometry).
    if (width != l.declaredWidth || height != l.declaredHeight) return 1;
    // Reduced under the lane lock into the lane's own buffer: two lanes never share a picture.
    const uint8_t* data = frame;
    if (int64_t(width) * height > kMaxLanePixels) {
        const int dw = width >= height ? 1920 : 1080, dh = width >= height ? 1080 : 1920;
        auto& buffer = reduction_[lane];
        if (!buffer) buffer.reset(new (std::nothrow) uint8_t[kReductionBytes]);
        if (!buffer) return 1;
        DownscaleFrame(frame, width, height, buffer.get(), dw, dh);
        data = buffer.get();
        width = dw;
        height = dh;
    }
    if (width != l.width || height != l.height) return 1;  // a reduction that does not fit the lane

    CThread* client = Client(lane);
    if (client) client->motionMode = l.motion;
    if (l.motion) {
        const uint32_t now = platform::TickCount();
        if (TickSince(l.lastInputTick, now) < s.inputInterval) return 0;
        const uint32_t interval = l.motionExportAll ? s.motionDetectIntervalExpAll : s.motionDetectInterval;
        bool moved = false;
        if (TickSince(l.lastMotionTick, now) < interval) {
            moved = l.lastMotionResult;
        } else if (l.motionDetector && !l.grey.empty()) {
            SampleGreyYuv(data, l.grey.data(), l.motionWidth, l.motionHeight, l.samplingStep, l.rowSkip);
            moved = l.motionDetector->Process(l.grey.data(), l.motionWidth, l.motionHeight,
                                              MotionDetector::LevelFromSensitivity(l.level)) == 1;
            l.lastMotionTick = now;
        }
        l.lastMotionResult = moved;
        l.lastInputTick = now;
    }
    // A frame the worker did not take in time is refused; the lane's next frame is handed over anew.
    bool notTaken = false;
    if (client && client->Running()) client->InputFrame(data, width, height, &time, &notTaken);
    return notTaken ? 1 : 0;
}

}  // namespace readmill
