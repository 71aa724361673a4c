// The maintenance window's end of the viewer pipes: the viewer state (whether anything is sent, and
// for which cameras), the senders that turn recognitions, live logs and live frames into messages for
// Platescope, and the handler of Platescope's requests ("GetLPRData", "TriggerRecognition").
//
// Threads: the senders run on the core's result and video threads and on the UI thread, the request
// handler on the pipe server thread. They share only the viewer state and the frame counters, each a
// 32-bit value read and written whole without a lock; a lost counter update only shifts the pacing of
// one camera by one frame.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "lanekeeper/core/LaneTypes.h"
#include "lanekeeper/stores/RecognitionLog.h"
#include "platform/base/time.h"
#include "platform/ui/window.h"

namespace lanekeeper {

// Posted to the maintenance window by a viewer's "TriggerRecognition": wParam 2, lParam the lane; the
// window triggers that lane with the user parameter 600.
inline constexpr uint32_t kMsgViewerTriggerRecog = 38146;
inline constexpr uintptr_t kViewerTriggerRecogRequest = 2;

class LaneViewerSenders {
  public:
    static constexpr int kFrameCounterCount = 256;
    // Waits of the senders on a busy viewer pipe: every message but a live frame waits.
    static constexpr uint32_t kPipeWaitMs = 200;
    static constexpr uint32_t kLiveImagePipeWaitMs = 0;

    // `window` receives the posted trigger requests (its handle is read when one arrives, so the
    // window may be created later). Output is on from the start when the viewer's connected mutex
    // exists now. `pipeName` is the viewer's pipe.
    explicit LaneViewerSenders(platform::ui::CWnd* window, std::wstring pipeName = DefaultPipeName());
    LaneViewerSenders(const LaneViewerSenders&) = delete;
    LaneViewerSenders& operator=(const LaneViewerSenders&) = delete;

    static std::wstring DefaultPipeName();

    // --- Viewer state ----------------------------------------------------------------------------
    int IsViewerEnabled() const { return m_bEnabled.load(std::memory_order_relaxed); }
    int FirstCamera() const { return m_nFirstCamera.load(std::memory_order_relaxed); }
    int CameraCount() const { return m_nCameraCount.load(std::memory_order_relaxed); }
    // The pacing counter of a camera 0..255; 0 for any other number.
    int FrameCounter(int camIndex) const;
    // A camera passes when the first camera is below 0, or first <= camIndex < first + count.
    bool IsCameraInWindow(int camIndex) const;

    // --- Senders (each ignores what the pipe answers) --------------------------------------------------
    // "RecogImage" with the plate box {left, top, right, bottom} and the picture (header, then pixels).
    // The enabled flag is the caller's to test.
    void SendRecogImage(int camIndex, int lane, const LaneBitmapInfoHeader& bih, const uint8_t* picture,
                        int size, const int (&plateRect)[4]);
    // The full "LiveLog" of a finished record; its camera is RecogCamID - 1.
    void SendLiveLog(const Recognition_Log& log);
    // The short "LiveLog": plate height -1, no time.
    void SendLiveLogNoCard(int camIndex, int lane, const std::wstring& plate);
    // "LiveImage" for every second frame of a camera 0..255 (the first after a reset goes); frames of
    // other camera numbers always go. A busy pipe drops the frame at once.
    void SendLiveImage(int camIndex, int lane, const LaneBitmapInfoHeader& bih, const uint8_t* picture,
                       int size);

    // --- Requests of the viewer ---------------------------------------------------------------------
    // The pipe server's receiver calls it with each received frame; only the text is used. Ignored
    // while the viewer's running mutex does not exist, and when the text is no JSON object or a member
    // has the wrong type.
    void OnViewerRequest(const char* text, const unsigned char* payload, int payloadLength);

  private:
    void Send(const std::string& text, const void* payload, uint32_t payloadLength, uint32_t waitMs) const;

    platform::ui::CWnd* m_pWindow;
    const std::wstring m_strPipeName;
    std::atomic<int32_t> m_bEnabled{0};
    std::atomic<int32_t> m_nFirstCamera{-1};
    std::atomic<int32_t> m_nCameraCount{-1};
    std::array<std::atomic<int32_t>, kFrameCounterCount> m_FrameCounters{};
};

}  // namespace lanekeeper
