// The viewer senders and the viewer's request handler. Texts come from the viewer-pipe builders; every
// message goes to the viewer's pipe and what the pipe answers is ignored (a viewer that is gone only
// makes the send fail quietly).
#include "lanekeeper/shell/LaneViewerSenders.h"

#include <json/json.h>

#include <cstring>
#include <memory>
#include <vector>

#include "lanekeeper/remote/viewerpipe/ViewerPipe.h"
#include "platform/base/text.h"
#include "platform/kobj/kobj.h"

namespace lanekeeper {

namespace {

// "%Y-%m-%d %H:%M:%S" of a record time; a year before 1900 is the zero date of the OLE date format.
std::string ViewerTimeText(const platform::SystemTime& t) {
    if (t.wYear < 1900) return "1899-12-30 00:00:00";
    return platform::Format("%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                            t.wSecond);
}

// The picture header followed by its pixels, as one payload.
std::vector<uint8_t> PicturePayload(const LaneBitmapInfoHeader& bih, const uint8_t* picture, int size) {
    // A null picture or a size of zero or less gives a payload of the header alone, 40 bytes; a
    // size of 100 gives 140.
    const size_t pixels = (picture && size > 0) ? static_cast<size_t>(size) : 0;
    std::vector<uint8_t> payload(sizeof(LaneBitmapInfoHeader) + pixels);
    std::memcpy(payload.data(), &bih, sizeof(LaneBitmapInfoHeader));
    // The test keeps a null picture away from memcpy, which must not be given one even for zero
    // bytes.
    if (pixels) std::memcpy(payload.data() + sizeof(LaneBitmapInfoHeader), picture, pixels);
    return payload;
}

// A member read as an int: a missing member is 0; false when it is there but no integer.
bool ReadIntMember(const Json::Value& message, const char* name, int& out) {
    // On a const value, operator[] returns a null value for an absent member and inserts nothing.
    // A member written as JSON null therefore also reads as 0.
    const Json::Value& value = message[name];
    if (value.isNull()) {
        out = 0;
        return true;
    }
    // jsoncpp also counts a real without a fraction as an int, so 2.0 is taken while the text "2"
    // is refused. Testing first keeps asInt from failing on an unsuitable type.
    if (!value.isInt()) return false;
    out = value.asInt();
    return true;
}

}  // namespace

static_assert(sizeof(LaneBitmapInfoHeader) == 40, "the viewer expects the 40-byte picture header");

LaneViewerSenders::LaneViewerSenders(platform::ui::CWnd* window, std::wstring pipeName)
    : m_pWindow(window), m_strPipeName(std::move(pipeName)) {
    // If the viewer's mutex already exists when this object is made, sending starts enabled
    // without waiting for a GetLPRData request.
    m_bEnabled.store(platform::NamedMutex::Exists(remote::kViewerConnectedMutex) ? 1 : 0);
}

std::wstring LaneViewerSenders::DefaultPipeName() { return remote::kPlatescopePipeName; }

int LaneViewerSenders::FrameCounter(int camIndex) const {
    if (camIndex < 0 || camIndex >= kFrameCounterCount) return 0;
    return m_FrameCounters[static_cast<size_t>(camIndex)].load(std::memory_order_relaxed);
}

// A negative first camera means no window, and each camera passes. Otherwise first 4 with count 2
// lets indexes 4 and 5 through, and a count of 0 lets none through.
bool LaneViewerSenders::IsCameraInWindow(int camIndex) const {
    const int first = FirstCamera();
    if (first < 0) return true;
    // Widened: a window near the top of the int range does not wrap.
    return camIndex >= first &&
           static_cast<long long>(camIndex) < static_cast<long long>(first) + CameraCount();
}

void LaneViewerSenders::Send(const std::string& text, const void* payload, uint32_t payloadLength,
                             uint32_t waitMs) const {
    if (payload)
        remote::SendToPipe(m_strPipeName, text.c_str(), payload, payloadLength, waitMs);
    else
        remote::SendToPipe(m_strPipeName, text.c_str(), waitMs);
}

// The enabled flag is not tested here or in SendLiveImage, unlike in the two log senders; a caller
// that depends on it has to ask IsViewerEnabled itself.
void LaneViewerSenders::SendRecogImage(int camIndex, int lane, const LaneBitmapInfoHeader& bih,
                                       const uint8_t* picture, int size, const int (&plateRect)[4]) {
    if (!IsCameraInWindow(camIndex)) return;
    const std::string text =
        remote::BuildRecogImageText(camIndex, lane, plateRect[0], plateRect[1], plateRect[2], plateRect[3]);
    const std::vector<uint8_t> payload = PicturePayload(bih, picture, size);
    Send(text, payload.data(), static_cast<uint32_t>(payload.size()), kPipeWaitMs);
}

void LaneViewerSenders::SendLiveLog(const Recognition_Log& log) {
    if (!IsViewerEnabled()) return;
    // The record counts cameras from 1, while the window and the viewer texts use indexes from 0:
    // RecogCamID 3 is sent as camera 2.
    const int camIndex = log.RecogCamID - 1;
    if (!IsCameraInWindow(camIndex)) return;
    const std::string text = remote::BuildLiveLogText(
        camIndex, log.LaneID, platform::ToUtf8(RecordText(log.RecogPlateID)), log.PlateHeight,
        platform::ToUtf8(RecordText(log.szCardNoReg)), platform::ToUtf8(RecordText(log.szCardNoIntRecog)),
        log.nCardCodeRecog, ViewerTimeText(log.RecogEventUTCTime), log.RecogEventUTCTime.wMilliseconds);
    Send(text, nullptr, 0, kPipeWaitMs);
}

// `camIndex` already counts from 0 here, so nothing is subtracted as it is for a log record.
void LaneViewerSenders::SendLiveLogNoCard(int camIndex, int lane, const std::wstring& plate) {
    if (!IsViewerEnabled() || !IsCameraInWindow(camIndex)) return;
    const std::string text =
        remote::BuildLiveLogShortText(camIndex, lane, platform::ToUtf8(plate), -1, "", 0);
    Send(text, nullptr, 0, kPipeWaitMs);
}

void LaneViewerSenders::SendLiveImage(int camIndex, int lane, const LaneBitmapInfoHeader& bih,
                                      const uint8_t* picture, int size) {
    if (!IsCameraInWindow(camIndex)) return;
    const std::string text = remote::BuildLiveImageText(lane, camIndex);
    // Each camera has its own counter, and only frames that passed the window test move it. An
    // index outside the counter table is not paced, so each of its frames is sent.
    if (camIndex >= 0 && camIndex < kFrameCounterCount) {
        std::atomic<int32_t>& counter = m_FrameCounters[static_cast<size_t>(camIndex)];
        // Read and written as two steps: a lost update only shifts this camera's pacing by a frame.
        const int32_t next = (counter.load(std::memory_order_relaxed) + 1) % 2;
        counter.store(next, std::memory_order_relaxed);
        // Lets every second frame through: from 0 the counter goes to 1 and the frame is sent,
        // then back to 0 and the frame is dropped. Leaving before the payload is built also saves
        // copying the picture.
        if (next == 0) return;
    }
    const std::vector<uint8_t> payload = PicturePayload(bih, picture, size);
    Send(text, payload.data(), static_cast<uint32_t>(payload.size()), kLiveImagePipeWaitMs);
}

void LaneViewerSenders::OnViewerRequest(const char* text, const unsigned char* /*payload*/,
                                        int /*payloadLength*/) {
    if (!text) return;
    // Requests are ignored unless this mutex exists, before any parsing is done.
    if (!platform::NamedMutex::Exists(remote::kPlatescopeRunningMutex)) return;
    Json::Value message;
    if (!remote::ParseViewerMessage(text, message)) return;
    const Json::Value& method = message["method"];
    // asString fails on an array or object, so the type is checked before the comparisons below.
    if (!method.isString()) return;

    if (method.asString() == "TriggerRecognition") {
        int lane = 0;
        if (!ReadIntMember(message, "lane_id", lane)) return;
        const platform::ui::HWND window = m_pWindow ? m_pWindow->m_hWnd : nullptr;
        // The request is posted, so this thread does not wait for the recognition. Without a
        // window it is dropped; a request without lane_id is posted as lane 0.
        if (window)
            platform::ui::PostMessage(window, kMsgViewerTriggerRecog, kViewerTriggerRecogRequest,
                                      static_cast<platform::ui::LPARAM>(lane));
        return;
    }
    if (method.asString() == "GetLPRData") {
        int enable = 0, start = 0, limit = 0;
        // All three members are read before any state changes, so a malformed request leaves
        // window, counters and flag as they were.
        if (!ReadIntMember(message, "enable", enable) || !ReadIntMember(message, "start", start) ||
            !ReadIntMember(message, "limit", limit))
            return;
        if (enable != 0) {
            // Back at 0, the next live image of each camera is sent and not skipped.
            for (auto& counter : m_FrameCounters) counter.store(0, std::memory_order_relaxed);
            // One negative value turns the window off as a whole: start 2 with limit -1 becomes -1
            // and -1. Members left out read as 0, and start 0 with limit 0 is a window that no
            // camera passes.
            if (start < 0 || limit < 0) start = limit = -1;
            m_nFirstCamera.store(start, std::memory_order_relaxed);
            m_nCameraCount.store(limit, std::memory_order_relaxed);
        }
        // Switching off clears only this flag; the camera window and the counters keep their
        // values until the next enabling request.
        m_bEnabled.store(enable != 0 ? 1 : 0, std::memory_order_relaxed);
    }
}

}  // namespace lanekeeper
